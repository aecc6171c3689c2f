#pragma once
// The window's drawing helpers: its typeface at a pixel height, the one-pixel 3-D frame that
// panels, bevels and the flat buttons share, and the panel with a raised outer and a lowered
// inner bevel. Every widget of the program takes its fonts and frames from here.
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRect>
#include <QWidget>

namespace kelvane {

enum FontStyle : unsigned { Plain = 0, Bold = 1, Underline = 2, Aliased = 4 };

// The window's typeface (Liberation Sans, metric-compatible with the design's Arial) at a height
// in pixels; Aliased draws without smoothing, for small pictures.
QFont UiFont(int pixels, unsigned style = Plain);

// Draws r's top and left edges in one colour and its bottom and right edges in the other (the
// top-right and bottom-left corners belong to the bottom-right colour), then shrinks r by one
// pixel on every side, so that a second call draws the inner frame.
void DrawFrame3D(QPainter& p, QRect& r, const QColor& topLeft, const QColor& bottomRight);

// A panel with a raised outer and a lowered inner one-pixel bevel, in the palette's light and
// dark colours unless given others. With autoFillBackground it shows its window colour inside.
class TBevelPanel : public QWidget {
public:
    explicit TBevelPanel(QWidget* parent = nullptr) : QWidget(parent) {}
    TBevelPanel(QWidget* parent, const QColor& light, const QColor& dark)
        : QWidget(parent), light_(light), dark_(dark) {}

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor light_;   // invalid: the palette's
    QColor dark_;
};

}  // namespace kelvane
