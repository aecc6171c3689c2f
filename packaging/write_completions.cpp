// Writes kelvane's shell completions for bash, zsh and fish from the program's own option table
// (cli::Options()), so that each shell offers exactly the options each command takes, in both
// forms (--mask LIST and --mask=LIST), and their values: the file types of the mask table, the
// words of --age-by, drives, folders and plan files. The build runs it:
//   kelvane_write_completions FOLDER   writes FOLDER/kelvane.bash, FOLDER/_kelvane, FOLDER/kelvane.fish
// A value kind the table gains and this program does not know fails the build here (-Wswitch),
// not quietly in a shell.
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clean_config.h"
#include "cli/options.h"
#include "masks/mask_table.h"

namespace {

using kelvane::cli::AgeBy;
using kelvane::cli::Command;
using kelvane::cli::OptionSpec;
using kelvane::cli::ValueKind;

// The text is kept unquoted, because bash, zsh and fish each need their own escaping. Bash
// completions use only the text; zsh and fish show the description beside it.
struct Word {
    std::string text;
    std::string description;
};

// ---- What the table and the program's texts say

// The commands, each with its line of the program's --help.
std::vector<Word> Commands() {
    // The descriptions are cut out of the help by its layout: a command's line is a newline, two
    // spaces, the word and at least one more space. A command with no such line is still listed,
    // with an empty description.
    const std::string help = kelvane::cli::HelpText(Command::Window);
    std::vector<Word> words;
    for (Command c : kelvane::cli::kCommands) {
        const std::string word = kelvane::cli::CommandWord(c);
        // "  list           search and print ...\n                 continued\n"
        const std::size_t at = help.find("\n  " + word + " ");
        std::string description;
        if (at != std::string::npos) {
            // at is the position of the newline, so at + 3 is the first letter of the word. With
            // at = 100 and the word "list", the search for the description starts at 107, the
            // blank after the word.
            std::size_t from = help.find_first_not_of(' ', at + 3 + word.size());
            while (from != std::string::npos) {
                // On a last line without a newline, end is npos, and end - from is still large
                // enough for substr to take the rest. When the newline is the last character, end
                // + 1 equals the size, which compare accepts, and the empty rest ends the loop.
                const std::size_t end = help.find('\n', from);
                if (!description.empty()) description += ' ';
                description += help.substr(from, end - from);
                // A continuation line is indented past the command's own.
                if (end == std::string::npos || help.compare(end + 1, 4, "    ") != 0) break;
                // The indent of the continuation is skipped here and replaced by the single blank
                // added above, so a description of several lines becomes one line, as a menu
                // needs.
                from = help.find_first_not_of(' ', end + 1);
            }
        }
        words.push_back({word, description});
    }
    return words;
}

// Command::Window is asked for as well as the named commands: its options are the ones offered
// while no command has been typed.
bool For(const OptionSpec& o, Command c) {
    for (Command of : o.commands)
        if (of == c) return true;
    return false;
}

// The options of a command, in the table's order.
std::vector<const OptionSpec*> OptionsOf(Command c) {
    // The result points into the table and copies nothing, so Options() has to hand out storage
    // that outlives every use of these pointers.
    std::vector<const OptionSpec*> out;
    for (const OptionSpec& o : kelvane::cli::Options())
        if (For(o, c)) out.push_back(&o);
    return out;
}

// Commands that take FOLDER arguments say so in their usage line.
bool TakesFolders(Command c) { return kelvane::cli::UsageText(c).find("[FOLDER...]") != std::string::npos; }

// An option's help up to its first ':', ';' or '(': a phrase that fits a completion menu.
std::string Summary(const OptionSpec& o) {
    // A line break in the help becomes a blank, since the phrase has to stay on one line in the
    // scripts. Blanks and commas left before the cut are trimmed: "a phrase, (more)" gives "a
    // phrase". Help that starts with one of the cutting characters gives an empty text.
    std::string text;
    for (const char* c = o.help; *c; ++c) {
        if (*c == ':' || *c == ';' || *c == '(') break;
        text += *c == '\n' ? ' ' : *c;
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == ',')) text.pop_back();
    return text;
}

