#pragma once
// Taboutbox, the about box: a modal dialog (form name "aboutbox") with the logo, the two link
// labels, the product name and version, the description and the close button. Made fresh for
// each showing; the close button ends it with result 1.
#include <QDialog>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kelvane {

class Taboutbox : public QDialog {
    Q_OBJECT
public:
    explicit Taboutbox(QWidget* owner = nullptr);
    ~Taboutbox() override;

public slots:
    void FormActivate();
    void FormMouseMove();
    void Panel1MouseMove();
    void Image1MouseMove();
    void Panel2MouseMove();
    void Label1MouseMove();
    void Label2MouseMove();
    void Label1Click();
    void Label2Click();

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    QWidget* Panel1;
    QLabel* Image1;
    QLabel* Label1;
    QLabel* Label2;
    QWidget* Panel2;
    QLabel* Label3;
    QPlainTextEdit* Memo1;
    QFrame* Bevel1;
    QPushButton* Office97Button1;
    QLabel* pressedLink_ = nullptr;   // the link label the left button went down on
};

}  // namespace kelvane
