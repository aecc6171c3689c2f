#include "app/application.h"

#include <QMessageBox>
#include <QPushButton>
#include <QStyleFactory>
#include <QToolTip>
#include <exception>

#include "app/drawing.h"
#include "settings/nt_registry.h"

namespace kelvane {

std::string ErrorBoxText(std::string_view message) {
    std::string text(message);
    if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.'))
        text += '.';
    return text;
}

void ShowErrorBox(std::string_view message) {
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(ApplicationTitle.data(), ApplicationTitle.size()),
                    QString(), QMessageBox::NoButton);
    box.setObjectName("ErrorBox");
    box.setTextFormat(Qt::PlainText);
    const std::string text = ErrorBoxText(message);
    box.setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The name only: a display name would be appended to every other window's title
    // ("Warning — Kelvane"), and the risk warning's caption is "Warning" alone.
    setApplicationName(QString::fromUtf8(ApplicationTitle.data(), ApplicationTitle.size()));
    // The window's pixel places assume the classic Windows metrics (13-pixel check boxes,
    // 21-pixel drop-down boxes, thin frames); the built-in Windows style keeps them.
    if (QStyle* classic = QStyleFactory::create(QStringLiteral("Windows"))) setStyle(classic);
    // Message boxes and hints in the window's typeface: without this they take the desktop's
    // per-kind fonts, which differ from the window's side by side.
    setFont(UiFont(11));
    QToolTip::setFont(UiFont(11));
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const ERegistryException& e) {
        ShowErrorBox(e.what());
    } catch (const std::exception& e) {
        ShowErrorBox(e.what());
    }
    return false;
}

}  // namespace kelvane