// The kinds whose values add up when the option is given again (the parser's Take()); the others
// replace the value, so a shell need not offer them twice.
bool Repeats(ValueKind kind) {
    // Keep this switch and the others over ValueKind free of a default label: one would silence
    // the warning that reports a kind without a case.
    switch (kind) {
    case ValueKind::Masks:
    case ValueKind::Pattern: return true;
    case ValueKind::None:
    case ValueKind::Drive:
    case ValueKind::Age:
    case ValueKind::AgeBy:
    case ValueKind::File: return false;
    }
    // No named kind gets here; the return serves a value outside the enumeration and keeps the
    // compiler from warning about a missing one.
    return false;
}

// The value name is what the user types after the option, and the file pattern it stands for
// serves as its description. The order is that of the mask table.
std::vector<Word> FileTypes() {
    std::vector<Word> words;
    for (const kelvane::MaskEntry& entry : kelvane::MaskTable())
        words.push_back({std::string(entry.valueName), std::string(entry.pattern)});
    return words;
}

// The loop lists the values by hand. A new AgeBy value makes the switch warn, but it is offered
// only once it is added to the loop's list too.
std::vector<Word> AgeByWords() {
    std::vector<Word> words;
    for (AgeBy by : {AgeBy::Modification, AgeBy::StatusChange, AgeBy::Access, AgeBy::Latest}) {
        const char* description = "";
        switch (by) {
        case AgeBy::Modification: description = "the last change of the content, as find -mtime"; break;
        case AgeBy::StatusChange: description = "the last change of the content, owner, mode or names"; break;
        case AgeBy::Access: description = "the last read"; break;
        case AgeBy::Latest: description = "the later of modification and status change (the default)"; break;
        }
        // The word itself comes from the program's own function, so its spelling cannot drift from
        // the one the program uses; only the description is written here.
        words.push_back({kelvane::cli::AgeByWord(by), description});
    }
    return words;
}

// These are suggestions, not the full set of ages. The last one shows that units can be combined:
// one week and two days are 7 + 2 = 9 days.
const std::vector<Word> kAges = {
    {"12h", "twelve hours"}, {"1d", "a day"}, {"7d", "a week"}, {"30d", "thirty days"}, {"1w2d", "nine days"},
};

// The drives --drive takes, one "WORD<tab>DESCRIPTION" a line, as one awk program that every shell
// runs on /proc/self/mountinfo: the letters and folders of KELVANE_DRIVES when it is set (it
// replaces the mount table), else C: and the mount points. Only C: is offered of the mount table's
// letters: the others follow from rules only the program applies (bind mounts, pseudo file
// systems), and a letter offered wrongly would search another drive; a mount point names its
// drive unambiguously. Mount points the program never makes drives (/proc, /sys, /dev, /run and
// snap images) are left out; a bind mount offered is refused by the program, with its drives.
const char* const kDrivesAwk = R"AWK(
BEGIN {
    drives = ENVIRON["KELVANE_DRIVES"]
    if (drives != "") {
        n = split(drives, entry, ";")
        for (i = 1; i <= n; i++) {
            e = entry[i]
            gsub(/^[ \t]+|[ \t]+$/, "", e)
            if (e !~ /^[A-Za-z]=\//) continue
            letter = toupper(substr(e, 1, 1))
            if (letter in seen) continue
            seen[letter] = 1
            folder = substr(e, 3)
            sub(/:.*/, "", folder)
            print letter ":\t" folder
            print folder "\tdrive " letter ":"
        }
        exit
    }
    print "C:\t/"
}
{
    p = $5
    gsub(/\\040/, " ", p)
    gsub(/\\134/, "\\", p)
    if (p ~ /\\[0-7][0-7][0-7]/ || p ~ /^\/(proc|sys|dev|run|snap)(\/|$)/ || p ~ /^\/var\/lib\/snapd(\/|$)/ || p in seen)
        next
    seen[p] = 1
    print p "\tmount point"
}
)AWK";

