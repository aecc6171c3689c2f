#pragma once
// The main window's headless half: the state that the commands read and write (ExeDir,
// SearchRoot, the two labels, the delete-button indicator, the mask ticks, the result list and
// the finder) and a view interface through which the widgets follow it. Commands are free
// functions over this state, so tests drive them without any widget. No Qt here.
#include <array>
#include <string>

#include "masks/mask_table.h"
#include "search/finder.h"
#include "search/result_list.h"

namespace kelvane {

enum class CaptionColor { WindowText, Black, Red };

// What the widgets do when the state changes. Every method has an empty default, so the state
// works with no view at all.
class WindowView {
public:
    virtual ~WindowView() = default;
    virtual void labelsChanged() {}                  // Label1 or Label3 text
    virtual void buttonsChanged() {}                 // enabled state or caption colour of MTranBtn1/4
    virtual void maskTickChanged(const MaskEntry&) {}
    virtual void focusResultList() {}                // give StringGrid1 the keyboard focus
    virtual void repaintResultList() {}              // repaint StringGrid1 at once
};

class WindowState {
public:
    WindowState();

    // Window state of the main window.
    std::string ExeDir;        // the program's folder, Windows form, ends with a backslash
    std::string SearchRoot;    // "C:\"; ":\" when no drive is selected
    std::string Label1 = "Label1";   // count label (design text until FormCreate)
    std::string Label3 = "Label3";   // status label
    bool searchEnabled = true;
    CaptionColor searchCaption = CaptionColor::WindowText;
    bool deleteEnabled = true;
    CaptionColor deleteCaption = CaptionColor::WindowText;

    ResultList results;        // StringGrid1's rows
    TFindFile FindFile1;       // Recurse, attributes 50, Directory "c:\", Filter "*.txt"

    // Mask ticks, by check-box number 1..8. Setting a box to a new state notifies the view and
    // runs its click handler (which stores the choice); setting it to the state it has does nothing.
    bool Ticked(int checkBox) const { return ticked_.at(checkBox - 1); }
    void SetTicked(int checkBox, bool ticked);

    // The click handler run on every change of a mask box; SaveMaskSetting by default.
    // Tests may replace it.
    std::function<void(WindowState&, const MaskEntry&)> maskClicked;

    // Setters that keep the view in step.
    void SetLabel1(std::string text);
    void SetLabel3(std::string text);
    void SetDeleteIndicator(bool enabled, CaptionColor color);
    void SetSearchButton(bool enabled, CaptionColor color);

    void SetView(WindowView* view) { view_ = view; }
    WindowView& View() { return view_ ? *view_ : noView_; }

private:
    std::array<bool, 8> ticked_{};
    WindowView* view_ = nullptr;
    WindowView noView_;
};

// FormCreate's headless steps: ExeDir from exePath (Linux path of the program file), SearchRoot
// from driveBoxText, the labels, EnsureDefaultSettings, caption step (search button black).
// An ERegistryException from the settings step propagates (the caller shows it) and the last
// step is then skipped, as the window's creation rules say.
void FormCreateSteps(WindowState& w, const std::string& exePath, const std::string& driveBoxText);

// SearchRoot := first character of the drive box's text + ":\".
void UpdateSearchRoot(WindowState& w, const std::string& driveBoxText);

// The press on the search button: Label3 := "   идет поиск", Label1 := "0".
void SearchButtonPressed(WindowState& w);

}  // namespace kelvane
