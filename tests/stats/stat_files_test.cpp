// The HTML report and the .stat file: saving, loading, encodings and the failure paths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cp1251.h"
#include "markup_text.h"
#include "recording_pane.h"
#include "scripted_dialog.h"
#include "stat_files.h"
#include "stat_table.h"
#include "temp_dir.h"

using namespace pb;

namespace {

using namespace std::string_literals;

// Copies by length, so NUL bytes survive and the result can be compared with string literals.
std::string Bytes(const std::vector<uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

std::string ReadText(const std::string& path) {
    return Bytes(ReadFileBytes(path));
}

// Writes the text byte for byte, without converting its encoding; tests use it to place
// Windows-1251 or malformed contents.
void WriteText(const std::string& path, const std::string& text) {
    WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Builds the table the way the program's rows are added, header first, so the ratio cell is worked
// out by AddStatRow and not given by the test.
StatGrid GridOf(const std::vector<StatRow>& rows) {
    StatGrid grid;
    SetStatHeader(grid);
    for (const auto& r : rows) AddStatRow(grid, r);
    return grid;
}

// Starts at row 1 to leave out the header. An empty table still has one blank row, which appears
// here as a row of eight empty texts.
std::vector<StatGrid::RowTexts> DataRows(const StatGrid& grid) {
    std::vector<StatGrid::RowTexts> rows;
    for (int r = 1; r < grid.RowCount(); ++r) rows.push_back(grid.Row(r));
    return rows;
}

// Runs one save with the name and filter entry the user would have chosen: 1 is the HTML report, 2
// the .stat file. It returns the last line on the pane, or an empty text if there is none; the
// pane is the caller's, so its earlier lines count too.
std::string Save(const StatGrid& grid, const std::string& name, int filter_index,
                 RecordingPane& pane) {
    ScriptedDialog dialog;
    dialog.answers.push_back(ScriptedDialog::Answer{name, filter_index});
    SaveStat(grid, dialog, pane);
    return pane.lines.empty() ? std::string() : pane.lines.back();
}

// The ratio cell of this row is 250 of 1000 bytes, shown as 25.
const StatRow kCompression{"/data/a.txt", "RLE", false, "Компрессия", 1000, 250, 12};
// Sizes of -1 mean not measured; both size cells and the ratio are then shown as "-".
const StatRow kDecompression{"/data/a.txt.rle", "RLE", true, "Декомпрессия", -1, -1, 4};

// The table counts as empty when the first cell of row 1 is empty, even if a later cell has text.
// The check comes before the dialog, so the user is not asked for a name in vain.
TEST(StatSave, EmptyTableShowsTheMessageWithoutDialogOrFile) {
    TempDir dir;
    StatGrid grid;
    SetStatHeader(grid);
    grid.SetCell(3, 1, "only a later cell");  // only column 0 of row 1 decides
    RecordingPane pane;
    pane.AddLine("old");
    ScriptedDialog dialog;
    // An answer is ready although none should be asked for: if the dialog did open, the save would
    // go through and both the counter and the folder would show it.
    dialog.answers.push_back(ScriptedDialog::Answer{dir.File("r"), 1});
    SaveStat(grid, dialog, pane);
    EXPECT_EQ(dialog.shown, 0);
    EXPECT_EQ(pane.lines,
              std::vector<std::string>{"Нет данных для сохранения. Таблица статистики пуста."});
    EXPECT_TRUE(ListDir(dir.path()).empty());
}

// An empty answer stands for a cancelled dialog. The pane must not even be cleared and refilled,
// hence the check of the number of clears besides the text.
TEST(StatSave, CancelledDialogWritesNothingAndLeavesThePane) {
    TempDir dir;
    const StatGrid grid = GridOf({kCompression});
    RecordingPane pane;
    pane.AddLine("old");
    ScriptedDialog dialog;
    dialog.answers.push_back(std::nullopt);
    SaveStat(grid, dialog, pane);
    EXPECT_EQ(dialog.shown, 1);
    EXPECT_EQ(pane.lines, std::vector<std::string>{"old"});
    EXPECT_EQ(pane.clears, 0);
    EXPECT_TRUE(ListDir(dir.path()).empty());
}

// The comparison is case-sensitive and looks at the end of the name only. So "report.HTML" gets a
// second extension, "report." ends up with two dots, and "report.html" saved with the other filter
// becomes "report.html.stat".
TEST(StatSave, ExtensionIsAppendedUnlessItMatchesByteForByte) {
    struct Case {
        const char* name;
        int filter;
        const char* written;
    };
    const Case cases[] = {
        {"report", 1, "report.html"},
        {"report.html", 1, "report.html"},
        {"report.HTML", 1, "report.HTML.html"},
        {"report.htm", 1, "report.htm.html"},
        {"report.", 1, "report..html"},
        {"report.html", 2, "report.html.stat"},
        {"report.stat", 2, "report.stat"},
        {"report", 2, "report.stat"},
        {"my.dir/report", 1, "my.dir/report.html"},
        {"my.dir/report", 2, "my.dir/report.stat"},
    };
    const StatGrid grid = GridOf({kCompression});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own folder, so the listing below shows exactly what this one save
        // created.
        TempDir dir;
        std::filesystem::create_directory(dir.File("my.dir"));
        RecordingPane pane;
        EXPECT_EQ(Save(grid, dir.File(c.name), c.filter, pane), "Статистика сохранена.");
        EXPECT_EQ(pane.lines.size(), 1u);
        EXPECT_TRUE(PathExists(dir.File(c.written)));
        // The listing covers the top level only. A report written inside "my.dir" is therefore not
        // expected here; its presence was checked just above.
        std::vector<std::string> expected = {"my.dir"};
        if (std::string(c.written).find('/') == std::string::npos) {
            expected.push_back(c.written);
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ListDir(dir.path()), expected);
    }
}

TEST(StatHtml, OneRowReportIsThePiecesInOrderWithoutLineBreaks) {
    TempDir dir;
    const StatGrid grid = GridOf({kCompression});
    RecordingPane pane;
    ASSERT_EQ(Save(grid, dir.File("r.html"), 1, pane), "Статистика сохранена.");
    // Kept in UTF-8 so that it can be read here, and converted before the comparison. The
    // conversion is asserted, as it fails when a character has no place in the code page.
    const std::string expected_utf8 =
        "<html><head><meta http-equiv=\"Content-Language\" content=\"ru\"/>"
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\"/>"
        "<title>Сравнение алгоритов сжатия</title></head><body>"
        "<h2 align=\"center\">Таблица результатов работы алгоритмов сжатия</h2>"
        "<table border=\"1\" cellspacing=\"1\" align = \"center\"><tbody><tr>"
        "<th>Файл</th><th>Алгоритм</th><th>BWT</th><th>Операция</th>"
        "<th>Входной размер (байт)</th><th>Размер на выходе (байт)</th>"
        "<th>Коэффициент сжатия (%)</th><th>Время (мсек.)</th></tr>"
        "<tr><td>/data/a.txt</td><td>RLE</td><td>Нет</td><td>Компрессия</td>"
        "<td>1000</td><td>250</td><td>25</td><td>12</td></tr>"
        "</tbody></table></body></html>";
    std::string expected;
    ASSERT_TRUE(Utf8ToCp1251(expected_utf8, &expected));
    const std::string written = ReadText(dir.File("r.html"));
    EXPECT_EQ(written, expected);
    // Windows-1251 bytes, not UTF-8: "Файл" is D4 E0 E9 EB.
    EXPECT_NE(written.find("<th>\xD4\xE0\xE9\xEB</th>"), std::string::npos);
    // The whole report is one line, so a line break found here could only come from the pieces of
    // markup, as the row's cells have none.
    EXPECT_EQ(written.find('\n'), std::string::npos);
    EXPECT_EQ(written.find('\r'), std::string::npos);
}

// Raising the row count adds a row that was never filled. It must still be written with eight
// cells, or the columns of the report would no longer line up.
TEST(StatHtml, EveryRowIsWrittenWithEightCellsEvenWhenEmpty) {
    StatGrid grid = GridOf({kCompression, kDecompression});
    grid.SetRowCount(4);  // a third row with no texts
    const std::string html = StatHtmlReport(grid);
    const std::string empty_row = "<tr>" + std::string("<td></td>") + "<td></td><td></td>" +
                                  "<td></td><td></td><td></td><td></td><td></td></tr>";
    // Including the closing tag in the search shows that the blank row is the last one and that no
    // ninth cell follows.
    EXPECT_NE(html.find(empty_row + "</tbody>"), std::string::npos);
    EXPECT_NE(html.find("<td>-</td><td>-</td><td>-</td><td>4</td></tr>"), std::string::npos);
}

// The result stays UTF-8, unlike that of HtmlCellBytes. The ampersand is escaped even where the
// text already looks like an entity, so "&amp;" becomes "&amp;amp;" and is displayed as it was
// typed.
TEST(MarkupText, HostileCellsCannotOpenATagOrBreakTheFile) {
    struct Case {
        const char* utf8;
        const char* text;
    };
    // Each forbidden control byte is replaced on its own, so two of them give two U+FFFD
    // characters, while tab and line feed pass. The apostrophe is left as it is.
    const Case cases[] = {
        {"</desc><script>alert(1)</script>", "&lt;/desc&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"a\" onload=\"x", "a&quot; onload=&quot;x"},
        {"&amp;", "&amp;amp;"},
        {"\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB \xE6\xBC\xA2",
         "\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB \xE6\xBC\xA2"},
        {"bad\xFF<", "bad\xEF\xBF\xBD&lt;"},                           // a malformed byte as U+FFFD
        {"nul\x01\x1F\tend\n", "nul\xEF\xBF\xBD\xEF\xBF\xBD\tend\n"},  // XML forbids C0 controls
        {"'", "'"},
    };
    for (const auto& c : cases) EXPECT_EQ(MarkupText(c.utf8), c.text) << c.utf8;
}

// The output is Windows-1251. A character the code page lacks is written as a decimal reference to
// its whole code point, so U+6F22 gives &#28450; and U+1F600 gives one number instead of a
// surrogate pair.
TEST(StatHtml, CellsAreEscapedAndForeignCharactersBecomeReferences) {
    struct Case {
        const char* utf8;
        const char* bytes;
    };
    const Case cases[] = {
        {"/tmp/a<b>&\"c\"\xE6\xBC\xA2.txt", "/tmp/a&lt;b&gt;&amp;&quot;c&quot;&#28450;.txt"},
        {"Файл №1 «ё»",
         "\xD4\xE0\xE9\xEB \xB9"
         "1 \xAB\xB8\xBB"},
        {"&amp;", "&amp;amp;"},
        {"\xF0\x9F\x98\x80", "&#128512;"},  // beyond the basic plane: one reference
        {"caf\xC3\xA9", "caf&#233;"},       // Latin-1 letters are not in the code page
        {"bad\xFF"
         "byte",
         "bad&#65533;byte"},  // a malformed byte cannot become markup
        {"'", "'"},
    };
    for (const auto& c : cases) EXPECT_EQ(HtmlCellBytes(c.utf8), c.bytes) << c.utf8;

    // The same escaping once more through a complete save, to show that the report really passes
    // its cells through it.
    TempDir dir;
    StatRow row = kCompression;
    row.file = "/tmp/<script>&\xE6\xBC\xA2";
    RecordingPane pane;
    ASSERT_EQ(Save(GridOf({row}), dir.File("x.html"), 1, pane), "Статистика сохранена.");
    EXPECT_NE(ReadText(dir.File("x.html")).find("<td>/tmp/&lt;script&gt;&amp;&#28450;</td>"),
              std::string::npos);
}

// Each file uses one encoding for all of its cells. Windows-1251 is taken when everything converts
// and the converted bytes cannot be mistaken for UTF-8; otherwise the file is UTF-8.
TEST(StatFile, SaveThenLoadGivesTheSameRows) {
    using Row = StatGrid::RowTexts;
    const Row russian = StatRowTexts(kCompression, ".");
    const Row decompression = StatRowTexts(kDecompression, ".");
    struct Case {
        const char* what;
        std::vector<Row> rows;
        bool cp1251;  // expected encoding of the file
    };
    // "Рё" in Windows-1251 is D0 B8, which is also valid UTF-8 for another letter, so such a file
    // has to be written as UTF-8 to load unchanged. Plain ASCII is the same in both and counts as
    // UTF-8 here. One foreign character moves the Russian rows of that file to UTF-8 as well.
    const Case cases[] = {
        {"ascii", {{"/data/a.txt", "RLE", "no", "x", "1000", "250", "25", "12"}}, false},
        {"russian",
         {{"/дом/файл.txt", "Адаптивный Хаффман", "Да", "Компрессия", "10", "7", "70", "1"},
          decompression},
         true},
        {"non-1251",
         {{"/data/\xE6\xBC\xA2\xE5\xAD\x97.txt", "LZW", "Нет", "café", "3", "1", "-", "0"},
          russian},
         false},
        {"1251 bytes that look like UTF-8", {{"Рё", "Рё", "Рё", "Рё", "", "", "", ""}}, false},
        {"cr, tab and control bytes", {{"a\rb\t\x01", "RLE", "Да", "", "", "", "", "\r"}}, true},
        {"empty cells and empty file names", {russian, Row{}, Row{"", "x"}, russian}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        StatGrid grid;
        SetStatHeader(grid);
        // Puts the texts in directly, without AddStatRow, so that blank rows, rows without a file
        // name and control bytes can be saved.
        ReplaceStatRows(grid, c.rows);
        RecordingPane pane;
        ASSERT_EQ(Save(grid, dir.File("t"), 2, pane), "Статистика сохранена.");
        const std::string bytes = ReadText(dir.File("t.stat"));
        // A record is eight lines, one per cell, each closed by a line feed. The cells used here
        // contain none themselves, so the count is exactly eight per row.
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 8 * std::ssize(c.rows));
        // Checking whether the bytes are valid UTF-8 tells the two encodings apart, as the reader
        // has no other mark in the file to go by.
        EXPECT_EQ(!IsValidUtf8(bytes), c.cp1251);
        if (!c.cp1251) {
            std::string utf8;
            for (const auto& row : c.rows) {
                for (const auto& cell : row) utf8 += cell + "\n";
            }
            EXPECT_EQ(bytes, utf8);
        }

        StatGrid loaded;
        SetStatHeader(loaded);
        // Ten rows are more than any case has, so rows left over from before the load would be
        // noticed.
        for (int i = 0; i < 10; ++i) AddStatRow(loaded, kCompression);
        ScriptedDialog open;
        open.answers.push_back(ScriptedDialog::Answer{dir.File("t.stat"), 1});
        RecordingPane load_pane;
        LoadStat(loaded, open, load_pane);
        EXPECT_EQ(DataRows(loaded), c.rows);
        EXPECT_EQ(loaded.Row(0), grid.Row(0));
        EXPECT_EQ(load_pane.clears, 0);
        EXPECT_TRUE(load_pane.lines.empty());
    }
}

// Loads over a table that already has three rows, so the result shows that the file replaces them
// instead of adding to them. Checks here use EXPECT, because ASSERT cannot be used in a function
// that returns a value.
StatGrid LoadBytes(const std::string& bytes) {
    TempDir dir;
    WriteText(dir.File("in.stat"), bytes);
    StatGrid grid;
    SetStatHeader(grid);
    for (int i = 0; i < 3; ++i) AddStatRow(grid, kCompression);
    ScriptedDialog open;
    open.answers.push_back(ScriptedDialog::Answer{dir.File("in.stat"), 1});
    RecordingPane pane;
    LoadStat(grid, open, pane);
    EXPECT_TRUE(pane.lines.empty());
    return grid;
}

// Makes numbered cells: first 0 and count 2 give "c0", a line feed and "c1", with a last line feed
// only if final_lf is set. The numbers show which line ended up in which cell.
std::string Lines(int first, int count, bool final_lf) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += "c" + std::to_string(first + i);
        if (i + 1 < count || final_lf) out += '\n';
    }
    return out;
}

