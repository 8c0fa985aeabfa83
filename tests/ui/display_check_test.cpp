// The check before Qt starts: which environments start the window and which get one line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "display_check.h"

namespace {

// Sets or clears the three variables for one case and puts them back afterwards.
class Environment {
  public:
    // A null argument removes the variable, while an empty string leaves it set but empty; the
    // cases need both. All old values are saved before the first Put.
    Environment(const char* platform, const char* wayland, const char* display) {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            // Copied into a string because a later setenv or unsetenv may invalidate the pointer
            // from getenv.
            saved_[Index(name)] = value ? std::optional<std::string>(value) : std::nullopt;
        }
        Put("QT_QPA_PLATFORM", platform);
        Put("WAYLAND_DISPLAY", wayland);
        Put("DISPLAY", display);
    }
    // A variable that was unset is removed again, not restored as an empty one.
    ~Environment() {
        for (const char* name : kNames) {
            const auto& value = saved_[Index(name)];
            Put(name, value ? value->c_str() : nullptr);
        }
    }

  private:
    static constexpr const char* kNames[] = {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"};
    static int Index(const std::string& name) {
        for (int i = 0; i < 3; ++i)
            if (name == kNames[i]) return i;
        // Callers pass names taken from kNames, so the loop has already returned.
        return 0;
    }
    static void Put(const char* name, const char* value) {
        if (value == nullptr) {
            unsetenv(name);
        } else {
            setenv(name, value, 1);
        }
    }
    // In the order of kNames; nullopt means the variable was not set.
    std::optional<std::string> saved_[3];
};

// An X display number nobody serves here.
std::string SilentDisplay() {
    for (int n = 9871;; ++n) {
        struct stat st {};
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        // A local X server has a socket file named after its number. If X9871 exists, 9872 is
        // tried next.
        if (stat(socket.c_str(), &st) != 0) return ":" + std::to_string(n);
    }
}

TEST(DisplayProblem, NamesWhatIsMissingInOneLine) {
    // The cases keep pointers into this string, so it must outlive them.
    const std::string silent = SilentDisplay();
    const struct {
        const char* label;
        const char* platform;
        const char* wayland;
        const char* display;
        std::string line;  // empty: the window may start
    } cases[] = {
        {"a chosen platform is trusted", "offscreen", nullptr, silent.c_str(), ""},
        {"a Wayland display is Qt's to reach", nullptr, "wayland-0", nullptr, ""},
        {"nothing named", nullptr, nullptr, nullptr,
         "packbench is a window program and needs a graphical session (DISPLAY or "
         "WAYLAND_DISPLAY is not set)."},
        {"empty names count as none", "", "", "",
         "packbench is a window program and needs a graphical session (DISPLAY or "
         "WAYLAND_DISPLAY is not set)."},
        {"an X display nobody serves", nullptr, nullptr, silent.c_str(),
         "packbench is a window program and needs a graphical session (the X display " + silent +
             " does not answer)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The object needs a name: a temporary would restore the variables at the end of this
        // statement, before DisplayProblem reads them.
        const Environment env(c.platform, c.wayland, c.display);
        const std::string problem = pb::ui::DisplayProblem();
        EXPECT_EQ(problem, c.line);
        EXPECT_EQ(problem.find('\n'), std::string::npos);
    }
}

}  // namespace
