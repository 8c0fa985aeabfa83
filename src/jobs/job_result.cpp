// The jobs' context and the one-line texts of their failures.
#include "job_result.h"

#include <cerrno>
#include <system_error>

#include "file_utils.h"

namespace pb {

// Builds the context a job runs with and turns its failures and kept files into single Russian
// lines for the info pane. FormatJobFailure picks the wording by the failure's kind and reads the
// fields that kind fills. Paths pass through VisibleText and a program's stderr line through
// PaneSafe, so neither can break the line, while errno values become words in SpawnReason or
// ErrorText. Nothing here keeps state between calls.
JobContext MakeJobContext(InfoPane& info) {
    std::string dir;
    // Whatever a failed lookup left in dir is dropped, because an empty arch_dir is how the
    // context says the folder is unknown.
    if (!GetArchPath(dir) || dir.empty()) dir.clear();
    // cancel and runner keep their null defaults, so a caller that wants to stop the job or launch
    // its programs differently sets them afterwards.
    return JobContext{dir, info};
}

namespace {

// The program's file name without its folder.
std::string FileNameOf(const std::string& path) {
    // "/opt/arch/lzss" gives "lzss"; a path without a slash comes back whole, an empty one stays
    // empty.
    const size_t sep = path.find_last_of('/');
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

// What a program wrote may hold any byte; the pane takes one line without control characters.
std::string PaneSafe(std::string text) {
    // The cast matters where char is signed: the bytes of UTF-8 Cyrillic would be negative,
    // compare below 0x20 and be blanked.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return text;
}

// The system's message for errno err (English, as the programs' own lines are).
std::string ErrorText(int err) {
    return std::error_code(err, std::generic_category()).message();
}

// ": <stderr line>" when the program said something, "." otherwise.
std::string Tail(const JobFailure& f) {
    return f.stderr_line.empty() ? "." : ": " + PaneSafe(f.stderr_line);
}

// The reason carries no final period, since the caller adds it.
std::string SpawnReason(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
            return "файл не найден";
        case EACCES:
        case EPERM:
            return "нет права на запуск";
        case ENOEXEC:
            return "файл не является программой";
        default:
            return "системная ошибка " + std::to_string(err);
    }
}

}  // namespace

std::string FormatJobFailure(const JobFailure& f) {
    using Kind = JobFailure::Kind;
    // Kinds that can arise without a catalogue entry, such as kBadEntry, don't use this prefix,
    // which would otherwise name an empty algorithm.
    const std::string head = "Ошибка алгоритма " + f.algorithm + ": ";
    const std::string exe = VisibleText(FileNameOf(f.program));
    const std::string file = VisibleText(f.file);
    switch (f.kind) {
        case Kind::kBadEntry:
            return "Ошибка: нет алгоритма с номером " + std::to_string(f.entry) + ".";
        case Kind::kUnknownAlgorithm:
            // Without this case the message below would quote a bare dot as the extension.
            if (f.extension.empty())
                return "Ошибка: по имени архива " + file +
                       " нельзя определить алгоритм: у него нет расширения.";
            return "Ошибка: расширение «." + VisibleText(f.extension) + "» архива " + file +
                   " не соответствует ни одному алгоритму.";
        case Kind::kNoArchFolder:
            return head + "не удалось определить папку arch с программами сжатия.";
        case Kind::kNotStarted:
            // The full path is shown here, not just exe, so the user sees where the program was
            // looked for.
            return head + "не удалось запустить программу " + VisibleText(f.program) + ": " +
                   SpawnReason(f.spawn_error) + ".";
        case Kind::kExitStatus:
            // With status 3 and no stderr line, the parentheses hold the program's name and "кодом
            // 3" instead; status 1 has no reason and falls through to the general wording.
            if (const char* reason = ExitStatusReason(f.exit_code)) {
                const std::string own =
                    f.stderr_line.empty()
                        ? "программа " + exe + " завершилась с кодом " + std::to_string(f.exit_code)
                        : PaneSafe(f.stderr_line);
                return head + reason + " (" + own + ")";
            }
            return head + "программа " + exe + " завершилась с кодом " +
                   std::to_string(f.exit_code) + Tail(f);
        case Kind::kSignal:
            return head + "программа " + exe + " прервана сигналом " + std::to_string(f.signal) +
                   Tail(f);
        case Kind::kNoOutput:
            return head + "программа " + exe + " не создала файл " + file + Tail(f);
        case Kind::kNotRegularFile:
            return "Ошибка: " + file + " не является обычным файлом.";
        case Kind::kIntermediate:
            return head + "не удалось создать промежуточный файл рядом с " + file + ": " +
                   ErrorText(f.os_error) + ".";
        case Kind::kNotDurable:
            return head + "архив " + file + " не удалось записать на диск (" +
                   ErrorText(f.os_error) + "), исходный файл сохранён.";
        case Kind::kRestoredNotDurable:
            return head + "восстановленный файл " + file + " не удалось записать на диск (" +
                   ErrorText(f.os_error) + "), архив сохранён.";
        case Kind::kCancelled:
            return kCancelledLine;
        case Kind::kOutputName:
            return head + "не удалось создать файл для результата рядом с " + file + ": " +
                   ErrorText(f.os_error) + ".";
    }
    // Every enumerator returns above, so only a kind outside the enumeration gets here.
    return head + "неизвестная ошибка.";
}

// The texts are string literals, so the pointer stays valid and the caller frees nothing.
const char* ExitStatusReason(int exit_code) {
    switch (exit_code) {
        case 3:
            return "архив повреждён или создан другой программой";
        case 4:
            return "входной файл изменился во время чтения";
        case 5:
            return "не удалось записать выходной файл";
        case 6:
            return "файл не является обычным файлом";
        case 7:
            return "недостаточно памяти";
        default:
            return nullptr;
    }
}

std::string KeptChangedLine(KeptFile file, const std::string& path) {
    // The shared ending is masculine, as all three nouns are; a new KeptFile value would be worded
    // as a restored file until it gets its own branch.
    const char* what = file == KeptFile::kSource    ? "Исходный файл"
                       : file == KeptFile::kArchive ? "Архив"
                                                    : "Восстановленный файл";
    return std::string(what) + " изменился во время работы и не удалён: " + VisibleText(path);
}

}  // namespace pb
