#include "app/mainform.h"

#include <algorithm>
#include <functional>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QCloseEvent>
#include <QShortcut>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "app/about_box.h"
#include "app/application.h"
#include "app/drawing.h"
#include "app/drive_box.h"
#include "app/links.h"
#include "app/picture_button.h"
#include "app/pictures.h"
#include "app/result_grid.h"
#include "app/risk_warning.h"
#include "app/status_region.h"
#include "commands/delete_command.h"
#include "commands/documents_command.h"
#include "commands/search_command.h"
#include "commands/mask_commands.h"
#include "settings/mask_settings.h"
#include "settings/nt_registry.h"

namespace kelvane {

// The banner: a picture that reports a left click. It is drawn again for the device pixel ratio
// of the screen it is painted on.
class TBannerImage : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
signals:
    void clicked();
protected:
    void paintEvent(QPaintEvent* e) override {
        if (pixmap().devicePixelRatio() != devicePixelRatioF()) setPixmap(BannerPicture(devicePixelRatioF()));
        QLabel::paintEvent(e);
    }
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent* e) override {
        e->accept();
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit clicked();
    }
};

// A mask check box whose tick by the user (a click, Space, an accessibility press) can be taken
// over: when beforeTick is set and returns false, the box stays as it is and beforeTick has seen
// to it. Unticking, and the states the program sets, go as for any check box.
class TMaskCheckBox : public QCheckBox {
    Q_OBJECT
public:
    using QCheckBox::QCheckBox;
    std::function<bool()> beforeTick;

protected:
    void nextCheckState() override {
        if (!isChecked() && beforeTick && !beforeTick()) return;
        QCheckBox::nextCheckState();
    }
};

namespace {

QString Text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A menu caption with its mnemonic: the letter after '&' is underlined, and Alt with it opens the
// menu (or, in an open menu, the letter alone runs the item).
QString MenuText(const char* s) { return QString::fromUtf8(s); }

// The places of the status and count lines in Panel1; they live in the status region, whose
// origin is kStatusRegion's top left corner.
const QRect kStatusRegion(478, 192, 131, 41);
constexpr int kLabel3Right = 572 + 32;
constexpr int kLabel1Right = 573 + 32;

// What a screen reader says of a risky box, besides its caption.
constexpr const char* kRiskDescription =
    "Такие имена бывают и у нужных файлов: перед отметкой показывается предупреждение.";

QFrame* MakeBevel(QWidget* parent, const char* name, QFrame::Shape shape, QRect place) {
    auto* bevel = new QFrame(parent);
    bevel->setObjectName(name);
    bevel->setFrameShape(shape);
    bevel->setFrameShadow(QFrame::Sunken);
    bevel->setLineWidth(1);
    bevel->setGeometry(place);
    return bevel;
}

}  // namespace

TMainform::TMainform(QWidget* parent) : QMainWindow(parent) {
    setObjectName("Mainform");
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(Text(ApplicationTitle));
    setWindowIcon(ApplicationIcon());
    setFont(UiFont(11));
    buildLayout();
    buildMenu();
    // The window is as big as its menu bar and client area, and the user cannot resize it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    state_.SetView(this);
    // Long commands run off this thread; their end steps come back here through the event loop.
    state_.worker.SetPoster([this] { QMetaObject::invokeMethod(this, "commandEnded", Qt::QueuedConnection); });
    progressTimer_ = new QTimer(this);
    progressTimer_->setInterval(200);
    connect(progressTimer_, &QTimer::timeout, this, [this] { ShowProgress(state_); });
    wire();
    FormCreate();
    packageLists_ = ReadPackageListsAhead();
}

TMainform::~TMainform() {
    closedDuringDeletion_ = closedDuringDeletion_ || state_.activity() == Activity::Deleting;
    state_.StopCommand();
    state_.SetView(nullptr);
    try {
        state_.WaitForCommand();
    } catch (...) {
        // The window is going: an error of its last command has no one left to be shown to.
    }
    if (closedDuringDeletion_) tellDeletionCutShort();
    // The grid's model is the result list's view; it must go while the list is still there.
    delete StringGrid1;
    StringGrid1 = nullptr;
}

