/*
 * Checks WildcardMatch and CompareNamesUpper with fixed tables, patterns prone to heavy
 * backtracking, an exhaustive comparison and a sort. The tables pair a pattern, or a set of eight
 * masks, with a name and the expected answer. For the exhaustive part, slowWildcard applies the
 * rules that concern a whole pattern and then hands over to the recursive slowMatch, whose answers
 * are compared with WildcardMatch over short ASCII strings. Non-ASCII letters and invalid UTF-8
 * are covered by the tables and the sort alone, since the slow matcher works byte by byte.
 */
#include <QtTest>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "platform/wildcard.h"

using kelvane::platform::CompareNamesUpper;
using kelvane::platform::WildcardMatch;

// Qt Test runs the private slots as tests and calls a slot whose name ends in _data first, to
// supply the rows for the slot without that ending. Renaming one of a pair without the other would
// cut the test off from its rows.
class WildcardTest : public QObject {
    Q_OBJECT
private slots:
    void match_data();
    void match();
    void eightMasks_data();
    void eightMasks();
    void pathologicalPatternsFinish();
    void agreesWithFullBacktracking();
    void sortOrder();
};

void WildcardTest::match_data() {
    // Patterns and names are byte arrays, not QString, because some rows hold bytes that are not
    // valid UTF-8 and would not survive decoding.
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("matches");

    const std::string name255(255, 'n');
    const std::string name255Tmp = std::string(251, 'n') + ".tmp";

    QTest::newRow("*.* matches a name without a dot") << QByteArray("*.*") << QByteArray("README") << true;
    QTest::newRow("*.* matches a name with two dots") << QByteArray("*.*") << QByteArray("a.tar.gz") << true;
    QTest::newRow("*.* matches a dot-file") << QByteArray("*.*") << QByteArray(".profile") << true;
    QTest::newRow("* alone matches anything") << QByteArray("*") << QByteArray("x.y.z") << true;
    // The two ? take b and ~, which leaves the pattern's own ~ with nothing to match. A ? may
    // match nothing only at a dot or at the end of the name.
    QTest::newRow("*.??~ needs two characters before ~, not one") << QByteArray("*.??~") << QByteArray("a.b~") << false;
    QTest::newRow("*.??~ matches two characters then ~") << QByteArray("*.??~") << QByteArray("a.bc~") << true;
    QTest::newRow("*.??~ refuses three characters then ~") << QByteArray("*.??~") << QByteArray("a.bcd~") << false;
    QTest::newRow("*.~~* matches a bare ~~ extension") << QByteArray("*.~~*") << QByteArray("x.~~") << true;
    QTest::newRow("*.tmp has no short-name hit on .tmpl") << QByteArray("*.tmp") << QByteArray("settings.tmpl") << false;
    QTest::newRow("*.bak has no short-name hit on .bak2") << QByteArray("*.bak") << QByteArray("x.bak2") << false;
    QTest::newRow("*.tmp matches a later extension") << QByteArray("*.tmp") << QByteArray("a.b.tmp") << true;
    QTest::newRow("a? matches a: ? at the end matches nothing") << QByteArray("a?") << QByteArray("a") << true;
    QTest::newRow("a? matches ab") << QByteArray("a?") << QByteArray("ab") << true;
    QTest::newRow("a? refuses abc") << QByteArray("a?") << QByteArray("abc") << false;
    QTest::newRow("*. matches a name without a dot") << QByteArray("*.") << QByteArray("noext") << true;
    QTest::newRow("*. refuses a name with a dot") << QByteArray("*.") << QByteArray("x.txt") << false;
    QTest::newRow("x. matches x") << QByteArray("x.") << QByteArray("x") << true;
    // The dots inside the pattern are matched as usual and the last one could match the end, so
    // only the rule that a pattern ending in a dot refuses names with a dot gives false here.
    QTest::newRow("trailing dot refuses the dotted name it spells") << QByteArray("x.txt.") << QByteArray("x.txt") << false;
    QTest::newRow("x?.txt matches x.txt: ? at a dot matches nothing") << QByteArray("x?.txt") << QByteArray("x.txt") << true;
    QTest::newRow("x?.txt matches xy.txt") << QByteArray("x?.txt") << QByteArray("xy.txt") << true;
    // At the dot ? matches nothing, so b is then compared with the dot and fails.
    QTest::newRow("a?b refuses a.b: ? never eats the dot") << QByteArray("a?b") << QByteArray("a.b") << false;
    QTest::newRow("x.?? matches x: dot before ? also matches the end") << QByteArray("x.??") << QByteArray("x") << true;
    QTest::newRow("x.?? matches x.ab") << QByteArray("x.??") << QByteArray("x.ab") << true;
    QTest::newRow("x.?? refuses x.abc") << QByteArray("x.??") << QByteArray("x.abc") << false;
    QTest::newRow("x.* matches x") << QByteArray("x.*") << QByteArray("x") << true;
    QTest::newRow("x.* refuses xy") << QByteArray("x.*") << QByteArray("xy") << false;
    QTest::newRow("ASCII case folded") << QByteArray("*.BaK") << QByteArray("FILE.bak") << true;
    QTest::newRow("Cyrillic upper pattern, lower name") << QByteArray("Б*.txt") << QByteArray("бумага.txt") << true;
    QTest::newRow("Cyrillic lower pattern, upper name") << QByteArray("б?") << QByteArray("БЯ") << true;
    QTest::newRow("Cyrillic letters stay distinct") << QByteArray("б") << QByteArray("в") << false;
    QTest::newRow("? takes a whole two-byte character") << QByteArray("?") << QByteArray("я") << true;
    QTest::newRow("? takes a whole three-byte character") << QByteArray("a?b") << QByteArray("a€b") << true;
    QTest::newRow("one ? is not two characters") << QByteArray("?") << QByteArray("яя") << false;
    QTest::newRow("[b] is literal") << QByteArray("[b].txt") << QByteArray("[b].txt") << true;
    QTest::newRow("[b] is not a set") << QByteArray("[b].txt") << QByteArray("b.txt") << false;
    QTest::newRow("empty pattern matches nothing") << QByteArray("") << QByteArray("a") << false;
    QTest::newRow("empty pattern matches no empty name") << QByteArray("") << QByteArray("") << false;
    QTest::newRow("only stars") << QByteArray("***") << QByteArray("abc") << true;
    QTest::newRow("only question marks, short name") << QByteArray("???") << QByteArray("ab") << true;
    QTest::newRow("only question marks, long name") << QByteArray("???") << QByteArray("abcd") << false;
    QTest::newRow("trailing ? after a star") << QByteArray("a*?") << QByteArray("a") << true;
    QTest::newRow("255-byte name under *") << QByteArray("*") << QByteArray::fromStdString(name255) << true;
    QTest::newRow("255-byte name under *.tmp") << QByteArray("*.tmp") << QByteArray::fromStdString(name255Tmp) << true;
    QTest::newRow("255-byte name under exact text")
        << QByteArray::fromStdString(name255) << QByteArray::fromStdString(name255) << true;
    QTest::newRow("invalid UTF-8 byte matches itself") << QByteArray("a\xff.tmp") << QByteArray("a\xff.tmp") << true;
    QTest::newRow("invalid UTF-8 byte is one character for ?") << QByteArray("a?.tmp") << QByteArray("a\xff.tmp") << true;
    // These two bytes are a lower and upper case pair in Latin-1, so a matcher that folded stray
    // bytes one by one would wrongly accept them.
    QTest::newRow("invalid UTF-8 bytes do not fold") << QByteArray("\xe0") << QByteArray("\xc0") << false;
    QTest::newRow("invalid UTF-8 under *.tmp") << QByteArray("*.tmp") << QByteArray("\xc3\x28.tmp") << true;
    QTest::newRow("newline in a name") << QByteArray("*.tmp") << QByteArray("a\nb.tmp") << true;
    QTest::newRow("? matches a newline") << QByteArray("a?b") << QByteArray("a\nb") << true;
    QTest::newRow("leading dash") << QByteArray("-*") << QByteArray("-rf.bak") << true;
    QTest::newRow("star then literal must reach the end") << QByteArray("*a") << QByteArray("aab") << false;
    // The second ab is first found at offset 4, which leaves two bytes over. The star must then
    // take more so that ab lands at offset 6 and ends the name.
    QTest::newRow("star retries a later place") << QByteArray("*ab*ab") << QByteArray("xabyabab") << true;
}

