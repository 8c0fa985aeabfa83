// Reading a file from start to end without ever waiting on a FIFO.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pb {

// A file opened for reading, closed when the object goes. Opened with O_NONBLOCK, so a FIFO put
// in a file's place is opened without waiting for a writer (its reads then fail or end at once).
class FileReader {
  public:
    explicit FileReader(const std::string& path);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    bool is_open() const { return fd_ >= 0; }
    // errno of the failed open; 0 when the file is open.
    int open_error() const { return open_error_; }
    // Fills buf from the file as far as it goes: the count read (below size only at its end,
    // 0 past it), or -1 when a read fails.
    int64_t Fill(void* buf, size_t size);

  private:
    int fd_ = -1;
    int open_error_ = 0;
};

}  // namespace pb