// Lines are grouped by eight and a remainder is dropped: 19 lines give two records, 15 give one. A
// last line without a line feed still counts, so it can complete a record.
TEST(StatFile, ReadingKeepsCompleteRecordsAndTheLastOneWithoutItsLineFeed) {
    struct Case {
        const char* what;
        std::string bytes;
        // An empty table still has two rows, the header and one blank row, which is why 0 is
        // handled separately below.
        int rows;               // data rows after loading; 0 = the empty table
        std::string last_cell;  // cell (7, rows) when rows > 0
    };
    // Only the line feed ends a cell, so a carriage return before it stays in the text. The
    // literals with NUL need the s suffix; without it the string would end at the first NUL.
    const Case cases[] = {
        {"empty file", "", 0, ""},
        {"seven lines", Lines(0, 7, true), 0, ""},
        {"eight lines", Lines(0, 8, true), 1, "c7"},
        {"eight lines without the final LF", Lines(0, 8, false), 1, "c7"},
        {"sixteen lines without the final LF", Lines(0, 16, false), 2, "c15"},
        {"sixteen lines and a partial record", Lines(0, 19, true), 2, "c15"},
        {"fifteen lines", Lines(0, 15, true), 1, "c7"},
        {"CR before LF stays", "a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng\r\nh\r\n", 1, "h\r"},
        {"NUL bytes stay", "a\0b\n\n\n\n\n\n\n\0\n"s, 1, std::string(1, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const StatGrid grid = LoadBytes(c.bytes);
        EXPECT_EQ(grid.Cell(0, 0), "Файл");
        if (c.rows == 0) {
            EXPECT_EQ(grid.RowCount(), 2);
            EXPECT_EQ(grid.Row(1), StatGrid::RowTexts{});
            continue;
        }
        // Asserted because the next line reads a cell of the last expected row.
        ASSERT_EQ(grid.RowCount(), c.rows + 1);
        EXPECT_EQ(grid.Cell(7, c.rows), c.last_cell);
    }
    const StatGrid nul = LoadBytes("a\0b\n\n\n\n\n\n\n\0\n"s);
    EXPECT_EQ(nul.Cell(0, 1), "a\0b"s);
}

TEST(StatFile, Windows1251FixtureLoads) {
    // One record as earlier versions wrote it: Windows-1251, LF only.
    const std::string bytes =
        "C:\\\xE4\xE0\xED\xED\xFB\xE5\\a.txt\n"  // C:\данные\a.txt
        "\xC0\xE4\xE0\xEF\xF2\xE8\xE2\xED\xFB\xE9 \xD5\xE0\xF4\xF4\xEC\xE0\xED\n"  // Адаптивный
                                                                                   // Хаффман
        "\xC4\xE0\n"                                  // Да
        "\xCA\xEE\xEC\xEF\xF0\xE5\xF1\xF1\xE8\xFF\n"  // Компрессия
        "1000\n250\n25\n12\n";
    // The bytes are not valid UTF-8, so the loader has to read them as Windows-1251; the cells in
    // the grid are UTF-8 in either case.
    const StatGrid grid = LoadBytes(bytes);
    ASSERT_EQ(grid.RowCount(), 2);
    EXPECT_EQ(grid.Row(1), (StatGrid::RowTexts{"C:\\данные\\a.txt", "Адаптивный Хаффман", "Да",
                                               "Компрессия", "1000", "250", "25", "12"}));
}

// One cell of 3 MiB, 3145728 characters, must arrive uncut. The seven short lines complete its
// record; without them it would be dropped as a partial one.
TEST(StatFile, LongLinesLoadWhole) {
    const std::string long_cell(3 << 20, 'x');
    const StatGrid grid = LoadBytes(long_cell + "\n" + Lines(1, 7, true));
    ASSERT_EQ(grid.RowCount(), 2);
    EXPECT_EQ(grid.Cell(0, 1), long_cell);
}

// A refused load and a cancelled one both leave the rows alone, but only the refusal writes to the
// pane. That takes care of names a dialog could return: a missing file, a folder, a name with a
// line feed and an empty one.
TEST(StatLoad, CancelOrAnUnreadableFileLeavesTheTable) {
    TempDir dir;
    std::filesystem::create_directory(dir.File("folder.stat"));
    const StatGrid before = GridOf({kCompression, kDecompression});
    for (const std::string& name : {dir.File("missing.stat"), dir.File("folder.stat"),
                                    dir.File("two\nlines.stat"), std::string()}) {
        SCOPED_TRACE(name);
        StatGrid grid = GridOf({kCompression, kDecompression});
        ScriptedDialog open;
        open.answers.push_back(ScriptedDialog::Answer{name, 1});
        RecordingPane pane;
        // The old line has to go: exactly one line is expected afterwards, and it has to be the
        // refusal.
        pane.AddLine("old");
        LoadStat(grid, open, pane);
        EXPECT_EQ(DataRows(grid), DataRows(before));
        ASSERT_EQ(pane.lines.size(), 1u);
        // Only the start of the message is fixed; the reason after it may differ. Searching
        // backwards from position 0 finds a match at the very beginning or nowhere.
        EXPECT_EQ(pane.lines[0].rfind("Статистика не загружена", 0), 0u) << pane.lines[0];
        // One line on the pane, whatever the name holds.
        EXPECT_EQ(pane.lines[0].find('\n'), std::string::npos) << pane.lines[0];
    }
    StatGrid grid = GridOf({kCompression});
    ScriptedDialog cancel;
    cancel.answers.push_back(std::nullopt);
    RecordingPane pane;
    LoadStat(grid, cancel, pane);
    EXPECT_EQ(grid.RowCount(), 2);
    EXPECT_EQ(grid.Cell(0, 1), kCompression.file);
    EXPECT_EQ(pane.clears, 0);
}

// Loads name into a two-row table on a helper thread; a load that blocks (on a FIFO) is freed
// after ten seconds by opening the FIFO's other end, and fails the test.
void ExpectLoadRefused(const std::string& name, const std::string& what) {
    SCOPED_TRACE(what);
    StatGrid grid = GridOf({kCompression, kDecompression});
    const StatGrid before = GridOf({kCompression, kDecompression});
    ScriptedDialog dialog;
    dialog.answers.push_back(ScriptedDialog::Answer{name, 1});
    RecordingPane pane;
    // Written by the helper thread and polled by this one, so it has to be atomic. The grid and
    // the pane are read only after the join.
    std::atomic<bool> done = false;
    std::thread load([&] {
        LoadStat(grid, dialog, pane);
        done = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!done) {
        ADD_FAILURE() << "the load waited on " << name;
        // O_NONBLOCK keeps this call from waiting itself: with no reader on the FIFO it fails at
        // once, and the descriptor is then negative and not closed.
        const int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK);
        load.join();
        if (fd >= 0) close(fd);
    } else {
        // The thread has to be joined on this path too, since destroying a joinable std::thread
        // ends the program.
        load.join();
    }
    EXPECT_EQ(DataRows(grid), DataRows(before));
    ASSERT_EQ(pane.lines.size(), 1u);
    EXPECT_EQ(pane.lines[0].rfind("Статистика не загружена", 0), 0u) << pane.lines[0];
}

// A load that works takes a refusal of an earlier load off the pane; any other text stays, as a
// load reports nothing.
TEST(StatLoad, ALoadThatWorksClearsAnEarlierRefusalOnly) {
    const TempDir dir;
    RecordingPane saved;
    ASSERT_EQ(Save(GridOf({kCompression}), dir.File("ok"), 2, saved), "Статистика сохранена.");
    struct Case {
        std::string pane;  // what the pane shows before
        bool cleared;
    };
    // Takes the refusal line from a load that really failed, so the cases below do not depend on
    // its exact wording.
    RecordingPane refused;
    {
        StatGrid grid = GridOf({kCompression});
        ScriptedDialog open;
        open.answers.push_back(ScriptedDialog::Answer{dir.File("missing.stat"), 1});
        LoadStat(grid, open, refused);
        ASSERT_EQ(refused.lines.size(), 1u);
    }
    // A refusal is recognised when it is the only line, with or without a line feed after it. Once
    // another line follows, the text is no longer just a refusal and has to stay.
    const Case cases[] = {
        {refused.lines[0], true},
        {refused.lines[0] + "\n", true},
        {"", false},
        {"Статистика сохранена.", false},
        {refused.lines[0] + "\nи ещё строка", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pane);
        EXPECT_EQ(IsStatLoadRefusal(c.pane), c.cleared);
        StatGrid grid = GridOf({kDecompression, kDecompression, kDecompression});
        ScriptedDialog open;
        open.answers.push_back(ScriptedDialog::Answer{dir.File("ok.stat"), 1});
        RecordingPane pane;
        // The last argument is the text the pane shows at that moment. The recording pane itself
        // starts empty, so one clear and no lines is the whole trace of a refusal taken away.
        LoadStat(grid, open, pane, c.pane);
        EXPECT_EQ(DataRows(grid).size(), 1u);
        EXPECT_EQ(pane.clears, c.cleared ? 1 : 0);
        EXPECT_TRUE(pane.lines.empty());
    }
    // A load refused again puts its own line up, whatever stood there.
    StatGrid grid = GridOf({kCompression});
    ScriptedDialog open;
    open.answers.push_back(ScriptedDialog::Answer{dir.File("missing.stat"), 1});
    RecordingPane pane;
    // The pane showed a refusal before and gets one again: the same single line, not two.
    LoadStat(grid, open, pane, refused.lines[0]);
    EXPECT_EQ(pane.lines, refused.lines);
}

// What the name refers to and its size are checked before reading. A FIFO without a writer would
// otherwise keep the load waiting, which is why these loads run through the helper with its time
// limit.
TEST(StatLoad, NoRegularFileOrAnOversizedOneIsRefusedAtOnce) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.File("fifo.stat").c_str(), 0600), 0);
    ExpectLoadRefused(dir.File("fifo.stat"), "a FIFO");
    // Reading this device gives no bytes at all, like an empty file, yet it must be refused and
    // not treated as an empty table.
    ExpectLoadRefused("/dev/null", "a device");
    // Sparse files: their size is all that is looked at.
    for (const auto& [what, size] :
         {std::pair{"1 GB", int64_t(1) << 30}, std::pair{"one line of 100 MB", int64_t(100) << 20},
          std::pair{"one byte over", int64_t(kMaxStatFileBytes) + 1}}) {
        // All sizes use the same name; writing no bytes first sets the file back to empty, then
        // truncate extends it without storing data. The size one byte above the limit is the
        // counterpart of the test below.
        const std::string name = dir.File("big.stat");
        WriteFileBytes(name, {});
        ASSERT_EQ(truncate(name.c_str(), size), 0);
        ExpectLoadRefused(name, what);
    }
}

