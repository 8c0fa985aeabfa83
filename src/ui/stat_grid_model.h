// The statistics grid as a Qt table model: data rows as rows, row 0 as the header.
//
// The grid's change hook only says that cells (or the selection) changed, not where. The model
// keeps the texts it last reported and, on each change, compares them with the grid, so views
// hear only of the rows inserted or removed and the cells written: a full test adds 36 rows to
// a table of any length without the view re-reading (or losing its scroll position over) the
// rows already there.
#pragma once

#include <QAbstractTableModel>
#include <QItemSelectionModel>
#include <vector>

#include "stat_grid.h"

namespace pb::ui {

class StatGridModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    // The grid must outlive the model; the model installs itself as the grid's change hook.
    explicit StatGridModel(StatGrid& grid, QObject* parent = nullptr);
    ~StatGridModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Keeps the grid's selection and the view's in step, both ways (whole rows, one range).
    void BindSelection(QItemSelectionModel* selection);

  private:
    void OnGridChange(StatGrid::Change change);
    void SyncCells();
    void SyncSelectionToView();
    void SyncSelectionFromView();

    StatGrid& grid_;
    StatGrid::RowTexts header_;
    std::vector<StatGrid::RowTexts> rows_;  // the data rows as last reported
    QItemSelectionModel* selection_ = nullptr;
    bool syncing_ = false;
};

}  // namespace pb::ui
