#pragma once
// TMTranBtn: the toolbar's flat picture button. The picture is centred across the width, the
// one-line caption centred below it, the two together centred in the height. No frame at rest, a
// raised frame under the pointer, a sunken frame (contents one pixel right and down) while the
// left button holds it. Tab reaches it (a click does not move the focus to it): a dotted frame
// shows the focus, and Space (on its release), Return or Enter press it as a click does.
// Disabled (setActive(false)) it raises no events, shows no pressed frame and draws its picture
// greyed, but keeps its hover frame and hint; QWidget's own enabled state is never used, since
// that would stop both. Assistive technology sees a push button named by its caption, described
// by its hint, with a press action.
#include <QColor>
#include <QPixmap>
#include <QWidget>
#include <functional>

namespace kelvane {

class TMTranBtn : public QWidget {
    Q_OBJECT
public:
    explicit TMTranBtn(QWidget* parent = nullptr);

    void setCaption(const QString& caption);
    QString caption() const { return caption_; }
    void setPicture(const QPixmap& picture);
    // A picture drawn for the screen: draw(dpr) runs now and again whenever the button is painted
    // at another device pixel ratio (moved to another screen), so the picture stays crisp.
    void setPicture(std::function<QPixmap(qreal dpr)> draw);
    QPixmap picture() const { return picture_; }
    void setCaptionColor(const QColor& color);
    QColor captionColor() const { return captionColor_; }
    void setActive(bool active);
    bool isActive() const { return active_; }
    bool isHovered() const { return hovered_; }
    bool isDown() const { return down_; }

    QSize sizeHint() const override { return {62, 48}; }

    // A left click without a mouse (assistive technology): the press event, then the click;
    // nothing when disabled.
    void click();

signals:
    // A mouse button went down on the button (any button).
    void mouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint point);
    // The left button, pressed on the button, was released over it.
    void clicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void keyReleaseEvent(QKeyEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;

private:
    QString caption_;
    QPixmap picture_;
    QPixmap greyed_;                               // picture_ as an inactive button shows it; made when first needed
    std::function<QPixmap(qreal)> drawPicture_;   // empty for a fixed picture
    QColor captionColor_;
    bool active_ = true;
    bool hovered_ = false;
    bool leftHeld_ = false;   // the left button went down on the button and is still down
    bool down_ = false;       // drawn sunken: left held and the pointer over the button, or Space held
    bool spaceHeld_ = false;  // Space went down with the focus here and is not released yet
};

}  // namespace kelvane