void WildcardTest::match() {
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, name);
    QFETCH(bool, matches);
    // toStdString copies the bytes without decoding them, so invalid UTF-8 reaches the matcher
    // unchanged.
    QCOMPARE(WildcardMatch(pattern.toStdString(), name.toStdString()), matches);
}

void WildcardTest::eightMasks_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("hits");   // the masks that find it, space-separated

    QTest::newRow("x.bak") << QByteArray("x.bak") << QByteArray("*.bak");
    QTest::newRow("X.BAK upper case") << QByteArray("X.BAK") << QByteArray("*.bak");
    QTest::newRow("x.bak1 near miss") << QByteArray("x.bak1") << QByteArray("");
    QTest::newRow("x.bak.old second extension") << QByteArray("x.bak.old") << QByteArray("*.old");
    QTest::newRow("x.tmp") << QByteArray("x.tmp") << QByteArray("*.tmp");
    QTest::newRow("x.~~") << QByteArray("x.~~") << QByteArray("*.~~*");
    QTest::newRow("x.~~tmp") << QByteArray("x.~~tmp") << QByteArray("*.~~*");
    QTest::newRow("x.~ near miss") << QByteArray("x.~") << QByteArray("");
    QTest::newRow("x.chk") << QByteArray("x.chk") << QByteArray("*.chk");
    QTest::newRow("x._mp") << QByteArray("x._mp") << QByteArray("*._mp");
    QTest::newRow("x.mp near miss") << QByteArray("x.mp") << QByteArray("");
    QTest::newRow("a.b~ near miss") << QByteArray("a.b~") << QByteArray("");
    QTest::newRow("a.bc~") << QByteArray("a.bc~") << QByteArray("*.??~");
    QTest::newRow("a.~~~ hits two masks") << QByteArray("a.~~~") << QByteArray("*.~~* *.??~");
    QTest::newRow("x.---") << QByteArray("x.---") << QByteArray("*.---");
    QTest::newRow("x.---- near miss") << QByteArray("x.----") << QByteArray("");
    QTest::newRow("bak without a dot") << QByteArray("bak") << QByteArray("");
    QTest::newRow(".bak dot-file") << QByteArray(".bak") << QByteArray("*.bak");
}

