// The hive text format on its own: what each value form reads as, what is refused, and that
// writing and reading back loses nothing.
#include <QFile>
#include <QtTest>

#include <string>

#include "hive/outline.h"
#include "hive/reading.h"
#include "hive/writing.h"
#include "support/hives.h"

using namespace kelvane::platform;

namespace {

std::string Bytes(const char* s, std::size_t n) { return std::string(s, n); }

std::string WithHeader(const std::string& body) { return kelvane::test::HiveWithKey("K", body); }

std::string ReadSample() {
    const QString path = QFINDTESTDATA("data/hives/sample.reg");
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll().toStdString();
}

}  // namespace

class HiveTest : public QObject {
    Q_OBJECT
private slots:
    void valueForms_data();
    void valueForms();
    void refused_data();
    void refused();
    void emptyTextIsAnEmptyHive();
    void sampleComesBackByteForByte();
    void writtenHivesReadBack_data();
    void writtenHivesReadBack();
    void everyTruncationIsSafe();
    void namesCompare_data();
    void namesCompare();
    void keysExistThroughTheirChildren();
    void repeatedKeysAndValuesMerge();
    void badLinesAreSkippedAndListed_data();
    void badLinesAreSkippedAndListed();
    void noHiveAtAll_data();
    void noHiveAtAll();
    void byteOrderMarkIsReadAndNotWritten();
    void unchangedLinesAreWrittenAsTheyStood();
    void manyKeysAndValuesAreFound();
    void newKeysTakeTheStoredSpelling_data();
    void newKeysTakeTheStoredSpelling();
    void outlineReadsAsTheModel_data();
    void outlineReadsAsTheModel();
    void textWithKeyChangesThatKeyOnly_data();
    void textWithKeyChangesThatKeyOnly();
};

void HiveTest::valueForms_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<uint>("type");
    QTest::addColumn<QByteArray>("data");

    const auto row = [](const char* tag, const char* line, const char* name, uint type, const std::string& data) {
        QTest::newRow(tag) << QByteArray(line) << QByteArray(name) << type
                           << QByteArray(data.data(), static_cast<qsizetype>(data.size()));
    };
    row("dword of eight digits", "\"a\"=dword:00000001", "a", REG_DWORD, Bytes("\1\0\0\0", 4));
    row("dword of fewer digits", "\"a\"=dword:1f", "a", REG_DWORD, Bytes("\x1f\0\0\0", 4));
    row("dword -1", "\"a\"=dword:ffffffff", "a", REG_DWORD, "\xff\xff\xff\xff");
    row("text gets its NUL", "\"a\"=\"text\"", "a", REG_SZ, Bytes("text\0", 5));
    row("text escapes", "\"a\"=\"q\\\"b\\\\s\\n\\r\\t\\0e\"", "a", REG_SZ, Bytes("q\"b\\s\n\r\t\0e\0", 11));
    row("\\x takes at most two digits", "\"a\"=\"\\x41b\"", "a", REG_SZ, Bytes("Ab\0", 3));
    row("UTF-8 text as it stands", "\"Имя\"=\"значение\"", "Имя", REG_SZ, std::string("значение") + '\0');
    row("str(2) is an expandable text", "\"a\"=str(2):\"%P%\\\\x\"", "a", REG_EXPAND_SZ, Bytes("%P%\\x\0", 6));
    row("str: is a plain text", "\"a\"=str:\"x\"", "a", REG_SZ, Bytes("x\0", 2));
    row("hex: is binary", "\"a\"=hex:00,7f,FF", "a", REG_BINARY, Bytes("\0\x7f\xff", 3));
    row("empty hex: is empty binary", "\"a\"=hex:", "a", REG_BINARY, "");
    row("hex(N) carries any type", "\"a\"=hex(7):61,00,00", "a", REG_MULTI_SZ, Bytes("a\0\0", 3));
    row("hex(N) in hex digits", "\"a\"=hex(1a):01", "a", 0x1a, "\x01");
    row("a short dword stays short", "\"a\"=hex(4):01,00", "a", REG_DWORD, Bytes("\1\0", 2));
    row("hex continued after a backslash", "\"a\"=hex:01,02,\\\n  03,04", "a", REG_BINARY, "\x01\x02\x03\x04");
    row("@ is the default value", "@=\"d\"", "", REG_SZ, Bytes("d\0", 2));
    row("a value named @ is not the default", "\"@\"=dword:00000000", "@", REG_DWORD, Bytes("\0\0\0\0", 4));
    row("wildcard characters are literal", "\"~~*\"=dword:00000001", "~~*", REG_DWORD, Bytes("\1\0\0\0", 4));
    row("CRLF line ends", "\"a\"=dword:00000001\r", "a", REG_DWORD, Bytes("\1\0\0\0", 4));
}

