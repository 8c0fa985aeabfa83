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

}  // namespace

DisplayCheck::DisplayCheck() {
    if (Set("QT_QPA_PLATFORM") || Set("WAYLAND_DISPLAY")) return;
    if (!Set("DISPLAY")) {
        problem_ =
            "packbench is a window program and needs a graphical session "
            "(DISPLAY or WAYLAND_DISPLAY is not set).";
        return;
    }
    library_ = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (library_ == nullptr) return;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    const auto connect = reinterpret_cast<Connect>(dlsym(library_, "xcb_connect"));
    const auto has_error = reinterpret_cast<HasError>(dlsym(library_, "xcb_connection_has_error"));
    disconnect_ = reinterpret_cast<void (*)(void*)>(dlsym(library_, "xcb_disconnect"));
    if (connect == nullptr || has_error == nullptr || disconnect_ == nullptr) return;
    const char* const display = std::getenv("DISPLAY");
    connection_ = connect(display, nullptr);
    if (has_error(connection_) != 0) {
        problem_ = std::string(
                       "packbench is a window program and needs a graphical session "
                       "(the X display ") +
                   display + " does not answer).";
    }
}

DisplayCheck::~DisplayCheck() {
    Close();
}

void DisplayCheck::Close() {
    if (connection_ != nullptr) disconnect_(connection_);  // also frees a failed connection
    connection_ = nullptr;
    if (library_ != nullptr) dlclose(library_);
    library_ = nullptr;
}

std::string DisplayProblem() {
    return DisplayCheck().Problem();
}

}  // namespace pb::ui