void TMainform::buildLayout() {
    auto* client = new QWidget(this);
    client->setObjectName("client");
    client->setFixedSize(615, 301);
    setCentralWidget(client);

    // Toolbar and banner.
    Bevel2 = MakeBevel(client, "Bevel2", QFrame::HLine, {0, 0, 612, 2});
    struct ButtonPlace { TMTranBtn** button; const char* name; int left; const char* caption; const char* hint; int picture; };
    const ButtonPlace buttons[] = {
        {&MTranBtn1, "MTranBtn1", 4, "Поиск", "Поиск временных файлов", 1},
        {&MTranBtn4, "MTranBtn4", 68, "Удаление", "Удалить выбранные файлы", 4},
        {&MTranBtn2, "MTranBtn2", 132, "Сброс", nullptr, 2},
        {&MTranBtn3, "MTranBtn3", 204, "Документы", "Очистить меню \"Документы\"", 3},
        {&MTranBtn5, "MTranBtn5", 276, "Помощь", nullptr, 5},
    };
    for (const ButtonPlace& b : buttons) {
        auto* button = new TMTranBtn(client);
        button->setObjectName(b.name);
        button->move(b.left, 6);
        button->setFont(UiFont(11));
        button->setCaption(QString::fromUtf8(b.caption));
        button->setPicture([n = b.picture](qreal dpr) { return ToolbarPicture(n, dpr); });
        if (b.hint) {
            button->setToolTip(QString::fromUtf8(b.hint));
            button->setAccessibleDescription(QString::fromUtf8(b.hint));
        }
        *b.button = button;
    }
    Bevel3 = MakeBevel(client, "Bevel3", QFrame::VLine, {198, 4, 2, 50});
    Bevel4 = MakeBevel(client, "Bevel4", QFrame::VLine, {270, 4, 2, 50});
    Panel2 = new TBevelPanel(client);
    Panel2->setObjectName("Panel2");
    Panel2->setGeometry(346, 4, 267, 52);
    Image1 = new TBannerImage(Panel2);
    Image1->setObjectName("Image1");
    Image1->setGeometry(2, 2, 262, 47);
    Image1->setPixmap(BannerPicture(Image1->devicePixelRatioF()));
    Image1->setCursor(Qt::PointingHandCursor);
    Image1->setToolTip(Text(HomePageAddress));
    Image1->setAccessibleName(Text(HomePageAddress));
    Bevel1 = MakeBevel(client, "Bevel1", QFrame::HLine, {0, 58, 612, 2});

    // Result panel.
    Panel1 = new TBevelPanel(client);
    Panel1->setObjectName("Panel1");
    Panel1->setGeometry(0, 66, 615, 235);
    StringGrid1 = new TResultGrid(state_.results, Panel1);
    StringGrid1->setObjectName("StringGrid1");
    StringGrid1->setGeometry(10, 10, 459, 215);
    StringGrid1->setAccessibleName(QString::fromUtf8("Найдено файлов"));
    // The status and count lines form one region, which assistive technology hears as a status bar.
    statusRegion_ = new TStatusRegion(Panel1);
    statusRegion_->setObjectName("StatusRegion");
    statusRegion_->setGeometry(kStatusRegion);
    auto label = [this](const char* name, int left, int top, const QString& text) {
        auto* l = new QLabel(text, statusRegion_);
        l->setObjectName(name);
        l->setAccessibleName(text);
        l->move(QPoint(left, top) - kStatusRegion.topLeft());
        l->resize(l->sizeHint().width(), 13);
        return l;
    };
    // Three lines below the group box rather than two: the caption "Найдено файлов:" takes 91 of
    // the column's 133 pixels, so a count of more than five digits has no room beside it and
    // gets a line of its own.
    Label4 = label("Label4", 480, 194, QString::fromUtf8("Статус:"));
    Label3 = label("Label3", 572, 194, QStringLiteral("Label3"));
    Label3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QPalette black = Label3->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    Label3->setPalette(black);
    Label2 = label("Label2", 480, 207, QString::fromUtf8("Найдено файлов:"));
    Label1 = label("Label1", 573, 220, QStringLiteral("Label1"));
    Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setRightAlignedText(Label3, kLabel3Right, "Label3");
    setRightAlignedText(Label1, kLabel1Right, "Label1");
    statusRegion_->setCaption(Label4);

    // Right column.
    GroupBox1 = new QGroupBox(QString::fromUtf8(" Искать на  диске "), client);
    GroupBox1->setObjectName("GroupBox1");
    GroupBox1->setGeometry(480, 70, 131, 53);
    GroupBox2 = new QGroupBox(QString::fromUtf8(" Типы файлов "), client);
    GroupBox2->setObjectName("GroupBox2");
    GroupBox2->setGeometry(480, 126, 131, 131);
    for (const MaskEntry& entry : MaskTable()) {
        auto* box = new TMaskCheckBox(Text(entry.caption), GroupBox2);
        // The user's tick of a risky box waits for the warning, without being shown first.
        if (entry.risky)
            box->beforeTick = [this, n = entry.checkBox] {
                riskyTick(n);
                return false;
            };
        box->setObjectName(QStringLiteral("CheckBox%1").arg(entry.checkBox));
        box->setGeometry(entry.left, entry.top, entry.width, entry.height);
        // Read without the caption's leading blank; a risky box also says why it is one.
        box->setAccessibleName(Text(entry.caption).trimmed());
        if (entry.risky) box->setAccessibleDescription(QString::fromUtf8(kRiskDescription));
        CheckBoxes[static_cast<std::size_t>(entry.checkBox - 1)] = box;
    }
    // The drive box stands in its group box, which names it for assistive technology (labelled
    // by); its own accessible name is the selected entry.
    dcb1 = new TDriveComboBox(GroupBox1);
    dcb1->setObjectName("dcb1");
    dcb1->setFont(UiFont(12));
    dcb1->setGeometry(QRect(486, 90, 119, 21).translated(-GroupBox1->pos()));

    // The focus follows the screen: the toolbar left to right, the drive box, the file types down
    // the left column and then down the right one, the list.
    QList<QWidget*> order{MTranBtn1, MTranBtn4, MTranBtn2, MTranBtn3, MTranBtn5, dcb1};
    for (const MaskEntry* entry : MaskScreenOrder()) order << CheckBoxes[static_cast<std::size_t>(entry->checkBox - 1)];
    order << StringGrid1;
    for (qsizetype i = 0; i + 1 < order.size(); ++i) QWidget::setTabOrder(order[i], order[i + 1]);
    dcb1->setFocus();   // the drive box has the focus when the window opens
}

