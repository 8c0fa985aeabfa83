// The chart's points and series from the table's rows.
#include "stat_chart.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "file_extension.h"
#include "stat_table.h"

namespace pb {

namespace {

// Turns table rows into chart points, grouped by source file and then by algorithm. PointValuesOf
// decides whether a row is a point, and both the row-vector builder and StatChartIndex go through
// it, so they accept the same rows. The index works in two steps: Update reads the grid and keeps
// row numbers per file, then Chart fetches those rows again and builds the series. Update
// therefore has to run after the grid changes and before Chart. A series' colour is its
// algorithm's position in a list that starts with the known names and grows in order of first
// appearance.
const std::string& At(const StatGrid::RowTexts& row, int col) {
    return row[static_cast<size_t>(col)];
}

// name without its last extension, when it has one (a leading dot of the base name is not an
// extension's).
std::string_view CutExtension(std::string_view name) {
    const size_t dot = ExtensionDot(name);
    if (dot == std::string_view::npos || dot == BaseNameStart(name)) return name;
    return name.substr(0, dot);
}

// True when name's base name is longer than ext and ends with it.
bool HasExtension(std::string_view name, std::string_view ext) {
    const size_t base = BaseNameStart(name);
    // The comparison is byte for byte, so ".BWT" does not count as ".bwt".
    return name.size() > base + ext.size() && name.substr(name.size() - ext.size()) == ext;
}

void AddUnique(std::vector<std::string>& list, const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// Returns list.size() for an absent item; BuildStatChart adds every algorithm it finds to the list
// before asking for its index.
int IndexOf(const std::vector<std::string>& list, const std::string& item) {
    return static_cast<int>(std::find(list.begin(), list.end(), item) - list.begin());
}

}  // namespace

size_t StatChart::PointCount() const {
    size_t n = 0;
    for (const auto& s : series) n += s.points.size();
    return n;
}

// Accepts a comma, a full stop or decimal_sep as the decimal point, whatever separator the row was
// written with. The "-" of an unmeasured ratio gives nullopt, which keeps such a row out of the
// compression chart.
std::optional<double> ParseRatioText(std::string_view text, std::string_view decimal_sep) {
    // Most cells already have a full stop: read them where they stand.
    const bool as_is = text.find(',') == std::string_view::npos &&
                       (decimal_sep.empty() || decimal_sep == "." ||
                        text.find(decimal_sep) == std::string_view::npos);
    // Filled only when something has to be replaced: "45,5" becomes "45.5". A text with two
    // separators, such as "1.234,5", becomes "1.234.5"; parsing then stops before the second full
    // stop and the text is refused.
    std::string copy;
    if (!as_is) copy.reserve(text.size());
    for (size_t i = 0; !as_is && i < text.size();) {
        // An empty separator would match at every position without advancing i, so it is excluded
        // first.
        if (!decimal_sep.empty() && text.substr(i, decimal_sep.size()) == decimal_sep) {
            copy += '.';
            i += decimal_sep.size();
        } else {
            copy += text[i] == ',' ? '.' : text[i];
            ++i;
        }
    }
    const std::string_view plain = as_is ? text : std::string_view(copy);
    // from_chars takes no sign of its own and ignores the C locale; only digits may start.
    if (plain.empty() || !(plain.front() >= '0' && plain.front() <= '9')) return std::nullopt;
    double value = 0.0;
    const char* end = plain.data() + plain.size();
    const auto res = std::from_chars(plain.data(), end, value, std::chars_format::general);
    // The whole text must be consumed, so "45.5%" is refused, as is a number outside the range of
    // double.
    if (res.ec != std::errc() || res.ptr != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

// from_chars would accept a minus sign for a signed type, so the test of the first character is
// what refuses "-5". Trailing text and values beyond int64_t are refused as well.
std::optional<int64_t> ParseTimeText(std::string_view text) {
    if (text.empty() || !(text.front() >= '0' && text.front() <= '9')) return std::nullopt;
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto res = std::from_chars(text.data(), end, value);
    if (res.ec != std::errc() || res.ptr != end) return std::nullopt;
    return value;
}

namespace {

// The source file of a row, from its file, operation and BWT cells.
std::string_view SourceFileOf(std::string_view file, std::string_view operation,
                              std::string_view bwt) {
    if (operation != kDecompressionText) return file;
    std::string_view source = CutExtension(file);
    // With the BWT flag set, "a.txt.bwt.x" is cut to "a.txt.bwt" and then to "a.txt", so a restore
    // lands under the same source file as its compression. Without the flag the result stays
    // "a.txt.bwt".
    if (bwt == kBwtYesText && HasExtension(source, ".bwt")) source = CutExtension(source);
    return source;
}

struct PointValues {
    bool bwt = false;
    double ratio = 0.0;
    int64_t time_ms = 0;
};

// The one test of whether a row makes a point of kind, on its cells in column order.
template <class CellOf>
std::optional<PointValues> PointValuesOf(const CellOf& cell, ChartKind kind,
                                         std::string_view decimal_sep) {
    const char* const operation =
        kind == ChartKind::kCompression ? kCompressionText : kDecompressionText;
    if (cell(kColOperation) != operation) return std::nullopt;
    if (cell(kColFile).empty() || cell(kColAlgorithm).empty()) return std::nullopt;
    const std::string_view bwt = cell(kColBwt);
    if (bwt != kBwtYesText && bwt != kBwtNoText) return std::nullopt;
    const auto time_ms = ParseTimeText(cell(kColTime));
    if (!time_ms) return std::nullopt;
    PointValues values;
    if (kind == ChartKind::kCompression) {
        // Only compression needs a ratio. Restore rows carry "-" in that column, so parsing it for
        // them would reject every one; their ratio stays 0.0.
        const auto ratio = ParseRatioText(cell(kColRatio), decimal_sep);
        if (!ratio) return std::nullopt;
        values.ratio = *ratio;
    }
    values.bwt = bwt == kBwtYesText;
    values.time_ms = *time_ms;
    return values;
}

}  // namespace

std::string ChartSourceFile(const StatGrid::RowTexts& row) {
    return std::string(SourceFileOf(At(row, kColFile), At(row, kColOperation), At(row, kColBwt)));
}

std::optional<ChartPoint> ChartPointOfRow(const StatGrid::RowTexts& row, int row_number,
                                          ChartKind kind, std::string_view decimal_sep) {
    const auto values =
        PointValuesOf([&](int col) -> std::string_view { return At(row, col); }, kind, decimal_sep);
    if (!values) return std::nullopt;
    ChartPoint point;
    point.row = row_number;
    // The point carries a copy of its whole row, which ChartPointTip later reads.
    point.cells = row;
    point.bwt = values->bwt;
    point.ratio = values->ratio;
    point.timeMs = values->time_ms;
    return point;
}

// The file and algorithm lists are gathered from rows of both kinds, while points are kept for the
// requested kind only. Switching kind over the same rows therefore changes neither the choice of
// files nor an algorithm's colour.
StatChart BuildStatChart(const std::vector<StatGrid::RowTexts>& rows, ChartKind kind,
                         std::string_view file, std::string_view decimal_sep,
                         const std::vector<std::string>& known_order) {
    StatChart chart;
    chart.kind = kind;
    for (const auto& name : known_order) AddUnique(chart.algorithms, name);
    struct Found {
        ChartPoint point;
        std::string file;
    };
    std::vector<Found> found;
    for (size_t i = 0; i < rows.size(); ++i) {
        // rows holds no header, so rows[0] is grid row 1.
        const int number = static_cast<int>(i) + 1;
        // The two operation texts differ, so a row can match one kind at most and is never counted
        // twice.
        for (const ChartKind k : {ChartKind::kCompression, ChartKind::kDecompression}) {
            auto point = ChartPointOfRow(rows[i], number, k, decimal_sep);
            if (!point) continue;
            const std::string source = ChartSourceFile(rows[i]);
            AddUnique(chart.files, source);
            AddUnique(chart.algorithms, At(rows[i], kColAlgorithm));
            if (k == kind) found.push_back({std::move(*point), source});
        }
    }
    // Without any usable row, the chart still lists the known algorithms but has no file and no
    // series.
    if (chart.files.empty()) return chart;
    const bool known = std::find(chart.files.begin(), chart.files.end(), file) != chart.files.end();
    // A file that has no points in the table is replaced by the first one found.
    chart.file = known ? std::string(file) : chart.files.front();

    for (const auto& f : found) {
        if (f.file != chart.file) continue;
        const std::string& algorithm = At(f.point.cells, kColAlgorithm);
        auto it = std::find_if(chart.series.begin(), chart.series.end(),
                               [&](const ChartSeries& s) { return s.algorithm == algorithm; });
        if (it == chart.series.end()) {
            chart.series.push_back({algorithm, IndexOf(chart.algorithms, algorithm), {}});
            it = chart.series.end() - 1;
        }
        it->points.push_back(f.point);
    }
    // Orders the series by the algorithm list rather than by first appearance within this file.
    // The points inside a series stay in row order.
    std::stable_sort(
        chart.series.begin(), chart.series.end(),
        [](const ChartSeries& a, const ChartSeries& b) { return a.colour < b.colour; });
    return chart;
}

// Uses a local index, so nothing is kept between calls and the whole grid is read each time.
StatChart BuildStatChart(const StatGrid& grid, ChartKind kind, std::string_view file) {
    StatChartIndex index;
    index.Update(grid, grid.DecimalSeparator());
    return index.Chart(grid, kind, file, grid.DecimalSeparator());
}

StatChartIndex::StatChartIndex(std::vector<std::string> known_order)
    : known_order_(std::move(known_order)) {}

// Ids are dense and follow first appearance: a new name gets the current size of names and is
// appended at that position, so names[id] is always the name itself.
int StatChartIndex::IdOf(std::vector<std::string>& names, std::unordered_map<std::string, int>& ids,
                         std::string_view name) {
    const auto [it, added] = ids.try_emplace(std::string(name), static_cast<int>(names.size()));
    if (added) names.emplace_back(name);
    return it->second;
}

// Reads only the rows added since the last call: with rows_read_ at 5 and a RowCount of 8, it
// reads rows 6 and 7. Everything is read again when stale_ is set or the grid has fewer rows than
// were read, and the result is true in that case. An edit to a row already read does not show in
// the row count, so only stale_ brings it in.
bool StatChartIndex::Update(const StatGrid& grid, std::string_view decimal_sep) {
    const bool all = stale_ || rows_read_ > grid.RowCount() - 1;
    if (all) {
        files_.clear();
        file_ids_.clear();
        algorithms_.clear();
        algorithm_ids_.clear();
        file_rows_.clear();
        last_file_ = -1;
        rows_read_ = 0;
        // The known names go in before any row is read, so their ids, and with them their colours,
        // do not depend on the table's contents.
        for (const auto& name : known_order_) IdOf(algorithms_, algorithm_ids_, name);
        stale_ = false;
    }
    for (int row = rows_read_ + 1; row < grid.RowCount(); ++row) {
        const auto cell = [&](int col) { return grid.Cell(col, row); };
        // Any other operation text is tried as compression, and PointValuesOf then rejects it
        // unless it really is one.
        const ChartKind kind = cell(kColOperation) == kDecompressionText ? ChartKind::kDecompression
                                                                         : ChartKind::kCompression;
        if (!PointValuesOf(cell, kind, decimal_sep)) continue;
        const std::string_view source =
            SourceFileOf(cell(kColFile), cell(kColOperation), cell(kColBwt));
        // Neighbouring rows often share a source file; comparing with the last one avoids building
        // a string and a hash lookup for each row.
        const int file = last_file_ >= 0 && files_[size_t(last_file_)] == source
                             ? last_file_
                             : IdOf(files_, file_ids_, source);
        // A new file's id equals the number of row lists so far, so adding one list keeps
        // file_rows_ parallel to files_.
        if (static_cast<size_t>(file) == file_rows_.size()) file_rows_.emplace_back();
        file_rows_[size_t(file)].push_back(row);
        last_file_ = file;
        // Called only to register the name; the id is looked up again in Chart.
        IdOf(algorithms_, algorithm_ids_, cell(kColAlgorithm));
    }
    // Rejected rows count as read too, so they are not tested again on the next call.
    rows_read_ = grid.RowCount() - 1;
    return all;
}

StatChart StatChartIndex::Chart(const StatGrid& grid, ChartKind kind, std::string_view file,
                                std::string_view decimal_sep) const {
    StatChart chart;
    chart.kind = kind;
    chart.files = files_;
    chart.algorithms = algorithms_;
    if (files_.empty()) return chart;
    const auto it = file_ids_.find(std::string(file));
    // An unknown file selects id 0, the first file found, as in BuildStatChart over a row vector.
    const int id = it == file_ids_.end() ? 0 : it->second;
    chart.file = files_[size_t(id)];
    for (const int row : file_rows_[size_t(id)]) {
        // The stored row numbers date from the last Update; the grid may have lost rows since.
        if (row >= grid.RowCount()) continue;
        auto point = ChartPointOfRow(grid.Row(row), row, kind, decimal_sep);
        // A file's list mixes compressions and restores, so rows of the other kind drop out here.
        if (!point) continue;
        const std::string& algorithm = At(point->cells, kColAlgorithm);
        auto s = std::find_if(chart.series.begin(), chart.series.end(),
                              [&](const ChartSeries& x) { return x.algorithm == algorithm; });
        if (s == chart.series.end()) {
            const auto a = algorithm_ids_.find(algorithm);
            chart.series.push_back({algorithm, a == algorithm_ids_.end() ? 0 : a->second, {}});
            s = chart.series.end() - 1;
        }
        s->points.push_back(std::move(*point));
    }
    std::stable_sort(
        chart.series.begin(), chart.series.end(),
        [](const ChartSeries& a, const ChartSeries& b) { return a.colour < b.colour; });
    return chart;
}

std::string ChartPointTip(const ChartPoint& point, const StatGrid::RowTexts& header) {
    std::string tip;
    for (int col = 0; col < StatGrid::kColCount; ++col) {
        // The operation is left out of the tip, since a chart shows one kind only.
        if (col == kColOperation) continue;
        if (!tip.empty()) tip += '\n';
        tip += At(header, col);
        tip += ": ";
        tip += ShownCellText(At(point.cells, col));
    }
    return tip;
}

}  // namespace pb