void HiveTest::valueForms() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, name);
    QFETCH(uint, type);
    QFETCH(QByteArray, data);
    std::string error;
    const auto hive = ParseHive(WithHeader(line.toStdString() + "\n"), &error);
    QVERIFY2(hive, error.c_str());
    QCOMPARE(hive->keys.size(), std::size_t(1));
    QCOMPARE(hive->keys[0].values.size(), std::size_t(1));
    const HiveValue& v = hive->keys[0].values[0];
    QCOMPARE(QByteArray::fromStdString(v.name), name);
    QCOMPARE(uint(v.type), type);
    QCOMPARE(QByteArray::fromStdString(v.data), data);
}

void HiveTest::refused_data() {
    QTest::addColumn<QByteArray>("text");
    const auto row = [](const char* tag, const std::string& text) {
        QTest::newRow(tag) << QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    };
    row("another first line", "REGEDIT4\n\n[K]\n\"a\"=dword:00000001\n");
    row("a header cut short", "WINE REGIS");
    row("a value before any key", "WINE REGISTRY Version 2\n\"a\"=dword:00000001\n");
    row("bad hex digit", WithHeader("\"a\"=hex:0g\n"));
    row("hex item of three digits", WithHeader("\"a\"=hex:001\n"));
    row("dword of nine digits", WithHeader("\"a\"=dword:123456789\n"));
    row("dword with junk", WithHeader("\"a\"=dword:0000000x\n"));
    row("text without its closing quote", WithHeader("\"a\"=\"abc\n"));
    row("value name without its closing quote", WithHeader("\"a=dword:00000001\n"));
    row("junk after a text", WithHeader("\"a\"=\"abc\" x\n"));
    row("no '='", WithHeader("\"a\" dword:00000001\n"));
    row("unknown value form", WithHeader("\"a\"=qword:1\n"));
    row("hex continuation at the end of the file", WithHeader("\"a\"=hex:01,\\\n"));
    row("key without ']'", "WINE REGISTRY Version 2\n[Software\\\\X 1\n");
    row("empty key name", "WINE REGISTRY Version 2\n[] 1\n");
    row("empty name inside a key path", "WINE REGISTRY Version 2\n[A\\\\\\\\B] 1\n");
    row("junk after a key", "WINE REGISTRY Version 2\n[A] 12x\n");
    row("stray text line", WithHeader("hello\n"));
    row("NUL bytes", WithHeader(std::string("\"a\"=\"x\0y\"\n", 11)));
    row("binary junk", std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10));
    row("larger than the cap", std::string("WINE REGISTRY Version 2\n;") + std::string(kMaxHiveSize, 'x') + "\n");
}

void HiveTest::refused() {
    QFETCH(QByteArray, text);
    std::string error;
    QVERIFY(!ParseHive(text.toStdString(), &error));
    QVERIFY(!error.empty());
}

void HiveTest::emptyTextIsAnEmptyHive() {
    const auto hive = ParseHive("", nullptr);
    QVERIFY(hive);
    QVERIFY(hive->keys.empty());
    QVERIFY(ParseHive(SerializeHive(*hive), nullptr) == *hive);
}

void HiveTest::sampleComesBackByteForByte() {
    const std::string sample = ReadSample();
    QVERIFY(!sample.empty());
    std::string error;
    const auto hive = ParseHive(sample, &error);
    QVERIFY2(hive, error.c_str());
    QCOMPARE(hive->keys.size(), std::size_t(3));
    QCOMPARE(hive->keys[1].path, std::string("Software\\Test\\Ключ ]скобка"));
    QCOMPARE(hive->keys[1].FindValue("Long")->data.size(), std::size_t(40));
    QCOMPARE(SerializeHive(*hive), sample);
}

