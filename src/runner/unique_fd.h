// A file descriptor owned by one scope, and the text of an errno value.
#pragma once

#include <unistd.h>

#include <string>
#include <system_error>
#include <utility>

namespace pb {

// Closes its descriptor when it goes, unless released first.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Close(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    // Hands the descriptor over; the object then owns none.
    int release() { return std::exchange(fd_, -1); }
    // Closes the one held and takes fd instead.
    void Reset(int fd) {
        Close();
        fd_ = fd;
    }
    // Closes now; false when the close failed (a write that did not reach the file, say).
    bool Close() {
        const int fd = std::exchange(fd_, -1);
        return fd < 0 || close(fd) == 0;
    }

  private:
    int fd_ = -1;
};

// The system's words for an errno value.
inline std::string ErrnoText(int err) {
    return std::generic_category().message(err);
}

}  // namespace pb
