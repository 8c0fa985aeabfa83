// The Encode and Decode commands' lines and rows, over the jobs.
#include "window_commands.h"

#include "algos.h"
#include "compression_jobs.h"
#include "info_pane.h"
#include "job_names.h"
#include "ratio_text.h"

namespace pb {

// The ratio is archive size over input size in percent, so a smaller number is the better result:
// 250 bytes from 1000 gives 25, and an archive that grew gives more than 100. The multiplication
// is done in double, so a large byte count cannot overflow it.
std::vector<std::string> EncodeResultLines(const EncodeMeasurement& m) {
    // An empty source has no ratio: no division by zero, no "inf" or "nan".
    const std::string ratio = m.input_bytes > 0
                                  ? FixedText(static_cast<double>(m.archive_bytes) * 100.0 /
                                              static_cast<double>(m.input_bytes))
                                  : std::string("-");
    return {
        "Размер исходного файла: " + DecimalText(m.input_bytes) + " байт",
        "Размер сжатого файла: " + DecimalText(m.archive_bytes) + " байт",
        "Коэффициент сжатия: " + ratio + " %",
        "Время работы: " + DecimalText(m.time_ms) + " миллисекунд",
    };
}

std::string DecodeResultLine(const DecodeMeasurement& m) {
    return "Время работы: " + DecimalText(m.time_ms) + " миллисекунд";
}

std::string DecodedAlgorithmName(const std::string& archive) {
    // Without a catalogue the name is simply empty, the same answer as for an extension that names
    // no entry.
    if (algos == nullptr) return {};
    const int id = algos->GetIndexByExt(AlgorithmExtension(archive));
    return id < 0 ? std::string() : (*algos)[id].name;
}

StatRow EncodeStatRow(const std::string& path, const std::string& algorithm, bool bwt,
                      const EncodeMeasurement& m) {
    return CompressionRow(path, algorithm, bwt, m.input_bytes, m.archive_bytes, m.time_ms);
}

StatRow DecodeStatRow(const std::string& archive, const DecodeMeasurement& m) {
    return RestoreRow(archive, DecodedAlgorithmName(archive), m.bwt_used, m.time_ms);
}

namespace {

// The common end of both commands: the missing-input line or the failure line alone, no row.
template <class Result>
bool ReportUnsuccessful(const JobContext& ctx, const Result& result) {
    // Nothing is cleared here: the callers cleared the pane before the job, and the job returns a
    // missing input before it adds any line.
    if (result.outcome() == JobOutcome::kMissingInput) {
        ctx.info.AddLine(kMissingInputLine);
        return true;
    }
    // A failed run may already have written progress lines, so they are cleared to leave the
    // failure line alone.
    if (const JobFailure* failure = result.failure()) {
        ctx.info.Clear();
        ctx.info.AddLine(FormatJobFailure(*failure));
        return true;
    }
    // False means the job was measured; both callers dereference measurement() on the strength of
    // it.
    return false;
}

}  // namespace

std::optional<StatRow> RunEncodeCommand(const JobContext& ctx, const EncodeRequest& request) {
    ctx.info.Clear();
    // With no catalogue the entry is -1. EncodeFileTo turns that into a kBadEntry failure, but
    // only after examining the input, so a missing file is still the one reported.
    const int entry = algos ? algos->GetIndexByName(request.algorithm) : -1;
    const EncodeResult result =
        EncodeFile(ctx, entry, request.path, request.delete_source, request.use_bwt);
    if (ReportUnsuccessful(ctx, result)) return std::nullopt;
    const EncodeMeasurement& m = *result.measurement();
    // Drops the job's progress lines so that the pane ends with the results and notes alone.
    ctx.info.Clear();
    for (const std::string& line : EncodeResultLines(m)) ctx.info.AddLine(line);
    for (const std::string& note : m.notes) ctx.info.AddLine(note);
    return EncodeStatRow(request.path, request.algorithm, request.use_bwt, m);
}

std::optional<StatRow> RunDecodeCommand(const JobContext& ctx, const std::string& archive,
                                        bool delete_archive) {
    ctx.info.Clear();
    // The last argument keeps the restored file, so when the archive is to go, the job first
    // requires CheckDurable to pass for that file.
    const DecodeResult result = DecodeFile(ctx, archive, delete_archive, false);
    if (ReportUnsuccessful(ctx, result)) return std::nullopt;
    const DecodeMeasurement& m = *result.measurement();
    ctx.info.Clear();
    ctx.info.AddLine(DecodeResultLine(m));
    for (const std::string& note : m.notes) ctx.info.AddLine(note);
    return DecodeStatRow(archive, m);
}

}  // namespace pb
