/*
 * Checks the table of eight file masks and the matcher MatchesAnyTableMask against fixed lists and
 * against a second way of reaching the same answer. The table's order, screen cells, value names,
 * captions and risky flags are compared with literals. For the matcher the reference is
 * anyPatternMatches, which tries platform::WildcardMatch with the table's own patterns, so a
 * changed pattern moves the reference along with the table. Chosen names come with an expected
 * answer; a run over all short names of a small alphabet then compares the two ways with each
 * other. The slots share no state.
 */
#include <QtTest>

#include <stdexcept>
#include <string>
#include <vector>

#include "masks/mask_table.h"
#include "platform/wildcard.h"

using namespace kelvane;

// Qt runs the slots in the order declared here and calls a slot once per row of the slot with the
// same name plus _data. A data slot must therefore keep its name in step with the slot it feeds.
class MaskTableTest : public QObject {
    Q_OBJECT
private slots:
    void tableOrderIsCheckBoxOrder();
    void screenOrderRunsDownEachColumn();
    void lookupByCheckBox_data();
    void lookupByCheckBox();
    void lookupOutsideOneToEightThrows();
    void anyTableMaskMatches_data();
    void anyTableMaskMatches();
    void anyTableMaskAgreesWithTheWildcardsOnEveryShortName();
};

// Copies the pattern texts into strings so that one QCOMPARE checks an order of entries as a
// whole. The pointers must not be null; the entries stay where they are.
static std::vector<std::string> patternsOf(const std::vector<const MaskEntry*>& entries) {
    std::vector<std::string> out;
    for (const MaskEntry* e : entries) out.emplace_back(e->pattern);
    return out;
}

void MaskTableTest::tableOrderIsCheckBoxOrder() {
    std::vector<const MaskEntry*> entries;
    // The loop variable has to be a reference: the addresses collected here must be those of the
    // table's elements, not of a copy that ends with each round.
    for (const MaskEntry& e : MaskTable()) entries.push_back(&e);
    // Position i belongs to check box i + 1: "*.bak" at 0 is box 1 and "*.---" at 7 is box 8.
    const std::vector<std::string> expected{"*.bak", "*.old", "*.tmp", "*.~~*", "*.chk", "*._mp", "*.??~", "*.---"};
    QCOMPARE(patternsOf(entries), expected);
    // Box numbers run upwards from 1 without a gap. The index checkBox - 1, used in
    // lookupByCheckBox, rests on this.
    for (std::size_t i = 0; i < entries.size(); ++i) QCOMPARE(entries[i]->checkBox, static_cast<int>(i) + 1);
}

void MaskTableTest::screenOrderRunsDownEachColumn() {
    // begin and end come from two separate calls, so MaskScreenOrder has to return the same
    // container both times.
    std::vector<const MaskEntry*> entries(MaskScreenOrder().begin(), MaskScreenOrder().end());
    // The same eight patterns as in the table, but not in box order: "*.tmp" (box 3) stands before
    // "*.old" (box 2), and "*._mp" (box 6) before "*.chk" (box 5).
    const std::vector<std::string> expected{"*.bak", "*.tmp", "*.old", "*.~~*", "*._mp", "*.chk", "*.??~", "*.---"};
    QCOMPARE(patternsOf(entries), expected);
    // Down the left column, then down the right one.
    for (std::size_t i = 1; i < entries.size(); ++i) {
        const MaskEntry& a = *entries[i - 1];
        const MaskEntry& b = *entries[i];
        // A strict comparison of (column, row) pairs, so two entries in one cell fail as well as
        // two in the wrong order. Rows are compared within one column only, because they start
        // again when the column changes.
        QVERIFY(a.column < b.column || (a.column == b.column && a.row < b.row));
    }
}

// Shows that a caption cannot be worked out from the pattern: it is in upper case, has a leading
// blank in some rows, and for box 8 holds one hyphen more than the pattern "*.---". Boxes 2 and 5
// have no row here.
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
    // Both texts are read by pointer and size, so the comparison covers their exact length and
    // does not count on a zero byte behind them.
    QCOMPARE(QString::fromUtf8(e.valueName.data(), static_cast<qsizetype>(e.valueName.size())), valueName);
    QCOMPARE(QString::fromUtf8(e.caption.data(), static_cast<qsizetype>(e.caption.size())), caption);
    QCOMPARE(e.risky, risky);
    // Compares addresses, not contents: the lookup has to hand out the table's own element. Box 3,
    // for instance, must give the address of element 2.
    QCOMPARE(&e, &MaskTable()[static_cast<std::size_t>(checkBox - 1)]);
}

