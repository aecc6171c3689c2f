/*
 * Draws a picture-and-caption button and turns mouse, keyboard and accessibility input into its
 * two signals. The input handlers set the flags for hover, left button, Space and sunken look and
 * ask for a repaint, and the paint handler draws from those flags alone. Keyboard and
 * accessibility presses go through click(), while real mouse presses emit the signals from their
 * own handlers. Turning the button inactive clears the held flags, so a press begun before that
 * cannot finish as a click.
 */
#include "app/picture_button.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include "app/drawing.h"

namespace kelvane {
namespace {

// Reports the button's own active and down flags, because the widget's Qt enabled state says
// nothing about them. A press action goes through click(), which ignores it while the button is
// inactive.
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

// Qt offers each installed factory the class names of an object, so other classes must get null to
// be handled elsewhere. The name has to match the namespace-qualified class name exactly, and that
// match is what makes the cast valid.
QAccessibleInterface* PictureButtonAccessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("kelvane::TMTranBtn") && object && object->isWidgetType())
        return new PictureButtonAccessible(static_cast<TMTranBtn*>(object));
    return nullptr;
}

}  // namespace

TMTranBtn::TMTranBtn(QWidget* parent) : QWidget(parent) {
    // A function-local static, so the factory is installed once, with the first button built.
    static const bool factoryInstalled = (QAccessible::installFactory(PictureButtonAccessibleFactory), true);
    Q_UNUSED(factoryInstalled);
    // Tab reaches the button; a click leaves the focus where it was, as on a toolbar.
    setFocusPolicy(Qt::TabFocus);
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
    // Without this, a paint at another pixel ratio would replace the fixed picture with one from
    // the earlier draw function.
    drawPicture_ = nullptr;
    picture_ = picture;
    greyed_ = QPixmap();
    update();
}

// An empty function leaves a null picture, and painting then centres the caption alone.
void TMTranBtn::setPicture(std::function<QPixmap(qreal dpr)> draw) {
    drawPicture_ = std::move(draw);
    picture_ = drawPicture_ ? drawPicture_(devicePixelRatioF()) : QPixmap();
    greyed_ = QPixmap();
    update();
}

void TMTranBtn::setCaptionColor(const QColor& color) {
    captionColor_ = color;
    update();
}

void TMTranBtn::setActive(bool active) {
    if (active_ != active) {
        active_ = active;
        // Assistive technology hears that the button can be pressed again, or not.
        QAccessible::State changed;
        // The flag names which state changed, not its new value; listeners read that from state(),
        // so active_ is set before the event goes out.
        changed.disabled = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
    // With leftHeld_ and spaceHeld_ cleared, the later release finds nothing to finish, even if
    // the button is active again by then.
    if (!active_) leftHeld_ = down_ = spaceHeld_ = false;
    update();
}

void TMTranBtn::click() {
    if (!active_) return;
    emit mouseDown(Qt::LeftButton, Qt::NoModifier, rect().center());
    // Checked again because a mouseDown handler may have made the button inactive.
    if (active_) emit clicked();
}

void TMTranBtn::paintEvent(QPaintEvent*) {
    // The draw function must return a pixmap carrying the ratio it was given; otherwise this test
    // stays true and the picture is redrawn at every paint.
    if (drawPicture_ && picture_.devicePixelRatio() != devicePixelRatioF()) {
        picture_ = drawPicture_(devicePixelRatioF());
        greyed_ = QPixmap();
    }
    if (!active_ && greyed_.isNull() && !picture_.isNull()) {
        QStyleOption option;
        option.initFrom(this);
        greyed_ = style()->generatedIconPixmap(QIcon::Disabled, picture_, &option);
        // Gives the grey copy the same logical size as the picture, since the layout below
        // measures only picture_.
        greyed_.setDevicePixelRatio(picture_.devicePixelRatio());
    }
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
    // In a height of 48, a 26-pixel picture, the gap of 2 and a 14-pixel text line make 42, so the
    // picture starts at 3 and the caption at 31; held down, both move one further. With no picture
    // the gap is 0 and the caption starts at 17.
    const int top = (r.height() - (pic.height() + gap + textHeight)) / 2 + shift;
    if (!picture_.isNull()) p.drawPixmap((r.width() - pic.width()) / 2 + shift, top, active_ ? picture_ : greyed_);
    p.setPen(captionColor_);
    p.setFont(font());
    p.drawText(QRect(shift, top + pic.height() + gap, r.width(), textHeight),
               Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, caption_);
    if (hasFocus()) {
        // The focus: a dotted frame inside the hover frame, in the caption's colour.
        p.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        // A one-pixel pen draws one pixel beyond the rectangle's width and height, hence 3 on the
        // right and bottom against 2 on the left and top: at 62 x 48 the frame covers x 2 to 59
        // and y 2 to 45, two pixels in on every side.
        p.drawRect(rect().adjusted(2, 2, -3, -3));
    }
}

void TMTranBtn::keyPressEvent(QKeyEvent* e) {
    // The keypad flag is let through so that the keypad's Enter counts; with Ctrl, Shift or Alt
    // the key goes to QWidget.
    const bool plain = !(e->modifiers() & ~Qt::KeypadModifier);
    if (plain && e->key() == Qt::Key_Space) {
        // Held down like a pressed button; the release presses it.
        if (!e->isAutoRepeat() && active_) {
            spaceHeld_ = down_ = true;
            update();
        }
        e->accept();
        return;
    }
    if (plain && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
        e->accept();
        // Repeats are swallowed, so holding the key down presses once.
        if (!e->isAutoRepeat()) click();
        return;
    }
    QWidget::keyPressEvent(e);
}

void TMTranBtn::keyReleaseEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Space && !e->isAutoRepeat()) {
        e->accept();
        // Remembered and cleared before click(), so that handlers see Space as released. It is
        // false when Space went down elsewhere or the focus left meanwhile, and then nothing is
        // pressed.
        const bool pressed = spaceHeld_;
        spaceHeld_ = false;
        if (pressed) {
            down_ = leftHeld_;
            update();
            click();
        }
        return;
    }
    QWidget::keyReleaseEvent(e);
}

void TMTranBtn::focusInEvent(QFocusEvent* e) {
    update();
    QWidget::focusInEvent(e);
}

void TMTranBtn::focusOutEvent(QFocusEvent* e) {
    // A Space held while the focus leaves presses nothing.
    if (spaceHeld_) {
        spaceHeld_ = false;
        down_ = leftHeld_;
    }
    update();
    QWidget::focusOutEvent(e);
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
    // Accepted even while inactive, so the press does not pass on to the parent widget.
    e->accept();
    if (!active_) return;
    if (e->button() == Qt::LeftButton) {
        // Set before the signal, so a handler that calls setActive(false) clears them and cancels
        // the click.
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
    // While the left button is held, moves arrive from outside the button too. Only down_ follows
    // the pointer; leftHeld_ stays, so dragging back in sinks the button again.
    const bool over = rect().contains(e->position().toPoint());
    if (over != down_) {
        down_ = over;
        update();
    }
}

void TMTranBtn::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
    if (e->button() != Qt::LeftButton || !leftHeld_) return;
    // Cleared before clicked() goes out, so handlers find the button up; a release outside the
    // rectangle ends the press without a click.
    leftHeld_ = down_ = false;
    update();
    if (active_ && rect().contains(e->position().toPoint())) emit clicked();
}

}  // namespace kelvane
