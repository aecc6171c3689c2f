// The command line's rules in-process: its words (durations, masks, the window's own options),
// which rows it keeps and why, and the plan's round trip with exact 64-bit identities.
#include <QtTest>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cli/json.h"
#include "cli/kept.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/plan.h"
#include "platform/package_files.h"
#include "support/temp_tree.h"
#include "support/test_env.h"

using namespace kelvane;
using namespace kelvane::cli;

namespace {

// Stamps are nanoseconds since 1970 in a signed 64-bit integer, while ages and durations are whole
// seconds, so this factor appears wherever the two meet.
constexpr std::int64_t kSecond = 1000000000;
// A fixed clock, handed to the rules as nowNs, so that an expected text such as "changed 3h ago"
// does not depend on when the test runs. At 1.7e18 it lies well inside the 64-bit limit of about
// 9.22e18.
constexpr std::int64_t kNow = 1700000000 * kSecond;

// Takes ages in seconds and turns them into stamps before kNow: an age of 60 gives kNow -
// 60000000000. The product must fit in 64 bits, so tests that need stamps at the ends of the range
// overwrite mtimeNs and ctimeNs afterwards instead of passing a huge age. The folder flag is
// likewise left to the caller.
platform::EntryIdentity IdentityAged(std::int64_t mtimeAgo, std::int64_t ctimeAgo, bool stamped) {
    platform::EntryIdentity id;
    id.device = 7;
    id.inodes = platform::InodeChain{11, 12};
    id.stamped = stamped;
    id.mtimeNs = kNow - mtimeAgo * kSecond;
    id.ctimeNs = kNow - ctimeAgo * kSecond;
    return id;
}

}  // namespace

// Qt Test runs the private slots. A slot ending in _data fills a table, and the slot of the same
// name without that ending runs once per row, fetching columns by name and type, so a column's
// name and type must agree in both. Tests that append rows first call useDrives, and those that
// depend on the package database point DPKG_ADMINDIR at their own place. The last tests send rows
// through WritePlan and ReadPlan and compare both sides.
class KeepRulesTest : public QObject {
    Q_OBJECT
private slots:
    void durations_data();
    void durations();
    void masksByName_data();
    void masksByName();
    void windowOrCommandLine_data();
    void windowOrCommandLine();
    void keptRows_data();
    void keptRows();
    void agesBeyondTheNanosecondRange_data();
    void agesBeyondTheNanosecondRange();
    void pathPatterns_data();
    void pathPatterns();
    void patternsRefused_data();
    void patternsRefused();
    void argumentsKeepTheirBytes();
    void printableIsOneWayOnly_data();
    void printableIsOneWayOnly();
    void oddBytesComeBackFromThePlan_data();
    void oddBytesComeBackFromThePlan();
    void packagesNamedFromTheirLists();
    void planRoundTripKeepsEveryBit();
};

void KeepRulesTest::durations_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("seconds");   // -1: not a duration
    QTest::newRow("days") << "7d" << qint64(7 * 86400);
    QTest::newRow("hours") << "12h" << qint64(12 * 3600);
    // Parts add up: 7 days for the week plus 2 gives 9 days.
    QTest::newRow("weeks and days") << "1w2d" << qint64(9 * 86400);
    QTest::newRow("minutes and seconds") << "90m30s" << qint64(90 * 60 + 30);
    QTest::newRow("zero") << "0s" << qint64(0);
    QTest::newRow("a number without its unit") << "7" << qint64(-1);
    QTest::newRow("a unit without its number") << "d" << qint64(-1);
    QTest::newRow("a unit it does not know") << "7x" << qint64(-1);
    QTest::newRow("a number left over") << "7d3" << qint64(-1);
    QTest::newRow("negative") << "-1d" << qint64(-1);
    QTest::newRow("a fraction") << "1.5h" << qint64(-1);
    QTest::newRow("empty") << "" << qint64(-1);
    // The digits alone fit in 64 bits, but multiplied by 604800 seconds per week they come to
    // about 6e22, so the overflow has to be caught in the multiplication and not only while
    // reading the number.
    QTest::newRow("too long for 64 bits") << "99999999999999999w" << qint64(-1);
    // 106752 days are 9223372800 seconds, just over the 9223372036 whole seconds that 64-bit
    // nanoseconds hold. The parser must still accept them, since it counts in seconds. The cast
    // comes before the multiplication because the product no longer fits in an int.
    QTest::newRow("days past the nanoseconds' 292 years") << "106752d" << qint64(106752) * 86400;
    QTest::newRow("weeks past them") << "20000w" << qint64(20000) * 7 * 86400;
    QTest::newRow("seconds past them") << "9223372037s" << qint64(9223372037);
}

void KeepRulesTest::durations() {
    QFETCH(QString, text);
    QFETCH(qint64, seconds);
    const auto got = ParseDuration(text.toStdString());
    // The test is on whether a value is there, not on the value, so "0s" gives 0 and stays
    // distinct from a refusal. -1 can stand for a refusal because no accepted row expects a
    // negative duration.
    QCOMPARE(got ? qint64(*got) : qint64(-1), seconds);
}

