// The hand-written JSON's pieces: strings a parser reads back as they were meant, base64 as RFC
// 4648 has it.
#include <QtTest>

#include <QJsonDocument>
#include <QJsonArray>

#include "base/json_text.h"

using kelvane::Base64;
using kelvane::JsonString;

// Checks two text encoders against tables: each _data method lists the rows, and Qt Test runs the
// method of the same name once for each row. Base64 is compared directly with the expected text.
// JsonString's literal is first scanned for raw control bytes and then read back by Qt's own JSON
// parser, so it is judged by what a reader gets and not by how it was escaped.
class JsonTextTest : public QObject {
    Q_OBJECT
private slots:
    void base64_data();
    void base64();
    void stringsReadBack_data();
    void stringsReadBack();
};

void JsonTextTest::base64_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("text");
    // RFC 4648's test vectors, and bytes of every value.
    for (const auto& [in, out] : std::vector<std::pair<const char*, const char*>>{
             {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
             {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}})
        QTest::newRow(in[0] ? in : "(empty)") << QByteArray(in) << QByteArray(out);
    QByteArray all;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
    // loop.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    // The expected text comes from Qt's encoder. 256 bytes make 85 groups of three and one byte
    // over, so this row ends in two padding signs as well.
    QTest::newRow("every byte") << all << all.toBase64();
}

void JsonTextTest::base64() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, text);
    QCOMPARE(QByteArray::fromStdString(Base64(bytes.toStdString())), text);
}

void JsonTextTest::stringsReadBack_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("read");
    QTest::newRow("plain") << QByteArray("/home/u/a.bak") << QString("/home/u/a.bak");
    QTest::newRow("quote and backslash") << QByteArray("a\"b\\c") << QString("a\"b\\c");
    QTest::newRow("controls") << QByteArray("a\nb\tc\x01\x7f") << QString("a\nb\tc\x01\x7f");
    QTest::newRow("Cyrillic") << QByteArray("/д/копия.bak") << QString::fromUtf8("/д/копия.bak");
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \x9B escape.
    QTest::newRow("a C1 control") << QByteArray("a\xC2\x9B" "b") << QString::fromUtf8("a\xC2\x9B" "b");
    QTest::newRow("not UTF-8: U+FFFD") << QByteArray("caf\xE9") << QString::fromUtf8("caf\xEF\xBF\xBD");
}

void JsonTextTest::stringsReadBack() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, read);
    const std::string literal = JsonString(bytes.toStdString());
    // No raw control character (C1 included) in the text itself.
    for (std::size_t i = 0; i < literal.size(); ++i) {
        const auto c = static_cast<unsigned char>(literal[i]);
        QVERIFY2(c >= 0x20 && c != 0x7F, qPrintable(QString("raw control at %1").arg(i)));
        // In UTF-8 the C1 controls U+0080 to U+009F are C2 followed by 80 to 9F, so C2 9B fails
        // here while C2 A9 passes.
        if (c == 0xC2 && i + 1 < literal.size()) QVERIFY(static_cast<unsigned char>(literal[i + 1]) > 0x9F);
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString("[" + literal + "]"), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(doc.array().at(0).toString(), read);
}

QTEST_GUILESS_MAIN(JsonTextTest)
#include "json_text_test.moc"
