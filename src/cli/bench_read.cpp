// Reading packbench-cli's JSON back into a BenchReport, so that merge writes every report from
// the joined runs and compare reads two runs the same way.
#include "bench_read.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "algos.h"
#include "bench_output.h"
#include "json_value.h"

namespace pb {

namespace {

// A value that is not an object leaves the Spread at its defaults, so a file stored without floor
// timings still reads back.
Spread SpreadFrom(const Json& j) {
    Spread s;
    if (j.type != Json::Type::kObject) return s;
    s.n = int(j["n"].number);
    s.min = j["min"].number;
    s.median = j["median"].number;
    s.mad = j["mad"].number;
    return s;
}

// Keeps the order of the array, which matters because the words are the arguments of a command
// line or a list of levels.
std::vector<std::string> Words(const Json& j) {
    std::vector<std::string> out;
    for (const Json& w : j.items) out.push_back(w.text);
    return out;
}

// Serves both the stored plan and the variant of each stored run. Label and group may be absent;
// they are then built from the name, so algorithm "x" with bwt true gets label "x+BWT" and group
// "x".
BenchVariant VariantFrom(const Json& j) {
    BenchVariant v;
    v.name = j["algorithm"].text;
    v.bwt = j["bwt"].boolean;
    v.label = j.Has("label") ? j["label"].text : v.name + (v.bwt ? "+BWT" : "");
    v.group = j.Has("group") ? j["group"].text : v.name;
    v.level = j["level"].text;
    // The catalogue index is looked up by name here instead of being read from the JSON, so it
    // fits the catalogue of the running program. External programs have no catalogue entry and get
    // -1.
    v.entry = j["external"].boolean ? -1 : Catalogue().GetIndexByName(v.name);
    return v;
}

void MachineFrom(const Json& j, MachineInfo& m) {
    m.host = j["host"].text;
    m.cores = int(j["cores"].number);
    m.cpu_model = j["cpu_model"].text;
    m.os = j["os"].text;
    m.kernel = j["kernel"].text;
    for (size_t i = 0; i < 3; ++i) {
        m.load[i] = j["load"][i].number;
        m.load_end[i] = j["load_end"][i].number;
    }
    m.started_utc = j["started_utc"].text;
    m.finished_utc = j["finished_utc"].text;
    m.workdir = j["workdir"].text;
    m.workdir_fs = j["workdir_fs"].text;
}

}  // namespace

// Fills run in place and returns false with error set at the first problem, by which time run may
// be partly filled. Programs, plan and files are appended without clearing, so pass a fresh
// StoredRun; reusing one would mix two runs.
bool ReadBenchJson(const std::string& text, StoredRun& run, std::string& error) {
    const std::optional<Json> doc = JsonReader::Parse(text);
    if (!doc || doc->type != Json::Type::kObject) {
        error = "not a JSON document";
        return false;
    }
    const Json& d = *doc;
    if (!d.Has("machine") || !d.Has("options") || d["files"].type != Json::Type::kArray) {
        error = "not a packbench-cli run (no machine, options or files)";
        return false;
    }
    BenchReport& r = run.report;
    CliOptions& o = run.options;
    MachineFrom(d["machine"], r.machine);
    r.own_peak_kib = int64_t(d["machine"]["own_peak_kib"].number);
    r.version = d["packbench_version"].text;
    r.null_program = d["null_program"].text;
    // Calibration counts as having run only if the document holds an object for it; otherwise the
    // report keeps its default.
    if (const Json& c = d["calibration"]; c.type == Json::Type::kObject)
        r.calibration = {true, int(c["files"].number), int(c["runs"].number), c["seconds"].number};
    r.cancelled = d["cancelled"].boolean;
    for (const Json& p : d["programs"].items)
        r.programs.push_back({p["role"].text, p["path"].text, p["sha256"].text});

    const Json& opt = d["options"];
    // The settings go into both the options and the report, which must agree. A run count below 1
    // is raised to 1.
    o.runs = r.runs = std::max(1, int(opt["runs"].number));
    o.warmup = r.warmup = int(opt["warmup"].number);
    o.order = r.order =
        opt["order"].text == "interleaved" ? RunOrder::kInterleaved : RunOrder::kSequential;
    o.timeout_seconds = r.timeout_seconds = opt["timeout_seconds"].number;
    const std::string bwt = opt["bwt"].text;
    // Text other than "yes" or "no" is read as both.
    o.bwt = bwt == "yes" ? BwtMode::kYes : bwt == "no" ? BwtMode::kNo : BwtMode::kBoth;
    // Cleared first so that entries already in the options do not add to the stored ones.
    // Algorithms are looked up by extension here, not by name as in VariantFrom, and an unknown
    // one fails the whole read.
    o.entries.clear();
    for (const Json& a : opt["algos"].items) {
        const int id = Catalogue().GetIndexByExt(a.text);
        if (id < 0) {
            error = "unknown algorithm '" + a.text + "' in its options";
            return false;
        }
        o.entries.push_back(id);
    }
    for (const Json& p : opt["programs"].items) {
        ExternalProgram e;
        e.name = p["name"].text;
        e.path = p["path"].text;
        e.tool = p["tool"].text;
        e.compress = Words(p["compress"]);
        e.restore = Words(p["restore"]);
        e.levels = Words(p["levels"]);
        o.programs.push_back(std::move(e));
    }
    // "2/5" gives shard 2 of 5. Without a slash, substr takes the whole text as the shard and the
    // shard count becomes 0.
    if (const std::string shard = opt["shard"].text; !shard.empty()) {
        const size_t slash = shard.find('/');
        o.shard = std::atoi(shard.substr(0, slash).c_str());
        o.shards = slash == std::string::npos ? 0 : std::atoi(shard.substr(slash + 1).c_str());
    }
    // Has to come after the options, because PlanBench works from them, and before the files,
    // whose variants are matched against this plan.
    if (d["plan"].type == Json::Type::kArray) {
        for (const Json& v : d["plan"].items) r.plan.push_back(VariantFrom(v));
    } else {
        r.plan = PlanBench(o);  // written before the plan was stored
    }

    for (const Json& f : d["files"].items) {
        FileResult& file = r.files.emplace_back();
        file.path = f["path"].text;
        // A null size becomes -1, which keeps an unknown size apart from an empty file's 0.
        file.input_bytes = f["bytes"].IsNull() ? -1 : int64_t(f["bytes"].number);
        file.h0 = f["h0_bits_per_byte"].number;
        file.error = f["error"].text;
        file.floor = SpreadFrom(f["floor_seconds"]);
        file.floor_error = f["floor_error"].text;
        for (const Json& v : f["runs"].items) {
            VariantResult& result = file.variants.emplace_back();
            result.variant = VariantFrom(v);
            // The planned variant with the same label replaces the one read from the run, so
            // results and plan agree on group, level and entry. A label that is not in the plan
            // keeps what VariantFrom read.
            for (const BenchVariant& planned : r.plan)
                if (planned.label == result.variant.label) result.variant = planned;
            for (const Json& s : v["samples"].items) {
                BenchSample& b = result.samples.emplace_back();
                b.verified = s["verified"].boolean;
                // Whether encoding produced an archive is not stored as a flag; the presence of
                // archive_bytes says so.
                b.encoded = s.Has("archive_bytes");
                b.archive_bytes = int64_t(s["archive_bytes"].number);
                b.encode_seconds = s["compress_seconds"].number;
                b.encode_user_seconds = s["compress_user_seconds"].number;
                b.encode_system_seconds = s["compress_system_seconds"].number;
                b.encode_peak_kib = int64_t(s["compress_peak_kib"].number);
                b.decode_seconds = s["restore_seconds"].number;
                b.decode_user_seconds = s["restore_user_seconds"].number;
                b.decode_system_seconds = s["restore_system_seconds"].number;
                b.decode_peak_kib = int64_t(s["restore_peak_kib"].number);
                b.peak_method = s["peak_method"].text;
                b.leftover_processes = int(s["leftover_processes"].number);
                b.failed_step = s["failed_step"].text;
                b.reason = s["reason"].text;
            }
        }
    }
    return true;
}

bool LoadBenchJson(const std::string& path, StoredRun& run, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    // Set before parsing because MergeRuns names parts by their source in its errors.
    run.source = path;
    if (!ReadBenchJson(text.str(), run, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

// MergeRuns also uses this text as a machine's identity: two parts with equal lines count as one
// machine.
std::string MachineLine(const MachineInfo& m) {
    return (m.host.empty() ? std::string("an unnamed host") : m.host) + " (" +
           (m.cpu_model.empty() ? std::string("unknown CPU") : m.cpu_model) + ", " +
           std::to_string(m.cores) + " cores, " + m.os + ", " + m.kernel + ")";
}

// Two runs count as having the same setup when these texts are equal, and MergeRuns prints both
// when they differ. The shard is left out, since the parts of one sharded run differ there. A
// program's path is left out too, so the same commands at another location still match.
std::string SetupKey(const StoredRun& run) {
    const CliOptions& o = run.options;
    std::string key =
        "runs " + std::to_string(o.runs) + ", warm-up " + std::to_string(o.warmup) + ", order " +
        (o.order == RunOrder::kInterleaved ? "interleaved" : "sequential") + ", timeout " +
        (o.timeout_seconds > 0 ? FixedDigits(o.timeout_seconds, 3) + " s" : "none") + ", bwt " +
        (o.bwt == BwtMode::kYes  ? "yes"
         : o.bwt == BwtMode::kNo ? "no"
                                 : "both") +
        ", variants";
    for (const BenchVariant& v : run.report.plan) key += " " + v.label;
    for (const ExternalProgram& p : o.programs) {
        key += "; " + p.name + (p.tool.empty() ? "" : " (tool " + p.tool + ")");
        for (const std::string& w : p.compress) key += " " + w;
        key += " ;";
        for (const std::string& w : p.restore) key += " " + w;
    }
    return key;
}

// Starts from a copy of the first part, so whatever the loop does not combine, such as version,
// programs and host, comes from that part. The files are cleared before the parts are walked, so
// merged must not be an element of parts. On failure merged is left half built.
bool MergeRuns(const std::vector<StoredRun>& parts, StoredRun& merged, std::string& error) {
    if (parts.empty()) {
        error = "nothing to merge";
        return false;
    }
    merged = parts[0];
    // The loop adds the first part's files again, and keeping the copied ones would list them
    // twice.
    merged.report.files.clear();
    merged.options.shard = merged.options.shards = 0;
    const std::string key = SetupKey(parts[0]);
    std::vector<std::string> machines;
    std::set<std::string> seen;
    for (const StoredRun& p : parts) {
        if (SetupKey(p) != key) {
            error = p.source + " ran with other options than " + parts[0].source + " (" +
                    SetupKey(p) + " against " + key + ")";
            return false;
        }
        for (const FileResult& f : p.report.files) {
            // The insert reports false for a path already seen. Each file may appear once only, as
            // its results are taken over whole and never combined.
            if (!seen.insert(f.path).second) {
                error = f.path + " is in two of the parts (" + p.source + ")";
                return false;
            }
            merged.report.files.push_back(f);
        }
        const std::string m = MachineLine(p.report.machine);
        if (std::find(machines.begin(), machines.end(), m) == machines.end()) machines.push_back(m);
        merged.report.cancelled = merged.report.cancelled || p.report.cancelled;
        // The first part's calibration came with the copy, so adding it again would count it
        // twice. With 4 files in the first part and 6 in the second, the sum is 10.
        if (&p != &parts[0] && p.report.calibration.ran) {
            CalibrationInfo& c = merged.report.calibration;
            c.ran = true;
            c.files += p.report.calibration.files;
            c.runs += p.report.calibration.runs;
            c.seconds += p.report.calibration.seconds;
        }
        merged.report.own_peak_kib = std::max(merged.report.own_peak_kib, p.report.own_peak_kib);
        // The merged run spans from the earliest start to the latest finish. The stamps are
        // compared as text, which needs them all in one format that sorts by time.
        merged.report.machine.finished_utc =
            std::max(merged.report.machine.finished_utc, p.report.machine.finished_utc);
        merged.report.machine.started_utc =
            std::min(merged.report.machine.started_utc, p.report.machine.started_utc);
    }
    // Makes the file order independent of the order in which the parts were given.
    std::stable_sort(merged.report.files.begin(), merged.report.files.end(),
                     [](const FileResult& a, const FileResult& b) { return a.path < b.path; });
    merged.report.notes.push_back("Merged from " + std::to_string(parts.size()) + " parts.");
    if (machines.size() > 1) {
        std::string list;
        for (const std::string& m : machines) list += (list.empty() ? "" : "; ") + m;
        merged.report.notes.push_back("The parts ran on " + std::to_string(machines.size()) +
                                      " different machines: " + list +
                                      ". Their times are not comparable with each other.");
    }
    return true;
}

}  // namespace pb
