// The strict JSON reader packbench-cli reads its runs back with.
#include "json_value.h"

#include <charconv>

#include "utf8_text.h"

namespace pb {

// A miss returns one shared, default-built value instead of throwing or inserting, so lookups can
// be chained: in v["a"]["b"] a missing "a" just gives null again. A hit refers into this object
// and lives no longer than it does.
const Json& Json::operator[](const std::string& key) const {
    static const Json null;
    const auto it = fields.find(key);
    return it == fields.end() ? null : it->second;
}

const Json& Json::operator[](size_t i) const {
    static const Json null;
    return i < items.size() ? items[i] : null;
}

// The text must be one value and nothing more: blanks after it are skipped, but "1 2" stops short
// of the end and gives nullopt.
std::optional<Json> JsonReader::Parse(std::string_view text) {
    JsonReader r(text);
    Json v;
    if (!r.Value(v, 0)) return std::nullopt;
    r.Space();
    if (r.pos_ != text.size()) return std::nullopt;
    return v;
}

void JsonReader::Space() {
    while (pos_ < t_.size() &&
           (t_[pos_] == ' ' || t_[pos_] == '\n' || t_[pos_] == '\t' || t_[pos_] == '\r'))
        ++pos_;
}

// Blanks before c are consumed even when c is not there, which is harmless because every caller
// allows them at that point.
bool JsonReader::Eat(char c) {
    Space();
    if (pos_ < t_.size() && t_[pos_] == c) {
        ++pos_;
        return true;
    }
    return false;
}

// Compares a prefix only and skips no blanks. In "truex" the word matches and the leftover x is
// refused by whoever reads on.
bool JsonReader::Word(std::string_view w) {
    if (t_.substr(pos_, w.size()) != w) return false;
    pos_ += w.size();
    return true;
}

bool JsonReader::Hex4(unsigned& cp) {
    if (pos_ + 4 > t_.size()) return false;
    const char* first = t_.data() + pos_;
    const auto [end, ec] = std::from_chars(first, first + 4, cp, 16);
    // from_chars stops quietly at the first character that is no hex digit, so "12G4" would pass
    // as 0x12 without the check on end.
    if (ec != std::errc() || end != first + 4) return false;
    pos_ += 4;
    return true;
}

bool JsonReader::String(std::string& out) {
    if (!Eat('"')) return false;
    while (pos_ < t_.size()) {
        const char c = t_[pos_++];
        if (c == '"') return true;
        // Control characters must be escaped. The cast matters where char is signed: bytes of 0x80
        // and up, as in UTF-8 text, would be negative there and fail this test.
        if (static_cast<unsigned char>(c) < 0x20) return false;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (pos_ >= t_.size()) return false;
        const char e = t_[pos_++];
        switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                unsigned cp = 0;
                if (!Hex4(cp)) return false;
                if (cp >= 0xD800 && cp < 0xDC00) {
                    unsigned low = 0;
                    if (!Word("\\u") || !Hex4(low) || low < 0xDC00 || low >= 0xE000) return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp < 0xE000) {
                    return false;
                }
                AppendUtf8(cp, &out);
                break;
            }
            default:
                return false;
        }
    }
    return false;
}

// The syntax is walked by hand first, because from_chars alone would also take forms such as "inf"
// and "nan" that JSON lacks.
bool JsonReader::Number(double& out) {
    // The grammar: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
    const size_t start = pos_;
    const auto digits = [&] {
        const size_t from = pos_;
        while (pos_ < t_.size() && t_[pos_] >= '0' && t_[pos_] <= '9') ++pos_;
        return pos_ > from;
    };
    if (pos_ < t_.size() && t_[pos_] == '-') ++pos_;
    // A leading zero stands alone: in "01" the number ends after the 0 and the 1 is left over for
    // the caller to refuse.
    if (pos_ < t_.size() && t_[pos_] == '0') {
        ++pos_;
    } else if (!digits()) {
        return false;
    }
    if (pos_ < t_.size() && t_[pos_] == '.' && (++pos_, !digits())) return false;
    if (pos_ < t_.size() && (t_[pos_] == 'e' || t_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < t_.size() && (t_[pos_] == '+' || t_[pos_] == '-')) ++pos_;
        if (!digits()) return false;
    }
    // A number outside double's range, such as 1e999, comes back as an error and makes the whole
    // text invalid.
    const auto [end, ec] = std::from_chars(t_.data() + start, t_.data() + pos_, out);
    return ec == std::errc() && end == t_.data() + pos_;
}

bool JsonReader::Value(Json& v, int depth) {
    // The outermost value has depth 0. The limit bounds the recursion, so deeply nested input
    // fails instead of exhausting the stack.
    if (depth > 64) return false;
    Space();
    if (pos_ >= t_.size()) return false;
    const char c = t_[pos_];
    if (c == '{') {
        v.type = Json::Type::kObject;
        ++pos_;
        if (Eat('}')) return true;
        do {
            std::string key;
            Json item;
            Space();
            if (!String(key) || !Eat(':') || !Value(item, depth + 1)) return false;
            // emplace does not replace, so a key given twice in one object is an error rather than
            // a silent choice between the two values.
            if (!v.fields.emplace(std::move(key), std::move(item)).second) return false;
        } while (Eat(','));
        return Eat('}');
    }
    if (c == '[') {
        v.type = Json::Type::kArray;
        ++pos_;
        if (Eat(']')) return true;
        // Another item must follow each comma, so "[1,]" fails in Value.
        do {
            Json item;
            if (!Value(item, depth + 1)) return false;
            v.items.push_back(std::move(item));
        } while (Eat(','));
        return Eat(']');
    }
    if (c == '"') {
        v.type = Json::Type::kString;
        return String(v.text);
    }
    if (Word("true")) {
        v.type = Json::Type::kBool;
        v.boolean = true;
        return true;
    }
    if (Word("false")) {
        v.type = Json::Type::kBool;
        return true;
    }
    if (Word("null")) return true;
    // Whatever is left must be a number; a stray character fails in Number.
    v.type = Json::Type::kNumber;
    return Number(v.number);
}

}  // namespace pb
