// The one option table (cli::Options()) against everything that names the options to a user: the
// bash, zsh and fish completions the build writes from it, the manual page and --help. An option
// added, renamed or dropped in the table must show in each of them, for the commands that take
// it, and none of them may name an option the program does not take. Where bash (with
// bash-completion) and fish are installed, the completions are asked as the shells ask them.
// The page also repeats the exit statuses of --help, word for word.
#include <QtTest>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <iterator>
#include <set>

#include "cli/options.h"

using namespace kelvane::cli;
using Names = std::set<QString>;

namespace {

const QString kBashCompletion = "/usr/share/bash-completion/bash_completion";

QString Completion(const char* file) { return QStringLiteral(KELVANE_COMPLETIONS_DIR "/") + file; }

QString Text(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

QString Shown(const Names& names) { return QStringList(names.begin(), names.end()).join(' '); }

// The options of a command as typed: "--drive", "-0", "--null"; with withEquals, a long option
// that takes a value as "--drive=", as bash offers it.
Names TableNames(Command command, bool withEquals = false) {
    Names names;
    for (const OptionSpec& o : Options()) {
        if (std::find(o.commands.begin(), o.commands.end(), command) == o.commands.end()) continue;
        names.insert(QStringLiteral("--") + o.name + (withEquals && o.value != ValueKind::None ? "=" : ""));
        if (o.letter) names.insert(QStringLiteral("-") + QChar(o.letter));
    }
    return names;
}

// Every long option of the table, of any command.
Names TableLongNames() {
    Names names;
    for (const OptionSpec& o : Options()) names.insert(QStringLiteral("--") + o.name);
    return names;
}

Names Matches(const QString& text, const QString& pattern, int group = 0) {
    Names names;
    QRegularExpressionMatchIterator it =
        QRegularExpression(pattern, QRegularExpression::MultilineOption).globalMatch(text);
    while (it.hasNext()) names.insert(it.next().captured(group));
    return names;
}

// Long options as a shell script or --help writes them ("--drive", "--drive=" as "--drive").
Names LongNamesIn(const QString& text) { return Matches(text, R"((?<![\w-])--[a-z][a-z0-9-]*)"); }

Names Difference(const Names& a, const Names& b) {
    Names out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
    return out;
}

struct Ran {
    bool ran = false;
    QString out;
    QString err;
};

Ran Run(const QString& program, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    p.setProcessEnvironment(env);
    p.start(program, args);
    Ran ran;
    if (!p.waitForStarted(30000) || !p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return ran;
    }
    ran.ran = p.exitStatus() == QProcess::NormalExit;
    ran.out = QString::fromUtf8(p.readAllStandardOutput());
    ran.err = QString::fromUtf8(p.readAllStandardError());
    return ran;
}

// What bash offers at the end of a typed line, as it asks the completion function. words: the
// line as bash splits it, where that is more than at blanks ("--mask=?" is "--mask", "=", "?").
QStringList BashOffers(const QString& line, QStringList words = {}) {
    if (words.isEmpty()) words = line.split(' ');
    const QString script = R"(source "$1"; source "$2"; COMP_LINE=$3; shift 3
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_POINT=${#COMP_LINE}
        _kelvane kelvane "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
        printf '%s\n' "${COMPREPLY[@]}")";
    const Ran ran =
        Run("bash", QStringList{"-c", script, "bash", kBashCompletion, Completion("kelvane.bash"), line} + words);
    return ran.out.split('\n', Qt::SkipEmptyParts);
}

// What fish offers on this command line (the words only, without their descriptions).
QStringList FishOffers(const QString& line) {
    const Ran ran =
        Run("fish", {"--no-config", "-c", "source $argv[1]; complete -C $argv[2]", Completion("kelvane.fish"), line});
    QStringList words;
    for (const QString& l : ran.out.split('\n', Qt::SkipEmptyParts)) words << l.section('\t', 0, 0);
    return words;
}

bool Installed(const QString& program) { return !QStandardPaths::findExecutable(program).isEmpty(); }

// The options a zsh completion function offers ("_kelvane_list"; "_kelvane" for those before a
// command): the names of its _arguments specs, as _arguments reads them ('(-0 --null)-0[...]',
// '*--mask=[...]:...'). zsh completes only inside its line editor, so the specs are read instead.
Names ZshSpecNames(const QString& script, const QString& function) {
    const qsizetype start = script.indexOf("\n" + function + "() {");
    const qsizetype end = script.indexOf("\n}", start);
    if (start < 0 || end < 0) return {};
    return Matches(script.mid(start, end - start), R"(^\s*'\*?(?:\([^)]*\))?(-[^=\['\s]+)=?\[)", 1);
}

// A section of the manual page's source, from its .SH line to the next.
QString Section(const QString& page, const QString& name) {
    const qsizetype start = page.indexOf("\n.SH " + name + "\n");
    if (start < 0) return {};
    const qsizetype end = page.indexOf("\n.SH ", start + 1);
    return page.mid(start, end < 0 ? -1 : end - start);
}

// The options a piece of the page's source names: "\-\-drive" as "--drive", "\-0" as "-0".
Names RoffNames(const QString& roff) {
    Names names;
    for (const QString& n : Matches(roff, R"(\\-\\-[a-z][a-z0-9]*(?:\\-[a-z0-9]+)*)"))
        names.insert(QString(n).replace("\\-", "-"));
    for (const QString& n : Matches(roff, R"((?<!\\-)\\-[A-Za-z0-9](?![A-Za-z0-9\\]))"))
        names.insert(QString(n).replace("\\-", "-"));
    return names;
}

// The text of a piece of the page's source: macro names and font escapes left out, "\-" as "-",
// lines joined by single blanks.
QString RoffText(const QString& roff) {
    QStringList words;
    for (QString line : roff.split('\n')) {
        if (line.startsWith('.')) line = line.section(' ', 1);
        line.remove('"').remove(QRegularExpression(R"(\\f[BIRP])")).replace("\\-", "-");
        words << line.split(' ', Qt::SkipEmptyParts);
    }
    return words.join(' ');
}

// The exit statuses as --help gives them: "0" -> "everything done (...)".
QMap<QString, QString> HelpStatuses(const QString& help) {
    QMap<QString, QString> statuses;
    const qsizetype start = help.indexOf("\nExit status:\n");
    if (start < 0) return statuses;
    QString current;
    for (const QString& line : help.mid(start + 14).split('\n')) {
        const QRegularExpressionMatch m = QRegularExpression(R"(^  (\d)  (.*)$)").match(line);
        if (m.hasMatch()) {
            current = m.captured(1);
            statuses[current] = m.captured(2);
        } else if (!current.isEmpty() && line.startsWith("     ")) {
            statuses[current] += ' ' + line.trimmed();
        } else {
            break;
        }
    }
    return statuses;
}

// The page's source without its examples (.EX to .EE), which show other programs' options too.
QString WithoutExamples(QString page) {
    static const QRegularExpression examples(R"(\n\.EX\n.*?\n\.EE\n)", QRegularExpression::DotMatchesEverythingOption);
    return page.replace(examples, "\n");
}

}  // namespace

class OptionTableTest : public QObject {
    Q_OBJECT

private slots:
    // Each completion names every option of the table and no other.
    void completionsNameEveryOption_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("longPattern");   // how the script names a long option
        QTest::newRow("bash names --drive and -0") << "kelvane.bash"
                                                   << R"((?<![\w-])--[a-z][a-z0-9-]*)";
        QTest::newRow("zsh names --drive and -0") << "_kelvane"
                                                  << R"((?<![\w-])--[a-z][a-z0-9-]*)";
        QTest::newRow("fish names -l drive and -s 0") << "kelvane.fish"
                                                      << R"((?<=\s-l )[a-z][a-z0-9-]*)";
    }
    void completionsNameEveryOption() {
        QFETCH(QString, file);
        QFETCH(QString, longPattern);
        const QString script = Text(Completion(file.toUtf8().constData()));
        QVERIFY2(!script.isEmpty(), qPrintable(Completion(file.toUtf8().constData()) + " is missing or empty"));
        Names named;
        for (const QString& n : Matches(script, longPattern)) named.insert(n.startsWith("--") ? n : "--" + n);
        const Names table = TableLongNames();
        QVERIFY2(Difference(table, named).empty(), qPrintable("not offered: " + Shown(Difference(table, named))));
        // Descriptions may quote the help, which names options too: those must be the table's.
        const Names mentioned = LongNamesIn(script);
        QVERIFY2(Difference(mentioned, table).empty(),
                 qPrintable("not in the option table: " + Shown(Difference(mentioned, table))));
        for (const OptionSpec& o : Options()) {
            if (!o.letter) continue;
            const QString letter = file.endsWith(".fish") ? QStringLiteral("-s ") + QChar(o.letter)
                                                          : QStringLiteral("-") + QChar(o.letter);
            QVERIFY2(QRegularExpression("(?<![\\w-])" + QRegularExpression::escape(letter) + "(?![\\w-])")
                         .match(script)
                         .hasMatch(),
                     qPrintable(letter + " is not offered"));
        }
    }

