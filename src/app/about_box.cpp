#include "app/about_box.h"

#include <QAccessibleWidget>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

#include "app/drawing.h"
#include "app/links.h"
#include "app/pictures.h"

namespace kelvane {

// A link label: Tab reaches it (a click does not move the focus), a dotted frame shows the focus,
// and Return, Enter or Space open it (the box's event filter does). Assistive technology sees a
// link named by its text, with a press action that opens it as a click does.
class TLinkLabel : public QLabel {
    Q_OBJECT
public:
    TLinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
    {
        setFocusPolicy(Qt::TabFocus);
        setAccessibleName(text);
    }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        QLabel::paintEvent(e);
        if (!hasFocus())
            return;
        QPainter p(this);
        p.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

namespace {

class LinkAccessible : public QAccessibleWidget {
public:
    explicit LinkAccessible(QWidget* link) : QAccessibleWidget(link, QAccessible::Link) {}
    QStringList actionNames() const override { return QStringList{pressAction()}; }
    void doAction(const QString& action) override
    {
        if (action != pressAction())
            return;
        // The same way as Return on the focused link: through the box's handling of it.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(widget(), &press);
    }
};

QAccessibleInterface* LinkAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("kelvane::TLinkLabel") && object && object->isWidgetType())
        return new LinkAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

const QColor kTeal(0, 128, 128);
const QColor kLime(0, 255, 0);
const QColor kSilver(192, 192, 192);
const QColor kHighlight(255, 255, 255);   // the button-highlight colour of a bevel
const QColor kShadow(128, 128, 128);      // the button-shadow colour of a bevel

void setColors(QWidget* w, const QColor& face, const QColor& text)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Window, face);
    p.setColor(QPalette::Base, face);
    p.setColor(QPalette::Button, face);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::ButtonText, text);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

void setTextColor(QLabel* label, const QColor& color)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
}

// A lowered horizontal rule: a shadow line over a highlight line.
class BevelLine : public QFrame {
public:
    explicit BevelLine(QWidget* parent) : QFrame(parent) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setPen(kShadow);
        p.drawLine(0, 0, width() - 1, 0);
        p.setPen(kHighlight);
        p.drawLine(0, 1, width() - 1, 1);
    }
};

// A flat button: its face and caption inside a thin raised outline in silver and grey at rest, so
// that it shows as a button on the black box; a brighter raised frame while the pointer is over
// it, a sunken one while it is held down (the caption then moves one pixel right and down).
class FlatButton : public QPushButton {
public:
    FlatButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent)
    {
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QRect r = rect();
        p.fillRect(r, palette().color(QPalette::Button));
        int shift = 0;
        if (isDown()) {
            DrawFrame3D(p, r, kShadow, kHighlight);
            shift = 1;
        } else if (underMouse()) {
            DrawFrame3D(p, r, kHighlight, kShadow);
        } else {
            DrawFrame3D(p, r, kSilver, kShadow);
        }
        p.setPen(palette().color(QPalette::ButtonText));
        p.setFont(font());
        p.drawText(rect().translated(shift, shift), Qt::AlignCenter, text());
        if (hasFocus()) {
            QPen dots(palette().color(QPalette::ButtonText), 1, Qt::DotLine);
            p.setPen(dots);
            p.drawRect(rect().adjusted(3, 3, -4, -4));
        }
    }
};

QLabel* linkLabel(QWidget* parent, const char* name, const QString& text, const QRect& place)
{
    static const bool factoryInstalled = (QAccessible::installFactory(LinkAccessibleFactory), true);
    Q_UNUSED(factoryInstalled);
    auto* label = new TLinkLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(place);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(UiFont(13, Bold));
    setColors(label, Qt::black, kTeal);
    label->setMouseTracking(true);
    return label;
}

QString withoutScheme(std::string_view address)
{
    const QString text = QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size()));
    const qsizetype at = text.indexOf(QLatin1String("://"));
    return at < 0 ? text : text.mid(at + 3);
}

}  // namespace

