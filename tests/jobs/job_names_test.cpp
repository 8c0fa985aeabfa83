// Archive, intermediate and restored names, and the texts of failed runs.
#include <gtest/gtest.h>

#include "algos.h"
#include "job_names.h"
#include "job_result.h"

using namespace pb;

namespace {

// Drives the naming functions and the failure formatter through tables of inputs and exact
// expected strings. The naming test chains its calls: a source gives the archive name, that gives
// the restored name, and a restored name that counts as a BWT intermediate goes on to the
// post-pass name. The failure tests fill JobFailure records by hand and compare the whole
// formatted line, punctuation included.
std::string Folder(const std::string& path) {
    // For a bare name such as readme, find_last_of returns npos, and npos + 1 wraps to 0, so the
    // folder is the empty string.
    return path.substr(0, path.find_last_of('/') + 1);
}

// One row of the naming chain. A null final is itself an expectation: the restored name must then
// not count as a BWT intermediate.
struct NameCase {
    const char* source;
    int entry;
    bool use_bwt;
    const char* archive;
    const char* restored;  // the decompressor's output
    const char* final;     // the post-pass output; null when the restored name gets none
};

TEST(JobNames, FromSourceToArchiveToRestoredFile) {
    // Must come before the loop, which looks up extensions in the catalogue.
    CreateAlgos();
    // In the second row the archive name appends .bwt and .lzss to /data/a.txt. Restoring takes
    // .lzss off the end and puts it before the last extension, giving a.txt.lzss.bwt. The
    // post-pass then puts both marks before the source's own extension: a.lzss.bwt.txt.
    const NameCase cases[] = {
        {"/data/a.txt", 1, false, "/data/a.txt.lzss", "/data/a.lzss.txt", nullptr},
        {"/data/a.txt", 1, true, "/data/a.txt.bwt.lzss", "/data/a.txt.lzss.bwt",
         "/data/a.lzss.bwt.txt"},
        // A source whose own extension is bwt is taken for a BWT intermediate by its name.
        {"data.bwt", 1, false, "data.bwt.lzss", "data.lzss.bwt", "data.lzss.bwt.out"},
        // Only the lower-case extension marks an intermediate.
        {"a.BWT", 1, false, "a.BWT.lzss", "a.lzss.BWT", nullptr},
        // A BWT intermediate itself is restored through the BWT entry, with no post-pass.
        {"a.txt", Algos::kBwt, false, "a.txt.bwt", "a.bwt.txt", nullptr},
        // A dotted folder is never cut; the files stay inside it.
        {"/data/my.dir/readme", 1, false, "/data/my.dir/readme.lzss",
         "/data/my.dir/readme.lzss.out", nullptr},
        {"/data/my.dir/a.txt", 0, true, "/data/my.dir/a.txt.bwt.rle", "/data/my.dir/a.txt.rle.bwt",
         "/data/my.dir/a.rle.bwt.txt"},
        // No extension: never a trailing dot, never the archive's or the intermediate's name.
        {"readme", 1, false, "readme.lzss", "readme.lzss.out", nullptr},
        {"readme", 1, true, "readme.bwt.lzss", "readme.lzss.bwt", "readme.lzss.bwt.out"},
        {"/d/.lzss", 8, false, "/d/.lzss.ariad", "/d/.ariad.lzss", nullptr},
        // A source that already bears the algorithm's extension: the plain rule would restore
        // onto the archive itself.
        {"a.lzss", 1, false, "a.lzss.lzss", "a.lzss.lzss.out", nullptr},
        {"a.lzss", 1, true, "a.lzss.bwt.lzss", "a.lzss.lzss.bwt", "a.lzss.bwt.lzss.out"},
        {"rel dir/it's \"q\".txt", 4, false, "rel dir/it's \"q\".txt.lzw",
         "rel dir/it's \"q\".lzw.txt", nullptr},
    };
    for (const NameCase& c : cases) {
        // The archive name differs in each row, so it identifies the failing one; the source would
        // not, since /data/a.txt occurs twice.
        SCOPED_TRACE(c.archive);
        const std::string archive = ArchiveName(c.source, c.entry, c.use_bwt);
        EXPECT_EQ(archive, c.archive);
        // The last extension of the archive must lead back to the entry that made it, because a
        // restore starts from the name alone.
        EXPECT_EQ(Catalogue().GetIndexByExt(AlgorithmExtension(archive)), c.entry);

        const std::string restored = RestoredName(archive);
        EXPECT_EQ(restored, c.restored);
        // Equal names would make the decompressor write over its own input.
        EXPECT_NE(restored, archive);
        EXPECT_EQ(IsBwtIntermediate(restored), c.final != nullptr);
        std::string last = restored;
        if (c.final != nullptr) {
            // The archive name is passed along because this step can collide with it too. For
            // a.lzss with BWT, the plain rule would give a.lzss.bwt.lzss, which is the archive, so
            // .out is added instead.
            last = BwtRestoredName(restored, archive);
            EXPECT_EQ(last, c.final);
            EXPECT_NE(last, restored);
            EXPECT_NE(last, archive);
            // The final name must not look like an intermediate again, or it would seem to need
            // another post-pass.
            EXPECT_FALSE(IsBwtIntermediate(last));
        }
        // From here last is the name the user ends up with, on either path. It must differ from
        // the source, which may still be lying in the same folder.
        EXPECT_NE(last, c.source);
        EXPECT_NE(last.back(), '.');
        EXPECT_EQ(Folder(last), Folder(c.source));
    }
}

TEST(JobNames, AlgorithmExtensionStopsAtTheLastSeparator) {
    EXPECT_EQ(AlgorithmExtension("/data/a.txt.lzss"), "lzss");
    // The only dot belongs to the folder; a search that ignored the slash would return
    // "dir/readme".
    EXPECT_EQ(AlgorithmExtension("/data/my.dir/readme"), "");
    // A dot with nothing after it counts as no extension.
    EXPECT_EQ(AlgorithmExtension("readme."), "");
}

// Records are built first and matched with their lines at the end. When the program left a line on
// stderr, that text closes the message as it is; otherwise the message closes with a full stop.
TEST(FormatJobFailure, OneLineNamingTheAlgorithmAndTheReason) {
    using Kind = JobFailure::Kind;
    const auto make = [](Kind kind) {
        JobFailure f;
        f.kind = kind;
        f.algorithm = "LZSS";
        // A full path, to show both forms: lines about a program that ran give just its file name,
        // while a failed start prints the whole path.
        f.program = "/opt/pb/arch/lzsspack.exe";
        return f;
    };
    JobFailure exit1 = make(Kind::kExitStatus);
    exit1.exit_code = 1;
    exit1.stderr_line = "lzsspack.exe: cannot decode 'a.lzss': archive is truncated";
    JobFailure exit2 = make(Kind::kExitStatus);
    exit2.exit_code = 2;
    JobFailure killed = make(Kind::kSignal);
    killed.signal = 9;
    // Control bytes in program output become spaces: \r separates "half" and "a", and the escape
    // byte turns into a space before a now harmless-looking "[2J".
    killed.stderr_line = "half\ra line\x1b[2J";
    JobFailure missing = make(Kind::kNotStarted);
    // ENOENT and EACCES have their own Russian wording here, not the system's error text.
    missing.spawn_error = ENOENT;
    JobFailure denied = make(Kind::kNotStarted);
    denied.spawn_error = EACCES;
    JobFailure no_output = make(Kind::kNoOutput);
    no_output.file = "/d/a.txt.lzss";
    JobFailure no_arch = make(Kind::kNoArchFolder);
    no_arch.program.clear();
    // Built without make, since no algorithm was found: the expected line starts with a plain
    // "Ошибка:" and names none.
    JobFailure unknown;
    unknown.kind = Kind::kUnknownAlgorithm;
    unknown.file = "/d/a.zip";
    unknown.extension = "zip";
    // Keeps the kind of unknown; the empty extension alone selects the other wording.
    JobFailure no_ext = unknown;
    no_ext.file = "/d/readme";
    no_ext.extension.clear();
    JobFailure bad_entry;
    bad_entry.kind = Kind::kBadEntry;
    bad_entry.entry = 12;
    // Paths may hold any byte but '\0'; the line must stay one line and show them.
    JobFailure broken_name = make(Kind::kNoOutput);
    // Unlike stderr text, a path keeps its odd bytes visible: the newline is printed as a
    // backslash and an n, and byte 1 as \x01.
    broken_name.file = "/d/a\nb\r\tc\x01.lzss";
    JobFailure not_regular;
    not_regular.kind = Kind::kNotRegularFile;
    not_regular.file = "/d/fifo\n.txt";
    JobFailure unknown_broken = unknown;
    unknown_broken.file = "/d/a\n.z\nip";
    // The extension is printed apart from the path, so it needs the same escaping.
    unknown_broken.extension = "z\nip";
    // The algorithm is set but must not appear: a cancelled job is not worded as an error.
    JobFailure cancelled = make(Kind::kCancelled);
    JobFailure no_intermediate = make(Kind::kIntermediate);
    no_intermediate.file = "/ro/a.txt";
    // os_error is shown as the system's own text, so EACCES reads "Permission denied" inside the
    // Russian line.
    no_intermediate.os_error = EACCES;
    JobFailure not_durable = make(Kind::kNotDurable);
    not_durable.file = "/d/a.txt.lzss";
    not_durable.os_error = EIO;
    // Differs from not_durable in which file the user is told still exists: the archive here, the
    // source there.
    JobFailure restored_not_durable = make(Kind::kRestoredNotDurable);
    restored_not_durable.file = "/d/a.txt.lzss.txt";
    restored_not_durable.os_error = ENOSPC;

    const std::pair<JobFailure, const char*> cases[] = {
        {exit1,
         "Ошибка алгоритма LZSS: программа lzsspack.exe завершилась с кодом 1: lzsspack.exe: "
         "cannot decode 'a.lzss': archive is truncated"},
        {exit2, "Ошибка алгоритма LZSS: программа lzsspack.exe завершилась с кодом 2."},
        {killed,
         "Ошибка алгоритма LZSS: программа lzsspack.exe прервана сигналом 9: half a line [2J"},
        {missing,
         "Ошибка алгоритма LZSS: не удалось запустить программу /opt/pb/arch/lzsspack.exe: файл "
         "не найден."},
        {denied,
         "Ошибка алгоритма LZSS: не удалось запустить программу /opt/pb/arch/lzsspack.exe: нет "
         "права на запуск."},
        {no_output, "Ошибка алгоритма LZSS: программа lzsspack.exe не создала файл /d/a.txt.lzss."},
        {no_arch, "Ошибка алгоритма LZSS: не удалось определить папку arch с программами сжатия."},
        {unknown,
         "Ошибка: расширение «.zip» архива /d/a.zip не соответствует ни одному алгоритму."},
        {no_ext,
         "Ошибка: по имени архива /d/readme нельзя определить алгоритм: у него нет расширения."},
        {bad_entry, "Ошибка: нет алгоритма с номером 12."},
        {broken_name,
         "Ошибка алгоритма LZSS: программа lzsspack.exe не создала файл "
         "/d/a\\nb\\r\\tc\\x01.lzss."},
        {not_regular, "Ошибка: /d/fifo\\n.txt не является обычным файлом."},
        {unknown_broken,
         "Ошибка: расширение «.z\\nip» архива /d/a\\n.z\\nip не соответствует ни одному "
         "алгоритму."},
        {cancelled, "Операция отменена."},
        {no_intermediate,
         "Ошибка алгоритма LZSS: не удалось создать промежуточный файл рядом с /ro/a.txt: "
         "Permission denied."},
        {not_durable,
         "Ошибка алгоритма LZSS: архив /d/a.txt.lzss не удалось записать на диск (Input/output "
         "error), исходный файл сохранён."},
        {restored_not_durable,
         "Ошибка алгоритма LZSS: восстановленный файл /d/a.txt.lzss.txt не удалось записать на "
         "диск (No space left on device), архив сохранён."},
    };
    for (const auto& [failure, line] : cases) EXPECT_EQ(FormatJobFailure(failure), line);
}

}  // namespace