TEST(StatLoad, AFileAtTheSizeLimitLoads) {
    std::string bytes;
    while (bytes.size() + 64 <= kMaxStatFileBytes) bytes += Lines(0, 8, true);
    // A record of "c0" to "c7" with line feeds is 8 × 3 = 24 bytes, and the loop has added whole
    // records only, so the division is exact.
    const size_t records = bytes.size() / Lines(0, 8, true).size();
    // The loop stops with 40 to 63 bytes to spare, so the subtraction cannot go below zero. One
    // line of x fills the rest up to exactly the limit, and as a single line it makes no record.
    bytes += std::string(kMaxStatFileBytes - bytes.size() - 1, 'x') + "\n";
    ASSERT_EQ(bytes.size(), kMaxStatFileBytes);
    const StatGrid grid = LoadBytes(bytes);
    EXPECT_EQ(grid.RowCount(), int(records) + 1) << "a partial record after the last is dropped";
}

// Each failure gives one line with the reason and leaves the folder as it was, with no
// half-written or temporary file. The line break in a folder name must not split the message.
TEST(StatSave, FailuresSayWhyAndWriteNothing) {
    TempDir dir;
    // The extension is added before the file is written, so saving as "taken" runs into this
    // folder.
    std::filesystem::create_directory(dir.File("taken.stat"));
    struct Case {
        const char* what;
        std::string name;
        int filter;
        StatRow row;
    };
    // A .stat file separates cells by line feeds, so a cell containing one would shift all cells
    // after it on loading. The save is refused instead.
    StatRow with_lf = kCompression;
    with_lf.file = "/data/two\nlines";
    const Case cases[] = {
        {"missing folder", dir.File("no/such/dir/r"), 2, kCompression},
        {"missing folder with a line break", dir.File("no\nsuch/r"), 2, kCompression},
        {"a folder in the way", dir.File("taken"), 2, kCompression},
        {"line feed in a .stat cell", dir.File("lf"), 2, with_lf},
        {"unknown filter entry", dir.File("odd"), 3, kCompression},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingPane pane;
        pane.AddLine("old");
        const std::string line = Save(GridOf({c.row}), c.name, c.filter, pane);
        ASSERT_EQ(pane.lines.size(), 1u);
        EXPECT_EQ(line.rfind("Статистика не сохранена", 0), 0u) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << "one line: " << line;
        EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"taken.stat"});
        EXPECT_TRUE(std::filesystem::is_empty(dir.File("taken.stat")));
    }
    // The HTML report has no such limit on line feeds.
    RecordingPane pane;
    // In the report the cells are separated by tags, so the same row can be saved there.
    EXPECT_EQ(Save(GridOf({with_lf}), dir.File("lf"), 1, pane), "Статистика сохранена.");
}

