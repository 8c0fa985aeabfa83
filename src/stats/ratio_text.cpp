// Locale-independent number texts of the statistics table.
//
// The digits come from std::to_chars, which is exact and ignores the C locale; the layout of the
// general format (fixed or E notation, separator, exponent) is assembled here by hand.
#include "ratio_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace pb {

namespace {

constexpr int kDigits = 15;

}  // namespace

std::string FormatGeneral15(double value, std::string_view decimal_sep) {
    if (!std::isfinite(value)) return "-";
    if (value == 0.0) return "0";

    // d.dddddddddddddde[+-]xx: the value already rounded to 15 significant digits.
    char buf[64];
    const auto res =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, kDigits - 1);
    const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));

    std::string out;
    size_t pos = 0;
    if (sci[pos] == '-') {
        out.push_back('-');
        ++pos;
    }
    std::string digits;
    const size_t e = sci.find('e');
    for (size_t i = pos; i < e; ++i) {
        if (sci[i] != '.') digits.push_back(sci[i]);
    }
    int exponent = 0;
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                    exponent);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    if (exponent >= -4 && exponent < kDigits) {
        if (exponent < 0) {
            out += '0';
            out += decimal_sep;
            out.append(static_cast<size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            const auto int_len = static_cast<size_t>(exponent) + 1;
            if (digits.size() <= int_len) {
                out += digits;
                out.append(int_len - digits.size(), '0');
            } else {
                out.append(digits, 0, int_len);
                out += decimal_sep;
                out.append(digits, int_len);
            }
        }
        return out;
    }
    out += digits[0];
    if (digits.size() > 1) {
        out += decimal_sep;
        out.append(digits, 1);
    }
    out += 'E';
    if (exponent < 0) out += '-';
    out += std::to_string(std::abs(exponent));
    return out;
}

std::string RatioText(int64_t archive_bytes, int64_t input_bytes, std::string_view decimal_sep) {
    if (archive_bytes < 0 || input_bytes <= 0) return "-";
    const long double ratio =
        static_cast<long double>(archive_bytes) * 100.0L / static_cast<long double>(input_bytes);
    return FormatGeneral15(static_cast<double>(ratio), decimal_sep);
}

std::string DecimalText(int64_t value) {
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

std::string FixedText(double value) {
    if (!std::isfinite(value)) return "-";
    char buf[400];  // the largest double has 309 digits before the point
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    return std::string(buf, res.ptr);
}

}  // namespace pb