void TMainform::buildMenu() {
    MainMenu1 = menuBar();
    MainMenu1->setObjectName("MainMenu1");
    auto item = [this](QMenu* menu, const char* name, const char* caption) {
        QAction* a = menu->addAction(MenuText(caption));
        a->setObjectName(name);
        return a;
    };
    auto separator = [](QMenu* menu, const char* name) {
        QAction* a = menu->addSeparator();
        a->setObjectName(name);
        return a;
    };
    N1 = MainMenu1->addMenu(MenuText("&Файл"));
    N1->setObjectName("N1");
    N1->menuAction()->setObjectName("N1");
    N1->setFont(font());
    N6 = item(N1, "N6", "&Поиск временных файлов");
    N6->setShortcut(QKeySequence(Qt::Key_F5));
    N10 = separator(N1, "N10");
    // No key deletes by itself: the deletion is always a deliberate press.
    N8 = item(N1, "N8", "&Удаление временных файлов");
    N9 = item(N1, "N9", "&Сброс результатов поиска");
    // The way back: the deletion to the trash (a choice kept with the masks), and its undo.
    TrashSeparator = separator(N1, "TrashSeparator");
    TrashMode = item(N1, "TrashMode", "Удалять в &корзину");
    TrashMode->setCheckable(true);
    UndoDeletion = item(N1, "UndoDeletion", "&Отменить удаление");
    UndoDeletion->setEnabled(false);
    N7 = separator(N1, "N7");
    N2 = item(N1, "N2", "&Выход");
    N2->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    N3 = MainMenu1->addMenu(MenuText("&Справка"));
    N3->setObjectName("N3");
    N3->menuAction()->setObjectName("N3");
    N3->setFont(font());
    N11 = item(N3, "N11", "&Помощь");
    N11->setShortcut(QKeySequence(Qt::Key_F1));
    N13 = separator(N3, "N13");
    Quorvel1 = item(N3, "Quorvel1", "&Страница Quorvel");
    N14 = separator(N3, "N14");
    N12 = item(N3, "N12", "&О программе");
    for (QAction* a : {N6, N2, N11}) a->setShortcutContext(Qt::WindowShortcut);
}

