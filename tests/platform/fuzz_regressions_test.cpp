// Replays every input the fuzzers ever found (fuzz/regressions/) and the starting corpora, so a
// fixed fault stays fixed in the ordinary test run.
#include <QDir>
#include <QFile>
#include <QtTest>

#include "fuzz_targets.h"

// Turns each stored input into its own data row and passes its bytes once to the fuzz entry point
// for its target, in this process, where a nonzero return fails that row alone.
class FuzzRegressionsTest : public QObject {
    Q_OBJECT
private slots:
    // A missing or empty folder adds no rows and raises no error. Hidden files count too, since an
    // input's name may start with a dot.
    void replay_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("file");
        const QString root = QStringLiteral(KELVANE_FUZZ_DIR);
        for (const QString& target : {QStringLiteral("hive"), QStringLiteral("wildcard")}) {
            for (const QString& kind : {QStringLiteral("regressions"), QStringLiteral("corpus")}) {
                QDir dir(root + "/" + kind + "/" + target);
                for (const QString& f : dir.entryList(QDir::Files | QDir::Hidden))
                    QTest::newRow(qPrintable(target + " " + kind + " " + f)) << target << dir.filePath(f);
            }
        }
    }
    // Any target but "hive" goes to FuzzWildcard, so a new name in replay_data() needs its own
    // branch here. An empty file still gives a non-null pointer, with size 0.
    void replay() {
        QFETCH(QString, target);
        QFETCH(QString, file);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
        if (target == QLatin1String("hive"))
            QCOMPARE(kelvane::fuzz::FuzzHive(data, static_cast<std::size_t>(bytes.size())), 0);
        else
            QCOMPARE(kelvane::fuzz::FuzzWildcard(data, static_cast<std::size_t>(bytes.size())), 0);
    }
};

// Guiless: runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(FuzzRegressionsTest)
#include "fuzz_regressions_test.moc"
