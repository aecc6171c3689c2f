#include "app/pictures.h"

#include <QBitmap>
#include <QBuffer>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QtMath>

#include "app/drawing.h"

// The resource file lives in a static library: nothing would pull its registration in otherwise.
static void initKelvaneResources()
{
    Q_INIT_RESOURCE(kelvane);
}

namespace kelvane {

namespace {

const QSize kToolbarSize(25, 26);
// The toolbar pictures' background; it becomes transparent, so no drawing may use it.
const QColor kToolbarBack(255, 0, 255);

const QSize kBannerSize(262, 47);
const QSize kLogoSize(210, 161);

// An image for a picture of the given size in logical pixels, with enough device pixels for the
// ratio (rounded, so that its size in logical pixels rounds back to the given one); painting on it
// is in logical pixels.
QImage sizedImage(QSize logical, qreal dpr, QImage::Format format)
{
    QImage img(qRound(logical.width() * dpr), qRound(logical.height() * dpr), format);
    img.setDevicePixelRatio(dpr);
    return img;
}

// Toolbar pictures are drawn on a transparent canvas and then flattened onto the background:
// a pixel at least half covered keeps its own colour at full strength, any other becomes
// background. So edges stay crisp and no pink fringe survives the mask.
QPixmap finishToolbar(const QImage& art)
{
    QImage flat(art.size(), QImage::Format_RGB32);
    for (int y = 0; y < art.height(); ++y) {
        for (int x = 0; x < art.width(); ++x) {
            const QColor c = art.pixelColor(x, y);
            flat.setPixelColor(x, y, c.alpha() >= 128 ? QColor(c.red(), c.green(), c.blue()) : kToolbarBack);
        }
    }
    // Keep the lower-left pixel the background whatever was drawn there.
    flat.setPixelColor(0, flat.height() - 1, kToolbarBack);
    flat.setDevicePixelRatio(art.devicePixelRatio());
    QPixmap picture = QPixmap::fromImage(flat);
    const QColor transparent = flat.pixelColor(0, flat.height() - 1);
    picture.setMask(QBitmap::fromImage(flat.createMaskFromColor(transparent.rgb(), Qt::MaskInColor)));
    return picture;
}

QImage canvas(qreal dpr)
{
    QImage img = sizedImage(kToolbarSize, dpr, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    return img;
}

void drawPage(QPainter& p, QRect r, bool lines)
{
    const int ear = 5;
    QPolygon outline;
    outline << r.topLeft() << QPoint(r.right() - ear, r.top()) << QPoint(r.right(), r.top() + ear)
            << r.bottomRight() << r.bottomLeft();
    p.setPen(QColor(0, 0, 0));
    p.setBrush(QColor(255, 255, 255));
    p.drawPolygon(outline);
    // The folded corner.
    p.setBrush(QColor(192, 192, 192));
    QPolygon fold;
    fold << QPoint(r.right() - ear, r.top()) << QPoint(r.right() - ear, r.top() + ear)
         << QPoint(r.right(), r.top() + ear);
    p.drawPolygon(fold);
    if (lines) {
        p.setPen(QColor(128, 128, 128));
        for (int y = r.top() + 4; y < r.bottom() - 1; y += 2)
            p.drawLine(r.left() + 2, y, r.right() - (y < r.top() + ear + 1 ? ear + 2 : 2), y);
    }
}

QPixmap magnifierPicture(qreal dpr)
{
    QImage art = canvas(dpr);
    QPainter p(&art);
    drawPage(p, QRect(2, 1, 15, 20), true);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The handle, dark with a light edge, then the lens over the page.
    p.setPen(QPen(QColor(64, 32, 0), 3.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(17.5, 18.5), QPointF(22.5, 23.5));
    p.setPen(QPen(QColor(0, 0, 0), 1.6));
    p.setBrush(QColor(166, 202, 240));
    p.drawEllipse(QPointF(13.5, 13.5), 5.6, 5.6);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(255, 255, 255));
    p.drawLine(11, 11, 12, 10);
    p.drawPoint(11, 12);
    p.end();
    return finishToolbar(art);
}

QPixmap shredderPicture(qreal dpr)
{
    QImage art = canvas(dpr);
    QPainter p(&art);
    // The sheet going in.
    p.setPen(QColor(0, 0, 0));
    p.setBrush(QColor(255, 255, 255));
    p.drawRect(7, 1, 11, 9);
    p.setPen(QColor(128, 128, 128));
    for (int y = 3; y <= 7; y += 2)
        p.drawLine(9, y, 16, y);
    // The machine.
    p.setPen(QColor(0, 0, 0));
    p.setBrush(QColor(128, 128, 128));
    p.drawRect(1, 9, 22, 7);
    p.setPen(QColor(192, 192, 192));
    p.drawLine(2, 10, 22, 10);
    p.drawLine(2, 10, 2, 15);
    p.setPen(QColor(0, 0, 0));
    p.drawLine(5, 12, 19, 12);
    p.setPen(QColor(0, 255, 0));
    p.drawPoint(20, 14);
    p.drawPoint(21, 14);
    // The strips coming out, of uneven length.
    const int ends[] = {24, 22, 25, 23, 24, 21};
    for (int i = 0; i < 6; ++i) {
        const int x = 4 + i * 3;
        p.setPen(QColor(0, 0, 0));
        p.drawLine(x - 1, 17, x - 1, ends[i]);
        p.setPen(QColor(255, 255, 255));
        p.drawLine(x, 17, x, ends[i]);
    }
    p.end();
    return finishToolbar(art);
}

QPixmap keyCapPicture(qreal dpr)
{
    QImage art = canvas(dpr);
    QPainter p(&art);
    // A key seen from above: four sloping sides round the top face, lit from the upper left.
    const QRect outer(1, 2, 22, 21);
    const QRect face(5, 4, 14, 14);
    const auto side = [&p](const QColor& color, std::initializer_list<QPoint> corners) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPolygon(QPolygon(QList<QPoint>(corners)));
    };
    side(QColor(255, 96, 96), {outer.topLeft(), outer.topRight() + QPoint(1, 0), face.topRight() + QPoint(1, 0), face.topLeft()});
    side(QColor(208, 0, 0), {outer.topLeft(), face.topLeft(), face.bottomLeft() + QPoint(0, 1), outer.bottomLeft() + QPoint(0, 1)});
    side(QColor(144, 0, 0), {outer.topRight() + QPoint(1, 0), outer.bottomRight() + QPoint(1, 1), face.bottomRight() + QPoint(1, 1), face.topRight() + QPoint(1, 0)});
    side(QColor(104, 0, 0), {outer.bottomLeft() + QPoint(0, 1), face.bottomLeft() + QPoint(0, 1), face.bottomRight() + QPoint(1, 1), outer.bottomRight() + QPoint(1, 1)});
    p.setBrush(QColor(232, 16, 16));
    p.drawRect(face.adjusted(0, 0, 1, 1));
    p.setPen(QColor(0, 0, 0));
    p.setBrush(Qt::NoBrush);
    p.drawRect(outer);
    p.setFont(UiFont(14, Bold | Aliased));
    p.setPen(QColor(255, 255, 0));
    p.drawText(face.adjusted(0, 0, 1, 1), Qt::AlignCenter, QStringLiteral("C"));
    p.end();
    return finishToolbar(art);
}

QPixmap bookPicture(qreal dpr)
{
    QImage art = canvas(dpr);
    QPainter p(&art);
    // The page block, seen below and right of the front cover.
    p.setPen(QColor(0, 0, 0));
    p.setBrush(QColor(255, 255, 255));
    p.drawRect(6, 4, 16, 19);
    p.setPen(QColor(192, 192, 192));
    p.drawLine(8, 21, 21, 21);
    p.drawLine(21, 6, 21, 20);
    // The cover and its spine.
    p.setPen(QColor(0, 0, 0));
    p.setBrush(QColor(0, 0, 192));
    p.drawRect(3, 2, 16, 19);
    p.setBrush(QColor(0, 0, 128));
    p.drawRect(3, 2, 3, 19);
    p.setPen(QColor(64, 96, 255));
    p.drawLine(8, 3, 18, 3);
    p.setPen(QColor(255, 255, 0));
    p.drawLine(9, 7, 16, 7);
    p.drawLine(9, 9, 14, 9);
    p.end();
    return finishToolbar(art);
}

QPixmap questionPicture(qreal dpr)
{
    QImage art = canvas(dpr);
    QPainter p(&art);
    drawPage(p, QRect(3, 1, 18, 23), false);
    p.setFont(UiFont(18, Bold | Aliased));
    p.setPen(QColor(0, 0, 255));
    p.drawText(QRect(4, 3, 17, 21), Qt::AlignCenter, QStringLiteral("?"));
    p.end();
    return finishToolbar(art);
}

// The search button's face while a command can be stopped: a red octagon with a white bar.
QPixmap stopPicture(qreal dpr)
{
    QImage art = canvas(dpr);
    QPainter p(&art);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPolygonF octagon;
    const QPointF centre(12.5, 12.5);
    for (int i = 0; i < 8; ++i) {
        const qreal angle = qDegreesToRadians(22.5 + 45.0 * i);
        octagon << centre + QPointF(11.0 * qCos(angle), 11.0 * qSin(angle));
    }
    p.setPen(QPen(QColor(96, 0, 0), 1.2));
    p.setBrush(QColor(208, 16, 16));
    p.drawPolygon(octagon);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255));
    p.drawRect(6, 11, 13, 4);
    p.end();
    return finishToolbar(art);
}

