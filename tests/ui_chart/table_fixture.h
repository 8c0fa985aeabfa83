// A statistics table as the window holds it: the grid, and the window's model over it, which
// reports each change as rows inserted or removed and cells written.
#pragma once

#include <QCoreApplication>
#include <memory>
#include <string>

#include "frm_chart.h"
#include "stat_files.h"
#include "stat_grid_model.h"
#include "stat_table.h"

class TableFixture {
  public:
    explicit TableFixture(const std::string& decimal_sep = ".") {
        pb::SetStatHeader(grid);
        grid.SetDecimalSeparator(decimal_sep);
    }
    void Add(const pb::StatRow& row) { pb::AddStatRow(grid, row); }
    void Delete(int top, int bottom) {
        grid.SetSelection(top, bottom);
        pb::DeleteStatRows(grid);
    }
    void Clear() { pb::ClearStat(grid); }
    void Load(const std::string& stat_file) {
        pb::ReplaceStatRows(grid, pb::ParseStatFile(stat_file));
    }

    const std::shared_ptr<pb::StatGrid> shared = std::make_shared<pb::StatGrid>();
    pb::StatGrid& grid = *shared;
    pb::ui::StatGridModel model{shared};
};

// The chart as drawn once the event loop has turned: a shown chart window follows the table
// there, not at each change.
inline const pb::StatChart& Drawn(pb::ui::TFrmChart& window) {
    QCoreApplication::processEvents();
    return window.Chart();
}