// ---- Quoting

// A word in single quotes, as sh, bash and zsh read it.
std::string ShellQuoted(std::string_view text) {
    // Nothing can be escaped inside these quotes, so a quote in the text closes the string, adds
    // an escaped quote and opens the string again: it's becomes 'it'\''s'. All other characters,
    // line breaks and dollar signs included, pass unchanged, which lets a whole awk program go
    // through here.
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A word in single quotes, as fish reads it (\' and \\ inside).
std::string FishQuoted(std::string_view text) {
    // Backslashes have to be doubled because fish reads two of them inside single quotes as one.
    // Without that, the awk pattern /\\040/ would reach awk as /\040/, which matches a blank and
    // not the four characters written in the mount table.
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

// Text inside the brackets of a zsh _arguments spec.
std::string ZshBracketed(std::string_view text) {
    // An unescaped ']' would end the description early, and the rest would be read as part of the
    // spec. The text a[b] becomes a\[b\]. The callers put the shell's quotes around the finished
    // spec afterwards, so the two levels must stay in that order.
    std::string out;
    for (char c : text) {
        if (c == '[' || c == ']' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// A _describe item: a colon in the word is escaped, the first plain one starts the description.
std::string ZshItem(const Word& w) {
    // The word a:b with the description c becomes a\:b:c. The description needs no escaping, since
    // only the first plain colon separates the two.
    std::string out;
    for (char c : w.text) {
        if (c == ':' || c == '\\') out += '\\';
        out += c;
    }
    return out + ":" + w.description;
}

// The separator goes in front of each word once there is some text, so none is left at the end:
// "-0" and "--null" with " | " give "-0 | --null", a pattern for a case arm. An empty list gives
// an empty text.
std::string Joined(const std::vector<std::string>& words, const char* between = " ") {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : between) + w;
    return out;
}

// The descriptions are dropped here: the result is for bash, whose word lists hold only the words.
std::vector<std::string> Quoted(const std::vector<Word>& words) {
    std::vector<std::string> out;
    for (const Word& w : words) out.push_back(ShellQuoted(w.text));
    return out;
}

// An option's names as typed: "-0", "--null".
std::vector<std::string> Names(const OptionSpec& o) {
    // A zero letter means that the option has only its long name. Callers rely on the shape of the
    // result: two names mean that both forms exist, and a name longer than two characters is the
    // long one ("-0" has two, "--null" six).
    std::vector<std::string> names;
    if (o.letter) names.push_back(std::string("-") + o.letter);
    names.push_back(std::string("--") + o.name);
    return names;
}

// The first line has no comment sign because each script's opening text ends in "# " just before
// it; the second line brings its own.
const char* const kHeader = "Written when kelvane is built, from its option table (packaging/write_completions.cpp):\n"
                            "# change the table or that program, not this file.\n";

// ---- bash

std::string Bash() {
    // The script is put together from fixed pieces and generated ones in turn. A fixed piece often
    // stops in the middle of a shell line, so the blanks and line breaks at both ends of it are
    // part of the script's syntax.
    std::string s = "# bash completion for kelvane: its commands, the options of each and their values.\n# ";
    s += kHeader;
    s += R"BASH(
# What is typed ($1), as the program will read it, in typed; the quote the user opened, if any, in
# quote. Backslashes are taken away: the shell will take them away too.
_kelvane_typed() {
    typed=$1 quote=""
    case $typed in
        \'* | \"*)
            quote=${typed:0:1} typed=${typed:1}
            ;;
        *)
            local out="" i
            for ((i = 0; i < ${#typed}; i++)); do
                [[ ${typed:i:1} == \\ ]] && ((i++))
                out+=${typed:i:1}
            done
            typed=$out
            ;;
    esac
}

# Offers the words (after $1, what is typed) that begin with what is typed, each quoted as the
# shell must read it back: the file types ??~ and ~~* hold wildcard characters, which the shell
# would expand when the command runs, and a mount point may hold blanks. A comma needs no quoting
# and stays as typed. Inside a quote the user opened, the words go in as they are (the shell
# closes the quote).
_kelvane_offer() {
    local typed quote word quoted
    _kelvane_typed "$1"
    shift
    for word; do
        [[ $word == "$typed"* ]] || continue
        if [[ -n $quote ]]; then
            COMPREPLY+=("$word")
        else
            printf -v quoted '%q' "$word"
            COMPREPLY+=("${quoted//\\,/,}")
        fi
    done
}

# The file types, in a list separated by commas: the types before the last comma stay, each type
# is offered once.
_kelvane_types() {
    local typed quote head="" type
    local -a words=()
    _kelvane_typed "$cur"
    [[ $typed == *,* ]] && head=${typed%,*},
    for type in )BASH";
    // The types are quoted because they stand in a for list: bash would otherwise replace those
    // with wildcard characters by matching file names in the current folder.
    s += Joined(Quoted(FileTypes()));
    s += R"BASH(; do
        [[ ,$head == *,"$type",* ]] || words+=("$head$type")
    done
    _kelvane_offer "$cur" "${words[@]}"
    compopt -o nospace
}

# The drives: C: and the mount points, or the letters and folders of KELVANE_DRIVES when it is
# set. The mount table's other letters follow rules only the program applies; a mount point
# names its drive as well.
_kelvane_drives() {
    local -a words
    mapfile -t words < <(awk )BASH";
    // The single quotes keep bash from expanding awk's $5. The cut that follows removes the tab
    // and the description, which bash would otherwise offer as part of the word.
    s += ShellQuoted(kDrivesAwk);
    s += R"BASH( /proc/self/mountinfo 2>/dev/null | cut -f1)
    _kelvane_offer "$cur" "${words[@]}"
    __ltrim_colon_completions "$cur"
}

# A FOLDER is an absolute path (the program refuses a relative one): an empty word gets the '/' it
# starts with, a word from '/' or '~' on is completed as a folder, a relative one gets nothing.
_kelvane_folders() {
    case $cur in
        '')
            COMPREPLY=(/)
            compopt -o nospace
            ;;
        [/~]* | [\'\"][/~]*)
            _filedir -d
            ;;
    esac
}

_kelvane() {
    local cur prev words cword split
    _init_completion -s -n : || return

    # The value of an option, given after it or after its '='.
    case $prev in
)BASH";
    // Each option that takes a value gets an arm, whichever command it belongs to, because only
    // the previous word is looked at here. For an option without a value, the continue skips the
    // whole arm, so the script goes on to offer options or folders after it.
    for (const OptionSpec& o : kelvane::cli::Options()) {
        std::string action;
        switch (o.value) {
        case ValueKind::None: continue;
        case ValueKind::Drive: action = "_kelvane_drives"; break;
        case ValueKind::Masks: action = "_kelvane_types"; break;
        // "$cur" is written out literally, to be expanded when the completion runs, while the
        // words to choose from are fixed when the script is written.
        case ValueKind::Age: action = "_kelvane_offer \"$cur\" " + Joined(Quoted(kAges)); break;
        case ValueKind::AgeBy: action = "_kelvane_offer \"$cur\" " + Joined(Quoted(AgeByWords())); break;
        case ValueKind::Pattern: action = "_filedir"; break;
        case ValueKind::File: action = "_filedir json"; break;
        }
        // An option with both names gives an arm such as "-x | --long)". The return in it keeps
        // option names and folders from being added to the values.
        s += "        " + Joined(Names(o), " | ") + ")\n            " + action +
             "\n            return\n            ;;\n";
    }
    s += R"BASH(    esac
    # An '=' after an option that takes no value: nothing the program would take.
    [[ $split == true ]] && return

    # The command comes first, before any option; the options of each follow it, and after "--"
    # only FOLDERs.
    local command="" i
    ((cword > 1)) && command=${words[1]}
    for ((i = 2; i < cword; i++)); do
        if [[ ${words[i]} == -- ]]; then
            case $command in
)BASH";
    // This list becomes the pattern of two case arms, one for words after "--" and one for plain
    // words. At least one command has to take folders: with an empty list the arms would have no
    // pattern, which bash rejects as a syntax error.
    std::vector<std::string> folderCommands;
    for (Command c : kelvane::cli::kCommands)
        if (TakesFolders(c)) folderCommands.push_back(kelvane::cli::CommandWord(c));
    s += "                " + Joined(folderCommands, " | ") + ") _kelvane_folders ;;\n";
    s += R"BASH(            esac
            return
        fi
    done
    local -a options
    case $command in
        '')
)BASH";
    {
        // While no command is typed, the command words and the options of Command::Window are
        // offered together. They go into the script unquoted, so a command word must not hold
        // characters special to the shell.
        std::vector<std::string> first;
        for (const Word& c : Commands()) first.push_back(c.text);
        for (const OptionSpec* o : OptionsOf(Command::Window))
            for (const std::string& name : Names(*o)) first.push_back(name);
        s += "            _kelvane_offer \"$cur\" " + Joined(first) + "\n            return\n            ;;\n";
    }
    for (Command c : kelvane::cli::kCommands) {
        // A long option that takes a value is offered with its '=', as in --mask=, and the script
        // then suppresses the blank after it so that the value can follow at once. A letter stays
        // as it is, because its value is the next word.
        std::vector<std::string> names;
        for (const OptionSpec* o : OptionsOf(c))
            for (const std::string& name : Names(*o))
                names.push_back(name + (o->value != ValueKind::None && name.size() > 2 ? "=" : ""));
        s += std::string("        ") + kelvane::cli::CommandWord(c) + ") options=(" + Joined(names) + ") ;;\n";
    }
    s += R"BASH(        *) return ;;
    esac
    if [[ $cur == -* ]]; then
        _kelvane_offer "$cur" "${options[@]}"
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    case $command in
)BASH";
    // Reached only when the current word does not start with '-'. A command missing from the
    // pattern matches no arm and gets no completions.
    s += "        " + Joined(folderCommands, " | ") + ") _kelvane_folders ;;\n";
    s += R"BASH(    esac
} &&
    complete -F _kelvane kelvane
)BASH";
    return s;
}