void KeepRulesTest::masksByName_data() {
    QTest::addColumn<QString>("name");
    // 0 means that no file type has this name, so the boxes themselves count from 1. The rows
    // reach boxes 1 to 8.
    QTest::addColumn<int>("box");
    QTest::newRow("value name") << "bak" << 1;
    QTest::newRow("value name, other case") << "TMP" << 3;
    QTest::newRow("mask") << "*.old" << 2;
    QTest::newRow("mask, other case") << "*._MP" << 6;
    // Two spellings lead to the same box here, the bare value name and the mask with its "*." in
    // front.
    QTest::newRow("~~* by value name") << "~~*" << 4;
    QTest::newRow("~~* by mask") << "*.~~*" << 4;
    QTest::newRow("??~") << "??~" << 7;
    QTest::newRow("---") << "---" << 8;
    QTest::newRow("blanks around") << " chk " << 5;
    QTest::newRow("a type it has not") << "log" << 0;
    // The whole word has to agree. A known mask at the start of a longer one is not enough.
    QTest::newRow("a near miss") << "*.bak1" << 0;
}

void KeepRulesTest::masksByName() {
    QFETCH(QString, name);
    QFETCH(int, box);
    QCOMPARE(MaskByName(name.toStdString()), box);
}

void KeepRulesTest::windowOrCommandLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("window");
    QTest::addColumn<QString>("error");
    QTest::newRow("nothing") << QStringList{} << true << "";
    QTest::newRow("Qt's platform option") << QStringList{"-platform", "offscreen"} << true << "";
    QTest::newRow("Qt's option with its value joined") << QStringList{"--style=fusion", "-reverse"} << true << "";
    QTest::newRow("Qt's option without its value") << QStringList{"-platform"} << true << "unknown option '-platform'";
    QTest::newRow("a word after Qt's options") << QStringList{"-style", "fusion", "list"} << true
                                               << "the command 'list' comes first, before any option";
    // The word after --mask is taken as its value even though it begins with dashes, because "---"
    // is itself a file type.
    QTest::newRow("a command") << QStringList{"list", "--mask", "---"} << false << "";
    QTest::newRow("a mask that looks like an option, joined") << QStringList{"clean", "--mask=---"} << false << "";
}

void KeepRulesTest::windowOrCommandLine() {
    QFETCH(QStringList, args);
    QFETCH(bool, window);
    QFETCH(QString, error);
    std::vector<std::string> words;
    for (const QString& a : args) words.push_back(a.toStdString());
    const Parsed parsed = ParseArguments(words);
    QCOMPARE(parsed.error, error.toStdString());
    // A refused line still reports Command::Window, as the rows with an error text show. The
    // command alone therefore does not tell a plain start of the window from a mistake, and a
    // caller has to look at error as well.
    QCOMPARE(parsed.invocation.command == Command::Window, window);
    // Both command rows give a --mask, so the invocation must carry masks. Window rows give none
    // and are left out of this check.
    if (!window) QCOMPARE(parsed.invocation.masks.has_value(), true);
}

void KeepRulesTest::keptRows_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("mtimeAgo");
    QTest::addColumn<qint64>("ctimeAgo");
    QTest::addColumn<bool>("stamped");
    QTest::addColumn<bool>("packageMarked");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("kept");   // KeptText, "" for a row to delete
    const qint64 day = 86400;
    QTest::newRow("old in content and status") << "/var/a.tmp" << 3 * day << 2 * day << true << false << false << "";
    // The newer of the two stamps decides. The content is 3 days old, but the status changed 10800
    // seconds ago, which is less than the limit of 86400, so the row is kept and the text names
    // the 3 hours. The next row has the stamps the other way round.
    QTest::newRow("old content, status changed lately") << "/var/a.tmp" << 3 * day << qint64(3 * 3600) << true << false << false
                                                        << "too new (changed 3h ago)";
    QTest::newRow("content changed lately") << "/var/a.tmp" << qint64(60) << 3 * day << true << false << false
                                            << "too new (changed 60s ago)";
    // Both ages pass the limit, yet the row is kept: without stamps a later change to the file
    // could not be noticed.
    QTest::newRow("no stamps: identity incomplete") << "/var/a.tmp" << 3 * day << 3 * day << false << false << false
                                                    << "identity incomplete: listed without the stamps that would show a change";
    QTest::newRow("* matches '/' too") << "/home/u/keep/deep/a.tmp" << 3 * day << 3 * day << true << false << false
                                       << "excluded by /home/*/keep/*";
    QTest::newRow("? does not stand for two") << "/srv/ab.tmp" << 3 * day << 3 * day << true << false << false << "";
    // The path fits both /srv/[bc].tmp and /srv/?.tmp. The reason names the pattern that stands
    // first in rules.excludes, so reordering that list changes the expected text.
    QTest::newRow("a set") << "/srv/b.tmp" << 3 * day << 3 * day << true << false << false << "excluded by /srv/[bc].tmp";
    QTest::newRow("case counts") << "/SRV/B.tmp" << 3 * day << 3 * day << true << false << false << "";
    // This path is also excluded and only 60 seconds old, so three reasons apply and the package
    // must be the one reported.
    QTest::newRow("a package's mark comes first") << "/srv/b.tmp" << qint64(60) << qint64(60) << true << true << false << "package file";
    // /srv/d.tmp fits the exclusion /srv/?.tmp too, so this row also shows that being a folder is
    // reported ahead of an exclusion.
    QTest::newRow("a folder is never deleted") << "/srv/d.tmp" << 3 * day << 3 * day << true << false << true
                                               << "a folder, never deleted";
    QTest::newRow("below a protected folder") << "/etc/fstab.bak" << 3 * day << 3 * day << true << false << false
                                              << "protected folder /etc";
    // A protected folder covers a path only at a '/' boundary. Comparing bare prefixes would let
    // /etc protect /etcetera as well.
    QTest::newRow("a protected folder's name is no prefix of another's") << "/etcetera/a.bak" << 3 * day << 3 * day
                                                                          << true << false << false << "";
    // /etc/xml is in namedFolders, and that lifts the protection its parent /etc would otherwise
    // give.
    QTest::newRow("below a folder named inside a protected one") << "/etc/xml/catalog.old" << 3 * day << 3 * day
                                                                 << true << false << false << "";
    QTest::newRow("protection comes before an exclusion and an age") << "/var/lib/x/keep/a.tmp" << qint64(60)
                                                                     << qint64(60) << true << false << false
                                                                     << "protected folder /var/lib";
}

