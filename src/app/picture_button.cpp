#include "app/picture_button.h"

#include <QAccessibleWidget>
#include <QMouseEvent>
#include <QPainter>

#include "app/drawing.h"

namespace kelvane {
namespace {

class PictureButtonAccessible : public QAccessibleWidget {
public:
    explicit PictureButtonAccessible(TMTranBtn* button) : QAccessibleWidget(button, QAccessible::Button) {
        addControllingSignal(QStringLiteral("clicked()"));
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.disabled = !button()->isActive();
        s.pressed = button()->isDown();
        return s;
    }
    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString& action) override {
        if (action == pressAction())
            button()->click();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    TMTranBtn* button() const { return static_cast<TMTranBtn*>(widget()); }
};

QAccessibleInterface* PictureButtonAccessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("kelvane::TMTranBtn") && object && object->isWidgetType())
        return new PictureButtonAccessible(static_cast<TMTranBtn*>(object));
    return nullptr;
}

}  // namespace

TMTranBtn::TMTranBtn(QWidget* parent) : QWidget(parent) {
    static const bool factoryInstalled = (QAccessible::installFactory(PictureButtonAccessibleFactory), true);
    Q_UNUSED(factoryInstalled);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setFixedSize(62, 48);
    captionColor_ = palette().color(QPalette::WindowText);
}

void TMTranBtn::setCaption(const QString& caption) {
    caption_ = caption;
    setAccessibleName(caption);
    update();
}

void TMTranBtn::setPicture(const QPixmap& picture) {
    drawPicture_ = nullptr;
    picture_ = picture;
    update();
}

void TMTranBtn::setPicture(std::function<QPixmap(qreal dpr)> draw) {
    drawPicture_ = std::move(draw);
    picture_ = drawPicture_ ? drawPicture_(devicePixelRatioF()) : QPixmap();
    update();
}

void TMTranBtn::setCaptionColor(const QColor& color) {
    captionColor_ = color;
    update();
}

void TMTranBtn::setActive(bool active) {
    active_ = active;
    if (!active_) leftHeld_ = down_ = false;
    update();
}

void TMTranBtn::click() {
    if (!active_) return;
    emit mouseDown(Qt::LeftButton, Qt::NoModifier, rect().center());
    if (active_) emit clicked();
}

void TMTranBtn::paintEvent(QPaintEvent*) {
    if (drawPicture_ && picture_.devicePixelRatio() != devicePixelRatioF()) picture_ = drawPicture_(devicePixelRatioF());
    QPainter p(this);
    const QRect r = rect();
    const QColor light = palette().color(QPalette::Light);
    const QColor dark = palette().color(QPalette::Dark);
    if (down_ || hovered_) {
        QRect frame = r;
        DrawFrame3D(p, frame, down_ ? dark : light, down_ ? light : dark);
    }
    const int shift = down_ ? 1 : 0;
    const QFontMetrics fm(font());
    const QSize pic = picture_.isNull() ? QSize(0, 0) : picture_.deviceIndependentSize().toSize();
    const int textHeight = fm.height();
    const int gap = pic.isEmpty() ? 0 : 2;
    const int top = (r.height() - (pic.height() + gap + textHeight)) / 2 + shift;
    if (!picture_.isNull()) p.drawPixmap((r.width() - pic.width()) / 2 + shift, top, picture_);
    p.setPen(captionColor_);
    p.setFont(font());
    p.drawText(QRect(shift, top + pic.height() + gap, r.width(), textHeight),
               Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, caption_);
}

void TMTranBtn::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
}

void TMTranBtn::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
}

void TMTranBtn::mousePressEvent(QMouseEvent* e) {
    e->accept();
    if (!active_) return;
    if (e->button() == Qt::LeftButton) {
        leftHeld_ = down_ = true;
        update();
    }
    emit mouseDown(e->button(), e->modifiers(), e->position().toPoint());
}

void TMTranBtn::mouseDoubleClickEvent(QMouseEvent* e) {
    // The second press of a double click is a press like any other.
    mousePressEvent(e);
}

void TMTranBtn::mouseMoveEvent(QMouseEvent* e) {
    e->accept();
    if (!leftHeld_) return;
    const bool over = rect().contains(e->position().toPoint());
    if (over != down_) {
        down_ = over;
        update();
    }
}

void TMTranBtn::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
    if (e->button() != Qt::LeftButton || !leftHeld_) return;
    leftHeld_ = down_ = false;
    update();
    if (active_ && rect().contains(e->position().toPoint())) emit clicked();
}

}  // namespace kelvane
