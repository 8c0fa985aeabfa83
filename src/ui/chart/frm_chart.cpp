// The chart window.
#include "frm_chart.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>
#include <algorithm>

#include "chart_file_dialog.h"
#include "chart_image.h"

namespace pb::ui {

namespace {

// Copies the model's display texts into plain rows, builds a chart from them and hands it to the
// canvas, all in Refresh, which runs on the model's change signals and on a change of either
// selector. user_file_ holds the file the user picked; while it is empty the chart follows the
// last file in the list. Saving paints the current chart again into a picture file and reports the
// outcome in the status label.
QString CellText(const QAbstractItemModel& model, int row, int col) {
    return model.data(model.index(row, col), Qt::DisplayRole).toString();
}

}  // namespace

// Columns past StatGrid::kColCount are ignored, and cells that a narrower model lacks keep their
// default value. A negative row count is taken as 0, since the conversion to size_t would turn it
// into a huge size.
std::vector<StatGrid::RowTexts> ModelRowTexts(const QAbstractItemModel& model) {
    std::vector<StatGrid::RowTexts> rows(static_cast<size_t>(std::max(model.rowCount(), 0)));
    const int cols = std::min(model.columnCount(), StatGrid::kColCount);
    for (size_t r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < cols; ++c) {
            rows[r][static_cast<size_t>(c)] = CellText(model, static_cast<int>(r), c).toStdString();
        }
    }
    return rows;
}

StatGrid::RowTexts ModelHeaderTexts(const QAbstractItemModel& model) {
    StatGrid::RowTexts header;
    const int cols = std::min(model.columnCount(), StatGrid::kColCount);
    for (int c = 0; c < cols; ++c) {
        header[static_cast<size_t>(c)] =
            model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString();
    }
    return header;
}

TFrmChart::TFrmChart(QAbstractItemModel* model, QWidget* parent,
                     std::vector<std::string> algorithm_order)
    : QWidget(parent, Qt::Window), model_(model), algorithm_order_(std::move(algorithm_order)) {
    setWindowTitle(QStringLiteral("Диаграмма"));
    LabelFile = new QLabel(QStringLiteral("Файл:"), this);
    CmbFile = new QComboBox(this);
    // Keeps the box at a fixed minimum of 24 characters, so a long path in the list does not widen
    // the window.
    CmbFile->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    CmbFile->setMinimumContentsLength(24);
    CmbFile->setToolTip(QStringLiteral("Файл, строки которого показывает диаграмма"));
    LabelFile->setBuddy(CmbFile);
    LabelKind = new QLabel(QStringLiteral("Показать:"), this);
    CmbKind = new QComboBox(this);
    CmbKind->addItem(QStringLiteral("Компрессия: сжатие и время"));
    CmbKind->addItem(QStringLiteral("Декомпрессия: время"));
    CmbKind->setToolTip(QStringLiteral("Строки компрессии или декомпрессии"));
    LabelKind->setBuddy(CmbKind);
    BtnSave = new QPushButton(QStringLiteral("Сохранить..."), this);
    BtnSave->setToolTip(QStringLiteral("Сохранить диаграмму как рисунок PNG или SVG"));
    PaintChart = new ChartCanvas(this);
    LabelStatus = new QLabel(this);
    LabelStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* bar_box = new QWidget(this);
    auto* bar = new QHBoxLayout(bar_box);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->addWidget(LabelFile);
    bar->addWidget(CmbFile, 1);
    bar->addSpacing(8);
    bar->addWidget(LabelKind);
    bar->addWidget(CmbKind);
    bar->addSpacing(8);
    bar->addWidget(BtnSave);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 6);
    layout->addWidget(bar_box);
    layout->addWidget(PaintChart, 1);
    layout->addWidget(LabelStatus);

    SetSaveDialog(std::make_unique<ChartFileDialog>(this));

    // activated is emitted for a choice by the user, not for setCurrentIndex, so refilling the
    // list in Refresh does not count as picking a file.
    connect(CmbFile, &QComboBox::activated, this, [this](int index) { CmbFileChange(index); });
    // Connected after the items were added: the first addItem moves the current index from -1 to
    // 0, and a Refresh at that moment would meet widgets not yet created.
    connect(CmbKind, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
    connect(BtnSave, &QPushButton::clicked, this, [this] { BtnSaveClick(); });
    // Without a model the window still opens, and Refresh builds its chart from no rows.
    if (model_) {
        const auto refresh = [this] { Refresh(); };
        connect(model_, &QAbstractItemModel::rowsInserted, this, refresh);
        connect(model_, &QAbstractItemModel::rowsRemoved, this, refresh);
        connect(model_, &QAbstractItemModel::rowsMoved, this, refresh);
        connect(model_, &QAbstractItemModel::dataChanged, this, refresh);
        connect(model_, &QAbstractItemModel::modelReset, this, refresh);
        connect(model_, &QAbstractItemModel::layoutChanged, this, refresh);
        connect(model_, &QAbstractItemModel::headerDataChanged, this, refresh);
    }
    resize(820, 560);
    Refresh();
}

