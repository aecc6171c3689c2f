/*
 * Holds the window's state and tells the view about each change: the setters store the new value
 * first and then call the view, so a widget that reads back sees the new state. A command under
 * way is reached through two control objects shared with its worker; stop requests go out and
 * progress comes in through their atomic fields. A control may be null, so each use tests it
 * first. FormCreateSteps fills in the folder, drive and labels before it enables the search
 * button.
 */
#include "commands/window_state.h"

#include "platform/paths.h"
#include "commands/mask_commands.h"
#include "settings/mask_settings.h"

namespace kelvane {

WindowState::WindowState() {
    // FindFile1 as the window's layout creates it.
    FindFile1.Recurse = true;
    FindFile1.Attributes = kWindowFinderAttributes;
    FindFile1.Directory = "c:\\";
    FindFile1.Filter = "*.txt";
    maskClicked = [](WindowState& w, const MaskEntry& e) { SaveMaskSetting(w, e); };
}

WindowState::~WindowState() {
    // The stop request comes first; otherwise the wait would last as long as the command would
    // have run.
    StopCommand();
    try {
        worker.Wait();
    } catch (...) {
        // Nothing is left to show a late command's error to.
    }
}

void WindowState::SetActivity(Activity activity) {
    if (activity_ == activity) return;
    activity_ = activity;
    View().activityChanged();
}

// Only raises flags and returns at once; the command is still busy until its worker has seen the
// flag and its end step has run.
void WindowState::StopCommand() {
    if (walkControl_) walkControl_->stop.store(true, std::memory_order_relaxed);
    if (deletionControl_) deletionControl_->stop.store(true, std::memory_order_relaxed);
}

bool WindowState::StopRequested() const {
    return (walkControl_ && walkControl_->stop.load(std::memory_order_relaxed)) ||
           (deletionControl_ && deletionControl_->stop.load(std::memory_order_relaxed));
}

std::uint64_t WindowState::Progress() const {
    if (activity_ == Activity::Searching && walkControl_) return walkControl_->found.load(std::memory_order_relaxed);
    if (activity_ == Activity::Deleting && deletionControl_)
        return deletionControl_->done.load(std::memory_order_relaxed);
    return 0;
}

// checkBox counts from 1; at() throws std::out_of_range for 0 or 9 rather than touching a
// neighbour.
void WindowState::SetTicked(int checkBox, bool ticked) {
    bool& slot = ticked_.at(static_cast<std::size_t>(checkBox - 1));
    if (slot == ticked) return;
    if (Busy()) {
        // A box cannot change while a command runs: the view goes back to the stored state.
        View().maskTickChanged(MaskEntryOf(checkBox));
        return;
    }
    // Stored before the two calls below, since the view and the click handler read the tick from
    // the state.
    slot = ticked;
    const MaskEntry& entry = MaskEntryOf(checkBox);
    View().maskTickChanged(entry);
    if (maskClicked) maskClicked(*this, entry);
}

void WindowState::SetLabel1(std::string text) {
    Label1 = std::move(text);
    View().labelsChanged();
}

void WindowState::SetLabel3(std::string text) {
    Label3 = std::move(text);
    View().labelsChanged();
}

void WindowState::SetDeleteIndicator(bool enabled, CaptionColor color) {
    deleteEnabled = enabled;
    deleteCaption = color;
    View().buttonsChanged();
}

void WindowState::SetSearchButton(bool enabled, CaptionColor color) {
    searchEnabled = enabled;
    searchCaption = color;
    View().buttonsChanged();
}

void UpdateSearchRoot(WindowState& w, const std::string& driveBoxText) {
    // Keeps one character and its case: "d: [data]" gives "d:\".
    w.SearchRoot = driveBoxText.empty() ? std::string(":\\") : driveBoxText.substr(0, 1) + ":\\";
}

void SearchButtonPressed(WindowState& w) {
    if (w.Busy()) return;
    // A second press before the search starts must not overwrite the kept text, since Label3 by
    // then already holds the searching text.
    if (!w.statusBeforePress) w.statusBeforePress = w.Label3;
    w.SetLabel3("   идет поиск");
    w.SetLabel1("0");
}

}  // namespace kelvane

namespace kelvane {

void FormCreateSteps(WindowState& w, const std::string& exePath, const std::string& driveBoxText) {
    // The program's folder in its Windows form, always ending with a backslash.
    const std::size_t slash = exePath.rfind('/');
    // "/opt/app/x" gives "/opt/app"; for "/x" the slash is at 0 and one character is kept, so the
    // root stays "/" instead of becoming empty.
    const std::string folder = slash == std::string::npos ? std::string("/") : exePath.substr(0, slash == 0 ? 1 : slash);
    w.ExeDir = platform::ToWindowsPath(folder);
    if (w.ExeDir.empty() || w.ExeDir.back() != '\\') w.ExeDir += '\\';
    UpdateSearchRoot(w, driveBoxText);
    w.SetLabel1("0");
    w.SetLabel3("стоп");
    EnsureDefaultSettings();   // an ERegistryException ends the steps here
    w.SetSearchButton(true, CaptionColor::Black);
}

}  // namespace kelvane
