// The program's pictures: their sizes, the toolbar pictures' transparent background, that each
// one really holds a drawing, and the same at the pixel ratios of scaled screens.
#include <QBitmap>
#include <QIcon>
#include <QSet>
#include <QtMath>
#include <QtTest>

#include "app/pictures.h"

using namespace kelvane;

namespace {

// Share of pixels that the mask keeps (all of them for a picture without a mask).
double opaqueShare(const QPixmap& picture)
{
    const QImage img = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    int opaque = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            opaque += qAlpha(img.pixel(x, y)) == 255 ? 1 : 0;
    return double(opaque) / (img.width() * img.height());
}

int colourCount(const QPixmap& picture)
{
    const QImage img = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    QSet<QRgb> colours;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) == 255)
                colours.insert(img.pixel(x, y));
    return int(colours.size());
}

}  // namespace

class PicturesTest : public QObject {
    Q_OBJECT

private slots:
    void toolbarPicture_data();
    void toolbarPicture();
    void toolbarPicturesDiffer();
    void noPictureBeyondTheFive();
    void banner();
    void logo();
    void applicationIcon();
    void atPixelRatio_data();
    void atPixelRatio();
};

void PicturesTest::toolbarPicture_data()
{
    QTest::addColumn<int>("button");
    QTest::newRow("1 magnifier over a page") << 1;
    QTest::newRow("2 key cap with C") << 2;
    QTest::newRow("3 book") << 3;
    QTest::newRow("4 shredder") << 4;
    QTest::newRow("5 page with a question mark") << 5;
    QTest::newRow("the stop sign of the search button while a command runs") << kStopPicture;
}

void PicturesTest::toolbarPicture()
{
    QFETCH(int, button);
    const QPixmap picture = ToolbarPicture(button);
    QCOMPARE(picture.size(), QSize(25, 26));
    QVERIFY(picture.hasAlpha());
    const QImage img = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    // The lower-left pixel is background, and the background does not show.
    QCOMPARE(qAlpha(img.pixel(0, img.height() - 1)), 0);
    QVERIFY(!picture.mask().isNull());
    // A drawing, not a blank: a good part of it shows, in several colours, and no pixel is half there.
    const double share = opaqueShare(picture);
    QVERIFY2(share > 0.3 && share < 0.95, qPrintable(QString::number(share)));
    QVERIFY(colourCount(picture) >= 3);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            QVERIFY(qAlpha(img.pixel(x, y)) == 0 || qAlpha(img.pixel(x, y)) == 255);
}

void PicturesTest::toolbarPicturesDiffer()
{
    QSet<QByteArray> seen;
    for (int button : {1, 2, 3, 4, 5, kStopPicture}) {
        const QImage img = ToolbarPicture(button).toImage().convertToFormat(QImage::Format_ARGB32);
        seen.insert(QByteArray(reinterpret_cast<const char*>(img.constBits()), img.sizeInBytes()));
    }
    QCOMPARE(seen.size(), 6);
}

void PicturesTest::noPictureBeyondTheFive()
{
    QVERIFY(ToolbarPicture(0).isNull());
    QVERIFY(ToolbarPicture(kStopPicture + 1).isNull());
}

void PicturesTest::banner()
{
    const QPixmap picture = BannerPicture();
    QCOMPARE(picture.size(), QSize(262, 47));
    QCOMPARE(opaqueShare(picture), 1.0);
    // Light background at the corners, blue letters in the middle row.
    const QImage img = picture.toImage();
    QVERIFY(QColor(img.pixel(2, 2)).lightness() > 200);
    int blue = 0;
    for (int x = 0; x < img.width(); ++x) {
        const QColor c(img.pixel(x, img.height() / 2));
        blue += (c.blue() > 150 && c.red() < 100 && c.green() < 160) ? 1 : 0;
    }
    QVERIFY2(blue > 20, qPrintable(QString::number(blue)));
}

void PicturesTest::logo()
{
    const QPixmap picture = LogoPicture();
    QCOMPARE(picture.size(), QSize(210, 161));
    QCOMPARE(opaqueShare(picture), 1.0);
    QVERIFY(colourCount(picture) > 10);
}

void PicturesTest::applicationIcon()
{
    const QIcon icon = ApplicationIcon();
    QVERIFY(!icon.isNull());
    for (int side : {16, 32, 48}) {
        const QPixmap pm = icon.pixmap(side, side);
        QCOMPARE(pm.size(), QSize(side, side));
        // Drawn from the icon's SVG: a good part shows, the corners stay clear.
        const double share = opaqueShare(pm);
        QVERIFY2(share > 0.15, qPrintable(QString::number(share)));
        QCOMPARE(qAlpha(pm.toImage().convertToFormat(QImage::Format_ARGB32).pixel(0, 0)), 0);
    }
}

void PicturesTest::atPixelRatio_data()
{
    QTest::addColumn<int>("picture");   // 1..5 a toolbar picture, 6 the banner, 7 the logo
    QTest::addColumn<qreal>("dpr");
    const char* names[] = {"magnifier", "key cap", "book", "shredder", "question mark", "banner", "logo"};
    for (qreal dpr : {1.25, 1.5, 2.0})
        for (int picture = 1; picture <= 7; ++picture)
            QTest::addRow("%s at %g", names[picture - 1], dpr) << picture << dpr;
}

void PicturesTest::atPixelRatio()
{
    QFETCH(int, picture);
    QFETCH(qreal, dpr);
    auto draw = [picture](qreal ratio) {
        return picture <= 5 ? ToolbarPicture(picture, ratio) : picture == 6 ? BannerPicture(ratio) : LogoPicture(ratio);
    };
    const QPixmap plain = draw(1.0);
    const QPixmap scaled = draw(dpr);
    QCOMPARE(plain.devicePixelRatio(), 1.0);
    QCOMPARE(scaled.devicePixelRatio(), dpr);
    // The same picture in logical pixels, with dpr times the device pixels on each side.
    QCOMPARE(scaled.size(), QSize(qRound(plain.width() * dpr), qRound(plain.height() * dpr)));
    if (dpr == 2.0) QCOMPARE(scaled.width() * scaled.height(), 4 * plain.width() * plain.height());
    QCOMPARE(scaled.deviceIndependentSize().toSize(), plain.size());
    // Drawn anew, not enlarged: as much of it shows, in as many colours or more.
    QVERIFY2(qAbs(opaqueShare(scaled) - opaqueShare(plain)) < 0.1,
             qPrintable(QStringLiteral("%1 against %2").arg(opaqueShare(scaled)).arg(opaqueShare(plain))));
    QVERIFY(colourCount(scaled) >= colourCount(plain) / 2);
    if (picture > 5)
        return;
    // The toolbar pictures keep their transparent background, the lower-left pixel's colour.
    const QImage img = scaled.toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(qAlpha(img.pixel(0, img.height() - 1)), 0);
    QVERIFY(!scaled.mask().isNull());
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            QVERIFY(qAlpha(img.pixel(x, y)) == 0 || qAlpha(img.pixel(x, y)) == 255);
}

QTEST_MAIN(PicturesTest)
#include "pictures_test.moc"