void KeepRulesTest::keptRows() {
    QFETCH(QString, path);
    QFETCH(qint64, mtimeAgo);
    QFETCH(qint64, ctimeAgo);
    QFETCH(bool, stamped);
    QFETCH(bool, packageMarked);
    QFETCH(bool, folder);
    QFETCH(QString, kept);
    // Rows give both a Linux path and a Windows text, so drive C is put at the root before the
    // made-up absolute paths are appended.
    test::useDrives("C=/");
    Rows rows;
    platform::EntryIdentity id = IdentityAged(mtimeAgo, ctimeAgo, stamped);
    id.folder = folder;
    rows.Append(path.toStdString(), id, 3, {});
    // The package reason is put on the row before ApplyKeeps runs, which shows that the rules
    // leave a reason already there in place.
    if (packageMarked) rows.Keep(0, Kept{KeptWhy::Package, {}, 0, -1});
    // No process holds inode 12 of device 7: the rows here are made up.
    test::setEnv("DPKG_ADMINDIR", "/nonexistent");
    KeepRules rules;
    rules.excludes = {"/home/*/keep/*", "/srv/[bc].tmp", "/srv/?.tmp"};
    rules.olderThanSeconds = std::int64_t{86400};
    rules.nowNs = kNow;
    rules.protectedFolders = {"/etc", "/var/lib"};
    rules.namedFolders = {"/etc/xml"};
    ApplyKeeps(rows, rules, true);
    QCOMPARE(QString::fromStdString(KeptText(rows.KeptOf(0))), kept);
    QCOMPARE(rows.IsKept(0), !kept.isEmpty());
    // A kept row carries the keep mark, so that the deletion leaves it.
    QCOMPARE(HasKeepMark(rows.List().RowText(0)), !kept.isEmpty());
    // The row's text may carry the keep mark by now, but the path read back must not contain it.
    QCOMPARE(rows.LinuxPath(0), path.toStdString());
}

// Ages longer than 64-bit nanoseconds hold (some 292 years) keep every file younger than that;
// stamps at either end of the range are compared without wrapping.
void KeepRulesTest::agesBeyondTheNanosecondRange_data() {
    QTest::addColumn<QString>("olderThan");
    QTest::addColumn<qint64>("mtimeNs");
    QTest::addColumn<QString>("kept");
    const qint64 minuteAgo = kNow - 60 * kSecond;
    // The distance from this stamp to kNow is about 1.09e19 nanoseconds, more than a signed 64-bit
    // integer holds. A plain subtraction would overflow and could make the oldest possible file
    // look new.
    const qint64 earliest = std::numeric_limits<qint64>::min();
    // This stamp lies after kNow, so the age would be negative. It counts as too new and is shown
    // as 0 seconds.
    const qint64 latest = std::numeric_limits<qint64>::max();
    QTest::newRow("106752d keeps a file changed a minute ago") << "106752d" << minuteAgo << "too new (changed 60s ago)";
    QTest::newRow("20000w keeps it") << "20000w" << minuteAgo << "too new (changed 60s ago)";
    QTest::newRow("9223372037s keeps it") << "9223372037s" << minuteAgo << "too new (changed 60s ago)";
    // The largest whole number of weeks whose seconds still fit in 64 bits: times 604800 it gives
    // 9223372036854460800, only 315007 below the maximum. One week more would no longer parse.
    QTest::newRow("the longest age keeps it") << "15250284452471w" << minuteAgo << "too new (changed 60s ago)";
    // The file is about 10923372036 seconds old at kNow, more than the 9223372800 seconds of the
    // limit, so it is not kept although neither number fits in nanoseconds.
    QTest::newRow("a file of 1677 is older than 292 years") << "106752d" << earliest << "";
    QTest::newRow("a file of 1677 is older than a day") << "1d" << earliest << "";
    QTest::newRow("a file of 2262 is too new") << "1d" << latest << "too new (changed 0s ago)";
    QTest::newRow("a file of 2262 is too new for the longest age") << "15250284452471w" << latest
                                                                   << "too new (changed 0s ago)";
}

