// The chart window.
#include "frm_chart.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QMetaObject>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>

#include "chart_file_dialog.h"
#include "chart_image.h"
#include "stat_table.h"

namespace pb::ui {

TFrmChart::TFrmChart(std::shared_ptr<StatGrid> grid, QWidget* parent,
                     std::vector<std::string> algorithm_order)
    : QWidget(parent, Qt::Window), grid_(std::move(grid)), index_(std::move(algorithm_order)) {
    setWindowTitle(QStringLiteral("Диаграмма"));
    LabelFile = new QLabel(QStringLiteral("Файл:"), this);
    CmbFile = new QComboBox(this);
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
    LabelStatus->setTextFormat(Qt::PlainText);  // it quotes file names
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

    connect(CmbFile, &QComboBox::activated, this, [this](int index) { CmbFileChange(index); });
    connect(CmbKind, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
    connect(BtnSave, &QPushButton::clicked, this, [this] { BtnSaveClick(); });
    grid_->AddObserver(this);
    resize(820, 560);
}

TFrmChart::~TFrmChart() {
    grid_->RemoveObserver(this);
}

// Takes ownership and gives the new dialog the picture filter, whose order ChartImageTargetOf
// relies on. The dialog is used at once, so it must not be null.
void TFrmChart::SetSaveDialog(std::unique_ptr<FileDialog> dialog) {
    save_dialog_ = std::move(dialog);
    save_dialog_->SetFilter(kChartImageFilter);
}

// Rows added at the bottom are read on the next Refresh alone; any other change of rows already
// read makes it read every row.
void TFrmChart::RowsInserted(int first, int) {
    if (first <= index_.RowsRead()) index_.Invalidate();
    ScheduleRefresh();
}

void TFrmChart::RowsRemoved(int, int) {
    index_.Invalidate();
    ScheduleRefresh();
}

void TFrmChart::CellsChanged(int first_row, int last_row, int, int) {
    if (std::max(first_row, 1) <= std::min(last_row, index_.RowsRead())) index_.Invalidate();
    ScheduleRefresh();  // the header gives the hover texts their titles
}

void TFrmChart::ResetDone() {
    index_.Invalidate();
    ScheduleRefresh();
}

void TFrmChart::ScheduleRefresh() {
    dirty_ = true;
    if (queued_ || !isVisible()) return;
    queued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            queued_ = false;
            if (dirty_ && isVisible()) Refresh();
        },
        Qt::QueuedConnection);
}

void TFrmChart::showEvent(QShowEvent* event) {
    if (dirty_) Refresh();
    QWidget::showEvent(event);
}

void TFrmChart::Refresh() {
    // The ratio cells carry the regional separator the window wrote them with; a loaded file may
    // carry another, and ',' and '.' are always accepted.
    const std::string sep = QLocale().decimalPoint().toStdString();
    const bool all = index_.Update(*grid_, sep);
    dirty_ = false;
    const ChartKind kind =
        CmbKind->currentIndex() == 1 ? ChartKind::kDecompression : ChartKind::kCompression;
    const std::vector<std::string>& files = index_.Files();
    if (std::find(files.begin(), files.end(), user_file_) == files.end()) {
        user_file_.clear();  // the chosen file's rows are gone: follow the latest again
    }
    // Not the last file to appear: a second test of an earlier file must bring that file back.
    const std::string shown = !user_file_.empty() ? user_file_ : std::string(index_.LatestFile());
    StatChart chart = index_.Chart(*grid_, kind, shown, sep);

    // The list only grows while rows are added at the bottom.
    const QSignalBlocker block(CmbFile);
    if (all || static_cast<size_t>(CmbFile->count()) > files.size()) CmbFile->clear();
    for (size_t i = static_cast<size_t>(CmbFile->count()); i < files.size(); ++i) {
        const QString path = QString::fromStdString(ShownCellText(files[i]));
        CmbFile->addItem(path);
        CmbFile->setItemData(CmbFile->count() - 1,
                             Qt::convertFromPlainText(path, Qt::WhiteSpaceNoWrap), Qt::ToolTipRole);
    }
    const auto at = std::find(files.rbegin(), files.rend(), chart.file);
    CmbFile->setCurrentIndex(
        chart.file.empty() || at == files.rend() ? -1 : static_cast<int>(files.rend() - at) - 1);
    CmbFile->setEnabled(files.size() > 1);
    PaintChart->SetChart(std::move(chart), grid_->Row(0));
}

void TFrmChart::CmbFileChange(int index) {
    const std::vector<std::string>& files = index_.Files();
    if (index < 0 || static_cast<size_t>(index) >= files.size()) return;
    user_file_ = files[static_cast<size_t>(index)];
    Refresh();
}

void TFrmChart::BtnSaveClick() {
    if (dirty_) Refresh();  // save what the table holds now
    // The first time, the dialog offers a name beside the file shown.
    if (save_dialog_->FileName().empty() && !Chart().file.empty()) {
        save_dialog_->SetFileName(Chart().file + "-диаграмма");
    }
    if (!save_dialog_->Execute()) return;
    const ChartImageTarget target = ChartImageTargetOf(
        QString::fromStdString(save_dialog_->FileName()), save_dialog_->FilterIndex());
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
