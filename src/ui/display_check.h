// Whether the window can reach a screen, asked before Qt is, which aborts when it cannot.
#pragma once

#include <string>

namespace pb::ui {

// Asks once, when made. The X connection it opened stays open until Close (or the end): a
// server with no other client resets itself when its last client leaves, and Qt's own
// connection, made just after, would meet the server in the middle of that reset.
class DisplayCheck {
  public:
    DisplayCheck();
    ~DisplayCheck();
    DisplayCheck(const DisplayCheck&) = delete;
    DisplayCheck& operator=(const DisplayCheck&) = delete;

    // Empty when the window may start: a platform was chosen (QT_QPA_PLATFORM, trusted), a
    // Wayland display is named, or the X display in DISPLAY accepts a connection (or cannot be
    // asked, when the X client library is missing: then Qt decides). Otherwise the one line to
    // show instead.
    const std::string& Problem() const { return problem_; }

    // Closes the X connection; call once Qt has its own.
    void Close();

  private:
    std::string problem_;
    void* library_ = nullptr;
    void* connection_ = nullptr;
    void (*disconnect_)(void*) = nullptr;
};

// DisplayCheck().Problem().
std::string DisplayProblem();

}  // namespace pb::ui