void HiveTest::writtenHivesReadBack_data() {
    QTest::addColumn<int>("which");
    QTest::newRow("awkward value names") << 0;
    QTest::newRow("awkward key names") << 1;
    QTest::newRow("data of every shape") << 2;
    QTest::newRow("kept lines and times") << 3;
}

void HiveTest::writtenHivesReadBack() {
    QFETCH(int, which);
    Hive h;
    HiveKey& k = h.CreateKey("Software\\Quorvel\\Kelvane", "1734234234");
    switch (which) {
    case 0:
        for (const std::string& name : {std::string("q\"uote"), std::string("back\\slash"), std::string("new\nline"),
                                       std::string("tab\tcr\r"), std::string("ctl\x01\x1f\x7f"),
                                       std::string("bad\xff\xc3utf8"), std::string("~~*"), std::string("??~"),
                                       std::string("@"), std::string("=[]"), std::string("Ключ"),
                                       std::string(" lead and trail "), std::string("\\x41")})
            k.SetValue(name, REG_DWORD, Bytes("\1\0\0\0", 4));
        k.SetValue("", REG_SZ, Bytes("default\0", 8));
        break;
    case 1:
        h.CreateKey("a]b\\[c]\\\"q\"", "");
        h.CreateKey("bad\xff\\ctl\x01\\ sp ", "5");
        h.CreateKey("Кириллица\\ключ", "6").SetValue("v", REG_SZ, Bytes("x\0", 2));
        break;
    case 2: {
        k.SetValue("sz", REG_SZ, Bytes("a\0b\\\"\n\0", 7));
        k.SetValue("sz without NUL", REG_SZ, "abc");
        k.SetValue("empty sz", REG_SZ, "");
        k.SetValue("expand", REG_EXPAND_SZ, Bytes("%X%\0", 4));
        k.SetValue("expand without NUL", REG_EXPAND_SZ, "%X%");
        k.SetValue("short dword", REG_DWORD, "\x01\x02\x03");
        k.SetValue("long dword", REG_DWORD, "\x01\x02\x03\x04\x05");
        k.SetValue("none", REG_NONE, "");
        k.SetValue("odd type", 0x12345678u, "\x00\x01");
        std::string big;
        for (int i = 0; i < 1000; ++i) big += static_cast<char>(i * 7);
        k.SetValue("big", REG_BINARY, big);
        k.SetValue(std::string(200, 'n'), REG_BINARY, big.substr(0, 30));
        k.SetValue("text with invalid UTF-8", REG_SZ, Bytes("\xe9t\xc3\0", 5));
        break;
    }
    case 3:
        h.preamble = {";; All keys relative to \\\\Machine", "", "#arch=win32"};
        k.metaLines = {"#time=1db4e8f2a6c3b00", "#class=\"x\""};
        h.CreateKey("Other", "");
        break;
    }
    const std::string text = SerializeHive(h);
    std::string error;
    const auto back = ParseHive(text, &error);
    QVERIFY2(back, (error + "\n" + text).c_str());
    QVERIFY2(*back == h, text.c_str());
    QCOMPARE(SerializeHive(*back), text);
}

void HiveTest::everyTruncationIsSafe() {
    // A hive cut anywhere (a crash of some other writer, a full disk) is either refused or read
    // as a hive that writes back to what was read.
    const std::string sample = ReadSample();
    QVERIFY(!sample.empty());
    int parsed = 0;
    for (std::size_t n = 0; n <= sample.size(); ++n) {
        const auto hive = ParseHive(std::string_view(sample).substr(0, n), nullptr);
        if (!hive) continue;
        ++parsed;
        const auto again = ParseHive(SerializeHive(*hive), nullptr);
        QVERIFY2(again && *again == *hive, std::to_string(n).c_str());
    }
    QVERIFY(parsed > 0);
}