void MaskTableTest::lookupOutsideOneToEightThrows() {
    // The two nearest numbers outside the range. With the index checkBox - 1, a 0 would wrap
    // around to a huge unsigned index, so the range has to be checked before the table is touched.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, MaskEntryOf(0));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, MaskEntryOf(9));
}

// What the eight patterns say of a name, one by one.
static bool anyPatternMatches(std::string_view name) {
    // A plain "or" over the patterns: their order cannot change the answer, and the loop stops at
    // the first hit.
    for (const MaskEntry& e : MaskTable())
        if (platform::WildcardMatch(e.pattern, name)) return true;
    return false;
}

void MaskTableTest::anyTableMaskMatches_data() {
    QTest::addColumn<QByteArray>("name");   // bytes, so that invalid UTF-8 can be given
    QTest::addColumn<bool>("matches");
    QTest::newRow("bak") << QByteArray("x.bak") << true;
    QTest::newRow("upper case") << QByteArray("REPORT.BAK") << true;
    QTest::newRow("mixed case old") << QByteArray("a.b.OlD") << true;
    QTest::newRow("tmp") << QByteArray("x.tmp") << true;
    QTest::newRow("chk") << QByteArray("FILE0001.CHK") << true;
    QTest::newRow("_mp") << QByteArray("x._mp") << true;
    QTest::newRow("three hyphens") << QByteArray("x.---") << true;
    QTest::newRow("name that is only the extension") << QByteArray(".bak") << true;
    QTest::newRow("leading dot") << QByteArray(".config.tmp") << true;
    QTest::newRow("??~ two letters") << QByteArray("x.ab~") << true;
    // The star may stand for nothing: the dot is the first byte, "ab" fills the two question marks
    // and the tilde ends the name.
    QTest::newRow("??~ leading dot only") << QByteArray(".ab~") << true;
    // Two letters in four bytes. A question mark stands for a character, so a matcher that counted
    // a fixed number of bytes back from the tilde would miss this name.
    QTest::newRow("??~ two Cyrillic letters") << QByteArray("x.\xd0\xb4\xd0\xb6~") << true;
    // A byte that is not valid UTF-8 counts as one character, so \xff and \xfe fill the two
    // question marks.
    QTest::newRow("??~ two invalid bytes") << QByteArray("x.\xff\xfe~") << true;
    // The literal is split because a hex escape takes in the hex digits that follow it: without
    // the split, \x80 and the "a" would be read as one escape. Two characters take five bytes
    // here.
    QTest::newRow("??~ a four-byte character and a letter") << QByteArray("x.\xf0\x9f\x98\x80" "a~") << true;
    QTest::newRow("~~* at the end") << QByteArray("x.~~") << true;
    // This pattern ends in a star, which also takes in dots. Looking at the end of a name is
    // therefore not enough to rule it out.
    QTest::newRow("~~* with anything after") << QByteArray("x.~~tmp.c") << true;
    QTest::newRow("~~* with Cyrillic after") << QByteArray("x.~~\xd0\xb4") << true;
    QTest::newRow("~~* in the middle of a dotted name") << QByteArray(".~~a.b.c") << true;
    QTest::newRow("Cyrillic name, bak") << QByteArray("\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5.bak") << true;
    QTest::newRow("invalid byte before tmp") << QByteArray("\xff.tmp") << true;

    // From here on the answer is false. The rows are near misses, in which a single condition of
    // some pattern fails.
    QTest::newRow("empty") << QByteArray("") << false;
    QTest::newRow("no dot") << QByteArray("bak") << false;
    QTest::newRow("longer extension") << QByteArray("x.bak2") << false;
    QTest::newRow("tmpl") << QByteArray("settings.tmpl") << false;
    QTest::newRow("shorter extension") << QByteArray("x.ba") << false;
    QTest::newRow("bak without its dot") << QByteArray("xbak") << false;
    QTest::newRow("shared object") << QByteArray("libc.so.6") << false;
    QTest::newRow("ends in d, not old") << QByteArray("apt.conf.d") << false;
    QTest::newRow("ends in p, not tmp") << QByteArray("x.bmp") << false;
    QTest::newRow("ends in k, not bak") << QByteArray("x.lnk") << false;
    QTest::newRow("two hyphens") << QByteArray("x.--") << false;
    QTest::newRow("??~ one letter") << QByteArray("x.a~") << false;
    QTest::newRow("??~ three letters") << QByteArray("x.abc~") << false;
    QTest::newRow("??~ a dot among them") << QByteArray("x.a.~") << false;
    QTest::newRow("??~ no dot") << QByteArray("xab~") << false;
    QTest::newRow("??~ editor backup") << QByteArray("notes.txt~") << false;
    QTest::newRow("??~ three Cyrillic letters") << QByteArray("x.\xd0\xb4\xd0\xb6\xd0\xb8~") << false;
    QTest::newRow("~~* one tilde") << QByteArray("x.~a") << false;
    QTest::newRow("~~* without the dot") << QByteArray("x~~") << false;
    QTest::newRow("Cyrillic letters that look like bak") << QByteArray("x.\xd0\xb2\xd0\xb0\xd0\xba") << false;
    // The Kelvin sign lower-cases to a plain k under Unicode rules; here it must not pass for the
    // k of "*.bak".
    QTest::newRow("Kelvin sign for k") << QByteArray("x.ba\xe2\x84\xaa") << false;
    QTest::newRow("invalid byte after bak") << QByteArray("x.bak\xff") << false;
    QTest::newRow("a dot alone") << QByteArray(".") << false;
    QTest::newRow("two dots") << QByteArray("..") << false;
}