void KeepRulesTest::agesBeyondTheNanosecondRange() {
    QFETCH(QString, olderThan);
    QFETCH(qint64, mtimeNs);
    QFETCH(QString, kept);
    const auto seconds = ParseDuration(olderThan.toStdString());
    // Leaves the test when the text did not parse, so the value is not read from an empty result
    // further down.
    QVERIFY(seconds);
    test::useDrives("C=/");
    Rows rows;
    platform::EntryIdentity id = IdentityAged(0, 0, true);
    id.mtimeNs = mtimeNs;
    // Both stamps have to move together. With the status stamp left at kNow, the newer one would
    // decide and each row would come out as too new.
    id.ctimeNs = mtimeNs;
    rows.Append("/var/a.tmp", id, 3, {});
    test::setEnv("DPKG_ADMINDIR", "/nonexistent");
    KeepRules rules;
    rules.olderThanSeconds = *seconds;
    rules.nowNs = kNow;
    ApplyKeeps(rows, rules, false);
    QCOMPARE(QString::fromStdString(KeptText(rows.KeptOf(0))), kept);
}

void KeepRulesTest::pathPatterns_data() {
    // Patterns and paths are byte arrays because several rows hold bytes that are not UTF-8, which
    // a QString could not carry unchanged.
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("matches");
    QTest::newRow("* matches '/' too") << QByteArray("/home/*/keep/*") << QByteArray("/home/u/x/keep/a/b.tmp") << true;
    QTest::newRow("* matches nothing too") << QByteArray("/srv/*.tmp") << QByteArray("/srv/.tmp") << true;
    QTest::newRow("* matches a leading dot") << QByteArray("*/.cache/*") << QByteArray("/home/u/.cache/x.tmp") << true;
    QTest::newRow("a literal path") << QByteArray("/srv/b.tmp") << QByteArray("/srv/b.tmp") << true;
    QTest::newRow("case counts") << QByteArray("/srv/b.tmp") << QByteArray("/SRV/B.tmp") << false;
    QTest::newRow("the whole path, not a part") << QByteArray("keep/*") << QByteArray("/keep/a.tmp") << false;
    QTest::newRow("? matches '/'") << QByteArray("/srv?b.tmp") << QByteArray("/srv/b.tmp") << true;
    QTest::newRow("? is one Cyrillic letter") << QByteArray("*/keep/?.bak") << QByteArray("/d/keep/ж.bak") << true;
    QTest::newRow("? is not two letters") << QByteArray("*/keep/?.bak") << QByteArray("/d/keep/жж.bak") << false;
    QTest::newRow("?? is not one Cyrillic letter") << QByteArray("*/keep/??.bak") << QByteArray("/d/keep/ж.bak") << false;
    QTest::newRow("? is one letter beyond the BMP") << QByteArray("/x/?.tmp") << QByteArray("/x/\xF0\x9F\x98\x80.tmp") << true;
    QTest::newRow("a set of Cyrillic capitals") << QByteArray("*/[Дд]окументы/*") << QByteArray("/home/u/Документы/a.tmp")
                                                << true;
    QTest::newRow("a set of Cyrillic small letters") << QByteArray("*/[Дд]окументы/*")
                                                     << QByteArray("/home/u/документы/a.tmp") << true;
    QTest::newRow("a set of Cyrillic letters, another") << QByteArray("*/[Дд]окументы/*")
                                                        << QByteArray("/home/u/Lокументы/a.tmp") << false;
    // Ranges compare code points. From a (U+0061) to я (U+044F) the range takes in ж (U+0436), but
    // ё is U+0451 and falls just outside, whatever its place in the alphabet.
    QTest::newRow("a range across alphabets") << QByteArray("/x/[a-я].tmp") << QByteArray("/x/ж.tmp") << true;
    QTest::newRow("a range's end is in it") << QByteArray("/x/[a-я].tmp") << QByteArray("/x/я.tmp") << true;
    QTest::newRow("past a range's end") << QByteArray("/x/[a-я].tmp") << QByteArray("/x/ё.tmp") << false;
    QTest::newRow("before a range's start") << QByteArray("/x/[b-z].tmp") << QByteArray("/x/a.tmp") << false;
    QTest::newRow("[!x] is any other") << QByteArray("/x/[!a].tmp") << QByteArray("/x/ж.tmp") << true;
    QTest::newRow("[!x] is not x") << QByteArray("/x/[!a].tmp") << QByteArray("/x/a.tmp") << false;
    QTest::newRow("[^x] is any other") << QByteArray("/x/[^д].tmp") << QByteArray("/x/b.tmp") << true;
    QTest::newRow("[^x] is not x") << QByteArray("/x/[^д].tmp") << QByteArray("/x/д.tmp") << false;
    QTest::newRow("a set is one character, not two") << QByteArray("/x/[!a].tmp") << QByteArray("/x/bc.tmp") << false;
    QTest::newRow("a set matches '/'") << QByteArray("/x[/]y") << QByteArray("/x/y") << true;
    // A ']' directly after the opening bracket, or after its '!', is a member and does not close
    // the set. So []a] holds ']' and 'a', and [!]] is anything but ']'.
    QTest::newRow("] first is a member") << QByteArray("/x/[]a].tmp") << QByteArray("/x/].tmp") << true;
    QTest::newRow("] first, another member") << QByteArray("/x/[]a].tmp") << QByteArray("/x/a.tmp") << true;
    QTest::newRow("] first after !") << QByteArray("/x/[!]].tmp") << QByteArray("/x/].tmp") << false;
    QTest::newRow("- last is a member") << QByteArray("/x/[a-].tmp") << QByteArray("/x/-.tmp") << true;
    QTest::newRow("an escaped ] in a set") << QByteArray("/x/[\\]].tmp") << QByteArray("/x/].tmp") << true;
    QTest::newRow("an unclosed [ is itself") << QByteArray("/x/[a.tmp") << QByteArray("/x/[a.tmp") << true;
    QTest::newRow("\\* is a star") << QByteArray("/x/\\*.tmp") << QByteArray("/x/*.tmp") << true;
    QTest::newRow("\\* is no wildcard") << QByteArray("/x/\\*.tmp") << QByteArray("/x/a.tmp") << false;
    QTest::newRow("\\? is a question mark") << QByteArray("/x/\\?.tmp") << QByteArray("/x/a.tmp") << false;
    QTest::newRow("\\[ is a bracket") << QByteArray("/x/\\[a].tmp") << QByteArray("/x/[a].tmp") << true;
    QTest::newRow("\\\\ is a backslash") << QByteArray("/x/a\\\\b") << QByteArray("/x/a\\b") << true;
    QTest::newRow("a Cyrillic letter escaped") << QByteArray("/x/\\ж.tmp") << QByteArray("/x/ж.tmp") << true;
    QTest::newRow("a Latin-1 folder by its byte") << QByteArray("*/Dok\xE9/*") << QByteArray("/home/Dok\xE9/a.tmp") << true;
    QTest::newRow("a Latin-1 byte is not its letter in UTF-8") << QByteArray("*/Dok\xE9/*")
                                                               << QByteArray("/home/Dokй/a.tmp") << false;
    QTest::newRow("? is a byte that is not UTF-8") << QByteArray("/x/?.tmp") << QByteArray("/x/\xFF.tmp") << true;
    // D0 82 is one valid character, so '?' takes both bytes and nothing is left for the pattern's
    // 82. Matching byte by byte would wrongly accept this path.
    QTest::newRow("? is a cut sequence's first byte") << QByteArray("/x/?\x82.tmp") << QByteArray("/x/\xD0\x82.tmp")
                                                      << false;
    QTest::newRow("a lead byte without its follower is one") << QByteArray("/x/?.tmp") << QByteArray("/x/\xD0.tmp")
                                                             << true;
    // E2 82 starts a three-byte sequence that never ends, so each of its bytes counts as a
    // character of its own and two '?' are needed.
    QTest::newRow("a truncated sequence is one byte each") << QByteArray("/x/??") << QByteArray("/x/\xE2\x82") << true;
    // C0 AF is an overlong form that UTF-8 forbids. It is read as two stray bytes, so a single '?'
    // cannot cover it, and it is not taken for a '/'.
    QTest::newRow("an overlong '/' is no '/'") << QByteArray("/x?y") << QByteArray("/x\xC0\xAFy") << false;
    QTest::newRow("a set holds a byte that is not UTF-8") << QByteArray("/x/[\xFF\xFE].tmp") << QByteArray("/x/\xFE.tmp")
                                                          << true;
    // The letter's second byte is B6, but a set holds whole characters, so a lone B6 in a path is
    // not a member.
    QTest::newRow("a set's letter is no stray byte") << QByteArray("/x/[ж].tmp") << QByteArray("/x/\xB6.tmp") << false;
    QTest::newRow("* over bytes that are not UTF-8") << QByteArray("/x/*/keep") << QByteArray("/x/\xFF\xC3/keep") << true;
    // The first star takes "/", the second "X", and the last has to stretch over "XaY" to reach
    // the final c.
    QTest::newRow("stars keep trying") << QByteArray("*a*b*c") << QByteArray("/aXbXaYc") << true;
    QTest::newRow("stars give up") << QByteArray("*a*b*c") << QByteArray("/aXcXb") << false;
    QTest::newRow("a trailing backslash matches nothing") << QByteArray("/x\\") << QByteArray("/x\\") << false;
    QTest::newRow("empty matches only empty") << QByteArray("") << QByteArray("/") << false;
}