// ---- zsh

// One _arguments spec per name of an option: names of one option exclude each other.
std::vector<std::string> ZshSpecs(const OptionSpec& o) {
    // A spec is made of the names it excludes, its own name, the description in brackets and, for
    // an option with a value, a message and the action that completes it. An empty action leaves
    // the option without a value.
    std::string action;
    switch (o.value) {
    case ValueKind::None: break;
    case ValueKind::Drive: action = ":drive:_kelvane_drives"; break;
    case ValueKind::Masks: action = ":file types:_kelvane_types"; break;
    case ValueKind::Age: action = ":age:_kelvane_ages"; break;
    case ValueKind::AgeBy: action = ":time:_kelvane_age_by"; break;
    case ValueKind::Pattern: action = ":path pattern:_files"; break;
    // In the file pattern, '.' admits only plain files and '-' applies that test to the target of
    // a symbolic link, so a link to a plan file is offered too. The quotes inside are escaped when
    // the whole spec is quoted below.
    case ValueKind::File: action = ":plan file:_files -g '*.json(-.)'"; break;
    }
    const std::vector<std::string> names = Names(o);
    std::vector<std::string> specs;
    for (const std::string& name : names) {
        std::string spec;
        // The list holds the name itself as well as the other one: for "-0" and "--null" both
        // specs start with (-0 --null), so that after either form neither is offered again.
        if (names.size() > 1) spec += "(" + Joined(names) + ")";
        if (Repeats(o.value)) spec = "*" + spec;
        spec += name;
        // A long option's value comes after '=' or as the next word; a letter's, as the next word.
        if (o.value != ValueKind::None && name.size() > 2) spec += "=";
        spec += "[" + ZshBracketed(Summary(o)) + "]" + action;
        specs.push_back(ShellQuoted(spec));
    }
    // The specs are already quoted for the shell, so the caller can write them into the script as
    // they are.
    return specs;
}

