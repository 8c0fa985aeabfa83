// Compress, Decompress and the full test from the window, with the real arch/ programs and with
// scripted ones.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <fstream>

#include "file_utils.h"
#include "jobs_test_support.h"
#include "long_work.h"
#include "ui_test_support.h"

namespace {

// The exact text the info pane shows for a source that cannot be read. The tests compare it with
// the whole pane, so one extra line beside it fails them.
const QString kMissing =
    "Невозможно произвести операцию. Исходный файл не существует или нет доступа.";

// Drives the file commands as a user would: Encode and Decode set the controls and click the
// button, and the result is read from the pane, the table and the folder. The click comes back
// only when the command has ended, so the checks can follow it directly.
class FileCommands : public ::testing::Test, public WindowFixture {
  protected:
    // Each repeat adds 21 bytes, a 20-character phrase and one digit, so 200 repeats give 4200
    // bytes of repetitive text. The temporary stream closes at the end of its statement, so the
    // file is complete before the path is returned.
    std::string Text(const std::string& name, size_t repeats) const {
        std::string text;
        for (size_t i = 0; i < repeats; ++i) text += "the quick brown fox " + std::to_string(i % 7);
        const std::string path = dir.File(name);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Sets every control the command depends on, because boxes and the chosen algorithm keep their
    // state from one call to the next in the same window.
    void Encode(const std::string& path, const char* algorithm, bool bwt, bool delete_source) {
        window->EdPath->setText(QString::fromStdString(path));
        window->CmbAlgos->setCurrentText(algorithm);
        window->ChUseBWT->setChecked(bwt);
        window->ChDelSrc->setChecked(delete_source);
        window->BtnCode->click();
    }
    // Takes no algorithm: the command finds it from the archive's extension.
    void Decode(const std::string& path, bool delete_archive) {
        window->EdPath->setText(QString::fromStdString(path));
        window->ChDelArch->setChecked(delete_archive);
        window->BtnDecode->click();
    }
    TempDir dir;
};

// The steps share one window and one folder and must keep their order: rows 1 and 2 are the two
// compressions, 3 and 4 the decompressions, 5 the empty file.
TEST_F(FileCommands, EncodeAndDecodeWithTheRealPrograms) {
    Encode("", "RLE", false, false);
    EXPECT_EQ(Pane(), QStringList{kMissing});
    // An empty table still shows one blank row, so the blank first cell, not the row count, proves
    // that nothing was added.
    EXPECT_EQ(Row(1)[0], "");

    const std::string src = Text("a.txt", 200);
    const QString size = QString::number(pb::GetFileLength(src));
    Encode(src, "LZW", true, false);
    ASSERT_EQ(Pane().size(), 4) << Pane().join('\n').toStdString();
    EXPECT_EQ(Pane()[0], "Размер исходного файла: " + size + " байт");
    EXPECT_TRUE(Pane()[2].startsWith("Коэффициент сжатия: ")) << Pane()[2].toStdString();
    // The ratio needs a decimal point; a comma, as Russian number formatting would give, fails
    // here.
    EXPECT_TRUE(Pane()[2].contains('.'));
    QStringList row = Row(1);
    // Only the first five cells are compared; the output size, ratio and time depend on the run.
    EXPECT_EQ(row.mid(0, 5),
              QStringList({QString::fromStdString(src), "LZW", "Да", "Компрессия", size}));
    EXPECT_TRUE(PathExists(src + ".bwt.lzw"));
    // The intermediate BWT file must be gone once the final archive exists.
    EXPECT_FALSE(PathExists(src + ".bwt"));

    // Deleting the source: gone afterwards, so a second Encode finds nothing.
    Encode(src, "LZW", false, true);
    EXPECT_EQ(Pane().size(), 4);
    EXPECT_FALSE(PathExists(src));
    Encode(src, "LZW", false, true);
    EXPECT_EQ(Pane(), QStringList{kMissing});
    EXPECT_EQ(DataRows(), 2);

    // Decode of the LZW archive: "-" for the sizes and the ratio; delete the archive.
    Decode(src + ".lzw", true);
    ASSERT_EQ(Pane().size(), 1) << Pane().join('\n').toStdString();
    EXPECT_TRUE(Pane()[0].startsWith("Время работы: "));
    row = Row(3);
    EXPECT_EQ(row.mid(0, 7), QStringList({QString::fromStdString(src + ".lzw"), "LZW", "Нет",
                                          "Декомпрессия", "-", "-", "-"}));
    EXPECT_FALSE(PathExists(src + ".lzw"));
    // The restored file gets the algorithm's name before its extension: a.txt.lzw becomes
    // a.lzw.txt, not a.txt.
    EXPECT_TRUE(PathExists(dir.File("a.lzw.txt")));

    // The BWT archive restores through the post-pass; its row says so.
    Decode(src + ".bwt.lzw", false);
    EXPECT_EQ(Row(4).mid(1, 3), QStringList({"LZW", "Да", "Декомпрессия"}));
    EXPECT_TRUE(PathExists(src + ".bwt.lzw"));

    // An archive whose extension names no algorithm: one clear line, no row.
    Decode(dir.File("a.lzw.txt"), false);
    ASSERT_EQ(Pane().size(), 1);
    EXPECT_TRUE(Pane()[0].contains("«.txt»")) << Pane()[0].toStdString();
    EXPECT_EQ(DataRows(), 4);

    // An empty source: the ratio is "-" in the line and the row.
    const std::string empty = dir.File("empty.txt");
    // Opening and closing the stream creates a file of zero bytes, for which a ratio would divide
    // by zero.
    std::ofstream(empty).close();
    Encode(empty, "Huffman", false, false);
    ASSERT_EQ(Pane().size(), 4);
    EXPECT_EQ(Pane()[2], "Коэффициент сжатия: - %");
    EXPECT_EQ(Row(5)[6], "-");
}

TEST_F(FileCommands, AFailingProgramGivesItsLineNoRowAndDeletesNothing) {
    FakeArch arch(dir);
    // The script's error output must reach the end of the pane's line, and exit code 2 marks the
    // run as failed.
    arch.Set("hufpack.exe", "echo 'out of memory' >&2; exit 2");
    window->ArchDir = arch.Dir();
    const std::string src = dir.File("b.txt");
    WriteFileBytes(src, {1, 2, 3, 4});
    // Deleting the source is switched on here, so the file's survival shows that a failed run does
    // not delete it.
    Encode(src, "Huffman", false, true);
    ASSERT_EQ(Pane().size(), 1);
    EXPECT_TRUE(Pane()[0].startsWith("Ошибка алгоритма Huffman: программа hufpack.exe"))
        << Pane()[0].toStdString();
    EXPECT_TRUE(Pane()[0].endsWith("out of memory"));
    EXPECT_EQ(Row(1)[0], "");
    EXPECT_TRUE(PathExists(src));
}

TEST_F(FileCommands, ASlowProgramShowsTheProgressDialogWhileTheWindowRepaints) {
    FakeArch arch(dir);
    // The script copies its input, $2, to its output, $3, after 1.2 seconds. That leaves the
    // dialog, which appears after half a second, time to be seen.
    arch.Set("rlepack.exe", "sleep 1.2; cp -- \"$2\" \"$3\"");
    window->ArchDir = arch.Dir();
    const std::string src = dir.File("c.txt");
    WriteFileBytes(src, {1, 2, 3});
    QString seen;
    QString elapsed;
    int bar_maximum = -1;
    bool blocked = false;
    // Set before Encode, which does not return until the program ends. The timer can fire at 900
    // ms only if events are still handled during the run, and what it sees is kept for the checks
    // afterwards.
    QTimer::singleShot(900, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == "ProgressDialog" && w->isVisible()) {
                seen = w->findChild<QLabel*>("ProgressWhat")->text();
                elapsed = w->findChild<QLabel*>("ProgressElapsed")->text();
                bar_maximum = w->findChild<QProgressBar*>()->maximum();
                blocked = QApplication::activeModalWidget() == w;
            }
        }
    });
    Encode(src, "RLE", false, false);
    EXPECT_EQ(seen, "Компрессия алгоритмом RLE");
    // The command's time, the half second before the dialog appeared included.
    QString number = elapsed;
    // Leaves the bare number, which is then parsed with the same default locale, so a decimal
    // comma is accepted too.
    number.remove(QStringLiteral("Прошло: ")).remove(QStringLiteral(" с"));
    bool parsed = false;
    const double seconds = QLocale().toDouble(number, &parsed);
    ASSERT_TRUE(parsed) << elapsed.toStdString();
    // At 900 ms a clock started with the command reads about 0.9; one started with the dialog
    // would read about 0.4 and fail.
    EXPECT_GE(seconds, 0.45) << elapsed.toStdString();
    // A maximum of 0 makes Qt draw a busy bar; -1 would mean that no dialog was found.
    EXPECT_EQ(bar_maximum, 0) << "one run: a busy bar, not one stuck at 0 %";
    EXPECT_TRUE(blocked);
    EXPECT_EQ(Pane().size(), 4);
    EXPECT_EQ(Row(1)[1], "RLE");
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == "ProgressDialog") {
            EXPECT_FALSE(w->isVisible());
        }
    }
}

