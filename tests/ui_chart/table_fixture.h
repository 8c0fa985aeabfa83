// A statistics table as the window holds it: the grid, and a Qt model that reports each change
// as rows inserted or removed and cells written (a load as a reset).
#pragma once

#include <QStandardItemModel>
#include <string>

#include "stat_files.h"
#include "stat_table.h"

class TableFixture {
  public:
    explicit TableFixture(const std::string& decimal_sep = ".") {
        pb::SetStatHeader(grid);
        grid.SetDecimalSeparator(decimal_sep);
        SetHeader();
        Sync();
    }
    void Add(const pb::StatRow& row) {
        pb::AddStatRow(grid, row);
        Sync();
    }
    void Delete(int top, int bottom) {
        grid.SetSelection(top, bottom);
        pb::DeleteStatRows(grid);
        Sync();
    }
    void Clear() {
        pb::ClearStat(grid);
        Sync();
    }
    void Load(const std::string& stat_file) {
        pb::ReplaceStatRows(grid, pb::ParseStatFile(stat_file));
        model.clear();
        SetHeader();
        Sync();
    }

    pb::StatGrid grid;
    QStandardItemModel model;

  private:
    void SetHeader() {
        model.setColumnCount(pb::StatGrid::kColCount);
        for (int c = 0; c < pb::StatGrid::kColCount; ++c) {
            model.setHeaderData(c, Qt::Horizontal, QString::fromStdString(grid.Cell(c, 0)));
        }
    }
    void Sync() {
        const int want = grid.RowCount() - 1;
        const int have = model.rowCount();
        if (want < have) model.removeRows(want, have - want);
        for (int r = 0; r < std::min(want, have); ++r) {
            for (int c = 0; c < pb::StatGrid::kColCount; ++c) {
                const QString text = QString::fromStdString(grid.Cell(c, r + 1));
                if (model.item(r, c)->text() != text) model.item(r, c)->setText(text);
            }
        }
        for (int r = have; r < want; ++r) {
            QList<QStandardItem*> items;
            for (int c = 0; c < pb::StatGrid::kColCount; ++c) {
                items << new QStandardItem(QString::fromStdString(grid.Cell(c, r + 1)));
            }
            model.appendRow(items);
        }
    }
};