std::string ZshDescribe(const char* function, const char* tag, const char* what, const std::vector<Word>& words,
                        const char* before = "", const char* options = "") {
    // The text in before runs after the words array is filled and ahead of _describe, so it can
    // still remove words; options goes behind the array's name, where _describe expects what it
    // passes on to compadd. The file types use both: the types already in the list are filtered
    // out, and a comma is added that zsh removes again if the word ends there.
    std::string s = std::string(function) + "() {\n  local -a words=(\n";
    for (const Word& w : words) s += "    " + ShellQuoted(ZshItem(w)) + "\n";
    s += "  )\n" + std::string(before) + "  _describe -t " + tag + " " + ShellQuoted(what) + " words" + options +
         "\n}\n";
    return s;
}

std::string Zsh() {
    // The #compdef line has to stay the very first one: zsh's completion system reads it there to
    // learn which command the file serves.
    std::string s =
        "#compdef kelvane\n# zsh completion for kelvane: its commands, the options of each and their values.\n# ";
    s += kHeader;
    s += "\n# The file types, in a list separated by commas: each type once.\n";
    s += ZshDescribe("_kelvane_types", "file-types", "file type", FileTypes(),
                     "  compset -P '*,'\n  local type\n"
                     "  for type in ${(s:,:)${(Q)IPREFIX}}; do\n    words=(${words:#${(b)type}:*})\n  done\n",
                     " -qS,");
    s += "\n";
    s += ZshDescribe("_kelvane_age_by", "times", "time", AgeByWords());
    s += "\n# Examples of ages: any number and s, m, h, d or w, or several, is one.\n";
    s += ZshDescribe("_kelvane_ages", "ages", "age", kAges);
    s += R"ZSH(
# The drives: C: and the mount points, or the letters and folders of KELVANE_DRIVES when it is
# set. The mount table's other letters follow rules only the program applies; a mount point
# names its drive as well.
_kelvane_drives() {
  local -a words
  local line
  for line in ${(f)"$(awk )ZSH";
    // The single quotes protect the awk program even though the whole stands inside double quotes,
    // because a command substitution starts its own quoting. Each output line is then split at its
    // first tab and the colons of the word are escaped: "C:", a tab and "/" become C\::/ for
    // _describe.
    s += ShellQuoted(kDrivesAwk);
    s += R"ZSH( /proc/self/mountinfo 2>/dev/null)"}; do
    words+=("${${line%%$'\t'*}//:/\\:}:${line#*$'\t'}")
  done
  _describe -t drives drive words
}

# A FOLDER is an absolute path (the program refuses a relative one): an empty word gets the '/' it
# starts with, a word from '/' or '~' on is completed as a folder.
_kelvane_folders() {
  if [[ -z $PREFIX ]]; then
    compadd -S '' -- /
  elif [[ $PREFIX == [/~]* ]]; then
    _path_files -/
  elif [[ $PREFIX != -* ]]; then
    _message 'folder: an absolute path'
  fi
}
)ZSH";
    for (Command c : kelvane::cli::kCommands) {
        // Hyphens become underscores, so a command a-b gets the function _kelvane_a_b. The
        // dispatch further down derives the name in the same way, and the two must agree. A
        // command word must not produce the name of a helper such as _kelvane_types or
        // _kelvane_drives, whose definition it would replace.
        std::string function = std::string("_kelvane_") + kelvane::cli::CommandWord(c);
        for (char& ch : function)
            if (ch == '-') ch = '_';
        // The line continuation is written before each spec and not after it, so the last one ends
        // the call without a stray backslash. -s lets single letters be combined, and -S stops
        // offering options after "--".
        s += "\n" + function + "() {\n  _arguments -s -S";
        for (const OptionSpec* o : OptionsOf(c))
            for (const std::string& spec : ZshSpecs(*o)) s += " \\\n    " + spec;
        if (TakesFolders(c)) s += " \\\n    '*:folder:_kelvane_folders'";
        s += "\n}\n";
    }
    s += R"ZSH(
