// Resident memory of the main window, offscreen, before and after loading one .stat file
// through its Load command: the file is written into a fresh temporary folder first.
//
// Usage: pb_stat_memory_bench short|typical|long [--chart|--hidden]. "short": every cell one
// character (16 bytes a record, the most rows a file of the largest accepted size holds);
// "typical": rows as a full test writes them; "long": eight records whose file cells are a megabyte
// each.
// --chart opens the chart window first; --hidden never shows the window (the store alone).
#include <unistd.h>
#include <QApplication>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "algos.h"
#include "file_dialog_seam.h"
#include "frm_main.h"
#include "stat_files.h"
#include "stat_grid_menu.h"

namespace {

class FixedDialog : public pb::FileDialog {
  public:
    explicit FixedDialog(std::string name) { SetFileName(std::move(name)); }
    bool Execute() override { return true; }
};

// VmRSS or VmHWM of this process in MiB.
double StatusMiB(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::strlen(key) + 1) / 1024.0;
    }
    return -1;
}

std::string MakeFile(const std::string& kind) {
    const size_t limit = pb::kMaxStatFileBytes;
    std::string bytes;
    bytes.reserve(limit);
    if (kind == "short") {
        while (bytes.size() + 16 <= limit) bytes += "a\nb\nc\nd\ne\nf\ng\nh\n";
    } else if (kind == "typical") {
        int i = 0;
        for (;;) {
            const std::string rec =
                "/home/user/data/set/file" + std::to_string(i % 200) +
                ".txt\nLZSS\nНет\nКомпрессия\n53161\n22859\n43.0000376215646\n" +
                std::to_string(i % 97) + "\n";
            if (bytes.size() + rec.size() > limit) break;
            bytes += rec;
            ++i;
        }
    } else {
        const size_t per_record = limit / 8;
        for (int r = 0; r < 8; ++r) {
            std::string rec = "\nLZW\nДа\nКомпрессия\n1\n1\n100\n1\n";
            rec.insert(0, std::string(per_record - rec.size() - 1, 'x'));
            bytes += rec;
        }
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::string kind = argc > 1 ? argv[1] : "short";
    const bool chart = argc > 2 && std::strcmp(argv[2], "--chart") == 0;
    const bool hidden = argc > 2 && std::strcmp(argv[2], "--hidden") == 0;
    pb::EnterAlgosModule();
    QApplication app(argc, argv);

    char dir_template[] = "/tmp/pb_stat_memory_XXXXXX";
    if (mkdtemp(dir_template) == nullptr) return 1;
    const std::string path = std::string(dir_template) + "/big.stat";
    const std::string bytes = MakeFile(kind);
    {
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }

    double before = 0;
    double after = 0;
    double peak = 0;
    int rows = 0;
    double load_ms = 0;
    {
        pb::ui::TFrmMain window;
        window.OpenStatDial = std::make_unique<FixedDialog>(path);
        if (!hidden) {
            window.show();
            (void)QTest::qWaitForWindowExposed(&window);
        }
        if (chart) window.StrGridStat->findChild<pb::ui::StatGridMenu*>()->ShowChart();
        QApplication::processEvents();
        before = StatusMiB("VmRSS:");
        const auto start = std::chrono::steady_clock::now();
        window.ActStatLoad->trigger();
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        load_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        QTest::qWait(50);
        after = StatusMiB("VmRSS:");
        peak = StatusMiB("VmHWM:");
        rows = window.Grid.RowCount() - 1;
    }
    std::remove(path.c_str());
    rmdir(dir_template);
    std::printf(
        "%-8s %-6s file %.2f MiB, %d rows, loaded and drawn in %.0f ms: RSS %.1f -> %.1f MiB "
        "(+%.1f), peak %.1f MiB\n",
        kind.c_str(),
        chart    ? "chart"
        : hidden ? "hidden"
                 : "",
        bytes.size() / 1048576.0, rows, load_ms, before, after, after - before, peak);
    return 0;
}