    // After each command and a '-', each shell offers exactly that command's options.
    void completionsOfferEachCommandsOptions_data() {
        QTest::addColumn<QString>("shell");
        QTest::addColumn<int>("command");
        for (const char* shell : {"bash", "zsh", "fish"}) {
            QTest::addRow("%s: the options before a command", shell) << shell << int(Command::Window);
            for (Command c : kCommands) QTest::addRow("%s: kelvane %s -", shell, CommandWord(c)) << shell << int(c);
        }
    }
    void completionsOfferEachCommandsOptions() {
        QFETCH(QString, shell);
        QFETCH(int, command);
        const Command c = static_cast<Command>(command);
        const QString word = CommandWord(c);
        Names offered;
        Names expected = TableNames(c);
        if (shell == "bash") {
            if (!QFile::exists(kBashCompletion))
                QSKIP("bash-completion is not installed (scripts/deps.sh installs it)");
            for (const QString& w : BashOffers(word.isEmpty() ? "kelvane -" : "kelvane " + word + " -"))
                offered.insert(w);
            // bash offers a long option that takes a value with its '=', so that its value follows.
            expected = TableNames(c, true);
        } else if (shell == "fish") {
            if (!Installed("fish")) QSKIP("fish is not installed (scripts/deps.sh installs it)");
            for (const QString& w : FishOffers(word.isEmpty() ? "kelvane -" : "kelvane " + word + " -"))
                offered.insert(w);
        } else {
            QString function = word.isEmpty() ? "_kelvane" : "_kelvane_" + QString(word).replace('-', '_');
            offered = ZshSpecNames(Text(Completion("_kelvane")), function);
        }
        QVERIFY2(offered == expected, qPrintable("offered: " + Shown(offered) + "\nthe table's: " + Shown(expected)));
    }

