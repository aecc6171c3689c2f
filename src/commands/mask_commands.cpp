/*
 * Carries the mask choices between the stored settings and the window's boxes, and words settings
 * trouble in Russian. Loading hands each stored choice to its box through a callback and gathers
 * the names that have no value; saving goes the other way, one entry at a time. Damaged or
 * unreadable files take a separate path: TakeSettingsProblems fetches the pending problems from
 * the platform and SettingsProblemText turns each into a sentence.
 */
#include "commands/mask_commands.h"

#include <vector>

#include "commands/window_state.h"
#include "masks/mask_table.h"
#include "platform/drives.h"
#include "platform/registry.h"
#include "settings/mask_settings.h"

namespace kelvane {

namespace {

// The Russian words for why a settings file, or one of its lines, cannot be read.
const char* ReasonInRussian(const platform::HiveProblem& problem) {
    using Cause = platform::HiveProblem::Cause;
    using platform::HiveFault;
    // A cause that concerns the file as a whole settles the answer here; only Text goes on to the
    // second switch, where the fault names what is wrong in the contents.
    switch (problem.cause) {
    case Cause::Folder: return "на его месте папка";
    case Cause::NotRegularFile: return "это не обычный файл";
    case Cause::ReadError: return "ошибка чтения";
    case Cause::Text: break;
    }
    switch (problem.fault) {
    case HiveFault::TooLarge: return "файл больше 64 МБ";
    case HiveFault::NotAHive: return "первая строка не «WINE REGISTRY Version 2»";
    case HiveFault::NulByte: return "нулевой байт в строке";
    case HiveFault::ValueOutsideKey: return "значение вне раздела";
    case HiveFault::UnexpectedText: return "непонятный текст";
    case HiveFault::BadKeyName: return "неверное имя раздела";
    case HiveFault::TextAfterKeyName: return "лишний текст после имени раздела";
    case HiveFault::BadEscape: return "\\x без шестнадцатеричных цифр";
    case HiveFault::Unterminated: return "нет закрывающей кавычки или скобки";
    case HiveFault::EqualsExpected: return "нет знака «=»";
    case HiveFault::UnknownValueForm: return "неизвестный вид значения";
    case HiveFault::BadValueType: return "неверный номер типа";
    case HiveFault::QuoteExpected: return "нет открывающей кавычки";
    case HiveFault::TextAfterValue: return "лишний текст после значения";
    case HiveFault::BadDword: return "неверное число dword";
    case HiveFault::BadHex: return "неверные шестнадцатеричные данные";
    case HiveFault::HexCutShort: return "шестнадцатеричные данные оборваны";
    }
    // Reached only by a value that neither switch names; the caller builds a std::string from the
    // result, so it must never be null.
    return "ошибка";
}

}  // namespace

std::string SettingsProblemText(const platform::HiveProblem& problem) {
    const bool machine = !problem.userHive;
    const std::string russianReason = ReasonInRussian(problem);
    const std::string where =
        problem.line ? "строка " + std::to_string(problem.line) + ": " + russianReason : russianReason;
    if (problem.partlyRead) {
        // badLines includes the line already quoted in the text, hence the minus one: 3 bad lines
        // are told as that line and 2 more.
        const std::string more =
            problem.badLines > 1 ? ", и ещё строк с ошибками: " + std::to_string(problem.badLines - 1) : "";
        // The parentheses around the choice are needed, as + binds tighter than ?:.
        return "Файл настроек «" + problem.file + "» повреждён (" + where + more +
               "). Остальные строки прочитаны, но " +
               (machine ? "выбор масок не будет сохраняться" : "ничего не будет в него записываться") +
               ", пока файл не исправлен.";
    }
    return "Файл настроек «" + problem.file + "» не читается (" + where + "). " +
           (machine ? "Флажки масок не загружены, и выбор масок не будет сохраняться"
                    : "Кнопка «Документы» ничего не будет удалять") +
           ", пока файл не исправлен.";
}

std::string LoadMaskSettings(WindowState& w) {
    const std::vector<std::string> missing =
        ReadMaskSettings([&w](const MaskEntry& entry, bool ticked) { w.SetTicked(entry.checkBox, ticked); });
    if (missing.empty()) return {};
    // The machine's settings live in system.reg of the prefix folder.
    std::string names;
    // The separator also carries the opening quote, so two names A and B become «A», «B».
    for (const std::string& name : missing) names += (names.empty() ? "«" : ", «") + name + "»";
    // The count itself is not shown, so one plural form after "нет" fits every number above one.
    const bool one = missing.size() == 1;
    return "В файле настроек «" + platform::PrefixFolder() + "/system.reg» нет " + (one ? "значения " : "значений ") +
           names + (one ? ": этот тип файлов не отмечен." : ": эти типы файлов не отмечены.");
}

// Takes the state from the box at the time of the call, so the box must already hold the new
// choice.
void SaveMaskSetting(const WindowState& w, const MaskEntry& entry) {
    StoreMaskSetting(entry, w.Ticked(entry.checkBox));
}

std::string TakeSettingsProblems() {
    std::string text;
    for (const platform::HiveProblem& problem : platform::TakeHiveProblems()) {
        // The break goes before every problem but the first, which leaves no empty line at the
        // end.
        if (!text.empty()) text += '\n';
        text += SettingsProblemText(problem);
    }
    return text;
}

}  // namespace kelvane