void TMainform::wire() {
    connect(dcb1, &TDriveComboBox::driveChanged, this, &TMainform::dcb1Change);
    connect(MTranBtn1, &TMTranBtn::mouseDown, this, &TMainform::MTranBtn1MouseDown);
    connect(MTranBtn1, &TMTranBtn::clicked, this, &TMainform::MTranBtn1Click);
    connect(MTranBtn4, &TMTranBtn::clicked, this, &TMainform::MTranBtn4Click);
    connect(MTranBtn2, &TMTranBtn::clicked, this, &TMainform::MTranBtn2Click);
    connect(MTranBtn3, &TMTranBtn::clicked, this, &TMainform::MTranBtn3Click);
    connect(MTranBtn5, &TMTranBtn::clicked, this, &TMainform::MTranBtn5Click);
    connect(Image1, &TBannerImage::clicked, this, &TMainform::Image1Click);
    connect(StringGrid1, &TResultGrid::mouseDown, this, &TMainform::AdvStringGrid1MouseDown);
    connect(StringGrid1, &TResultGrid::markKeyPressed, this, &TMainform::AdvStringGrid1MarkKey);
    connect(N6, &QAction::triggered, this, &TMainform::N6Click);
    connect(N8, &QAction::triggered, this, &TMainform::N8Click);
    connect(N9, &QAction::triggered, this, &TMainform::N9Click);
    connect(TrashMode, &QAction::toggled, this, &TMainform::TrashModeClick);
    connect(UndoDeletion, &QAction::triggered, this, &TMainform::UndoDeletionClick);
    // Whether there is anything to put back is looked at each time the menu opens.
    connect(N1, &QMenu::aboutToShow, this, [this] { UndoDeletion->setEnabled(!state_.Busy() && CanUndoLastDeletion(state_)); });
    connect(N2, &QAction::triggered, this, &TMainform::N2Click);
    connect(N11, &QAction::triggered, this, &TMainform::N11Click);
    connect(Quorvel1, &QAction::triggered, this, &TMainform::Quorvel1Click);
    connect(N12, &QAction::triggered, this, &TMainform::N12Click);
    using Click = void (TMainform::*)(bool);
    const Click clicks[] = {&TMainform::CheckBox1Click, &TMainform::CheckBox2Click, &TMainform::CheckBox3Click,
                            &TMainform::CheckBox4Click, &TMainform::CheckBox5Click, &TMainform::CheckBox6Click,
                            &TMainform::CheckBox7Click, &TMainform::CheckBox8Click};
    for (std::size_t i = 0; i < CheckBoxes.size(); ++i) connect(CheckBoxes[i], &QCheckBox::toggled, this, clicks[i]);
    // The risky boxes' presses are seen before the box handles them (eventFilter).
    for (const MaskEntry& entry : MaskTable())
        if (entry.risky) CheckBoxes[static_cast<std::size_t>(entry.checkBox - 1)]->installEventFilter(this);
    // Escape stops a search or a deletion under way.
    auto* stop = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    stop->setObjectName("StopShortcut");
    stop->setContext(Qt::WindowShortcut);
    connect(stop, &QShortcut::activated, this, &TMainform::StopCommand);
    // F10 opens the first menu, from where the arrows lead to every item.
    auto* menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
    menuKey->setObjectName("MenuShortcut");
    menuKey->setContext(Qt::WindowShortcut);
    connect(menuKey, &QShortcut::activated, this, [this] { MainMenu1->setActiveAction(N1->menuAction()); });
}

// ---- Start-up

void TMainform::FormCreate() {
    const std::string exePath = QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
    try {
        FormCreateSteps(state_, exePath, dcb1->driveText());
    } catch (const ERegistryException& e) {
        ShowErrorBox(e.what());
        return;
    }
    setWindowTitle(Text(ApplicationTitle));
}

void TMainform::FormShow() {
    std::string said;
    try {
        said = LoadMaskSettings(state_);   // which values the settings file lacks, if any
    } catch (const std::exception& e) {
        ShowErrorBox(e.what());
    }
    state_.trashMode = ReadTrashSetting();
    {
        const QSignalBlocker quiet(TrashMode);   // coming back is no choice to store
        TrashMode->setChecked(state_.trashMode);
    }
    // A settings file that cannot be read, or lacks values, is said once, in one box, not only on
    // standard error.
    if (const std::string problems = TakeSettingsProblems(); !problems.empty())
        said = said.empty() ? problems : problems + '\n' + said;
    if (!said.empty()) ShowErrorBox(said);
}

