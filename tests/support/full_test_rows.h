// The rows a full test with BWT leaves in the table, for the copy and chart tests.
#pragma once

#include <string>
#include <vector>

#include "algos.h"
#include "job_names.h"
#include "stat_chart.h"
#include "stat_table.h"

namespace full_test_rows {

// The 36 rows of a full test of source in their order (9 algorithms, each compressed and
// restored plainly and after BWT), with made-up but plausible sizes and times.
inline std::vector<pb::StatRow> Rows(const std::string& source, int64_t in_size = 53161) {
    if (!pb::algos) pb::CreateAlgos();
    std::vector<pb::StatRow> rows;
    for (int entry = 0; entry < pb::Algos::kBwt; ++entry) {
        const std::string& name = pb::Catalogue()[entry].name;
        for (const bool bwt : {false, true}) {
            const int64_t out = in_size * (30 + 7 * entry + (bwt ? 0 : 5)) / 100;
            rows.push_back(pb::CompressionRow(source, name, bwt, in_size, out,
                                              3 + 11 * entry + (bwt ? 40 : 0)));
            rows.push_back(pb::RestoreRow(pb::ArchiveName(source, entry, bwt), name, bwt,
                                          2 + 5 * entry + (bwt ? 30 : 0)));
        }
    }
    return rows;
}

inline void Add(pb::StatGrid& grid, const std::string& source, int64_t in_size = 53161) {
    for (const auto& row : Rows(source, in_size)) pb::AddStatRow(grid, row);
}

}  // namespace full_test_rows