void KeepRulesTest::pathPatterns() {
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, path);
    QFETCH(bool, matches);
    QCOMPARE(PathPatternMatches(pattern.toStdString(), path.toStdString()), matches);
}

void KeepRulesTest::patternsRefused_data() {
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QString>("fault");   // a part of the reason; "" when the pattern is taken
    QTest::newRow("a plain pattern") << QByteArray("/home/*/keep/*") << "";
    QTest::newRow("a range across alphabets") << QByteArray("[a-я]") << "";
    QTest::newRow("an escaped backslash at the end") << QByteArray("/x\\\\") << "";
    // Taken, since the matcher reads an unclosed bracket as a plain character.
    QTest::newRow("an unclosed [") << QByteArray("/x/[a") << "";
    QTest::newRow("a lone backslash at the end") << QByteArray("/x/\\") << "lone backslash";
    QTest::newRow("a character class") << QByteArray("/x/[[:alpha:]].tmp") << "[:alpha:]";
    QTest::newRow("an equivalence class") << QByteArray("/x/[[=e=]].tmp") << "[:alpha:]";
    // я is U+044F and а is U+0430, so the range ends before it starts. The message quotes the
    // range itself.
    QTest::newRow("a backward range") << QByteArray("/x/[я-а].tmp") << "я-а runs backwards";
}

