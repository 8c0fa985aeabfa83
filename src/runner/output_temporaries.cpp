// POSIX implementation of the output temporaries: the folder read with readdir, lstat, unlink.
#include "output_temporaries.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tuple>

#include "file_utils.h"

namespace pb {

namespace {

// The names in folder of the form "<name>.tmp-XXXXXX": a program's temporary for output name.
std::set<std::string> TemporariesOf(const std::string& folder, const std::string& name) {
    std::set<std::string> found;
    const std::string prefix = name + ".tmp-";
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return found;
    while (const dirent* e = readdir(dir)) {
        const std::string entry = e->d_name;
        if (entry.size() == prefix.size() + 6 && entry.compare(0, prefix.size(), prefix) == 0)
            found.insert(entry);
    }
    closedir(dir);
    return found;
}

}  // namespace

OutputTemporaries::OutputTemporaries(const std::string& output) {
    std::tie(folder_, name_) = SplitPath(output);
    before_ = TemporariesOf(folder_, name_);
}

void OutputTemporaries::RemoveNew() const {
    for (const std::string& entry : TemporariesOf(folder_, name_)) {
        if (before_.count(entry) != 0) continue;
        const std::string path = folder_ + "/" + entry;
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
    }
}

}  // namespace pb
