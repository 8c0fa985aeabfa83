// Whether the window can reach a screen, asked before Qt is, which aborts when it cannot.
#pragma once

#include <string>

namespace pb::ui {

// Empty when the window may start: a platform was chosen (QT_QPA_PLATFORM, trusted), a Wayland
// display is named, or the X display in DISPLAY accepts a connection (or cannot be asked, when
// the X client library is missing: then Qt decides). Otherwise the one line to show instead.
std::string DisplayProblem();

}  // namespace pb::ui