void HiveTest::namesCompare_data() {
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<bool>("equal");
    QTest::newRow("ASCII case") << QByteArray("Software\\Quorvel") << QByteArray("SOFTWARE\\quorvel") << true;
    QTest::newRow("Cyrillic case") << QByteArray("Ключ") << QByteArray("КЛЮЧ") << true;
    QTest::newRow("Cyrillic yo") << QByteArray("ёж") << QByteArray("ЁЖ") << true;
    QTest::newRow("Latin-1 letters") << QByteArray("café") << QByteArray("CAFÉ") << true;
    QTest::newRow("Greek") << QByteArray("άλφα") << QByteArray("ΆΛΦΑ") << true;
    QTest::newRow("* is literal") << QByteArray("~~*") << QByteArray("~~a") << false;
    QTest::newRow("? is literal") << QByteArray("??~") << QByteArray("ab~") << false;
    QTest::newRow("a blank counts") << QByteArray("a") << QByteArray("a ") << false;
    QTest::newRow("invalid bytes equal themselves") << QByteArray("x\xff") << QByteArray("X\xff") << true;
    QTest::newRow("Latin-1 bytes are not letters") << QByteArray("\xe9") << QByteArray("\xc9") << false;
    QTest::newRow("no multi-letter folding") << QByteArray("straße") << QByteArray("STRASSE") << false;
}

void HiveTest::namesCompare() {
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(bool, equal);
    QCOMPARE(NamesEqual(a.toStdString(), b.toStdString()), equal);
    QCOMPARE(NamesEqual(b.toStdString(), a.toStdString()), equal);
}

void HiveTest::keysExistThroughTheirChildren() {
    Hive h;
    h.CreateKey("Software\\Quorvel\\Kelvane", "");
    QVERIFY(h.KeyExists(""));
    QVERIFY(h.KeyExists("software"));
    QVERIFY(h.KeyExists("SOFTWARE\\QUORVEL"));
    QVERIFY(h.KeyExists("Software\\Quorvel\\Kelvane"));
    QVERIFY(!h.KeyExists("Software\\Quorvel\\Kelvane\\Sub"));
    QVERIFY(!h.KeyExists("Software\\Quor"));
    QVERIFY(!h.FindKey("Software\\Quorvel"));   // only implied
}

void HiveTest::repeatedKeysAndValuesMerge() {
    const auto hive = ParseHive("WINE REGISTRY Version 2\n\n[Key] 1\n\"a\"=dword:00000001\n\"b\"=\"x\"\n\n"
                                "[KEY] 2\n\"A\"=dword:00000002\n",
                                nullptr);
    QVERIFY(hive);
    QCOMPARE(hive->keys.size(), std::size_t(1));
    const HiveKey& k = hive->keys[0];
    QCOMPARE(k.path, std::string("Key"));
    QCOMPARE(k.values.size(), std::size_t(2));
    QCOMPARE(k.values[0].name, std::string("a"));   // the first spelling is kept
    QCOMPARE(k.values[0].data, Bytes("\2\0\0\0", 4));   // the last data win
}

void HiveTest::badLinesAreSkippedAndListed_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("read");   // "key|value" of every value read, in file order
    QTest::addColumn<QList<int>>("lines");   // the bad lines
    QTest::addColumn<int>("fault");          // of the first one
    const auto row = [](const char* tag, const std::string& text, const QStringList& read, const QList<int>& lines,
                        HiveFault fault) {
        QTest::newRow(tag) << QByteArray(text.data(), static_cast<qsizetype>(text.size())) << read << lines << int(fault);
    };
    // Lines 1-3: header, blank, "[K] 1".
    row("a dword of ten digits", WithHeader("\"a\"=dword:00000001\n\"b\"=dword:0123456789\n\"c\"=dword:00000003\n"),
        {"K|a", "K|c"}, {5}, HiveFault::BadDword);
    row("a stray line", WithHeader("\"a\"=dword:00000001\nstray\n\"c\"=\"x\"\n"), {"K|a", "K|c"}, {5},
        HiveFault::UnexpectedText);
    row("two bad lines", WithHeader("\"a\"=qword:1\n\"b\"=dword:00000002\n\"c\"=\"open\n"), {"K|b"}, {4, 6},
        HiveFault::UnknownValueForm);
    row("a NUL byte in a line", WithHeader(std::string("\"a\"=\"x") + '\0' + "y\"\n\"b\"=dword:00000002\n"), {"K|b"},
        {4}, HiveFault::NulByte);
    row("a bad hex list with the lines that continue it",
        WithHeader("\"a\"=hex:01,zz,\\\n  03,04\n\"b\"=dword:00000002\n"), {"K|b"}, {4}, HiveFault::BadHex);
    row("a hex list running into a key line", WithHeader("\"a\"=hex:01,\\\n[L] 2\n\"b\"=dword:00000002\n"), {"L|b"},
        {4}, HiveFault::HexCutShort);
    row("a bad key line hides its own values only",
        WithHeader("\"a\"=dword:00000001\n[M] 12x\n\"m\"=hex:01,\\\n  02\n[N] 3\n\"n\"=\"x\"\n"), {"K|a", "N|n"}, {5},
        HiveFault::TextAfterKeyName);
    row("a value before any key",
        "WINE REGISTRY Version 2\n\"a\"=dword:00000001\n\n[K] 1\n\"b\"=dword:00000002\n", {"K|b"}, {2},
        HiveFault::ValueOutsideKey);
}

