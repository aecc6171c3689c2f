#pragma once
// A recording stand-in for xdg-open, put first on PATH for the life of the object. Each call
// counts itself, writes where its standard streams lead and its arguments, then waits until the
// test releases it, then leaves a done file: a done file seen before release() proves that the
// caller waited for the opener.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

namespace kelvane::test {

class RecordingOpener {
public:
    RecordingOpener();
    ~RecordingOpener();   // releases a running stand-in and waits (bounded) for it to end
    RecordingOpener(const RecordingOpener&) = delete;
    RecordingOpener& operator=(const RecordingOpener&) = delete;

    // Forgets every call so far, ready for the next one.
    void reset();

    bool started() const;   // the last call has written its record
    bool done() const;      // the last call has ended
    void release();         // lets the waiting call end
    int calls() const;      // calls since the last reset(), finished or not

    // The arguments of the last call (empty until it has run).
    QList<QByteArray> arguments() const;
    // Where the last call's stdin, stdout and stderr led, blank-separated ("/dev/null /dev/null /dev/null").
    QByteArray streams() const;

    // The folder whose bin/ holds the stand-in (for tests of relative PATH entries).
    QString folder() const { return dir_.path(); }

private:
    QString file(const char* name) const;

    QTemporaryDir dir_;
    QByteArray savedPath_;
};

}  // namespace kelvane::test
