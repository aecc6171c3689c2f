#pragma once
// TMainform ("Mainform"): the program's one window. It builds the layout, binds every control
// and menu item to one command over its WindowState, and follows that state as its WindowView.
// Creating it runs FormCreate; its first show runs FormShow.
#include <QMainWindow>
#include <array>
#include <memory>
#include <string>

#include "commands/window_state.h"

class QAction;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QMenu;
class QMenuBar;
class QTimer;

namespace kelvane::platform {
class PackageFilesReading;
}

namespace kelvane {

class TDriveComboBox;
class TMTranBtn;
class TResultGrid;
class TBannerImage;
class TStatusRegion;

class TMainform : public QMainWindow, public WindowView {
    Q_OBJECT
public:
    explicit TMainform(QWidget* parent = nullptr);
    ~TMainform() override;

    WindowState& State() { return state_; }

    // Closes the window as Выход does, for the signal `signalName` ("SIGTERM"): a command under way
    // stops first (a deletion between two files), and a box open on top of the window goes too.
    void closeForSignal(const char* signalName);

    // WindowView
    void labelsChanged() override;
    void buttonsChanged() override;
    void maskTickChanged(const MaskEntry& entry) override;
    void focusResultList() override;
    void repaintResultList() override;
    void activityChanged() override;
    void announce(const std::string& text) override;
    bool confirm(const std::string& question) override;

public slots:
    void FormCreate();
    void FormShow();
    void dcb1Change();
    void MTranBtn1MouseDown();
    void MTranBtn1Click();
    void MTranBtn4Click();
    void MTranBtn2Click();
    void MTranBtn3Click();
    void MTranBtn5Click();
    void Image1Click();
    void AdvStringGrid1MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint point);
    void AdvStringGrid1MarkKey(int row);
    void N6Click();
    void N8Click();
    void N9Click();
    void TrashModeClick(bool checked);
    void UndoDeletionClick();
    void N2Click();
    void N11Click();
    void Quorvel1Click();
    void N12Click();
    void CheckBox1Click(bool checked);
    void CheckBox2Click(bool checked);
    void CheckBox3Click(bool checked);
    void CheckBox4Click(bool checked);
    void CheckBox5Click(bool checked);
    void CheckBox6Click(bool checked);
    void CheckBox7Click(bool checked);
    void CheckBox8Click(bool checked);
    void CheckBox4MouseDown();
    void CheckBox6MouseDown();
    void CheckBox7MouseDown();
    void CheckBox8MouseDown();

private slots:
    // The command under way has ended its long part: run its end step here.
    void commandEnded();

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void buildLayout();
    void buildMenu();
    void wire();
    void riskyMouseDown(int checkBox);
    void boxToggled(int checkBox, bool checked);
    void riskyTick(int checkBox);
    void setRightAlignedText(QLabel* label, int rightEdge, const std::string& text);
    void StopCommand();
    void tellDeletionCutShort() const;

    QTimer* progressTimer_ = nullptr;   // a few times a second while a command runs
    bool closePending_ = false;          // the window closes when the command under way has ended
    bool closedDuringDeletion_ = false;  // a deletion ran when closing began: its counts are told
    std::string closeSignal_;            // the signal that closes the window, "" for none
    WindowState state_;
    bool shown_ = false;
    // The package lists, read when the window opens for the first search; never waited for.
    std::shared_ptr<platform::PackageFilesReading> packageLists_;

    // Toolbar and banner.
    QFrame* Bevel1 = nullptr;
    QFrame* Bevel2 = nullptr;
    QFrame* Bevel3 = nullptr;
    QFrame* Bevel4 = nullptr;
    TMTranBtn* MTranBtn1 = nullptr;
    TMTranBtn* MTranBtn2 = nullptr;
    TMTranBtn* MTranBtn3 = nullptr;
    TMTranBtn* MTranBtn4 = nullptr;
    TMTranBtn* MTranBtn5 = nullptr;
    QWidget* Panel2 = nullptr;
    TBannerImage* Image1 = nullptr;
    // Result panel.
    QWidget* Panel1 = nullptr;
    TResultGrid* StringGrid1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    TStatusRegion* statusRegion_ = nullptr;   // holds Label1 to Label4
    // Right column.
    QGroupBox* GroupBox1 = nullptr;
    TDriveComboBox* dcb1 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    std::array<QCheckBox*, 8> CheckBoxes{};   // CheckBox1..CheckBox8
    // Menu bar.
    QMenuBar* MainMenu1 = nullptr;
    QMenu* N1 = nullptr;
    QMenu* N3 = nullptr;
    QAction* N2 = nullptr;
    QAction* N6 = nullptr;
    QAction* N7 = nullptr;
    QAction* N8 = nullptr;
    QAction* N9 = nullptr;
    QAction* N10 = nullptr;
    QAction* N11 = nullptr;
    QAction* N12 = nullptr;
    QAction* TrashSeparator = nullptr;
    QAction* TrashMode = nullptr;
    QAction* UndoDeletion = nullptr;
    QAction* N13 = nullptr;
    QAction* N14 = nullptr;
    QAction* Quorvel1 = nullptr;

    std::array<bool, 8> swallowRelease_{};   // a risky box's press was taken by the warning
    bool showingTicks_ = false;              // the boxes are being set to the state's ticks
};

}  // namespace kelvane
