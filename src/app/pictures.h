#pragma once
// The program's own pictures, drawn in code (nothing copied from other programs). Sizes are in
// logical pixels; dpr is the device pixel ratio of the screen they are shown on: the picture then
// holds size x dpr device pixels (rounded) and carries that ratio, so it stays crisp when scaled.
#include <QPixmap>

namespace kelvane {

// Toolbar picture n (1..5, the number of the picture button MTranBtn<n>): about 25 x 26 pixels;
// its lower-left pixel gives the transparent colour, already applied as a mask.
//   1 magnifier over a page, 4 paper shredder, 2 red key cap with a yellow C,
//   3 blue book, 5 page with a question mark; kStopPicture, a stop sign, is the search button's
//   while a command can be stopped.
inline constexpr int kStopPicture = 6;
QPixmap ToolbarPicture(int button, qreal dpr = 1.0);
// The 262 x 47 banner with "Kelvane" in blue raised letters.
QPixmap BannerPicture(qreal dpr = 1.0);
// The maker's logo, 210 x 161.
QPixmap LogoPicture(qreal dpr = 1.0);
// The application icon (any size; used for the window and the desktop entry).
QIcon ApplicationIcon();

}  // namespace kelvane
