// The statistics grid as a Qt table model: data rows as rows, row 0 as the header.
//
// The model holds no texts of its own: it reads the grid for every question and forwards the
// grid's change reports as Qt's, so a full test's 36 rows added to a table of any length are 36
// inserts, and the views never re-read (or lose their place in) the rows already there.
#pragma once

#include <QAbstractTableModel>
#include <QItemSelectionModel>
#include <QString>
#include <memory>
#include <string_view>

#include "stat_grid.h"

namespace pb::ui {

class StatGridModel : public QAbstractTableModel, private StatGridObserver {
    Q_OBJECT
  public:
    // The model keeps a share of the grid, so the grid outlives it whatever order the model's
    // owners end in; it observes the grid until it ends.
    explicit StatGridModel(std::shared_ptr<StatGrid> grid, QObject* parent = nullptr);
    ~StatGridModel() override;

    const std::shared_ptr<StatGrid>& Grid() const { return grid_; }

    // A cell as the views show it: ShownCellText, so a megabyte cell is not laid out whole.
    static QString ShownText(std::string_view text);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Keeps the grid's selection and the view's in step, both ways (whole rows, one range).
    void BindSelection(QItemSelectionModel* selection);

  private:
    void RowsAboutToBeInserted(int first, int last) override;
    void RowsInserted(int first, int last) override;
    void RowsAboutToBeRemoved(int first, int last) override;
    void RowsRemoved(int first, int last) override;
    void CellsChanged(int first_row, int last_row, int first_col, int last_col) override;
    void AboutToReset() override;
    void ResetDone() override;
    void SelectionChanged() override;

    void SyncSelectionToView();
    void SyncSelectionFromView();

    const std::shared_ptr<StatGrid> grid_;
    QItemSelectionModel* selection_ = nullptr;
    bool syncing_ = false;
};

}  // namespace pb::ui
