#pragma once
// Shared by the window tests (header only: the support library itself has no widgets): a fresh prefix and fixture drive per test, mouse events sent through
// the window as the platform delivers them (so double clicks and grabs are real), a watcher that
// records and closes every modal box, a reader for the stored mask values, and a way to run one
// test function again under a screen set at start (size, scale).
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <QtTest>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/mainform.h"
#include "app/picture_button.h"
#include "platform/registry.h"
#include "settings/mask_settings.h"
#include "support/fixture_trees.h"
#include "support/hives.h"
#include "support/temp_tree.h"
#include "support/test_env.h"

namespace kelvane::test {

// A prefix folder and a drive C: made of temporary folders; the current folder is on C: until
// the fixture ends.
struct WindowFixture {
    PrefixTree tree;
    QString savedFolder = QDir::currentPath();
    WindowFixture() {
        tree.mkdir("c");
        useDrives("C=" + tree.path("c"));
        QDir::setCurrent(QString::fromStdString(tree.path("c")));
    }
    ~WindowFixture() { QDir::setCurrent(savedFolder); }
};

// A label's text and a picture button of the main window, by object name.
inline QString LabelText(TMainform& w, const char* name) { return w.findChild<QLabel*>(name)->text(); }
inline TMTranBtn* Button(TMainform& w, const char* name) { return w.findChild<TMTranBtn*>(name); }

// A mouse action on a widget, delivered through its window.
inline void mouse(QTest::MouseAction action, QWidget* widget, Qt::MouseButton button, QPoint pos = {}) {
    if (pos.isNull()) pos = widget->rect().center();
    QWidget* top = widget->window();
    QTest::mouseEvent(action, top->windowHandle(), button, Qt::NoModifier, widget->mapTo(top, pos));
}

struct SeenModal {
    QString className;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
};

// Closes every modal window as soon as it runs, remembering what it was.
class ModalWatcher : public QObject {
public:
    ModalWatcher() {
        connect(&timer_, &QTimer::timeout, this, &ModalWatcher::poll);
        timer_.start(5);
    }
    QList<SeenModal> seen;
    // Run while the modal window is up, before it is closed.
    std::function<void(QDialog*)> onModal;

private:
    void poll() {
        QWidget* w = QApplication::activeModalWidget();
        auto* dialog = qobject_cast<QDialog*>(w);
        if (!dialog || !dialog->isVisible()) return;
        SeenModal s;
        s.className = QString::fromLatin1(dialog->metaObject()->className());
        s.title = dialog->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            s.text = box->text();
            s.icon = box->icon();
            for (QAbstractButton* b : box->buttons()) s.buttons << b->text();
        }
        seen << s;
        if (onModal) onModal(dialog);
        dialog->done(0);
    }
    QTimer timer_;
};

// The stored value of a mask, or nullopt when the key or the value cannot be read.
inline std::optional<std::int32_t> StoredMask(std::string_view valueName) {
    using namespace platform;
    HKEY key = 0;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    std::int32_t value = 0;
    DWORD type = 0;
    DWORD size = sizeof value;
    const LONG rc = RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<std::uint8_t*>(&value), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_DWORD) return std::nullopt;
    return value;
}

// Writes a DWORD value under a key of a root, making the key.
inline void StoreDword(platform::HKEY root, std::string_view path, std::string_view name, std::uint32_t value) {
    using namespace platform;
    HKEY key = 0;
    QCOMPARE(RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
             ERROR_SUCCESS);
    QCOMPARE(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const std::uint8_t*>(&value), sizeof value),
             ERROR_SUCCESS);
    RegCloseKey(key);
}

// The settings key with all eight values 0, as the first start leaves it.
inline void StoreDefaultMasks() {
    for (std::string_view name : MaskValueNames()) StoreDword(platform::HKEY_LOCAL_MACHINE, SettingsKey, name, 0);
}

inline QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Runs one test function of this test program again in a child process with extra environment
// ("NAME=value"), for platform settings that are fixed when the program starts; returns the
// child's exit status (-1 when it crashed) and prints its output when that is not 0. The child is
// forked and only execs (QProcess starts its children with a clone that shares this process's
// memory, which ThreadSanitizer takes for a fork of this process itself).
inline int RunTestInChild(const char* function, const QStringList& environment) {
    std::vector<std::string> variables;
    for (char** v = environ; *v; ++v) variables.emplace_back(*v);
    for (const QString& setting : environment) {
        const std::string name = setting.section('=', 0, 0).toStdString() + '=';
        std::erase_if(variables, [&name](const std::string& v) { return v.rfind(name, 0) == 0; });
        variables.push_back(setting.toStdString());
    }
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string program = QCoreApplication::applicationFilePath().toStdString();
    std::string name = function;
    char* argv[] = {program.data(), name.data(), nullptr};
    QTemporaryFile output;
    if (!output.open()) return -1;
    const int fd = output.handle();
    const int status = runInChild([&] {
        if (::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) return 126;
        ::execve(argv[0], argv, envp.data());
        return 127;
    });
    if (status != 0 && output.seek(0)) qWarning().noquote() << output.readAll();
    return status;
}

// The offscreen platform with one screen of the given size in logical pixels, for RunTestInChild;
// the folder holds its configuration file.
inline QString OffscreenWithScreen(const QTemporaryDir& folder, int width, int height) {
    const QString file = folder.filePath(QStringLiteral("screen-%1x%2.json").arg(width).arg(height));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly)) return {};
    out.write(QStringLiteral(R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": %1, "height": %2,)"
                             R"( "logicalDpi": 96}]})")
                  .arg(width).arg(height).toUtf8());
    return QStringLiteral("QT_QPA_PLATFORM=offscreen:configfile=") + file;
}

}  // namespace kelvane::test
