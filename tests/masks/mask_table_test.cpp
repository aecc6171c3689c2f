#include <QtTest>

#include <stdexcept>
#include <string>
#include <vector>

#include "masks/mask_table.h"

using namespace kelvane;

class MaskTableTest : public QObject {
    Q_OBJECT
private slots:
    void tableOrderIsCheckBoxOrder();
    void screenOrderRunsDownEachColumn();
    void lookupByCheckBox_data();
    void lookupByCheckBox();
    void lookupOutsideOneToEightThrows();
};

static std::vector<std::string> patternsOf(const std::vector<const MaskEntry*>& entries) {
    std::vector<std::string> out;
    for (const MaskEntry* e : entries) out.emplace_back(e->pattern);
    return out;
}

void MaskTableTest::tableOrderIsCheckBoxOrder() {
    std::vector<const MaskEntry*> entries;
    for (const MaskEntry& e : MaskTable()) entries.push_back(&e);
    const std::vector<std::string> expected{"*.bak", "*.old", "*.tmp", "*.~~*", "*.chk", "*._mp", "*.??~", "*.---"};
    QCOMPARE(patternsOf(entries), expected);
    for (std::size_t i = 0; i < entries.size(); ++i) QCOMPARE(entries[i]->checkBox, static_cast<int>(i) + 1);
}

void MaskTableTest::screenOrderRunsDownEachColumn() {
    std::vector<const MaskEntry*> entries(MaskScreenOrder().begin(), MaskScreenOrder().end());
    const std::vector<std::string> expected{"*.bak", "*.tmp", "*.old", "*.~~*", "*._mp", "*.chk", "*.??~", "*.---"};
    QCOMPARE(patternsOf(entries), expected);
    // Down the left column, then down the right one.
    for (std::size_t i = 1; i < entries.size(); ++i) {
        const MaskEntry& a = *entries[i - 1];
        const MaskEntry& b = *entries[i];
        QVERIFY(a.column < b.column || (a.column == b.column && a.row < b.row));
    }
}

void MaskTableTest::lookupByCheckBox_data() {
    QTest::addColumn<int>("checkBox");
    QTest::addColumn<QString>("valueName");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("risky");
    QTest::newRow("CheckBox1 bak, caption with a leading blank") << 1 << "bak" << " *.BAK" << false;
    QTest::newRow("CheckBox3 tmp") << 3 << "tmp" << " *.TMP" << false;
    QTest::newRow("CheckBox4 ~~* is risky") << 4 << "~~*" << " *.~~*" << true;
    QTest::newRow("CheckBox6 _mp, no leading blank") << 6 << "_mp" << "*._MP" << true;
    QTest::newRow("CheckBox7 value name stored literally") << 7 << "??~" << "*.??~" << true;
    QTest::newRow("CheckBox8 caption has four hyphens, value three") << 8 << "---" << "*.----" << true;
}

void MaskTableTest::lookupByCheckBox() {
    QFETCH(int, checkBox);
    QFETCH(QString, valueName);
    QFETCH(QString, caption);
    QFETCH(bool, risky);
    const MaskEntry& e = MaskEntryOf(checkBox);
    QCOMPARE(e.checkBox, checkBox);
    QCOMPARE(QString::fromUtf8(e.valueName.data(), static_cast<qsizetype>(e.valueName.size())), valueName);
    QCOMPARE(QString::fromUtf8(e.caption.data(), static_cast<qsizetype>(e.caption.size())), caption);
    QCOMPARE(e.risky, risky);
    QCOMPARE(&e, &MaskTable()[static_cast<std::size_t>(checkBox - 1)]);
}

void MaskTableTest::lookupOutsideOneToEightThrows() {
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, MaskEntryOf(0));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, MaskEntryOf(9));
}

QTEST_GUILESS_MAIN(MaskTableTest)
#include "mask_table_test.moc"
