#include "app/drive_box.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QIcon>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>

#include "platform/drives.h"

namespace kelvane {
namespace {

constexpr int kTextRole = Qt::UserRole;   // the entry's text as bytes

// A drive type's picture on a 16 x 16 grid, for desktops whose icon theme lacks one. Straight
// edges are filled cells rather than pen strokes, so that they stay whole cells at any scale.
void DrawDrive(QPainter& p, platform::DriveType type) {
    const QColor kEdge(64, 64, 64);
    auto outline = [&p, &kEdge](const QRect& r) {
        p.fillRect(r.left(), r.top(), r.width(), 1, kEdge);
        p.fillRect(r.left(), r.bottom(), r.width(), 1, kEdge);
        p.fillRect(r.left(), r.top(), 1, r.height(), kEdge);
        p.fillRect(r.right(), r.top(), 1, r.height(), kEdge);
    };
    p.setRenderHint(QPainter::Antialiasing, type == platform::DriveType::CdRom);
    switch (type) {
    case platform::DriveType::Removable:   // a floppy disk
        p.fillRect(2, 2, 12, 12, QColor(40, 40, 40));
        p.fillRect(5, 2, 6, 4, QColor(190, 190, 190));
        p.fillRect(4, 9, 8, 5, QColor(240, 240, 240));
        break;
    case platform::DriveType::Fixed:       // a hard disk
    case platform::DriveType::RamDisk:
        p.fillRect(1, 5, 14, 7, type == platform::DriveType::RamDisk ? QColor(40, 120, 40) : QColor(160, 160, 160));
        outline(QRect(1, 5, 14, 7));
        p.fillRect(11, 9, 2, 1, QColor(0, 200, 0));
        break;
    case platform::DriveType::Remote:      // a drive on a cable
        p.fillRect(1, 3, 14, 6, QColor(160, 160, 160));
        outline(QRect(1, 3, 14, 6));
        p.fillRect(8, 9, 1, 5, kEdge);
        p.fillRect(3, 13, 11, 1, kEdge);
        break;
    case platform::DriveType::CdRom:       // a disc
        p.setBrush(QColor(200, 200, 220));
        p.setPen(QColor(90, 90, 110));
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(6, 6, 4, 4));
        break;
    }
}

// The drawn picture at whatever size and pixel ratio it is asked for, so that it stays crisp on a
// scaled screen (a 16 x 16 bitmap would be enlarged there). Other modes than Normal get the
// style's look, as the icons made of bitmaps do.
class DrawnDriveIconEngine : public QIconEngine {
public:
    explicit DrawnDriveIconEngine(platform::DriveType type) : type_(type) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap pm = pixmap(rect.size() * dpr, mode, state);
        pm.setDevicePixelRatio(dpr);
        painter->drawPixmap(rect.topLeft(), pm);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        QPixmap pm(size);
        pm.fill(Qt::transparent);
        {
            QPainter p(&pm);
            p.scale(size.width() / 16.0, size.height() / 16.0);
            DrawDrive(p, type_);
        }
        if (mode == QIcon::Normal) return pm;
        QStyleOption option;
        option.palette = QGuiApplication::palette();
        const QPixmap styled = QApplication::style()->generatedIconPixmap(mode, pm, &option);
        return styled.isNull() ? pm : styled;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine* clone() const override { return new DrawnDriveIconEngine(type_); }
    QString key() const override { return QStringLiteral("DrawnDriveIconEngine"); }

private:
    platform::DriveType type_;
};

QIcon DrawnDriveIcon(platform::DriveType type) { return QIcon(new DrawnDriveIconEngine(type)); }

QIcon DriveIcon(platform::DriveType type) {
    const QIcon drawn = DrawnDriveIcon(type);
    switch (type) {
    case platform::DriveType::Removable: return QIcon::fromTheme(QStringLiteral("drive-removable-media"), drawn);
    case platform::DriveType::Fixed: return QIcon::fromTheme(QStringLiteral("drive-harddisk"), drawn);
    case platform::DriveType::Remote:
        return QIcon::fromTheme(QStringLiteral("network-server"), QIcon::fromTheme(QStringLiteral("folder-remote"), drawn));
    case platform::DriveType::CdRom: return QIcon::fromTheme(QStringLiteral("drive-optical"), drawn);
    case platform::DriveType::RamDisk: return QIcon::fromTheme(QStringLiteral("media-flash"), drawn);
    }
    return drawn;
}

QString Decoded(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The entry's text, then the mount point on a line of its own unless the brackets show it already.
QString EntryHint(const platform::Drive& drive, const std::string& text) {
    if (text.ends_with("[" + drive.root + "]")) return Decoded(text);
    return Decoded(text) + QLatin1Char('\n') + Decoded(drive.root);
}

}  // namespace

TDriveComboBox::TDriveComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(false);
    setIconSize(QSize(16, 16));
    const std::optional<char> current = platform::DriveOfCurrentFolder();
    int selected = -1;
    const std::shared_ptr<const platform::DriveList> drives = platform::CurrentDrives();
    for (const platform::Drive& drive : drives->drives) {
        const std::string text = platform::DriveEntryText(drive);
        addItem(DriveIcon(drive.type), QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                QByteArray(text.data(), static_cast<qsizetype>(text.size())));
        setItemData(count() - 1, EntryHint(drive, text), Qt::ToolTipRole);
        if (current && *current == drive.letter) selected = count() - 1;
    }
    setCurrentIndex(selected);
    setToolTip(itemData(selected, Qt::ToolTipRole).toString());
    connect(this, &QComboBox::currentIndexChanged, this,
            [this](int index) { setToolTip(itemData(index, Qt::ToolTipRole).toString()); });
    connect(this, &QComboBox::currentIndexChanged, this, &TDriveComboBox::driveChanged);
}

void TDriveComboBox::showPopup() {
    QAbstractItemView* list = view();
    int width = list->sizeHintForColumn(0) + 2 * list->frameWidth();
    if (count() > maxVisibleItems()) width += list->verticalScrollBar()->sizeHint().width();
    list->setMinimumWidth(width);
    QComboBox::showPopup();
}

std::string TDriveComboBox::driveText() const {
    if (currentIndex() < 0) return {};
    return currentData(kTextRole).toByteArray().toStdString();
}

}  // namespace kelvane
