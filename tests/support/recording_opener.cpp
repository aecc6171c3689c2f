#include "support/recording_opener.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QtTest>

#include "support/test_env.h"

namespace kelvane::test {

RecordingOpener::RecordingOpener() {
    QDir(dir_.path()).mkdir(QStringLiteral("bin"));
    QFile script(file("bin/xdg-open"));
    if (script.open(QIODevice::WriteOnly)) {
        const QByteArray d = QFile::encodeName(dir_.path());
        // The record is written whole, then renamed, so a reader never sees half of it; the
        // streams are written before it. The wait is bounded so that a forgotten release leaves
        // no process behind for long.
        script.write("#!/bin/sh\n"
                     "d='" + d + "'\n"
                     "echo call >> \"$d/calls\"\n"
                     "s=\"$(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2)\"\n"
                     "printf '%s' \"$s\" > \"$d/streams\"\n"
                     "{ for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > \"$d/record.part\"\n"
                     "mv \"$d/record.part\" \"$d/record\"\n"
                     "i=0\n"
                     "while [ ! -e \"$d/release\" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n"
                     "touch \"$d/done\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                              QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    }
    savedPath_ = qgetenv("PATH");
    const QByteArray path = QFile::encodeName(dir_.path()) + "/bin:" + savedPath_;
    setEnv("PATH", path.constData());
}

RecordingOpener::~RecordingOpener() {
    // Let a running stand-in see its release before the folder goes away, so none is left
    // waiting behind the test.
    release();
    QDeadlineTimer deadline(10000);
    while (started() && !done() && !deadline.hasExpired()) QThread::msleep(20);
    setEnv("PATH", savedPath_.constData());
}

void RecordingOpener::reset() {
    release();
    QTRY_VERIFY_WITH_TIMEOUT(!started() || done(), 30000);
    for (const char* name : {"record", "done", "release", "calls", "streams"}) QFile::remove(file(name));
}

bool RecordingOpener::started() const { return QFile::exists(file("record")); }
bool RecordingOpener::done() const { return QFile::exists(file("done")); }

void RecordingOpener::release() {
    QFile f(file("release"));
    if (f.open(QIODevice::WriteOnly)) f.close();
}

int RecordingOpener::calls() const {
    QFile f(file("calls"));
    return f.open(QIODevice::ReadOnly) ? static_cast<int>(f.readAll().count('\n')) : 0;
}

QList<QByteArray> RecordingOpener::arguments() const {
    QFile f(file("record"));
    QList<QByteArray> args;
    if (!f.open(QIODevice::ReadOnly)) return args;
    QByteArray rest = f.readAll();
    while (!rest.isEmpty()) {
        const qsizetype nul = rest.indexOf('\0');
        args << rest.left(nul);
        rest = rest.mid(nul + 1);
    }
    return args;
}

QByteArray RecordingOpener::streams() const {
    QFile f(file("streams"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString RecordingOpener::file(const char* name) const { return dir_.filePath(QLatin1String(name)); }

}  // namespace kelvane::test
