// A run's record reads back as it was written, whatever its paths hold and however large its
// numbers, and is a JSON document other tools can read.
#include <QtTest>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdint>
#include <limits>
#include <sys/stat.h>

#include "clean/run_records.h"

using namespace kelvane;

// One record with awkward paths and extreme numbers goes through WriteRunRecord, and the file it
// makes is then checked by its mode, by Qt's own JSON reader and by ReadRunRecord field by field.
// The write must come first, since it fills record.id, which names the file and is the key for
// reading it back. init points XDG_STATE_HOME at a temporary folder before the test function runs,
// so the record stays out of the user's own state.
class RunRecordsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void readsBackAsWritten();

private:
    QTemporaryDir state_;
};

void RunRecordsTest::init() {
    QVERIFY(state_.isValid());
    qputenv("XDG_STATE_HOME", state_.path().toUtf8());
}

void RunRecordsTest::readsBackAsWritten() {
    RunRecord record;
    record.timeNs = 1'766'000'000'123'456'789;
    record.words = "kelvane clean --trash \"~/x\"";
    record.trash = true;
    record.found = 4;
    record.deleted = 2;
    record.notDeleted = 2;
    record.bytesFreed = std::numeric_limits<std::uint64_t>::max();
    record.bytesTrashed = 8192;
    platform::TrashedFile t;
    t.trash = "/home/u/.local/share/Trash";
    t.name = "caf\xE9.bak.2";   // not UTF-8
    t.original = "/home/u/caf\xE9.bak";
    t.device = std::numeric_limits<std::uint64_t>::max();
    t.inode = 12;
    // A double near this size steps by 256, so a number read through one would come back as
    // 1'700'000'000'000'000'000 and lose the final 1.
    t.birth = 1'700'000'000'000'000'001;
    t.size = 5;
    t.allocated = 4096;
    t.mtimeNs = std::numeric_limits<std::int64_t>::min();
    t.ctimeNs = std::numeric_limits<std::int64_t>::max();
    record.rows = {
        RunRow{"/home/u/caf\xE9.bak", "trashed", 4096, t, ""},
        RunRow{"/home/u/a\nb\"c.tmp", "in_use", 0, std::nullopt, ""},
        RunRow{"/home/u/д.tmp", "deleted", 4096, std::nullopt, ""},
        RunRow{"/home/u/back.tmp", "trashed", 0, t, "restored"},
    };
    std::string error;
    QVERIFY2(WriteRunRecord(record, error), error.c_str());
    QVERIFY(!record.id.empty());

    const std::string file = RunsFolder() + "/" + record.id + ".json";
    struct stat st {};
    QCOMPARE(::stat(file.c_str(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);
    // A JSON document any tool reads.
    QFile f(QString::fromStdString(file));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &parse);
    QCOMPARE(parse.error, QJsonParseError::NoError);
    QCOMPARE(doc.object().value("rows").toArray().size(), 4);

    const std::optional<RunRecord> back = ReadRunRecord(record.id, error);
    QVERIFY2(back, error.c_str());
    QCOMPARE(back->timeNs, record.timeNs);
    QCOMPARE(back->words, record.words);
    QCOMPARE(back->trash, true);
    QCOMPARE(back->found, 4);
    QCOMPARE(back->deleted, 2);
    QCOMPARE(back->notDeleted, 2);
    QCOMPARE(back->bytesFreed, record.bytesFreed);
    QCOMPARE(back->bytesTrashed, record.bytesTrashed);
    QCOMPARE(back->rows.size(), record.rows.size());
    // The equal sizes checked just above make back->rows[i] valid for each i here, as a failed
    // QCOMPARE leaves the function.
    for (std::size_t i = 0; i < record.rows.size(); ++i) {
        const RunRow& a = record.rows[i];
        const RunRow& b = back->rows[i];
        QCOMPARE(b.path, a.path);
        QCOMPARE(b.outcome, a.outcome);
        QCOMPARE(b.bytes, a.bytes);
        QCOMPARE(b.since, a.since);
        QCOMPARE(b.trashed.has_value(), a.trashed.has_value());
        if (!a.trashed) continue;
        QCOMPARE(b.trashed->trash, t.trash);
        QCOMPARE(b.trashed->name, t.name);
        // The last row carries t too, whose original is the first row's path, yet back.tmp is
        // expected here: original is read back as the row's own path.
        QCOMPARE(b.trashed->original, a.path);
        QCOMPARE(b.trashed->device, t.device);
        QCOMPARE(b.trashed->inode, t.inode);
        QCOMPARE(b.trashed->birth, t.birth);
        QCOMPARE(b.trashed->size, t.size);
        QCOMPARE(b.trashed->allocated, t.allocated);
        QCOMPARE(b.trashed->mtimeNs, t.mtimeNs);
        QCOMPARE(b.trashed->ctimeNs, t.ctimeNs);
    }
    // Two rows carry a trashed file, but the last has since set to "restored" and is not counted,
    // which leaves one.
    QCOMPARE(back->InTrash(), std::size_t{1});
}

QTEST_GUILESS_MAIN(RunRecordsTest)
#include "run_records_test.moc"
