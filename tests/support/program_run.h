#pragma once
// The built program run as a child, as scripts and timers run it: without a display, on a tree
// that is its drive C:, with its own settings prefix and package database; what it printed, its
// status, and the tree it left. For the command line's tests.
#include <QtTest>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <string>
#include <vector>

#include "support/temp_tree.h"

namespace kelvane::test::cli {

using Strings = std::vector<std::string>;

inline QString Program() { return qEnvironmentVariable("KELVANE_EXE_DIR") + "/kelvane"; }

struct Ran {
    int status = -1;
    bool crashed = true;
    QByteArray out;
    QByteArray err;
};

// The program's environment: no display of any kind, the drive C: on a tree, the prefix and the
// package database where the test says.
inline QProcessEnvironment Environment(const std::string& drive, const std::string& prefix, const std::string& dpkg) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    env.insert("KELVANE_DRIVES", QString::fromStdString("C=" + drive));
    env.insert("KELVANE_PREFIX", QString::fromStdString(prefix));
    env.insert("DPKG_ADMINDIR", QString::fromStdString(dpkg));
    return env;
}

// The words of a list or clean that names no place searched as the drive C:, the tree these tests
// make: their own places (the home, /tmp) are the default otherwise, which is no drive here.
inline QStringList OnDriveC(QStringList args) {
    const qsizetype command = std::max(args.indexOf("list"), args.indexOf("clean"));
    if (command < 0) return args;
    bool place = false;
    for (qsizetype i = command + 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == "--plan" || a == "--drive" || a == "--help" || a == "-h" || a.startsWith("--plan=") ||
            a.startsWith("--drive="))
            place = true;
        if (a == "--mask" || a == "--older-than" || a == "--age-by" || a == "--exclude") ++i;   // its value
        else if (a.startsWith('/')) place = true;
    }
    if (!place) {
        args.insert(command + 1, "C:");
        args.insert(command + 1, "--drive");
    }
    return args;
}

// The program run with these words as they are.
inline Ran RunAsGiven(const QProcessEnvironment& env, const QStringList& args, const QString& program = Program()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    Ran ran;
    if (!p.waitForStarted(30000) || !p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return ran;
    }
    ran.crashed = p.exitStatus() != QProcess::NormalExit;
    ran.status = p.exitCode();
    ran.out = p.readAllStandardOutput();
    ran.err = p.readAllStandardError();
    return ran;
}

// The program run with these words, on the drive C: when they name no place.
inline Ran RunProgram(const QProcessEnvironment& env, const QStringList& words, const QString& program = Program()) {
    return RunAsGiven(env, OnDriveC(words), program);
}

// A tree that is drive C:, with its own prefix (prefix/) and package database (dpkg/).
struct Drive {
    TempTree tree;
    Drive() {
        tree.mkdir("prefix");
        tree.mkdir("dpkg/info");
    }
    std::string root() const { return tree.root(); }
    QProcessEnvironment env() const { return Environment(tree.root(), tree.path("prefix"), tree.path("dpkg")); }
    Ran run(const QStringList& args) const { return RunProgram(env(), args); }
    // A package that owns these paths (relative to the root).
    void own(const Strings& rels) {
        std::string list;
        for (const std::string& rel : rels) list += tree.path(rel) + "\n";
        tree.touch("dpkg/info/fixture:amd64.list", list);
    }
    // Relative paths of everything below the root but the prefix and the package database.
    Strings names() const {
        Strings out;
        for (const std::string& line : tree.snapshot()) {
            const std::string name = line.substr(0, line.find(" mode="));
            if (name.rfind("prefix", 0) == 0 || name.rfind("dpkg", 0) == 0) continue;
            out.push_back(name);
        }
        return out;
    }
    std::string rel(const std::string& linuxPath) const { return linuxPath.substr(tree.root().size() + 1); }
};

// The program run with words that need not be UTF-8 (QProcess passes text only): bash reads them
// from a file, NUL-separated, and hands them on as they are.
inline Ran RunBytes(const QProcessEnvironment& env, const Strings& given) {
    Strings args = given;
    if (!args.empty() && (args[0] == "list" || args[0] == "clean") &&
        std::none_of(args.begin(), args.end(), [](const std::string& a) { return a == "--plan" || a == "--drive"; }))
        args.insert(args.begin() + 1, {"--drive", "C:"});
    TempTree words;
    std::string list;
    for (const std::string& a : args) list += a + '\0';
    words.touch("args", list);
    return RunProgram(env,
                      {"-c", "mapfile -d '' -t w < \"$1\"; exec \"$0\" \"${w[@]}\"", Program(),
                       QString::fromStdString(words.path("args"))},
                      "bash");
}

inline QJsonObject JsonOf(const Ran& ran) { return QJsonDocument::fromJson(ran.out).object(); }

inline QString Context(const Ran& ran) {
    return QString("status %1%2\nstdout: %3\nstderr: %4")
        .arg(ran.status)
        .arg(ran.crashed ? " (crashed)" : "")
        .arg(QString::fromUtf8(ran.out.left(3000)), QString::fromUtf8(ran.err.left(3000)));
}

}  // namespace kelvane::test::cli

// The run (evaluated once: it may be a call that runs the program) ended normally with this status.
#define CHECK_RAN(ran, expected)                                                                 \
    do {                                                                                         \
        const ::kelvane::test::cli::Ran& ranOnce = (ran);                                        \
        QVERIFY2(!ranOnce.crashed && ranOnce.status == (expected),                               \
                 qPrintable(::kelvane::test::cli::Context(ranOnce)));                            \
    } while (false)
