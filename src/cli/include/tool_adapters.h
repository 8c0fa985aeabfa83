// Reference compressors run through command templates: the built-in adapters (data, one row per
// tool) and the parsing, lookup and expansion of a template.
#pragma once

#include <string>
#include <vector>

namespace pb {

// How one tool compresses and restores, single-threaded. The templates' words are split as a
// shell would split them (quotes, no expansions); see ExternalProgram for the placeholders.
struct ToolAdapter {
    const char* name;        // --tool NAME
    const char* executable;  // looked up in PATH
    const char* compress;    // template
    const char* restore;     // template
    int low, high;           // the levels that exist, low to high; low > high: none
    int default_level;
    const char* package;  // the Debian package that holds it
};

// Every built-in adapter, in --list order.
const std::vector<ToolAdapter>& ToolAdapters();
// The adapter named name, or null.
const ToolAdapter* FindToolAdapter(const std::string& name);

// A template's words; false with error set on an unbalanced quote or an empty template.
bool SplitTemplate(const std::string& text, std::vector<std::string>& words, std::string& error);

// The executable a command word names: itself when it holds a '/', else the first executable
// file of that name in $PATH; empty when there is none.
std::string FindExecutable(const std::string& word);

// A template made ready to run on one input.
struct ExpandedCommand {
    std::vector<std::string> argv;        // argv[0] as written in the template
    std::string stdin_path, stdout_path;  // empty: /dev/null
};

// Expands words with in, out and level. A word after "-c" of a shell (sh, bash, dash) is a
// script, in which the paths go single-quoted, so a file name is never read as shell syntax.
ExpandedCommand ExpandTemplate(const std::vector<std::string>& words, const std::string& in,
                               const std::string& out, const std::string& level);

// The levels of a "1,3,19" or "1-9" list (mixable); false with error set when one is not a
// whole number within low..high.
bool ParseLevels(const std::string& text, int low, int high, std::vector<std::string>& levels,
                 std::string& error);

}  // namespace pb
