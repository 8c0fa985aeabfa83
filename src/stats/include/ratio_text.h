// Numbers as the statistics table shows them: integers, and the ratio in the general format.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pb {

// value rounded to 15 significant digits, trailing zeros dropped: fixed notation from 0.0001 up
// to (not including) 10^15, otherwise d[.ddd]E[-]x with no plus sign and no leading zeros in the
// exponent. decimal_sep is written in place of the decimal point. Zero gives "0"; infinities and
// NaN, which the table never holds, give "-".
std::string FormatGeneral15(double value, std::string_view decimal_sep);

// The text of the ratio column: "-" when either size is negative (not measured) or the input is
// empty, otherwise archive_bytes * 100 / input_bytes through FormatGeneral15.
std::string RatioText(int64_t archive_bytes, int64_t input_bytes, std::string_view decimal_sep);

// A plain signed decimal: no grouping, no padding.
std::string DecimalText(int64_t value);

// printf's "%f" of value with a full stop whatever the locale: six decimals, "-" before a
// negative value (-1 gives "-1.000000"). Infinities and NaN, which no line may show, give "-".
std::string FixedText(double value);

}  // namespace pb
