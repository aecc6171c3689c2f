#include "app/risk_warning.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QtMath>

namespace kelvane {
namespace {

// A message box whose text stays on one line, centred on a screen. The message box wraps a text
// wider than 500 pixels each time it lays itself out (on showing and on every layout request) and
// caps its width by the screen, so the label is given the whole line as its minimum and the box
// is widened and centred again after each of those passes. Only a screen narrower than the line
// gets the message box's own wrapped text.
class OneLineMessageBox : public QMessageBox {
public:
    OneLineMessageBox(const QString& caption, QScreen* screen)
        : QMessageBox(QMessageBox::Warning, caption, QString(), QMessageBox::NoButton), screen_(screen) {}

protected:
    void showEvent(QShowEvent* e) override {
        if (QLabel* label = textLabel()) {
            const QMargins m = label->contentsMargins();
            label->setMinimumWidth(qCeil(QFontMetricsF(label->font()).horizontalAdvance(label->text())) + 1 +
                                   m.left() + m.right() + 2 * label->margin());
        }
        QMessageBox::showEvent(e);
        fitAndCentre();
    }

    bool event(QEvent* e) override {
        const bool handled = QMessageBox::event(e);
        if (e->type() == QEvent::LayoutRequest && isVisible()) fitAndCentre();
        return handled;
    }

private:
    QLabel* textLabel() const { return findChild<QLabel*>(QStringLiteral("qt_msgbox_label")); }

    void fitAndCentre() {
        layout()->activate();
        const int width = layout()->totalMinimumSize().width();
        if (screen_ && width > screen_->geometry().width()) {
            textLabel()->setMinimumWidth(0);   // lays the box out again, wrapped
            return;
        }
        if (this->width() < width)
            setFixedSize(width, layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width)
                                                              : layout()->totalMinimumSize().height());
        // The frame counts where the platform knows it already.
        if (screen_) move(screen_->geometry().center() - QRect(QPoint(0, 0), frameGeometry().size()).center());
    }

    QScreen* screen_;
};

}  // namespace

void ShowRiskWarning() {
    // No parent: the box is placed in the middle of the screen (the active window's), not of the
    // main window.
    const QWidget* active = QApplication::activeWindow();
    QScreen* screen = active ? active->screen() : QGuiApplication::primaryScreen();
    OneLineMessageBox box(QString::fromUtf8(RiskWarningCaption.data(), static_cast<qsizetype>(RiskWarningCaption.size())),
                          screen);
    box.setObjectName("RiskWarning");
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromUtf8(RiskWarningText.data(), static_cast<qsizetype>(RiskWarningText.size())));
    // The icon says what kind of message this is; assistive technology reads it by the caption.
    if (auto* icon = box.findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label")))
        icon->setAccessibleName(box.windowTitle());
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
}

}  // namespace kelvane