void HiveTest::badLinesAreSkippedAndListed() {
    QFETCH(QByteArray, text);
    QFETCH(QStringList, read);
    QFETCH(QList<int>, lines);
    QFETCH(int, fault);
    const HiveReading r = ReadHiveText(text.toStdString());
    QVERIFY(r.hive);
    QVERIFY(!r.Sound());
    QStringList got;
    for (const HiveKey& k : r.hive->keys)
        for (const HiveValue& v : k.values) got << QString::fromStdString(k.path + "|" + v.name);
    QCOMPARE(got, read);
    QList<int> gotLines;
    for (const HiveDamage& d : r.damage) gotLines << int(d.line);
    QCOMPARE(gotLines, lines);
    QCOMPARE(int(r.damage.front().fault), fault);
    std::string error;
    QVERIFY(!ParseHive(text.toStdString(), &error));
    QCOMPARE(error, "line " + std::to_string(lines.front()) + ": " + HiveFaultText(HiveFault(fault)));
}

void HiveTest::noHiveAtAll_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("fault");
    QTest::newRow("another first line") << QByteArray("REGEDIT4\n\n[K]\n") << 1 << int(HiveFault::NotAHive);
    QTest::newRow("garbage") << QByteArray("\x7f" "ELF\x02\x01\x01\0\0\0", 10) << 1 << int(HiveFault::NotAHive);
    QTest::newRow("two byte-order marks") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFWINE REGISTRY Version 2\n") << 1
                                          << int(HiveFault::NotAHive);
    QTest::newRow("larger than the cap")
        << QByteArray::fromStdString(std::string("WINE REGISTRY Version 2\n;") + std::string(kMaxHiveSize, 'x') + "\n")
        << 0 << int(HiveFault::TooLarge);
}