void KeepRulesTest::patternsRefused() {
    QFETCH(QByteArray, pattern);
    QFETCH(QString, fault);
    const std::string said = PathPatternFault(pattern.toStdString());
    QVERIFY2(fault.isEmpty() ? said.empty() : said.find(fault.toStdString()) != std::string::npos, said.c_str());
    // The same pattern goes through --exclude, so a fault must stop the command line and not only
    // be reported by PathPatternFault.
    const Parsed parsed = ParseArguments({"list", "--exclude", pattern.toStdString()});
    QCOMPARE(parsed.error.empty(), fault.isEmpty());
}

// The words reach the command as the bytes they were: a pattern or a plan's name need not be UTF-8.
void KeepRulesTest::argumentsKeepTheirBytes() {
    const std::string latin1 = "*/Dok\xE9/*";
    const std::string odd = "/tmp/plan \xFF\x01\xC3.json";
    // FF, 01 and a C3 without its follower cannot survive a conversion through Unicode text, so
    // the name must be handed on as plain bytes.
    const Parsed list = ParseArguments({"list", "--exclude", latin1, "--exclude=/a/\xD0\xB6\xFF*"});
    QCOMPARE(list.error, std::string());
    // The separate and the joined spelling both add to the list, in the order they were given.
    QCOMPARE(list.invocation.excludes, (std::vector<std::string>{latin1, "/a/\xD0\xB6\xFF*"}));
    const Parsed clean = ParseArguments({"clean", "--plan", odd});
    QCOMPARE(clean.error, std::string());
    QCOMPARE(clean.invocation.plan, odd);
    const Parsed unknown = ParseArguments({"clean", "--\xFFx"});
    QCOMPARE(unknown.error, std::string("unknown option '--\xFFx'"));
}

// What a terminal shows of a name: nothing it would act on, and one text for one name only.
void KeepRulesTest::printableIsOneWayOnly_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("a plain name") << QByteArray("/srv/a.tmp") << QByteArray("/srv/a.tmp");
    QTest::newRow("Cyrillic and a no-break space stay") << QByteArray("док\xC2\xA0x") << QByteArray("док\xC2\xA0x");
    QTest::newRow("a line break") << QByteArray("a\nb") << QByteArray("a\\x0ab");
    QTest::newRow("an escape sequence") << QByteArray("\x1b[2J") << QByteArray("\\x1b[2J");
    QTest::newRow("a carriage return") << QByteArray("a\rb") << QByteArray("a\\x0db");
    QTest::newRow("DEL") << QByteArray("\x7f") << QByteArray("\\x7f");
    QTest::newRow("next line, C1 in UTF-8") << QByteArray("a\xC2\x85z") << QByteArray("a\\u0085z");
    // The literal is split because '2' is a hex digit and would otherwise be read as part of the
    // \x9B escape.
    QTest::newRow("CSI, C1 in UTF-8") << QByteArray("\xC2\x9B" "2J") << QByteArray("\\u009b2J");
    QTest::newRow("a C1 byte that is not UTF-8") << QByteArray("a\x9B" "2J") << QByteArray("a\\x9b2J");
    QTest::newRow("a byte that is not UTF-8") << QByteArray("\xFF") << QByteArray("\\xff");
    // Without the doubled backslash this name would be shown exactly like the one with a real line
    // break above.
    QTest::newRow("a backslash, so that no name reads as an escape") << QByteArray("a\\x0ab") << QByteArray("a\\\\x0ab");
    QTest::newRow("a right-to-left override") << QByteArray("a\xE2\x80\xAE" "cba") << QByteArray("a\\u202ecba");
    QTest::newRow("a line separator") << QByteArray("a\xE2\x80\xA8z") << QByteArray("a\\u2028z");
}

