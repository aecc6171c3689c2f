#pragma once
// A recording stand-in for xdg-open, put first on PATH for the life of the object. Each call
// writes its arguments to a record file, then waits until the test releases it, then leaves a
// done file: a done file seen before release() proves that the caller waited for the opener.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "support/test_env.h"

namespace kelvane::test {

class RecordingOpener {
public:
    RecordingOpener()
    {
        const QString script = dir_.filePath(QStringLiteral("xdg-open"));
        QFile file(script);
        if (file.open(QIODevice::WriteOnly)) {
            const QByteArray d = QFile::encodeName(dir_.path());
            // The record is written whole, then renamed, so a reader never sees half of it. The
            // wait is bounded so that a forgotten release leaves no process behind for long.
            file.write("#!/bin/sh\n"
                       "d='" + d + "'\n"
                       "{ for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > \"$d/record.part\"\n"
                       "mv \"$d/record.part\" \"$d/record\"\n"
                       "i=0\n"
                       "while [ ! -e \"$d/release\" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n"
                       "touch \"$d/done\"\n");
            file.close();
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        }
        savedPath_ = qgetenv("PATH");
        const QByteArray path = QFile::encodeName(dir_.path()) + ':' + savedPath_;
        setEnv("PATH", path.constData());
    }

    ~RecordingOpener()
    {
        // Let a running stand-in see its release before the folder goes away, so none is left
        // waiting behind the test.
        release();
        QDeadlineTimer deadline(10000);
        while (started() && !done() && !deadline.hasExpired())
            QThread::msleep(20);
        setEnv("PATH", savedPath_.constData());
    }

    RecordingOpener(const RecordingOpener&) = delete;
    RecordingOpener& operator=(const RecordingOpener&) = delete;

    // Forgets the last call, ready for the next one.
    void reset()
    {
        release();
        QTRY_VERIFY_WITH_TIMEOUT(!started() || done(), 30000);
        QFile::remove(file("record"));
        QFile::remove(file("done"));
        QFile::remove(file("release"));
    }

    bool started() const { return QFile::exists(file("record")); }
    bool done() const { return QFile::exists(file("done")); }
    void release()
    {
        QFile f(file("release"));
        if (f.open(QIODevice::WriteOnly))
            f.close();
    }

    // The arguments of the last call (empty until it has run).
    QList<QByteArray> arguments() const
    {
        QFile f(file("record"));
        QList<QByteArray> args;
        if (!f.open(QIODevice::ReadOnly))
            return args;
        QByteArray rest = f.readAll();
        while (!rest.isEmpty()) {
            const qsizetype nul = rest.indexOf('\0');
            args << rest.left(nul);
            rest = rest.mid(nul + 1);
        }
        return args;
    }

private:
    QString file(const char* name) const { return dir_.filePath(QLatin1String(name)); }

    QTemporaryDir dir_;
    QByteArray savedPath_;
};

}  // namespace kelvane::test
