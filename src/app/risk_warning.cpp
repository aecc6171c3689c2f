#include "app/risk_warning.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include "settings/mask_settings.h"

namespace kelvane {

void ShowRiskWarning() {
    QMessageBox box(QMessageBox::Warning,
                    QString::fromUtf8(RiskWarningCaption.data(), static_cast<qsizetype>(RiskWarningCaption.size())),
                    QString(), QMessageBox::NoButton);
    box.setObjectName("RiskWarning");
    // Plain text is never wrapped by the message box, so the warning stays on one line.
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromUtf8(RiskWarningText.data(), static_cast<qsizetype>(RiskWarningText.size())));
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    // No parent: the box is placed in the middle of the screen, not of the main window.
    box.adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        box.move(screen->availableGeometry().center() - box.rect().center());
    box.exec();
}

}  // namespace kelvane