void TMainform::showEvent(QShowEvent* e) {
    // Restoring from the task bar is no show; only the first real show reads the settings.
    if (!e->spontaneous() && !shown_) {
        shown_ = true;
        if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
        FormShow();
    }
    QMainWindow::showEvent(e);
}

// ---- Handlers: each calls one command.

void TMainform::dcb1Change() { UpdateSearchRoot(state_, dcb1->driveText()); }

void TMainform::MTranBtn1MouseDown() { SearchButtonPressed(state_); }

void TMainform::MTranBtn1Click() { SearchButtonClicked(state_); }
void TMainform::N6Click() { SearchTempFiles(state_); }
void TMainform::MTranBtn4Click() { DeleteListedFiles(state_); }
void TMainform::N8Click() { DeleteListedFiles(state_); }
void TMainform::MTranBtn2Click() { ResetResults(state_); }
void TMainform::N9Click() { ResetResults(state_); }
void TMainform::TrashModeClick(bool checked) { SetTrashMode(state_, checked); }
void TMainform::UndoDeletionClick() { UndoLastDeletion(state_); }
void TMainform::MTranBtn3Click() { ClearRecentDocuments(state_); }
void TMainform::MTranBtn5Click() { OpenHelpPage(state_.ExeDir); }
void TMainform::N11Click() { OpenHelpPage(state_.ExeDir); }
void TMainform::Image1Click() { OpenHomePage(); }
void TMainform::Quorvel1Click() { OpenHomePage(); }
void TMainform::N2Click() { close(); }

void TMainform::StopCommand() { StopRunningCommand(state_); }

void TMainform::commandEnded() { state_.worker.Finish(); }

void TMainform::closeEvent(QCloseEvent* e) {
    if (state_.Busy()) {
        // The command stops between two folders or two files; the window closes when it has.
        if (state_.activity() == Activity::Deleting) closedDuringDeletion_ = true;
        closePending_ = true;
        StopRunningCommand(state_);
        e->ignore();
        return;
    }
    if (closedDuringDeletion_) {
        tellDeletionCutShort();
        closedDuringDeletion_ = false;
    }
    QMainWindow::closeEvent(e);
}

void TMainform::closeForSignal(const char* signalName) {
    closeSignal_ = signalName;
    // The about box, a warning or an error box goes as if closed with its own close button.
    for (QWidget* modal = QApplication::activeModalWidget(); modal; modal = QApplication::activeModalWidget()) {
        modal->close();
        if (QApplication::activeModalWidget() == modal) break;
    }
    close();
}

// Once the list is gone with the window, standard error is the only place that still tells how
// many files a deletion that closing stopped removed: one line, read back from its report.
void TMainform::tellDeletionCutShort() const {
    const auto count = [this](int row) -> long {
        const std::string& text = state_.results.RowText(row);
        const std::size_t dash = text.rfind(" - ");
        return dash == std::string::npos ? -1 : std::strtol(text.c_str() + dash + 3, nullptr, 10);
    };
    const std::string why = closeSignal_.empty() ? "" : " (" + closeSignal_ + ")";
    if (state_.results.RowCount() != 5 || state_.results.RowText(0) != "Отчет Kelvane") {
        std::fprintf(stderr, "kelvane: closed during a deletion%s; it ended without a report\n", why.c_str());
    } else {
        std::fprintf(stderr, "kelvane: closed during a deletion%s: %ld files found, %ld deleted, %ld not deleted\n",
                     why.c_str(), count(2), count(3), count(4));
    }
    std::fflush(stderr);
}

void TMainform::N12Click() {
    Taboutbox about(this);
    about.exec();
}

void TMainform::AdvStringGrid1MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, QPoint point) {
    PressResultRow(state_, StringGrid1->rowAt(point.y()));
}

// Space on the current row: the keyboard's press, through the same command.
void TMainform::AdvStringGrid1MarkKey(int row) { PressResultRow(state_, row); }

