/*
 * Builds fonts from a pixel height and style bits, and paints one-pixel frames that the panel
 * nests to form its double bevel.
 */
#include "app/drawing.h"

namespace kelvane {

QFont UiFont(int pixels, unsigned style) {
    QFont f;
    f.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("DejaVu Sans")});
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(pixels);
    f.setBold(style & Bold);
    f.setUnderline(style & Underline);
    if (style & Aliased) f.setStyleStrategy(QFont::NoAntialias);
    return f;
}

void DrawFrame3D(QPainter& p, QRect& r, const QColor& topLeft, const QColor& bottomRight) {
    // QRect's right() and bottom() are its last inner pixels: a 10 x 10 rectangle at 0,0 gives 9
    // and 9.
    const int l = r.left(), t = r.top(), rt = r.right(), b = r.bottom();
    p.setPen(topLeft);
    p.drawLine(l, b - 1, l, t);
    p.drawLine(l, t, rt - 1, t);
    p.setPen(bottomRight);
    p.drawLine(rt, t, rt, b);
    p.drawLine(l, b, rt - 1, b);
    r.adjust(1, 1, -1, -1);
}

void TBevelPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Read at each paint, so a panel without its own colours follows palette changes.
    const QColor light = light_.isValid() ? light_ : palette().color(QPalette::Light);
    const QColor dark = dark_.isValid() ? dark_ : palette().color(QPalette::Dark);
    QRect r = rect();
    DrawFrame3D(p, r, light, dark);
    // The first call has already shrunk r, so this ring lies inside it.
    DrawFrame3D(p, r, dark, light);
}

}  // namespace kelvane
