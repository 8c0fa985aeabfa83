// Adding one full test's 36 rows to a long statistics table in the main window, offscreen: with
// the chart window never opened, open, and opened then closed; best and median of several.
//
// Each size is filled through a load, as a user would bring a long table in. The rows then come
// as a full test posts them: each row in its own turn of the event loop (the worst case for a
// window that follows every change), and once more all 36 in one turn. The modes alternate
// within every repetition so that the machine's load falls on all of them alike.
#include <QApplication>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "algos.h"
#include "frm_chart.h"
#include "frm_main.h"
#include "job_names.h"
#include "stat_chart.h"
#include "stat_files.h"
#include "stat_grid_menu.h"
#include "stat_table.h"

namespace {

using Clock = std::chrono::steady_clock;

// The 36 rows of a full test of source, with plausible sizes and times.
std::vector<pb::StatRow> FullTestRows(const std::string& source) {
    std::vector<pb::StatRow> rows;
    for (int entry = 0; entry < pb::Algos::kBwt; ++entry) {
        const std::string& name = pb::Catalogue()[entry].name;
        for (const bool bwt : {false, true}) {
            const int64_t in = 53161;
            const int64_t out = in * (30 + 7 * entry + (bwt ? 0 : 5)) / 100;
            rows.push_back(
                pb::CompressionRow(source, name, bwt, in, out, 3 + 11 * entry + (bwt ? 40 : 0)));
            rows.push_back(pb::RestoreRow(pb::ArchiveName(source, entry, bwt), name, bwt,
                                          2 + 5 * entry + (bwt ? 30 : 0)));
        }
    }
    return rows;
}

// A table of n data rows: full tests of 200 files in turn, as a long session leaves it.
std::string StatFileOf(int n) {
    pb::StatGrid grid;
    std::vector<std::vector<pb::StatRow>> tests;
    for (int f = 0; f < 200; ++f)
        tests.push_back(FullTestRows("/data/set/file" + std::to_string(f) + ".txt"));
    for (int r = 0; r < n; ++r) pb::AddStatRow(grid, tests[size_t(r / 36 % 200)][size_t(r % 36)]);
    return pb::StatFileBytes(grid);
}

enum class Mode { kNever, kOpen, kClosed };
const char* Name(Mode m) {
    return m == Mode::kNever  ? "chart never opened"
           : m == Mode::kOpen ? "chart open"
                              : "chart opened, closed";
}

// Milliseconds to add the 36 rows, each in its own event-loop turn (per_turn) or all in one.
double Measure(const std::string& stat, Mode mode, bool per_turn) {
    pb::ui::TFrmMain window;
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    pb::ReplaceStatRows(window.Grid, pb::ParseStatFile(stat));
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    if (mode != Mode::kNever) {
        auto* menu = window.StrGridStat->findChild<pb::ui::StatGridMenu*>();
        pb::ui::TFrmChart* chart = menu->ShowChart();
        (void)QTest::qWaitForWindowExposed(chart);
        QApplication::processEvents();
        if (mode == Mode::kClosed) chart->close();
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }
    const std::vector<pb::StatRow> rows = FullTestRows("/data/new/test.txt");
    const auto start = Clock::now();
    for (const pb::StatRow& row : rows) {
        pb::AddStatRow(window.Grid, row);
        if (per_turn) QApplication::processEvents();
    }
    // The repaints that the last turn posted, too.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    const auto end = Clock::now();
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// Milliseconds from the chart's menu entry to the drawn chart, on a loaded table: every row is
// read once.
double MeasureShowChart(const std::string& stat) {
    pb::ui::TFrmMain window;
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    pb::ReplaceStatRows(window.Grid, pb::ParseStatFile(stat));
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    auto* menu = window.StrGridStat->findChild<pb::ui::StatGridMenu*>();
    const auto start = Clock::now();
    menu->ShowChart();
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    pb::EnterAlgosModule();
    QApplication app(argc, argv);
    int reps = 5;
    std::vector<int> sizes = {1000, 20000, 100000};
    if (argc > 1) reps = std::max(1, std::atoi(argv[1]));
    if (argc > 2) sizes = {std::atoi(argv[2])};

    std::printf("%8s  %-22s  %-9s  %10s  %10s\n", "rows", "mode", "turns", "best ms", "median ms");
    for (const int n : sizes) {
        const std::string stat = StatFileOf(n);
        for (const bool per_turn : {true, false}) {
            const Mode modes[] = {Mode::kNever, Mode::kOpen, Mode::kClosed};
            std::vector<double> times[3];
            for (int r = 0; r < reps; ++r) {
                for (int m = 0; m < 3; ++m) times[m].push_back(Measure(stat, modes[m], per_turn));
            }
            for (int m = 0; m < 3; ++m) {
                std::sort(times[m].begin(), times[m].end());
                std::printf("%8d  %-22s  %-9s  %10.2f  %10.2f\n", n, Name(modes[m]),
                            per_turn ? "36" : "1", times[m].front(), times[m][times[m].size() / 2]);
                std::fflush(stdout);
            }
        }
    }
    std::printf("\n%8s  %-22s  %10s  %10s\n", "rows", "", "best ms", "median ms");
    for (const int n : sizes) {
        const std::string stat = StatFileOf(n);
        std::vector<double> times;
        for (int r = 0; r < reps; ++r) times.push_back(MeasureShowChart(stat));
        std::sort(times.begin(), times.end());
        std::printf("%8d  %-22s  %10.2f  %10.2f\n", n, "chart shown", times.front(),
                    times[times.size() / 2]);
        // The chart's data alone: every row read, as after a delete or a load.
        pb::StatGrid grid;
        pb::ReplaceStatRows(grid, pb::ParseStatFile(stat));
        times.clear();
        for (int r = 0; r < reps; ++r) {
            const auto start = Clock::now();
            const pb::StatChart chart = pb::BuildStatChart(grid, pb::ChartKind::kCompression, "");
            times.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (chart.files.empty()) std::printf("no files?\n");
        }
        std::sort(times.begin(), times.end());
        std::printf("%8d  %-22s  %10.2f  %10.2f\n", n, "chart data read", times.front(),
                    times[times.size() / 2]);
    }
    return 0;
}