void HiveTest::noHiveAtAll() {
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    QFETCH(int, fault);
    const HiveReading r = ReadHiveText(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    QVERIFY(!r.hive);
    QCOMPARE(r.damage.size(), std::size_t(1));
    QCOMPARE(int(r.damage[0].line), line);
    QCOMPARE(int(r.damage[0].fault), fault);
}

void HiveTest::byteOrderMarkIsReadAndNotWritten() {
    const std::string sample = ReadSample();
    const HiveReading r = ReadHiveText("\xEF\xBB\xBF" + sample);
    QVERIFY(r.Sound());
    QCOMPARE(SerializeHive(*r.hive), sample);
    QVERIFY(ParseHive("\xEF\xBB\xBF", nullptr));   // a mark alone is an empty hive
}

void HiveTest::unchangedLinesAreWrittenAsTheyStood() {
    // Forms another writer uses that this one would spell otherwise: \x with four digits, octal
    // escapes, upper-case hex, an odd blank before '='.
    const std::string text =
        "WINE REGISTRY Version 2\n\n[Control Panel\\\\International\\\\\\xd83c\\xdf0e] 1\n#time=1\n"
        "\"Name\"=\"caf\\x00e9\\012\"\n\"Bin\"=hex:0A,FF,\\\n  01\n\"Word\" =dword:0000000A\n@=str(7):\"a\\0b\\0\"\n"
        "\"Other\"=dword:00000001\n";
    auto hive = ParseHive(text, nullptr);
    QVERIFY(hive);
    QCOMPARE(SerializeHive(*hive), text);
    HiveKey& k = hive->keys[0];
    QVERIFY(!k.SetValue("other", REG_DWORD, Bytes("\1\0\0\0", 4)));   // the same data: nothing changes
    QCOMPARE(SerializeHive(*hive), text);
    QVERIFY(k.SetValue("OTHER", REG_DWORD, Bytes("\2\0\0\0", 4)));
    std::string expected = text;
    expected.replace(expected.find("\"Other\"=dword:00000001"), 22, "\"Other\"=dword:00000002");
    QCOMPARE(SerializeHive(*hive), expected);
    QVERIFY(ParseHive(expected, nullptr) == *hive);
}

void HiveTest::manyKeysAndValuesAreFound() {
    Hive h;
    for (int i = 0; i < 3000; ++i) h.CreateKey("Root\\Branch" + std::to_string(i % 30) + "\\Leaf" + std::to_string(i), "1");
    HiveKey& wide = h.CreateKey("Root\\Wide", "1");
    for (int i = 0; i < 500; ++i) QVERIFY(wide.SetValue("Value" + std::to_string(i), REG_DWORD, Bytes("\0\0\0\0", 4)));
    QVERIFY(!wide.SetValue("VALUE77", REG_DWORD, Bytes("\0\0\0\0", 4)));
    QVERIFY(wide.SetValue("VALUE77", REG_DWORD, Bytes("\1\0\0\0", 4)));
    QCOMPARE(wide.values.size(), std::size_t(500));
    QCOMPARE(wide.FindValue("value77")->name, std::string("Value77"));
    QCOMPARE(wide.FindValue("value77")->data, Bytes("\1\0\0\0", 4));
    QVERIFY(!wide.FindValue("Value500"));
    QCOMPARE(h.keys.size(), std::size_t(3001));
    QCOMPARE(h.FindKey("root\\branch7\\LEAF2977")->path, std::string("Root\\Branch7\\Leaf2977"));
    QVERIFY(!h.FindKey("Root\\Branch7\\Leaf2978"));
    QVERIFY(h.KeyExists("ROOT\\BRANCH29"));
    QVERIFY(!h.KeyExists("Root\\Branch30"));
    QVERIFY(!h.FindKey("Root\\Branch29"));
    // A copy finds the same, and keeps finding what is added to it.
    Hive copy = h;
    copy.CreateKey("Root\\Added", "2");
    QVERIFY(copy.FindKey("root\\added"));
    QVERIFY(!h.FindKey("root\\added"));
    QVERIFY(copy.FindKey("Root\\Wide")->FindValue("value499"));
}

void HiveTest::newKeysTakeTheStoredSpelling_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("spelled");
    QTest::newRow("a listed key") << "SOFTWARE\\QUORVEL\\kelvane\\New" << "Software\\Quorvel\\Kelvane\\New";
    QTest::newRow("a parent only") << "software\\quorvel" << "Software\\Quorvel";
    QTest::newRow("a parent, then new names") << "SOFTWARE\\other\\Deep" << "Software\\other\\Deep";
    QTest::newRow("nothing held") << "Hardware\\X" << "Hardware\\X";
    QTest::newRow("Cyrillic") << "КЛЮЧ\\Под" << "Ключ\\Под";
}

void HiveTest::newKeysTakeTheStoredSpelling() {
    QFETCH(QString, path);
    QFETCH(QString, spelled);
    Hive h;
    h.CreateKey("Software\\Quorvel\\Kelvane", "1");
    h.CreateKey("Ключ", "1");
    QCOMPARE(QString::fromStdString(h.SpelledAsStored(path.toStdString())), spelled);
}

void HiveTest::outlineReadsAsTheModel_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("the sample") << QByteArray::fromStdString(ReadSample());
    QTest::newRow("a key listed twice") << QByteArray("WINE REGISTRY Version 2\n\n[Key] 1\n\"a\"=dword:00000001\n\n"
                                                      "[Other] 2\n\n[KEY] 3\n\"A\"=dword:00000002\n\"b\"=\"x\"\n");
    QTest::newRow("bad lines") << QByteArray::fromStdString(
        WithHeader("\"a\"=dword:0123456789\n\"b\"=dword:00000002\n[M] 12x\n\"m\"=hex:01,\\\n  02\n[N\\\\O] 3\n\"n\"=\"x\"\n"));
    QTest::newRow("no hive") << QByteArray("REGEDIT4\n");
}