void TMainform::CheckBox1Click(bool checked) { boxToggled(1, checked); }
void TMainform::CheckBox2Click(bool checked) { boxToggled(2, checked); }
void TMainform::CheckBox3Click(bool checked) { boxToggled(3, checked); }
void TMainform::CheckBox4Click(bool checked) { boxToggled(4, checked); }
void TMainform::CheckBox5Click(bool checked) { boxToggled(5, checked); }
void TMainform::CheckBox6Click(bool checked) { boxToggled(6, checked); }
void TMainform::CheckBox7Click(bool checked) { boxToggled(7, checked); }
void TMainform::CheckBox8Click(bool checked) { boxToggled(8, checked); }

// A box changed: store it. A risky box that the user ticks gets the warning first and is ticked
// when it has been closed, as for a mouse press (which eventFilter takes): a click, Space or an
// accessibility press reach riskyTick before the box changes (TMaskCheckBox); what still arrives
// here ticked (an accessibility toggle sets the state directly) is put back and goes the same
// way. The ticks the state gives the boxes never warn.
void TMainform::boxToggled(int checkBox, bool checked) {
    if (!showingTicks_ && checked && MaskEntryOf(checkBox).risky && !state_.Ticked(checkBox)) {
        {
            const QSignalBlocker quiet(CheckBoxes[static_cast<std::size_t>(checkBox - 1)]);
            CheckBoxes[static_cast<std::size_t>(checkBox - 1)]->setChecked(false);
        }
        riskyTick(checkBox);
        return;
    }
    state_.SetTicked(checkBox, checked);
}

void TMainform::CheckBox4MouseDown() { riskyMouseDown(4); }
void TMainform::CheckBox6MouseDown() { riskyMouseDown(6); }
void TMainform::CheckBox7MouseDown() { riskyMouseDown(7); }
void TMainform::CheckBox8MouseDown() { riskyMouseDown(8); }

void TMainform::riskyMouseDown(int checkBox) {
    if (state_.Ticked(checkBox)) return;
    riskyTick(checkBox);
}

void TMainform::riskyTick(int checkBox) {
    // While a command runs the boxes take nothing: no warning, and no tick after it.
    if (state_.Busy()) return;
    ShowRiskWarning();
    state_.SetTicked(checkBox, true);
}

bool TMainform::eventFilter(QObject* watched, QEvent* e) {
    using MouseDown = void (TMainform::*)();
    static const std::pair<int, MouseDown> risky[] = {{4, &TMainform::CheckBox4MouseDown},
                                                      {6, &TMainform::CheckBox6MouseDown},
                                                      {7, &TMainform::CheckBox7MouseDown},
                                                      {8, &TMainform::CheckBox8MouseDown}};
    for (const auto& [n, handler] : risky) {
        const auto i = static_cast<std::size_t>(n - 1);
        if (watched != CheckBoxes[i]) continue;
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            swallowRelease_[i] = false;
            // A disabled box (a command runs) drops the press, as the plain boxes do.
            if (!CheckBoxes[i]->isEnabled()) break;
            const bool wasTicked = state_.Ticked(n);
            (this->*handler)();
            if (!wasTicked) {
                // The warning took this press: the box must not see it, nor its release,
                // or the release would untick the box just ticked.
                swallowRelease_[i] = true;
                return true;
            }
            break;
        }
        case QEvent::MouseButtonRelease:
            if (swallowRelease_[i]) {
                swallowRelease_[i] = false;
                return true;
            }
            break;
        default:
            break;
        }
        break;
    }
    return QMainWindow::eventFilter(watched, e);
}

// ---- The view of the state

// rightEdge is in Panel1's coordinates; the label lives in the status region.
void TMainform::setRightAlignedText(QLabel* label, int rightEdge, const std::string& text) {
    label->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    label->setAccessibleName(label->text());
    const QSize hint = label->sizeHint();
    label->setGeometry(rightEdge - kStatusRegion.left() - hint.width(), label->y(), hint.width(),
                       std::max(13, hint.height()));
}

void TMainform::labelsChanged() {
    if (Label3->text().toUtf8().toStdString() != state_.Label3) setRightAlignedText(Label3, kLabel3Right, state_.Label3);
    if (Label1->text().toUtf8().toStdString() != state_.Label1) setRightAlignedText(Label1, kLabel1Right, state_.Label1);
}

void TMainform::announce(const std::string& text) { statusRegion_->announce(Text(text)); }