_kelvane() {
  local curcontext=$curcontext state state_descr line ret=1
  typeset -A opt_args
  # The command comes first, before any option; the options of each follow it.
  _arguments -C -s -S)ZSH";
    // The list (- *) excludes all other options and all arguments, so after one of these options
    // zsh offers neither a command nor anything else.
    for (const OptionSpec* o : OptionsOf(Command::Window))
        for (const std::string& name : Names(*o))
            s += " \\\n    " + ShellQuoted("(- *)" + name + "[" + ZshBracketed(Summary(*o)) + "]");
    // The first argument leads to the state "command", the later ones to "argument". The double
    // colon in '*::' narrows words to the remaining arguments, which is why $words[1] below is the
    // command and why each command's own _arguments call sees only its part of the line.
    s += R"ZSH( \
    '1: :->command' \
    '*:: :->argument' && ret=0
  case $state in
    command)
      local -a commands=(
)ZSH";
    for (const Word& c : Commands()) s += "        " + ShellQuoted(ZshItem(c)) + "\n";
    s += R"ZSH(      )
      _describe -t commands 'kelvane command' commands && ret=0
      ;;
    argument)
      curcontext=${curcontext%:*:*}:kelvane-$words[1]:
      case $words[1] in
)ZSH";
    // One arm per command calls the function written for it above; ret becomes 0 only if that
    // function added something.
    for (Command c : kelvane::cli::kCommands) {
        std::string function = std::string("_kelvane_") + kelvane::cli::CommandWord(c);
        for (char& ch : function)
            if (ch == '-') ch = '_';
        s += std::string("        ") + kelvane::cli::CommandWord(c) + ") " + function + " && ret=0 ;;\n";
    }
    // The closing call is needed because zsh loads the file as the body of _kelvane: the first
    // completion only runs these definitions, and without the call it would offer nothing.
    s += R"ZSH(      esac
      ;;
  esac
  return ret
}