void HiveTest::outlineReadsAsTheModel() {
    QFETCH(QByteArray, text);
    const std::string t = text.toStdString();
    const HiveReading r = ReadHiveText(t);
    const HiveOutline o = ReadHiveOutline(t);
    QCOMPARE(o.IsHive(), r.hive.has_value());
    QCOMPARE(o.Damage().size(), r.damage.size());
    for (std::size_t i = 0; i < r.damage.size(); ++i) {
        QCOMPARE(o.Damage()[i].line, r.damage[i].line);
        QCOMPARE(int(o.Damage()[i].fault), int(r.damage[i].fault));
    }
    if (!r.hive) return;
    QCOMPARE(o.KeyCount(), r.hive->keys.size());
    for (const HiveKey& k : r.hive->keys) {
        const auto read = o.ReadKey(FoldName(k.path));
        QVERIFY2(read && *read == k, k.path.c_str());
    }
    QVERIFY(!o.ReadKey("No\\Such"));
    QVERIFY(!o.KeyExists("No"));
}

void HiveTest::textWithKeyChangesThatKeyOnly_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("linesKept");   // every line but the key's stays as it stood
    const QByteArray three = "WINE REGISTRY Version 2\n#arch=win64\n\n[A] 1\n\"a\"=hex:01,\\\n  02\n\n[B] 2\n#time=1\n"
                             "\"b\"=\"x\"\n\n[C] 3\n\"c\"=dword:00000003";
    QTest::newRow("a key between others") << three << "b" << true;
    QTest::newRow("the last key, no final line end") << three << "C" << true;
    QTest::newRow("a new key below a listed one") << three << "b\\New" << true;
    QTest::newRow("a new key in an empty text") << QByteArray() << "Software\\New" << true;
    QTest::newRow("a key listed twice: written whole")
        << QByteArray("WINE REGISTRY Version 2\n\n[K] 1\n\"a\"=dword:00000001\n\n[k] 2\n\"b\"=dword:00000002\n") << "K" << false;
    QTest::newRow("CR line ends: written whole") << QByteArray("WINE REGISTRY Version 2\r\n\r\n[K] 1\r\n\"a\"=\"x\"\r\n")
                                                 << "K" << false;
}

void HiveTest::textWithKeyChangesThatKeyOnly() {
    QFETCH(QByteArray, text);
    QFETCH(QString, path);
    QFETCH(bool, linesKept);
    const std::string t = text.toStdString();
    const HiveOutline o = ReadHiveOutline(t);
    const auto model = ParseHive(t, nullptr);
    QVERIFY(model);
    HiveKey key = o.ReadKey(path.toStdString()).value_or(HiveKey(o.SpelledAsStored(path.toStdString()), "9"));
    QVERIFY(key.SetValue("new", REG_SZ, Bytes("v\0", 2)));
    const std::string changed = TextWithKey(o, key);
    Hive expected = *model;
    if (HiveKey* k = expected.FindKey(key.path))
        *k = key;
    else
        expected.keys.push_back(key);
    const auto back = ParseHive(changed, nullptr);
    QVERIFY2(back, changed.c_str());
    QVERIFY2(back->keys == expected.keys, changed.c_str());
    QCOMPARE(back->preamble, expected.preamble);
    if (linesKept) {
        // Without the key's lines and blank lines, both texts hold the same lines in the same order.
        const auto otherLines = [](std::string hiveText, std::string_view keyLines) {
            if (const std::size_t at = hiveText.find(keyLines); !keyLines.empty() && at != std::string::npos)
                hiveText.erase(at, keyLines.size());
            QStringList lines = QString::fromStdString(hiveText).split('\n');
            lines.removeAll(QString());
            return lines;
        };
        std::string before = t.empty() ? std::string("WINE REGISTRY Version 2\n") : t;
        if (const auto lines = o.Lines(path.toStdString())) before.erase(lines->first, lines->second - lines->first);
        QCOMPARE(otherLines(changed, SerializeKey(key)), otherLines(before, {}));
        QVERIFY(changed.find(SerializeKey(key)) != std::string::npos);
    }
}

QTEST_GUILESS_MAIN(HiveTest)
#include "hive_test.moc"
