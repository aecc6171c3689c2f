// Kelvane: finds and removes temporary and backup files on one drive.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/program.h"
#include "cli/command_line.h"

namespace {

QtMessageHandler gToolkitHandler = nullptr;

// While the window starts, a fatal message of the toolkit (no display to connect to, no platform
// plugin) ends the program with the command line's advice and status 1 instead of a core dump.
void StartMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (gToolkitHandler) {
        gToolkitHandler(type, context, message);
    } else {
        const QByteArray text = qFormatLogMessage(type, context, message).toLocal8Bit() + '\n';
        std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stderr);
    }
    if (type != QtFatalMsg) return;
    const std::string advice = kelvane::cli::NoDisplayText();
    std::fwrite(advice.data(), 1, advice.size(), stderr);
    std::fflush(stderr);
    ::_exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    // The command line or the window, chosen from the words alone, before any toolkit object.
    const std::vector<std::string> args(argv + 1, argv + argc);
    const kelvane::cli::Parsed parsed = kelvane::cli::ParseArguments(args);
    const kelvane::cli::Invocation& words = parsed.invocation;
    const bool window = parsed.error.empty() && !words.help && !words.version &&
                        words.command == kelvane::cli::Command::Window && kelvane::cli::HasDisplay(args);
    if (!window) return kelvane::cli::Run(parsed);
    gToolkitHandler = qInstallMessageHandler(StartMessages);
    return kelvane::RunWindow(argc, argv, [](kelvane::TMainform&) { qInstallMessageHandler(gToolkitHandler); });
}