_kelvane "$@"
)ZSH";
    return s;
}

// ---- fish

// A function that prints the words, each with its description.
std::string FishWords(const char* function, const std::vector<Word>& words) {
    // The words are arguments of printf and not part of its format, so a percent sign in them
    // stays plain text. The tab printed between them is what fish uses to tell a candidate from
    // its description.
    std::string s = std::string("\nfunction ") + function + "\n";
    for (const Word& w : words)
        s += "    printf '%s\\t%s\\n' " + FishQuoted(w.text) + " " + FishQuoted(w.description) + "\n";
    return s + "end\n";
}

std::string Fish() {
    // The functions come first and the complete lines after them. Those lines are independent
    // rules, each with its own condition, so there is no central function that decides as in bash
    // and zsh.
    std::string s = "# fish completion for kelvane: its commands, the options of each and their values.\n# ";
    s += kHeader;
    s += R"FISH(
# The command is the first word after kelvane: it comes before any option.
function __kelvane_command_is
    set -l words (commandline -opc)
    test (count $words) -ge 2; and test "$words[2]" = "$argv[1]"
end

function __kelvane_no_command
    test (count (commandline -opc)) -eq 1
end
)FISH";
    s += FishWords("__kelvane_types", FileTypes());
    s += FishWords("__kelvane_age_by", AgeByWords());
    s += FishWords("__kelvane_ages", kAges);
    s += R"FISH(
# Plan files: JSON files, or '-' for standard input.
function __kelvane_plans
    __fish_complete_suffix .json | string replace -r '^([^\t]*/)$' '$1\tfolder' | string replace -r '^([^\t]*)$' '$1\tplan'
    set -l token (commandline -ct)
    test -z "$token"; and printf '%s\t%s\n' - 'standard input'
end