void WildcardTest::eightMasks() {
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, hits);
    const char* masks[] = {"*.bak", "*.old", "*.tmp", "*.~~*", "*.chk", "*._mp", "*.??~", "*.---"};
    QByteArrayList found;
    for (const char* mask : masks)
        if (WildcardMatch(mask, name.toStdString())) found << QByteArray(mask);
    QCOMPARE(found.join(' '), hits);
}

void WildcardTest::pathologicalPatternsFinish() {
    // Patterns that would take exponential time with naive backtracking.
    const std::string name(4000, 'a');
    // The name holds no b, so failure is certain only once the stars have no places left to try.
    // No time is measured: a matcher that tried every split would show up by not finishing.
    QVERIFY(!WildcardMatch("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", name));
    QVERIFY(WildcardMatch("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a", name));
    QVERIFY(!WildcardMatch("*?*?*?*?*?*?*?*?*?*?*?*.x", std::string(3000, 'q') + ".y"));
}

namespace {

// The rules of wildcard.h read literally, trying every split for '*' (ASCII names only).
bool slowMatch(const std::string& p, std::size_t i, const std::string& n, std::size_t j) {
    // i and j are the offsets reached in pattern and name. A used-up pattern matches only if the
    // name is used up too, so leftover characters mean a refusal.
    if (i == p.size()) return j == n.size();
    const char c = p[i];
    if (c == '*') {
        // k runs from j, where the star takes nothing, up to and including n.size(), where it
        // takes the whole rest. Stopping one short would make * fail on every name.
        for (std::size_t k = j; k <= n.size(); ++k)
            if (slowMatch(p, i + 1, n, k)) return true;
        return false;
    }
    if (c == '?') {
        if (j == n.size() || n[j] == '.') {
            // The whole run of ? is skipped at once, since j does not move and each further ?
            // would meet the same dot or end.
            std::size_t e = i;
            while (e < p.size() && p[e] == '?') ++e;
            return slowMatch(p, e, n, j);
        }
        return slowMatch(p, i + 1, n, j + 1);
    }
    const bool beforeWild = i + 1 < p.size() && (p[i + 1] == '*' || p[i + 1] == '?');
    const bool trailing = c == '.' && p.find_first_not_of('.', i) == std::string::npos;
    if (c == '.' && (beforeWild || trailing)) {
        if (j == n.size()) return slowMatch(p, i + 1, n, j);
        return n[j] == '.' && slowMatch(p, i + 1, n, j + 1);
    }
    // The casts matter because toupper is undefined for negative values other than EOF, which a
    // plain char may hold.
    return j < n.size() && std::toupper(static_cast<unsigned char>(c)) == std::toupper(static_cast<unsigned char>(n[j])) &&
           slowMatch(p, i + 1, n, j + 1);
}

bool slowWildcard(const std::string& p, const std::string& n) {
    // Without this line slowMatch would accept an empty pattern for an empty name, as both are
    // used up at once.
    if (p.empty()) return false;
    // slowMatch alone would accept a.b for the pattern *. by letting the star take the whole name
    // and the dot match its end, so the refusal has to come first.
    if (p.back() == '.' && n.find('.') != std::string::npos) return false;
    return slowMatch(p, 0, n, 0);
}

}  // namespace