// The pictures that the layout calls JPEG pictures go through JPEG once, so they look the part.
QPixmap throughJpeg(const QImage& img)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!img.save(&buffer, "JPG", 92))
        return QPixmap::fromImage(img);
    QImage back;
    if (!back.loadFromData(bytes, "JPG"))
        return QPixmap::fromImage(img);
    back.setDevicePixelRatio(img.devicePixelRatio());
    return QPixmap::fromImage(back);
}

}  // namespace

QPixmap ToolbarPicture(int button, qreal dpr)
{
    switch (button) {
    case 1: return magnifierPicture(dpr);
    case 2: return keyCapPicture(dpr);
    case 3: return bookPicture(dpr);
    case 4: return shredderPicture(dpr);
    case 5: return questionPicture(dpr);
    case kStopPicture: return stopPicture(dpr);
    default: return QPixmap();
    }
}

QPixmap BannerPicture(qreal dpr)
{
    QImage img = sizedImage(kBannerSize, dpr, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient back(0, 0, 0, kBannerSize.height());
    back.setColorAt(0, QColor(248, 250, 253));
    back.setColorAt(1, QColor(214, 224, 242));
    p.fillRect(QRect(QPoint(0, 0), kBannerSize), back);

    const QFont font = UiFont(38, Bold);
    const QFontMetrics metrics(font);
    const QString name = QStringLiteral("Kelvane");
    QPainterPath letters;
    letters.addText((kBannerSize.width() - metrics.horizontalAdvance(name)) / 2.0,
                    (kBannerSize.height() + metrics.ascent() - metrics.descent()) / 2.0, font, name);
    // Raised letters: a light edge up and left, a dark edge down and right, the blue face on top.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255));
    p.drawPath(letters.translated(-1.5, -1.5));
    p.setBrush(QColor(0, 16, 72));
    p.drawPath(letters.translated(2, 2));
    p.setBrush(QColor(0, 36, 128));
    p.drawPath(letters.translated(1, 1));
    QLinearGradient face(0, 6, 0, 40);
    face.setColorAt(0, QColor(72, 136, 255));
    face.setColorAt(1, QColor(8, 56, 200));
    p.setBrush(face);
    p.drawPath(letters);
    p.end();
    return throughJpeg(img);
}

QPixmap LogoPicture(qreal dpr)
{
    QImage img = sizedImage(kLogoSize, dpr, QImage::Format_RGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    // The mark: a ring broken by a swept tail.
    const QPointF centre(101, 62);
    p.setPen(QPen(QColor(0, 160, 160), 10, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(centre.x() - 38, centre.y() - 38, 76, 76), 60 * 16, 300 * 16);
    QPainterPath tail;
    tail.moveTo(centre + QPointF(10, 12));
    tail.cubicTo(centre + QPointF(28, 30), centre + QPointF(44, 40), centre + QPointF(62, 36));
    p.setPen(QPen(QColor(192, 192, 192), 8, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(tail);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 220, 220));
    p.drawEllipse(centre, 9, 9);
    p.setFont(UiFont(30, Bold));
    p.setPen(QColor(220, 220, 220));
    p.drawText(QRect(0, 112, 210, 44), Qt::AlignCenter, QStringLiteral("Quorvel"));
    p.end();
    return throughJpeg(img);
}

QIcon ApplicationIcon()
{
    initKelvaneResources();
    QSvgRenderer renderer(QStringLiteral(":/kelvane/kelvane.svg"));
    QIcon icon;
    if (!renderer.isValid())
        return icon;
    for (int side : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        renderer.render(&p);
        p.end();
        icon.addPixmap(QPixmap::fromImage(img));
    }
    return icon;
}

}  // namespace kelvane