TEST(StatSave, AWriteThatFailsHalfwayKeepsTheOldFile) {
    // A file size limit makes the writes fail after the file was created; run in a child so
    // the limit stays there.
    TempDir dir;
    const std::string path = dir.File("keep.stat");
    WriteText(path, "old contents\n");
    StatRow big = kCompression;
    // 64 KiB is well above the 4096 bytes allowed in the child, so the write has to fail partway
    // through.
    big.file.assign(64 * 1024, 'f');
    const StatGrid grid = GridOf({big});
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal ends the process when the limit is passed. Ignored, it lets the
        // write return an error, which is the path SaveStat has to handle.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        RecordingPane pane;
        const std::string line = Save(grid, path, 2, pane);
        // Leaves without running destructors or exit handlers, so the child does not tear down its
        // copy of the folder object or report as a second test run. The exit code carries the
        // result to the parent.
        _exit(line.rfind("Статистика не сохранена", 0) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code, so this has to be known before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed save was not reported";
    EXPECT_EQ(ReadText(path), "old contents\n");
    // Besides the old contents being intact, nothing the failed save may have created is left next
    // to the file.
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"keep.stat"});
}

TEST(StatSave, ReplacesAnExistingFileAndKeepsItsPermissions) {
    TempDir dir;
    const std::string path = dir.File("old.stat");
    // Much longer than the new contents, so a tail left from the old file would make the
    // comparison fail.
    WriteText(path, std::string(10000, 'z'));
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    const StatGrid grid = GridOf({kCompression});
    RecordingPane pane;
    ASSERT_EQ(Save(grid, path, 2, pane), "Статистика сохранена.");
    EXPECT_EQ(ReadText(path), StatFileBytes(grid));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask leaves out the file type bits and compares the permissions together with the set-ID
    // and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Through a symbolic link the link stays and its target gets the new contents.
    const std::string link = dir.File("link.stat");
    // The target is relative, so it is resolved from the link's own folder and not from the
    // current directory of the test.
    ASSERT_EQ(symlink("old.stat", link.c_str()), 0);
    const StatGrid two = GridOf({kCompression, kDecompression});
    ASSERT_EQ(Save(two, link, 2, pane), "Статистика сохранена.");
    // Replacing the link itself with a regular file would also give the right contents when read
    // through it, so the link and its target are checked separately.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadText(path), StatFileBytes(two));
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"link.stat", "old.stat"}));
}

}  // namespace