bool TMainform::confirm(const std::string& question) {
    QMessageBox box(QMessageBox::Question, Text(ApplicationTitle), Text(question), QMessageBox::NoButton, this);
    QPushButton* yes = box.addButton(QStringLiteral("Да"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("Нет"), QMessageBox::NoRole);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

void TMainform::buttonsChanged() {
    auto colour = [this](CaptionColor c) -> QColor {
        switch (c) {
        case CaptionColor::Black: return QColor(0, 0, 0);
        case CaptionColor::Red: return QColor(255, 0, 0);
        case CaptionColor::WindowText: break;
        }
        return palette().color(QPalette::WindowText);
    };
    // While a command runs, the buttons that would start another one take nothing and say so
    // with a grey caption; the search button then stops a search or a deletion.
    const bool busy = state_.Busy();
    const bool stoppable = state_.activity() == Activity::Searching || state_.activity() == Activity::Deleting;
    const QColor inactive = palette().color(QPalette::Disabled, QPalette::WindowText);
    MTranBtn1->setActive(state_.searchEnabled && (!busy || stoppable));
    MTranBtn1->setCaptionColor(busy && !stoppable ? inactive : colour(state_.searchCaption));
    MTranBtn4->setActive(state_.deleteEnabled && !busy);
    MTranBtn4->setCaptionColor(busy ? inactive : colour(state_.deleteCaption));
    for (TMTranBtn* b : {MTranBtn2, MTranBtn3}) {
        b->setActive(!busy);
        b->setCaptionColor(busy ? inactive : palette().color(QPalette::WindowText));
    }
}

void TMainform::activityChanged() {
    const bool busy = state_.Busy();
    // The focus moves once, to the list, rather than from box to box as each is disabled.
    if (busy) {
        QWidget* focused = QApplication::focusWidget();
        const bool onInput = focused && (focused == dcb1 || dcb1->isAncestorOf(focused) ||
                                         std::find(CheckBoxes.begin(), CheckBoxes.end(), focused) != CheckBoxes.end());
        if (onInput) StringGrid1->setFocus(Qt::OtherFocusReason);
    }
    for (QCheckBox* box : CheckBoxes) box->setEnabled(!busy);
    dcb1->setEnabled(!busy);
    for (QAction* a : {N6, N8, N9}) a->setEnabled(!busy);
    StringGrid1->viewport()->setCursor(busy ? Qt::BusyCursor : Qt::PointingHandCursor);
    // While a search or a deletion runs, the search button is its stop button and says so.
    const Activity activity = state_.activity();
    const bool stoppable = activity == Activity::Searching || activity == Activity::Deleting;
    MTranBtn1->setCaption(QString::fromUtf8(stoppable ? "Стоп" : "Поиск"));
    MTranBtn1->setPicture([stoppable](qreal dpr) { return ToolbarPicture(stoppable ? kStopPicture : 1, dpr); });
    MTranBtn1->setToolTip(QString::fromUtf8(activity == Activity::Searching   ? "Остановить поиск (Esc)"
                                            : activity == Activity::Deleting ? "Остановить удаление (Esc)"
                                                                             : "Поиск временных файлов"));
    MTranBtn1->setAccessibleDescription(MTranBtn1->toolTip());
    buttonsChanged();
    if (busy) {
        progressTimer_->start();
    } else {
        progressTimer_->stop();
        if (closePending_) QTimer::singleShot(0, this, &QWidget::close);
    }
}

void TMainform::maskTickChanged(const MaskEntry& entry) {
    const bool before = showingTicks_;
    showingTicks_ = true;
    CheckBoxes[static_cast<std::size_t>(entry.checkBox - 1)]->setChecked(state_.Ticked(entry.checkBox));
    showingTicks_ = before;
}

// After a search: the focus on the list, its first row current (not marked), so that Space marks
// it at once.
void TMainform::focusResultList() {
    ResultListModel* model = StringGrid1->resultModel();
    model->flush();
    StringGrid1->setFocus();
    if (model->rowCount() > 0) StringGrid1->setCurrentIndex(model->index(0, 0));
}

void TMainform::repaintResultList() {
    StringGrid1->resultModel()->flush();
    StringGrid1->doItemsLayout();
    StringGrid1->viewport()->repaint();
}

}  // namespace kelvane

#include "mainform.moc"