// Presses "Отмена" of the progress dialog once it is shown; records when.
void CancelWhenShown(QElapsedTimer* pressed) {
    // Call this before the command, which blocks its caller. The clock starts just before the
    // click, so an invalid clock afterwards means that no dialog was there to cancel. The timer
    // outlives this call, so the clock must still exist when it fires.
    QTimer::singleShot(pb::ui::kProgressDelayMs + 300, [pressed] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == "ProgressDialog" && w->isVisible()) {
                pressed->start();
                w->findChild<QPushButton*>("ProgressCancel")->click();
            }
        }
    });
}

TEST_F(FileCommands, CancelStopsTheProgramAndLeavesNothingBehind) {
    FakeArch arch(dir);
    // The compressor writes part of its output, then hangs until it is stopped; as the programs'
    // contract asks, on SIGTERM it removes what it wrote.
    const std::string slow =
        "trap 'rm -f \"$3\"; exit 143' TERM; head -c 2 \"$2\" > \"$3\"; sleep 30 & wait $!";
    // The sleep runs in the background under wait because a shell holds back a trap until its
    // foreground command ends. Exit code 143 is 128 plus 15, the number of SIGTERM.
    arch.Set("lzsspack.exe", slow);
    window->ArchDir = arch.Dir();
    const std::string src = dir.File("d.txt");
    WriteFileBytes(src, {1, 2, 3, 4, 5});

    // Encode: no row, the cancellation line, no archive.
    QElapsedTimer pressed;
    CancelWhenShown(&pressed);
    Encode(src, "LZSS", false, true);
    ASSERT_TRUE(pressed.isValid());
    // Well below the script's 30-second sleep, so the command cannot simply have waited for it to
    // finish.
    EXPECT_LT(pressed.elapsed(), 1000);
    EXPECT_EQ(Pane(), QStringList{pb::kCancelledLine});
    EXPECT_EQ(Row(1)[0], "");
    // The source is still there although its deletion was asked for; the two other entries belong
    // to the scripted programs.
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"arch", "calls.log", "d.txt"}));

    // The full test: RLE's two rows stay, LZSS's run adds none, nothing else is left.
    window->EdPath->setText(QString::fromStdString(src));
    window->ChTestUseBWT->setChecked(false);
    QElapsedTimer pressed_again;
    CancelWhenShown(&pressed_again);
    window->ActTest->trigger();
    ASSERT_TRUE(pressed_again.isValid());
    EXPECT_LT(pressed_again.elapsed(), 1000);
    // RLE's compression fills the blank row and its decompression adds the second.
    EXPECT_EQ(DataRows(), 2);
    EXPECT_EQ(Row(2).mid(1, 3), QStringList({"RLE", "Нет", "Декомпрессия"}));
    EXPECT_TRUE(Pane().join('\n').contains(pb::kCancelledLine)) << Pane().join('\n').toStdString();
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"arch", "calls.log", "d.txt"}));
}