void MaskTableTest::anyTableMaskMatches() {
    QFETCH(QByteArray, name);
    QFETCH(bool, matches);
    // The view points into name, which outlives it. The bytes go to the matchers as they are,
    // since a detour through QString would replace the invalid ones.
    const std::string_view view(name.constData(), static_cast<std::size_t>(name.size()));
    QCOMPARE(anyPatternMatches(view), matches);   // the table says what the wildcards say
    QCOMPARE(MatchesAnyTableMask(view), matches);
}

// Every name of up to five characters over an alphabet that holds the patterns' own characters,
// their near misses, a character that folds onto an ASCII letter (the long s), Cyrillic and an
// invalid byte: the quick look at the bytes never rules out a name that a pattern matches.
void MaskTableTest::anyTableMaskAgreesWithTheWildcardsOnEveryShortName() {
    // An entry is one character, not one byte: the long s and the Cyrillic letter take two bytes
    // each, so five characters can make ten bytes. The upper-case B beside lower-case a and k
    // yields names such as ".Bak", which need case folding to match.
    const std::vector<std::string> alphabet{".", "~", "-", "B", "a", "k", "x", "\xc5\xbf", "\xd0\xb4", "\xff"};
    // The seed from which longer names grow. The empty name itself is not compared in this slot;
    // anyTableMaskMatches has a row for it.
    std::vector<std::string> names{""};
    std::size_t checked = 0;
    for (int length = 1; length <= 5; ++length) {
        std::vector<std::string> longer;
        for (const std::string& name : names)
            for (const std::string& c : alphabet) longer.push_back(name + c);
        // Each round works on the names of the round before with one more character, so their
        // number grows tenfold: 10, 100 and so on up to 100000.
        names = std::move(longer);
        for (const std::string& name : names) {
            // QFAIL leaves the slot at the first disagreement. The name is percent-encoded for the
            // message, because it may hold bytes that are not text.
            if (MatchesAnyTableMask(name) != anyPatternMatches(name))
                QFAIL(("disagrees on " + QByteArray::fromStdString(name).toPercentEncoding().toStdString()).c_str());
            ++checked;
        }
    }
    // 10 + 100 + 1000 + 10000 + 100000 = 111110. The count guards against a run that passes
    // because the loops compared fewer names than intended.
    QCOMPARE(checked, std::size_t{111110});
}

// Needs no display, as only a QCoreApplication is created. The moc file is included after the
// class because Q_OBJECT stands in a .cpp file.
QTEST_GUILESS_MAIN(MaskTableTest)
#include "mask_table_test.moc"
