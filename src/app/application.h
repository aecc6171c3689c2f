#pragma once
// The application object and its error box. An exception that escapes any event handler ends
// that handler only: notify() catches it and shows its message in the error box titled "Kelvane",
// and the program goes on with the next event. Every window, box and hint without a font of its
// own uses the window's typeface at 11 pixels.
#include <QApplication>
#include <string>
#include <string_view>

namespace kelvane {

// The title of the program, of its main window and of its error boxes.
inline constexpr std::string_view ApplicationTitle = "Kelvane";

// The error box's text: the message, plus a period when its last byte sorts above '.'
// (unsigned byte order), so "abc" gives "abc." and "for 'chk'" stays as it is.
std::string ErrorBoxText(std::string_view message);

// Shows the error box (stop icon, one OK button) modally and returns when it is closed.
void ShowErrorBox(std::string_view message);

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace kelvane