namespace {

// The contract's failure statuses read as a Russian reason, the program's own line after it;
// every other status keeps the line that names the status.
TEST(FormatJobFailure, ContractStatusesGiveTheReasonFirst) {
    using Kind = JobFailure::Kind;
    const std::string line = "lzsspack.exe: cannot decode 'a.lzss': archive is truncated";
    const std::string head = "Ошибка алгоритма LZSS: ";
    struct Case {
        int status;
        std::string stderr_line;
        std::string expected;
    };
    // Statuses 3 to 7 have a reason of their own, and 2 and 8 test both edges of that range. With
    // an empty stderr line, status 3 puts the exit-code sentence in the brackets instead. In
    // "a\nb\x1b" both control bytes become spaces, and the trailing one is kept, giving "(a b )".
    const Case cases[] = {
        {1, line, head + "программа lzsspack.exe завершилась с кодом 1: " + line},
        {1, "", head + "программа lzsspack.exe завершилась с кодом 1."},
        {2, line, head + "программа lzsspack.exe завершилась с кодом 2: " + line},
        {3, line, head + "архив повреждён или создан другой программой (" + line + ")"},
        {4, "x: input file changed while it was read",
         head + "входной файл изменился во время чтения (x: input file changed while it was read)"},
        {5, "x: cannot write output 'a': No space left on device",
         head + "не удалось записать выходной файл (x: cannot write output 'a': No space left on "
                "device)"},
        {6, "x: output is a symbolic link: 'a'",
         head + "файл не является обычным файлом (x: output is a symbolic link: 'a')"},
        {7, "x: cannot encode 'a': out of memory",
         head + "недостаточно памяти (x: cannot encode 'a': out of memory)"},
        {3, "",
         head + "архив повреждён или создан другой программой (программа lzsspack.exe "
                "завершилась с кодом 3)"},
        {7, "a\nb\x1b", head + "недостаточно памяти (a b )"},
        {8, line, head + "программа lzsspack.exe завершилась с кодом 8: " + line},
        {127, "", head + "программа lzsspack.exe завершилась с кодом 127."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // A fresh record for each row, so no field carries over from the row before.
        JobFailure f;
        f.kind = Kind::kExitStatus;
        f.algorithm = "LZSS";
        f.program = "/opt/pb/arch/lzsspack.exe";
        f.exit_code = c.status;
        f.stderr_line = c.stderr_line;
        EXPECT_EQ(FormatJobFailure(f), c.expected);
    }
    // Kept out of the table because no exit status is involved; the line is made from the file and
    // os_error, and program stays unset.
    JobFailure taken;
    taken.kind = Kind::kOutputName;
    taken.algorithm = "LZSS";
    taken.file = "/ro/a.txt.lzss";
    taken.os_error = EACCES;
    EXPECT_EQ(FormatJobFailure(taken),
              "Ошибка алгоритма LZSS: не удалось создать файл для результата рядом с "
              "/ro/a.txt.lzss: Permission denied.");
}

}  // namespace