Taboutbox::Taboutbox(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("aboutbox"));
    setWindowTitle(QStringLiteral("О программе Kelvane"));
    setFont(UiFont(11));
    setColors(this, Qt::black, Qt::black);
    setFixedSize(451, 262);
    setMouseTracking(true);

    Panel1 = new TBevelPanel(this, kHighlight, kShadow);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(0, 0, 209, 221);
    setColors(Panel1, Qt::black, Qt::black);
    Panel1->setFocusPolicy(Qt::ClickFocus);
    // It has the focus when the box opens: assistive technology reads it by the maker's name.
    Panel1->setAccessibleName(QStringLiteral("Quorvel"));
    Panel1->setMouseTracking(true);

    Image1 = new QLabel(Panel1);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(4, 4, 210, 161);
    Image1->setPixmap(LogoPicture(Image1->devicePixelRatioF()));
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setMouseTracking(true);
    Image1->setAccessibleName(QStringLiteral("Quorvel"));

    Label1 = linkLabel(Panel1, "Label1", withoutScheme(HomePageAddress), QRect(14, 170, 185, 16));
    Label2 = linkLabel(Panel1, "Label2", withoutScheme(MailAddress), QRect(28, 190, 151, 16));

    Panel2 = new TBevelPanel(this, kHighlight, kShadow);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setGeometry(212, 0, 239, 221);
    setColors(Panel2, Qt::black, Qt::black);
    Panel2->setMouseTracking(true);

    Label3 = new QLabel(QStringLiteral("Kelvane 1.12"), Panel2);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setGeometry(64, 6, 112, 16);
    Label3->setAlignment(Qt::AlignCenter);
    Label3->setFont(UiFont(13, Bold | Underline));
    setColors(Label3, Qt::black, kSilver);

    Memo1 = new QPlainTextEdit(Panel2);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(12, 30, 219, 183);
    Memo1->setFrameShape(QFrame::NoFrame);
    Memo1->setReadOnly(true);
    // Tab goes from the links to Выход: a read-only text with no caret would hold the focus unseen.
    Memo1->setFocusPolicy(Qt::NoFocus);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setFont(UiFont(11));
    setColors(Memo1, Qt::black, kSilver);
    Memo1->viewport()->setCursor(Qt::ArrowCursor);
    Memo1->document()->setDocumentMargin(2);
    Memo1->setPlainText(QStringLiteral(
        "Программа предназначена для удаления\n"
        "временных файлов и файлов резервных\n"
        "копий. Работает в средах Windows 9x/ME\n"
        "NT4/2000.\n"
        "\n"
        "Quorvel, апрель 2001 г.\n"
        "Автор: группа разработки Quorvel"));

    Bevel1 = new BevelLine(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setGeometry(0, 226, 450, 2);

    Office97Button1 = new FlatButton(QStringLiteral("     Выход     "), this);
    Office97Button1->setObjectName(QStringLiteral("Office97Button1"));
    Office97Button1->setGeometry(352, 230, 99, 32);
    Office97Button1->setFont(UiFont(13));
    setColors(Office97Button1, Qt::black, kSilver);
    Office97Button1->setFocusPolicy(Qt::StrongFocus);
    Office97Button1->setAccessibleName(QStringLiteral("Выход"));
    // Enter closes the box only while the button has the focus, so the button must not become
    // the dialog's default button.
    Office97Button1->setAutoDefault(false);
    Office97Button1->setDefault(false);
    connect(Office97Button1, &QPushButton::clicked, this, [this] { done(1); });

    for (QWidget* w : {static_cast<QWidget*>(Panel1), static_cast<QWidget*>(Image1),
                       static_cast<QWidget*>(Label1), static_cast<QWidget*>(Label2),
                       static_cast<QWidget*>(Panel2), static_cast<QWidget*>(Office97Button1)})
        w->installEventFilter(this);
}

Taboutbox::~Taboutbox() = default;

void Taboutbox::FormActivate()
{
    Panel1->setFocus(Qt::ActiveWindowFocusReason);
}

void Taboutbox::Label1MouseMove()
{
    Label1->setCursor(Qt::PointingHandCursor);
    setTextColor(Label1, kLime);
    setTextColor(Label2, kTeal);
}

void Taboutbox::Label2MouseMove()
{
    Label2->setCursor(Qt::PointingHandCursor);
    setTextColor(Label2, kLime);
    setTextColor(Label1, kTeal);
}

void Taboutbox::FormMouseMove()
{
    Label1->unsetCursor();
    Label2->unsetCursor();
    setTextColor(Label1, kTeal);
    setTextColor(Label2, kTeal);
}

void Taboutbox::Panel1MouseMove() { FormMouseMove(); }
void Taboutbox::Image1MouseMove() { FormMouseMove(); }
void Taboutbox::Panel2MouseMove() { FormMouseMove(); }

void Taboutbox::Label1Click() { OpenHomePage(); }
void Taboutbox::Label2Click() { OpenMailAddress(); }

bool Taboutbox::event(QEvent* e)
{
    if (e->type() == QEvent::MouseMove) {
        // Moves that children pass up (they ignored them) are not moves over the box's own surface.
        const auto* me = static_cast<QMouseEvent*>(e);
        if (!childAt(me->position().toPoint()))
            FormMouseMove();
        return true;
    }
    const bool handled = QDialog::event(e);
    if (e->type() == QEvent::WindowActivate)
        FormActivate();
    return handled;
}

bool Taboutbox::eventFilter(QObject* watched, QEvent* e)
{
    switch (e->type()) {
    case QEvent::MouseMove: {
        const QPoint pos = static_cast<QMouseEvent*>(e)->position().toPoint();
        if (watched == Label1)
            Label1MouseMove();
        else if (watched == Label2)
            Label2MouseMove();
        else if (watched == Image1)
            Image1MouseMove();
        else if (watched == Panel1) {
            if (!Panel1->childAt(pos))
                Panel1MouseMove();
        } else if (watched == Panel2) {
            if (!Panel2->childAt(pos))
                Panel2MouseMove();
        } else {
            break;
        }
        return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: {
        if (watched != Label1 && watched != Label2)
            break;
        const auto* me = static_cast<QMouseEvent*>(e);
        auto* label = static_cast<QLabel*>(watched);
        if (me->button() != Qt::LeftButton)
            return true;
        // A click: the left button pressed on the label and released over it.
        if (e->type() == QEvent::MouseButtonPress) {
            pressedLink_ = label;
        } else {
            const bool clicked = pressedLink_ == label && label->rect().contains(me->position().toPoint());
            pressedLink_ = nullptr;
            if (clicked && label == Label1)
                Label1Click();
            else if (clicked)
                Label2Click();
        }
        return true;
    }
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (watched == Label1 || watched == Label2) {
            // A focused link opens with Return, Enter or Space, as with a click.
            if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Space)
                break;
            if (watched == Label1)
                Label1Click();
            else
                Label2Click();
            return true;
        }
        if (watched != Office97Button1)
            break;
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            Office97Button1->click();
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QDialog::eventFilter(watched, e);
}

void Taboutbox::showEvent(QShowEvent* e)
{
    const QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (screen)
        move(screen->geometry().center() - QPoint(width() / 2, height() / 2));
    QDialog::showEvent(e);
}

}  // namespace kelvane

#include "about_box.moc"
