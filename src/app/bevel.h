#pragma once
// The one-pixel 3-D frame that panels, bevels and the flat buttons share.
#include <QColor>
#include <QPainter>
#include <QRect>

namespace kelvane {

// Draws r's top and left edges in one colour and its bottom and right edges in the other (the
// top-right and bottom-left corners belong to the bottom-right colour), then shrinks r by one
// pixel on every side, so that a second call draws the inner frame.
inline void DrawFrame3D(QPainter& p, QRect& r, const QColor& topLeft, const QColor& bottomRight) {
    const int l = r.left(), t = r.top(), rt = r.right(), b = r.bottom();
    p.setPen(topLeft);
    p.drawLine(l, b - 1, l, t);
    p.drawLine(l, t, rt - 1, t);
    p.setPen(bottomRight);
    p.drawLine(rt, t, rt, b);
    p.drawLine(l, b, rt - 1, b);
    r.adjust(1, 1, -1, -1);
}

}  // namespace kelvane