# The drives: C: and the mount points, or the letters and folders of KELVANE_DRIVES when it is
# set. The mount table's other letters follow rules only the program applies; a mount point
# names its drive as well.
function __kelvane_drives
    awk )FISH";
    // The lines awk prints, a word, a tab and a description, are already in the form fish expects,
    // so nothing is cut off or rewritten here.
    s += FishQuoted(kDrivesAwk);
    s += R"FISH( /proc/self/mountinfo 2>/dev/null
end

# A FOLDER is an absolute path (the program refuses a relative one): an empty word gets the '/' it
# starts with, a word from '/' or '~' on is completed as a folder, a relative one gets nothing.
function __kelvane_folders
    set -l token (commandline -ct)
    switch "$token"
        case ''
            echo /
        case '/*' '~*'
            __fish_complete_directories $token
    end
end

# Nothing but what is said below: file names only where an option or a FOLDER takes them.
complete -c kelvane -f
)FISH";
    for (const Word& c : Commands())
        s += "complete -c kelvane -n __kelvane_no_command -a " + FishQuoted(c.text) + " -d " +
             FishQuoted(c.description) + "\n";
    // Writes one rule for an option under the given condition. -x means that a value is required
    // and that file names are not offered for it; -r -F requires a value too but brings file names
    // back, against the general -f above. An option without a value gets none of these.
    const auto line = [](const std::string& condition, const OptionSpec& o) {
        std::string l = "complete -c kelvane -n " + FishQuoted(condition);
        if (o.letter) l += std::string(" -s ") + o.letter;
        l += std::string(" -l ") + o.name;
        switch (o.value) {
        case ValueKind::None: break;
        case ValueKind::Drive: l += " -x -a '(__kelvane_drives)'"; break;
        case ValueKind::Masks: l += " -x -a '(__fish_complete_list , __kelvane_types)'"; break;
        case ValueKind::Age: l += " -x -a '(__kelvane_ages)'"; break;
        case ValueKind::AgeBy: l += " -x -a '(__kelvane_age_by)'"; break;
        case ValueKind::Pattern: l += " -r -F"; break;
        case ValueKind::File: l += " -x -a '(__kelvane_plans)'"; break;
        }
        return l + " -d " + FishQuoted(Summary(o)) + "\n";
    };
    // The options of Command::Window are offered only while kelvane is the sole complete word on
    // the line, under the same condition as the command words.
    for (const OptionSpec* o : OptionsOf(Command::Window)) s += line("__kelvane_no_command", *o);
    for (Command c : kelvane::cli::kCommands) {
        // The condition is a small command with the command word as its argument, such as
        // __kelvane_command_is list. It is quoted as a whole because -n takes it as one word and
        // runs it later.
        const std::string condition = std::string("__kelvane_command_is ") + kelvane::cli::CommandWord(c);
        s += "\n";
        for (const OptionSpec* o : OptionsOf(c)) s += line(condition, *o);
        // This rule names no option, so it applies to plain arguments.
        if (TakesFolders(c)) s += "complete -c kelvane -n " + FishQuoted(condition) + " -a '(__kelvane_folders)'\n";
    }
    return s;
}

// Replaces the file if it exists; the folder must already be there, as a stream does not create
// one. Binary mode keeps the line breaks as written.
bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // The stream is closed before it is tested, because buffered text may reach the disk only now
    // and a full disk would show up only here. A file that could not be opened fails the same
    // test.
    out.close();
    if (!out) {
        std::cerr << "kelvane_write_completions: cannot write " << path << "\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // A wrong call ends with 2 and a failed write with 1, so the build can tell them apart.
    if (argc != 2) {
        std::cerr << "usage: kelvane_write_completions FOLDER\n";
        return 2;
    }
    const std::string folder = argv[1];
    // The first failure stops the chain: later files are not written, and those already written
    // stay. The zsh file is called _kelvane because zsh loads a function from the file of the same
    // name.
    const bool written = WriteFile(folder + "/kelvane.bash", Bash()) && WriteFile(folder + "/_kelvane", Zsh()) &&
                         WriteFile(folder + "/kelvane.fish", Fish());
    return written ? 0 : 1;
}
