// Where a path's last component and its last extension start: the one reading of "extension"
// that archive names, restored names, the chart and the statistics files share.
#pragma once

#include <cstddef>
#include <string_view>

namespace pb {

// Where path's last component starts: just after its last '/', or 0 when it has none.
constexpr size_t BaseNameStart(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
}

// Where path's last extension starts: the last '.' of its last component, so a dotted folder is
// never split; npos when that component has no dot. A dot that opens the component (".bwt")
// counts: whoever reads such a name otherwise tests ExtensionDot(path) == BaseNameStart(path).
constexpr size_t ExtensionDot(std::string_view path) {
    const size_t dot = path.rfind('.');
    return dot == std::string_view::npos || dot < BaseNameStart(path) ? std::string_view::npos
                                                                      : dot;
}

}  // namespace pb