void WildcardTest::agreesWithFullBacktracking() {
    // Every pattern of up to five signs over a small alphabet against every name of up to five
    // characters: the one-star-retry matcher must agree with trying every split.
    const std::string patternSigns = "aB.*?";
    // The pattern signs hold a capital B and the names a small b, so the comparison covers case
    // folding as well.
    const std::string nameSigns = "ab.";
    std::vector<std::string> patterns{""};
    std::vector<std::string> names{""};
    // Each round extends the strings of length len - 1, which lie from index from up to to. With
    // five signs this gives 1 + 5 + 25 + 125 + 625 + 3125 = 3906 patterns.
    for (std::size_t len = 1, from = 0; len <= 5; ++len) {
        // The end is fixed before the inner loop appends; testing against the growing size would
        // never end.
        const std::size_t to = patterns.size();
        for (std::size_t k = from; k < to; ++k)
            for (char c : patternSigns) patterns.push_back(patterns[k] + c);
        from = to;
    }
    for (std::size_t len = 1, from = 0; len <= 5; ++len) {
        // Three signs give 1 + 3 + 9 + 27 + 81 + 243 = 364 names, the empty one included.
        const std::size_t to = names.size();
        for (std::size_t k = from; k < to; ++k)
            for (char c : nameSigns) names.push_back(names[k] + c);
        from = to;
    }
    int disagreements = 0;
    for (const std::string& p : patterns) {
        for (const std::string& n : names) {
            if (n.empty()) continue;
            // The count rises only when the answers differ, and just the first five differences
            // are printed. The slow answer is the opposite of the printed one.
            if (WildcardMatch(p, n) != slowWildcard(p, n) && ++disagreements <= 5)
                qWarning("pattern \"%s\" name \"%s\": fast %d", p.c_str(), n.c_str(), int(WildcardMatch(p, n)));
        }
    }
    QCOMPARE(disagreements, 0);
}

void WildcardTest::sortOrder() {
    std::vector<std::string> names{"b", "_x.bak", "Z.bak", "a", "B", "ё", "Ж", "a.b", "\xff", "A"};
    // std::sort does not keep the order of equal elements, so the expected list is fixed only if
    // the comparison never returns 0 for different names. The letter ё comes before Ж because its
    // capital has the lower code point, although its own bytes are higher.
    std::sort(names.begin(), names.end(),
              [](const std::string& l, const std::string& r) { return CompareNamesUpper(l, r) < 0; });
    // Upper-cased comparison ('_' after 'Z'), ties of letters broken by bytes (upper case first).
    const std::vector<std::string> expected{"A", "a", "a.b", "B", "b", "Z.bak", "_x.bak", "ё", "Ж", "\xff"};
    QCOMPARE(names, expected);
    // Only the sign is checked, so the size of the result is left open.
    QCOMPARE(CompareNamesUpper("abc", "ABC") > 0, true);
    QCOMPARE(CompareNamesUpper("same", "same"), 0);
}

// Runs the tests under QCoreApplication, so no display is needed. The moc output is included below
// because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(WildcardTest)
#include "wildcard_test.moc"
