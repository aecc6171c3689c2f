#pragma once
// The main window's headless half: the state that the commands read and write (ExeDir,
// SearchRoot, the two labels, the delete-button indicator, the mask ticks, the result list and
// the finder) and a view interface through which the widgets follow it. Commands are free
// functions over this state, so tests drive them without any widget. No Qt here. The state belongs
// to one thread; what a command's worker may touch is said in commands/run_command.h.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "clean/deletion.h"
#include "commands/command_worker.h"
#include "masks/mask_table.h"
#include "search/drive_walk.h"
#include "search/finder.h"
#include "search/result_list.h"

namespace kelvane {

enum class CaptionColor { WindowText, Black, Red };

// FindFile1's attribute filter as the window's layout sets it (50): hidden entries, folders, files.
inline constexpr TAttrOptions kWindowFinderAttributes{ffHidden, ffDirectory, ffArchive};

// What the window is doing: one command at a time. While it is not Idle, every command that would
// change the list, the files or the settings returns at once and nothing is kept for later.
enum class Activity { Idle, Searching, Deleting, ClearingDocuments };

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
    virtual void activityChanged() {}                // a command started or ended
    // A step worth telling a user who cannot see the labels: a search started or ended, a deletion
    // ended (with its counts), a command is stopping or was stopped. The text is whole sentences.
    virtual void announce(const std::string&) {}
    // A question with the answers Да and Нет, asked before a command starts: true for Да. Without
    // a view nothing is agreed to.
    virtual bool confirm(const std::string&) { return false; }
};

class WindowState {
public:
    WindowState();
    ~WindowState();   // stops a command under way and waits for it
    WindowState(const WindowState&) = delete;
    WindowState& operator=(const WindowState&) = delete;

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
    // The deletion moves the files to the trash instead (the menu's checkable item; stored beside
    // the masks), and the record of the window's last deletion, which the menu's undo puts back.
    bool trashMode = false;
    std::string lastRun;
    TFindFile FindFile1;       // Recurse, attributes 50, Directory "c:\", Filter "*.txt"

    // Mask ticks, by check-box number 1..8. Setting a box to a new state notifies the view and
    // runs its click handler (which stores the choice); setting it to the state it has does nothing.
    bool Ticked(int checkBox) const { return ticked_.at(static_cast<std::size_t>(checkBox - 1)); }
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

    // ---- Long commands (commands/run_command.h). Without a poster (headless) they end before
    // the command function returns.
    CommandWorker worker;
    Activity activity() const { return activity_; }
    // The one busy flag: from a command's start until its end step has run.
    bool Busy() const { return activity_ != Activity::Idle; }
    // Asks the command under way to stop: a search between two folders, a deletion between two
    // files. The Documents command is short and runs to its end.
    void StopCommand();
    bool StopRequested() const;
    // Rows found by the search under way, or rows handled by the deletion under way.
    std::uint64_t Progress() const;
    std::uint64_t ProgressTotal() const { return progressTotal_; }
    // Empties the result list; a large list's rows are freed off the window's thread.
    void ClearResults() { worker.Discard(results.TakeRows()); }
    // Waits for the command under way and runs its end step (closing, tests).
    void WaitForCommand() { worker.Wait(); }

    // Test hooks handed to the next commands: run on the worker after each folder read / before
    // each row is deleted; they may block to hold the command at a defined point.
    struct Hooks {
        std::function<void()> afterFolder;
        std::function<void(std::size_t row)> beforeRow;
        unsigned walkReaders = 0;   // 0: the walk chooses; 1 makes a hold on the walk exact
        unsigned deletionWorkers = 0;   // 0: the deletion chooses (clean/deletion.h)
    } hooks;

    // What the status label said before the press on the search button replaced it; a search that
    // cannot start shows it again. The next command's start forgets it.
    std::optional<std::string> statusBeforePress;

private:
    friend class CommandRun;   // commands/run_command.cpp starts and ends the commands
    void SetActivity(Activity activity);

    Activity activity_ = Activity::Idle;
    // The controls of the command under way (shared with its worker).
    std::shared_ptr<WalkControl> walkControl_;
    std::shared_ptr<DeletionControl> deletionControl_;
    std::uint64_t progressTotal_ = 0;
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

// The press on the search button: Label3 := "   идет поиск", Label1 := "0" (the status it had is
// kept in statusBeforePress).
void SearchButtonPressed(WindowState& w);

}  // namespace kelvane