void KeepRulesTest::printableIsOneWayOnly() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, shown);
    QCOMPARE(QByteArray::fromStdString(Printable(bytes.toStdString())), shown);
    // A cut line never starts inside an escape.
    const std::string tail = PrintableTail("/a/very/long/folder/" + bytes.toStdString(), std::size_t(shown.size()) + 3);
    // The limit counts bytes and has room for three dots and the shown text. For DEL the text is
    // the four characters \x7f and the limit is 7, so the escape must come out whole behind the
    // dots.
    QCOMPARE(QByteArray::fromStdString(tail), "..." + shown);
}

// Names with bytes a terminal would act on, or that are not UTF-8, leave no such byte in the plan
// and come back from it as the same bytes.
void KeepRulesTest::oddBytesComeBackFromThePlan_data() {
    QTest::addColumn<QByteArray>("odd");
    QTest::newRow("C0 controls") << QByteArray("\x01\x1b[31m\n\t\r\x08\x0c");
    QTest::newRow("DEL") << QByteArray("\x7f");
    QTest::newRow("C1 controls in UTF-8") << QByteArray("\xC2\x80\xC2\x85\xC2\x9B\xC2\x9F");
    QTest::newRow("C1 bytes that are not UTF-8") << QByteArray("\x85\x9B");
    QTest::newRow("a backslash and a quote") << QByteArray("\\\"\\u0041");
    QTest::newRow("bytes that are not UTF-8") << QByteArray("\xFF\xFE\xC3 \xED\xA0\x80");
    // A genuine U+FFFD must stay apart from a byte that could not be decoded, so the plan cannot
    // simply put that character in place of stray bytes.
    QTest::newRow("a replacement character itself") << QByteArray("\xEF\xBF\xBD");
    QTest::newRow("a line separator and an override") << QByteArray("\xE2\x80\xA8\xE2\x80\xAE");
}

void KeepRulesTest::oddBytesComeBackFromThePlan() {
    QFETCH(QByteArray, odd);
    const std::string bytes = odd.toStdString();
    // No listed name holds a backslash (a Windows path could not name it): the details do.
    std::string name = bytes;
    name.erase(std::remove(name.begin(), name.end(), '\\'), name.end());
    test::TempTree tree;
    test::useDrives("C=" + tree.root());
    platform::EntryIdentity id = IdentityAged(0, 0, true);
    id.inodes = platform::InodeChain{3, 4};
    Rows written;
    // One row for each of four reasons, with the odd bytes in both path and detail. The letters x,
    // y, z and w keep the paths apart.
    written.Append(tree.path("d/x" + name + ".tmp"), id, 3, Kept{KeptWhy::InUse, "p" + bytes, 42, -1});
    written.Append(tree.path("d/y" + name + ".tmp"), id, 3, Kept{KeptWhy::Excluded, "*" + bytes, 0, -1});
    written.Append(tree.path("d/z" + name + ".tmp"), id, 3, Kept{KeptWhy::InPlan, "r" + bytes, 0, -1});
    written.Append(tree.path("d/w" + name + ".tmp"), id, 3, Kept{KeptWhy::Package, "k" + bytes, 0, -1});

    const std::string file = tree.path("plan.json");
    std::FILE* out = std::fopen(file.c_str(), "w");
    QVERIFY(out);
    WritePlan(out, written, {}, {false, false, true, false, false, false, false, false}, true);
    // Closing flushes the buffered output. The file is read back right after this and could be
    // incomplete otherwise.
    std::fclose(out);
    const std::string text = tree.read("plan.json");
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Plain char may be signed. Without the cast, bytes from 80 up would be negative and fail
        // the comparison with 0x20.
        const auto c = static_cast<unsigned char>(text[i]);
        QVERIFY2((c >= 0x20 && c != 0x7f) || c == '\n', qPrintable(QString("a raw byte %1 at %2").arg(c).arg(i)));
        // In UTF-8 the C1 controls U+0080 to U+009F are C2 followed by 80 to 9F, so the first byte
        // alone, which also begins harmless characters such as the no-break space, is not enough
        // to refuse.
        QVERIFY2(!(c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F), "a raw C1 control");
    }
    QVERIFY(IsValidUtf8(text));

    Rows read;
    std::string error;
    QVERIFY2(ReadPlan(file, read, error), error.c_str());
    // Checked before the loop, which uses the same index in both lists.
    QCOMPARE(read.size(), written.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        QCOMPARE(QByteArray::fromStdString(read.LinuxPath(i)), QByteArray::fromStdString(written.LinuxPath(i)));
        QCOMPARE(read.KeptOf(i).why, written.KeptOf(i).why);
        QCOMPARE(QByteArray::fromStdString(read.KeptOf(i).detail), QByteArray::fromStdString(written.KeptOf(i).detail));
    }
}