TEST_F(FileCommands, FullTestFromTheWindow) {
    const std::string src = Text("t.txt", 300);
    window->EdPath->setText(QString::fromStdString(src));
    window->ChDelSrc->setChecked(true);  // read by the single-file command only
    window->ChTestUseBWT->setChecked(false);
    window->BtnTestAll->click();
    ASSERT_GE(Pane().size(), 6) << Pane().join('\n').toStdString();
    EXPECT_TRUE(Pane()[0].startsWith("Наивысшая степень сжатия "));
    // Nine algorithms, each with a compression and a decompression row.
    EXPECT_EQ(DataRows(), 18);
    EXPECT_EQ(Row(1).mid(1, 3), QStringList({"RLE", "Нет", "Компрессия"}));
    EXPECT_EQ(Row(2).mid(1, 3), QStringList({"RLE", "Нет", "Декомпрессия"}));
    EXPECT_EQ(Row(18)[1], "Arithmetic adaptive");
    // The boxes for deleting test archives and restored files are ticked at start, so only the
    // source is left.
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"t.txt"});

    // With BWT and both boxes clear: 36 more rows, the archives and restored files stay.
    window->ChTestUseBWT->setChecked(true);
    window->ChDelTestArchs->setChecked(false);
    window->ChDelTestRestor->setChecked(false);
    window->ActTest->trigger();
    // Each of the nine algorithms now runs plain and with BWT, two rows a run: 9 × 2 × 2 = 36.
    EXPECT_EQ(DataRows(), 18 + 36);
    for (int r = 19; r <= 54; ++r) EXPECT_FALSE(Row(r)[1].contains("(+BWT)")) << r;
    // Rows 19 and 20 are RLE's plain pair, so row 21 opens its BWT pair.
    EXPECT_EQ(Row(21).mid(1, 3), QStringList({"RLE", "Да", "Компрессия"}));
    EXPECT_TRUE(PathExists(src));
    EXPECT_TRUE(PathExists(src + ".lzw"));
    EXPECT_TRUE(PathExists(src + ".bwt.lzw"));
    EXPECT_TRUE(PathExists(dir.File("t.lzw.txt")));
}

}  // namespace
