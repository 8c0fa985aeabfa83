// A request to stop, set by one thread and read by the one that runs programs.
#pragma once

#include <atomic>

namespace pb {

// Once set it stays set; a runner that sees it ends its program and reports the run cancelled.
class CancelFlag {
  public:
    void Cancel() { cancelled_.store(true, std::memory_order_relaxed); }
    bool IsCancelled() const { return cancelled_.load(std::memory_order_relaxed); }

  private:
    std::atomic<bool> cancelled_{false};
};

}  // namespace pb
