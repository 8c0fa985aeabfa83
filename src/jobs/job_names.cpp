// Building archive, intermediate and restored names from the caller's paths.
#include "job_names.h"

#include "algos.h"
#include "file_utils.h"

namespace pb {

namespace {

// Cuts the last extension off path and returns it.
std::string CutExt(std::string& path) {
    std::string ext;
    SplitExt(&path, &ext);
    return ext;
}

// The rule's name made safe: no trailing dot, and never one of the names it must differ from.
std::string Distinct(std::string name, const std::string& avoid_a, const std::string& avoid_b) {
    while (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty() || name.back() == '/' || name == avoid_a || name == avoid_b) {
        name += '.';
        name += kRestoredSuffix;
    }
    return name;
}

const std::string& BwtExt() {
    return (*algos)[Algos::kBwt].ext;
}

}  // namespace

std::string BwtIntermediateName(const std::string& source) {
    return source + "." + BwtExt();
}

std::string ArchiveName(const std::string& source, int entry, bool use_bwt) {
    return (use_bwt ? BwtIntermediateName(source) : source) + "." + (*algos)[entry].ext;
}

std::string AlgorithmExtension(const std::string& archive) {
    std::string work = archive;
    return CutExt(work);
}

std::string RestoredName(const std::string& archive) {
    std::string base = archive;
    const std::string algo_ext = CutExt(base);
    const std::string own_ext = CutExt(base);
    return Distinct(base + "." + algo_ext + "." + own_ext, archive, archive);
}

bool IsBwtIntermediate(const std::string& name) {
    return AlgorithmExtension(name) == BwtExt();
}

std::string BwtRestoredName(const std::string& intermediate, const std::string& archive) {
    std::string base = intermediate;
    const std::string bwt_ext = CutExt(base);
    const std::string algo_ext = CutExt(base);
    const std::string own_ext = CutExt(base);
    return Distinct(base + "." + algo_ext + "." + bwt_ext + "." + own_ext, intermediate, archive);
}

std::string FinalRestoredName(const std::string& archive) {
    const std::string restored = RestoredName(archive);
    return IsBwtIntermediate(restored) ? BwtRestoredName(restored, archive) : restored;
}

}  // namespace pb
