// Whether the window can reach a screen: the X display is asked through the X client library
// Qt's own X platform loads, so the answer is the one Qt would get.
#include "display_check.h"

#include <dlfcn.h>

#include <cstdlib>

namespace pb::ui {

namespace {

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// True when the display accepts a connection, or when that cannot be asked here.
bool XDisplayAnswers(const char* display) {
    void* const lib = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (lib == nullptr) return true;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    const auto connect = reinterpret_cast<Connect>(dlsym(lib, "xcb_connect"));
    const auto has_error = reinterpret_cast<HasError>(dlsym(lib, "xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<Disconnect>(dlsym(lib, "xcb_disconnect"));
    bool answers = true;
    if (connect != nullptr && has_error != nullptr && disconnect != nullptr) {
        void* const connection = connect(display, nullptr);
        answers = has_error(connection) == 0;
        disconnect(connection);  // also frees a connection that failed
    }
    dlclose(lib);
    return answers;
}

}  // namespace

std::string DisplayProblem() {
    if (Set("QT_QPA_PLATFORM") || Set("WAYLAND_DISPLAY")) return {};
    if (!Set("DISPLAY")) {
        return "packbench is a window program and needs a graphical session "
               "(DISPLAY or WAYLAND_DISPLAY is not set).";
    }
    const char* const display = std::getenv("DISPLAY");
    if (XDisplayAnswers(display)) return {};
    return std::string(
               "packbench is a window program and needs a graphical session "
               "(the X display ") +
           display + " does not answer).";
}

}  // namespace pb::ui