    // The file types hold wildcard characters: bash offers them quoted, or the shell would expand
    // them when the command runs (??~ matches any three-letter name ending in '~').
    void bashQuotesWildcardFileTypes_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("words");   // as bash splits the line, where not at blanks
        QTest::addColumn<QStringList>("offered");
        QTest::newRow("--mask ?") << "kelvane clean --mask ?" << QStringList() << QStringList{R"(\?\?~)"};
        QTest::newRow("--mask=?") << "kelvane clean --mask=?" << QStringList{"kelvane", "clean", "--mask", "=", "?"}
                                  << QStringList{R"(\?\?~)"};
        QTest::newRow("--mask ~ (not the home)") << "kelvane list --mask ~" << QStringList() << QStringList{R"(\~~\*)"};
        QTest::newRow("a second type after a comma")
            << "kelvane list --mask bak,?" << QStringList() << QStringList{R"(bak,\?\?~)"};
        QTest::newRow("inside a quote the user opened")
            << "kelvane list --mask '~" << QStringList() << QStringList{"~~*"};
    }
    void bashQuotesWildcardFileTypes() {
        if (!QFile::exists(kBashCompletion)) QSKIP("bash-completion is not installed (scripts/deps.sh installs it)");
        QFETCH(QString, line);
        QFETCH(QStringList, words);
        QFETCH(QStringList, offered);
        QCOMPARE(BashOffers(line, words), offered);
    }

    // The manual page's synopsis gives each command with its options, and OPTIONS describes each.
    void manualPageNamesEveryOption() {
        const QString page = Text(QStringLiteral(KELVANE_MANUAL_PAGE));
        QVERIFY(!page.isEmpty());
        const QString synopsis = Section(page, "SYNOPSIS");
        QVERIFY(!synopsis.isEmpty());
        // A synopsis per command, each beginning '.SY "kelvane COMMAND"' (the window's: '.SY kelvane').
        QHash<QString, QString> lines;
        const QStringList pieces = synopsis.split(QRegularExpression(R"(\n(?=\.SY ))"));
        for (const QString& piece : pieces) {
            const QRegularExpressionMatch head =
                QRegularExpression("^\\.SY \"?kelvane(?: ([^\"\\n]+))?\"?\\n").match(piece);
            if (head.hasMatch()) lines[QString(head.captured(1)).replace("\\-", "-")] += piece;
        }
        for (Command c : {Command::Window, Command::List, Command::Clean, Command::ForgetRecent}) {
            const Names named = RoffNames(lines.value(CommandWord(c)));
            QVERIFY2(named == TableNames(c), qPrintable(QStringLiteral("SYNOPSIS of '") + CommandWord(c) + "': " +
                                                        Shown(named) + "\nthe table's: " + Shown(TableNames(c))));
        }
        // OPTIONS: a tag (the line after .TP) for each option, with its letter beside its long name.
        const QString options = Section(page, "OPTIONS");
        QStringList tags;
        QRegularExpressionMatchIterator it = QRegularExpression(R"(\n\.TP\n([^\n]*))").globalMatch(options);
        while (it.hasNext()) tags << it.next().captured(1);
        Names tagged;
        for (const QString& tag : tags)
            for (const QString& n : RoffNames(tag)) tagged.insert(n);
        Names all;
        for (Command c : {Command::Window, Command::List, Command::Clean, Command::ForgetRecent})
            for (const QString& n : TableNames(c)) all.insert(n);
        QVERIFY2(tagged == all, qPrintable("OPTIONS describes: " + Shown(tagged) + "\nthe table's: " + Shown(all)));
        for (const OptionSpec& o : Options()) {
            if (!o.letter) continue;
            const QString pair =
                QStringLiteral("\\-") + QChar(o.letter) + " \", \" \\-\\-" + QString(o.name).replace('-', "\\-");
            QVERIFY2(std::any_of(tags.begin(), tags.end(), [&](const QString& t) { return t.contains(pair); }),
                     qPrintable("OPTIONS has no tag " + pair));
        }
        // Nowhere but in its examples does the page name a long option the program does not take.
        Names mentioned;
        for (const QString& n : RoffNames(WithoutExamples(page)))
            if (n.startsWith("--")) mentioned.insert(n);
        QVERIFY2(Difference(mentioned, TableLongNames()).empty(),
                 qPrintable("the page names: " + Shown(Difference(mentioned, TableLongNames()))));
    }

    // Under EXIT STATUS, the page gives each status of list and clean as --help does first.
    void manualPageGivesTheExitStatusesOfHelp() {
        const Ran ran = Run(qEnvironmentVariable("KELVANE_EXE_DIR") + "/kelvane", {"clean", "--help"});
        const QMap<QString, QString> statuses = HelpStatuses(ran.out);
        QCOMPARE(statuses.keys(), (QStringList{"0", "1", "2", "3", "4"}));
        const QString section = Section(Text(QStringLiteral(KELVANE_MANUAL_PAGE)), "EXIT STATUS");
        for (auto it = statuses.begin(); it != statuses.end(); ++it) {
            const qsizetype tag = section.indexOf("\n.TP\n.B " + it.key() + "\n");
            QVERIFY2(tag >= 0, qPrintable("no status " + it.key()));
            const qsizetype next = section.indexOf(QRegularExpression(R"(\n\.(TP|PP|SH)\n)"), tag + 1);
            const QString text =
                RoffText(section.mid(tag + 9 + it.key().size(), next < 0 ? -1 : next - tag - 9 - it.key().size()));
            QString said = it.value();
            said[0] = said[0].toUpper();
            QVERIFY2(text.startsWith(said + "."), qPrintable("status " + it.key() + ": " + text + "\n--help: " + said));
        }
    }

    // --help lists each command's options, and names no other.
    void helpNamesEveryOption_data() {
        QTest::addColumn<int>("command");
        QTest::newRow("kelvane --help") << int(Command::Window);
        for (Command c : kCommands) QTest::addRow("kelvane %s --help", CommandWord(c)) << int(c);
    }
    void helpNamesEveryOption() {
        QFETCH(int, command);
        const Command c = static_cast<Command>(command);
        QStringList args;
        if (c != Command::Window) args << CommandWord(c);
        const Ran ran = Run(qEnvironmentVariable("KELVANE_EXE_DIR") + "/kelvane", args << "--help");
        QVERIFY2(ran.ran && ran.err.isEmpty(), qPrintable(ran.err));
        // "Options:", then one line per option ("  -0, --null   ..."), its help's further lines
        // indented below it.
        const qsizetype start = ran.out.indexOf("\nOptions:\n");
        QVERIFY(start >= 0);
        Names listed;
        for (const QString& line : ran.out.mid(start + 10).split('\n')) {
            if (!line.startsWith("  ")) break;
            const QString head = line.trimmed().section("  ", 0, 0);
            if (!head.startsWith('-')) continue;
            for (const QString& n : Matches(head, R"((?<![\w-])--?[A-Za-z0-9][a-z0-9-]*)")) listed.insert(n);
        }
        QVERIFY2(listed == TableNames(c),
                 qPrintable("listed: " + Shown(listed) + "\nthe table's: " + Shown(TableNames(c))));
        const Names stale = Difference(LongNamesIn(ran.out), TableLongNames());
        QVERIFY2(stale.empty(), qPrintable("the help names: " + Shown(stale)));
    }
};

QTEST_GUILESS_MAIN(OptionTableTest)
#include "option_table_test.moc"