void KeepRulesTest::packagesNamedFromTheirLists() {
    test::TempTree admin;
    // The list names /bin/cat while the question below is about /usr/bin/cat. The package must be
    // found all the same, as on systems where /bin is a link into /usr.
    admin.touch("info/coreutils.list", "/.\n/bin\n/bin/cat\n/usr/share/doc/coreutils/x.old\n");
    // The architecture after the colon belongs to the list's file name and is dropped from the
    // answer, which is plain libfoo1.
    admin.touch("info/libfoo1:amd64.list", "/usr/lib/foo/a.bak\n");
    // Names a path in a file that is not a .list, so b.bak must come back without an owner.
    admin.touch("info/notes.md5sums", "/usr/lib/foo/b.bak\n");
    test::setEnv("DPKG_ADMINDIR", admin.root().c_str());
    const std::vector<std::string> owners =
        platform::PackageFiles::PackagesNaming({"/usr/lib/foo/a.bak", "/usr/bin/cat", "/usr/share/doc/coreutils/x.old", "/usr/lib/foo/b.bak"});
    // One answer per path in the order asked: a package may repeat, and an empty string marks a
    // path that no list names.
    QCOMPARE(owners, (std::vector<std::string>{"libfoo1", "coreutils", "coreutils", ""}));
}

void KeepRulesTest::planRoundTripKeepsEveryBit() {
    test::TempTree tree;
    test::useDrives("C=" + tree.root());
    platform::EntryIdentity a;
    // 2^64 - 2 does not fit in a signed 64-bit integer, so reading it back through one would
    // change or refuse it.
    a.device = std::numeric_limits<std::uint64_t>::max() - 1;
    // The second number is 2^53 + 1, the first whole number a double cannot hold. A JSON reader
    // that goes through double would return 9007199254740992 and the identity would no longer fit
    // its file.
    a.inodes = platform::InodeChain{(std::uint64_t{1} << 63) + 5, 9007199254740993ull};
    a.birth = 1700000000123456789ull;
    a.size = 5;
    a.allocated = 4096;
    // A negative stamp, before 1970, so that the sign has to survive as well.
    a.mtimeNs = -1234567890123;
    a.ctimeNs = 1700000000987654321;
    a.stamped = true;
    platform::EntryIdentity b = a;
    // A chain of one link beside the chain of two above, since the length must be kept along with
    // the numbers.
    b.inodes = platform::InodeChain{3};
    b.folder = true;
    Rows written;
    written.Append(tree.path("d/odd \xff\n.tmp"), a, 3, {});
    written.Append(tree.path("b.bak"), b, 1, Kept{KeptWhy::InUse, "vim", 4242, -1});

    const std::string file = tree.path("plan.json");
    std::FILE* out = std::fopen(file.c_str(), "w");
    QVERIFY(out);
    WritePlan(out, written, {}, {true, false, true, false, false, false, false, false}, true);
    std::fclose(out);

    Rows read;
    std::string error;
    QVERIFY2(ReadPlan(file, read, error), error.c_str());
    QCOMPARE(read.size(), std::size_t(2));
    for (std::size_t i = 0; i < 2; ++i) {
        const platform::EntryIdentity& w = written.Identity(i);
        const platform::EntryIdentity& r = read.Identity(i);
        QCOMPARE(read.LinuxPath(i), written.LinuxPath(i));
        QCOMPARE(read.CheckBox(i), written.CheckBox(i));
        QCOMPARE(r.device, w.device);
        QCOMPARE(r.inodes.ToVector(), w.inodes.ToVector());
        QCOMPARE(r.birth, w.birth);
        QCOMPARE(r.size, w.size);
        QCOMPARE(r.allocated, w.allocated);
        QCOMPARE(r.mtimeNs, w.mtimeNs);
        QCOMPARE(r.ctimeNs, w.ctimeNs);
        QCOMPARE(r.stamped, w.stamped);
        QCOMPARE(r.folder, w.folder);
    }
    // Drive C stands for the tree's root, so d/odd becomes C:\d\odd, with the FF byte and the line
    // break unchanged after the round trip.
    QCOMPARE(read.WindowsText(0), std::string("C:\\d\\odd \xff\n.tmp"));
    QVERIFY(!read.IsKept(0));
    QCOMPARE(read.KeptOf(1).why, KeptWhy::InUse);
    QCOMPARE(read.KeptOf(1).pid, 4242);
    QCOMPARE(read.KeptOf(1).detail, std::string("vim"));
    // The reason alone is not enough: the mark must be back in the row's text too, because the
    // deletion goes by it.
    QVERIFY(HasKeepMark(read.List().RowText(1)));
}

// Runs without a GUI application, so no display is needed. The .moc include below has to stay,
// since the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(KeepRulesTest)
#include "keep_rules_test.moc"
