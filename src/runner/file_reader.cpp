// POSIX implementation of the file reader: open without waiting, read until full or at the end.
#include "file_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace pb {

FileReader::FileReader(const std::string& path)
    : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
    if (fd_ < 0) open_error_ = errno;
}

FileReader::~FileReader() {
    if (fd_ >= 0) close(fd_);
}

int64_t FileReader::Fill(void* buf, size_t size) {
    char* const out = static_cast<char*>(buf);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd_, out + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += size_t(n);
    }
    return int64_t(got);
}

}  // namespace pb
