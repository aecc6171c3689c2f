#pragma once
// The window's headless state as the command tests use it: searching drive C: with the given
// mask boxes ticked, and ticks that store nothing (the settings store has tests of its own).
#include <initializer_list>

#include "commands/window_state.h"

namespace kelvane::test {

// Makes w such a state: its click handler does nothing, SearchRoot is "C:\", the boxes ticked.
inline void SetUpHeadless(WindowState& w, std::initializer_list<int> ticked = {}) {
    w.maskClicked = [](WindowState&, const MaskEntry&) {};
    w.SearchRoot = "C:\\";
    for (int box : ticked) w.SetTicked(box, true);
}

struct HeadlessWindow {
    WindowState w;
    explicit HeadlessWindow(std::initializer_list<int> ticked = {}) { SetUpHeadless(w, ticked); }
};

}  // namespace kelvane::test