TFrmChart::~TFrmChart() = default;

// Takes ownership and gives the new dialog the picture filter, whose order ChartImageTargetOf
// relies on. The dialog is used at once, so it must not be null.
void TFrmChart::SetSaveDialog(std::unique_ptr<FileDialog> dialog) {
    save_dialog_ = std::move(dialog);
    save_dialog_->SetFilter(kChartImageFilter);
}

void TFrmChart::Refresh() {
    std::vector<StatGrid::RowTexts> rows;
    StatGrid::RowTexts header;
    if (model_) {
        rows = ModelRowTexts(*model_);
        header = ModelHeaderTexts(*model_);
    }
    const ChartKind kind =
        CmbKind->currentIndex() == 1 ? ChartKind::kDecompression : ChartKind::kCompression;
    // The ratio cells carry the regional separator the window wrote them with; a loaded file may
    // carry another, and ',' and '.' are always accepted.
    const std::string sep = QLocale().decimalPoint().toStdString();
    StatChart chart = BuildStatChart(rows, kind, user_file_, sep, algorithm_order_);
    // BuildStatChart may answer with another file than the one asked for. With no choice, or one
    // that is no longer available, the last file is wanted, so a second build follows if the first
    // one settled on a different file.
    if (chart.file != user_file_) {
        user_file_.clear();  // the chosen file's rows are gone: follow the latest again
        if (!chart.files.empty() && chart.file != chart.files.back()) {
            chart = BuildStatChart(rows, kind, chart.files.back(), sep, algorithm_order_);
        }
    }

    // Clearing and refilling change the current index several times; the blocker keeps the box
    // silent until Refresh returns.
    const QSignalBlocker block(CmbFile);
    CmbFile->clear();
    for (const auto& f : chart.files) {
        const QString path = QString::fromStdString(f);
        CmbFile->addItem(path);
        CmbFile->setItemData(CmbFile->count() - 1, path, Qt::ToolTipRole);
    }
    const auto at = std::find(chart.files.begin(), chart.files.end(), chart.file);
    CmbFile->setCurrentIndex(at == chart.files.end() ? -1
                                                     : static_cast<int>(at - chart.files.begin()));
    CmbFile->setEnabled(chart.files.size() > 1);
    // chart is moved away here, so the file list has to be filled from it before this line.
    PaintChart->SetChart(std::move(chart), std::move(header));
}

// The box lists chart.files in the same order, so its index selects the file directly. The name is
// copied into user_file_ before Refresh builds a new chart.
void TFrmChart::CmbFileChange(int index) {
    const StatChart& chart = Chart();
    if (index < 0 || static_cast<size_t>(index) >= chart.files.size()) return;
    user_file_ = chart.files[static_cast<size_t>(index)];
    Refresh();
}

void TFrmChart::BtnSaveClick() {
    // The first time, the dialog offers a name beside the file shown.
    if (save_dialog_->FileName().empty() && !Chart().file.empty()) {
        save_dialog_->SetFileName(Chart().file + "-диаграмма");
    }
    if (!save_dialog_->Execute()) return;
    const ChartImageTarget target = ChartImageTargetOf(
        QString::fromStdString(save_dialog_->FileName()), save_dialog_->FilterIndex());
    // Each dimension is raised separately to its minimum: a canvas of 500 by 700 is saved as 640
    // by 700. The chart is laid out anew at that size, not scaled.
    const QSize size = PaintChart->size().expandedTo(QSize(640, 420));
    QString error;
    if (SaveChartImage(Chart(), PaintChart->font(), size, target, &error)) {
        LabelStatus->setText(QStringLiteral("Диаграмма сохранена: ") + target.path);
    } else {
        LabelStatus->setText(QStringLiteral("Не удалось сохранить диаграмму в ") + target.path +
                             QStringLiteral(": ") + error);
    }
}

}  // namespace pb::ui
