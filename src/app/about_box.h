#pragma once
// Taboutbox, the about box: a modal dialog (form name "aboutbox") with the logo, the two link
// labels, the product name and version, the description and the close button.
#include <QDialog>

class QLabel;

namespace kelvane {

class Taboutbox : public QDialog {
    Q_OBJECT
public:
    explicit Taboutbox(QWidget* owner = nullptr);
    ~Taboutbox() override;
};

}  // namespace kelvane
