// A strict little JSON reader for checking packbench-cli's output: the whole text must be one
// valid document, or nothing is returned.
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Parses a JSON text into a tree of Json values by recursive descent. Parse starts Value at depth
// 0; Value picks the kind from the next character and calls itself for members and items, with one
// shared cursor, pos_, that only moves forward. A failure at any depth returns false up the chain,
// and Parse drops the partly filled tree. In a Json, type tells which other member holds the
// value; the rest keep their defaults.
struct Json {
    enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
    Type type = Type::kNull;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> fields;

    bool Has(const std::string& key) const { return fields.count(key) != 0; }
    // A missing key or index reads as null, so a test sees a type mismatch rather than a crash.
    const Json& operator[](const std::string& key) const {
        // A static outlives the call, so the returned reference stays valid, and being null itself
        // it lets lookups chain: without "a", j["a"]["b"] is null too.
        static const Json null;
        const auto it = fields.find(key);
        return it == fields.end() ? null : it->second;
    }
    const Json& operator[](size_t i) const {
        static const Json null;
        return i < items.size() ? items[i] : null;
    }
};

class JsonReader {
  public:
    static std::optional<Json> Parse(std::string_view text) {
        JsonReader r(text);
        Json v;
        if (!r.Value(v, 0)) return std::nullopt;
        r.Space();
        // Blanks may follow the value, but nothing else: for "1 2" the cursor stops at 2 while the
        // size is 3.
        if (r.pos_ != text.size()) return std::nullopt;
        return v;
    }

  private:
    explicit JsonReader(std::string_view t) : t_(t) {}

    void Space() {
        while (pos_ < t_.size() &&
               (t_[pos_] == ' ' || t_[pos_] == '\n' || t_[pos_] == '\t' || t_[pos_] == '\r'))
            ++pos_;
    }
    // Blanks stay skipped even when c is not there, so a caller can try one character and then
    // another, as Value does with a comma and a closing bracket.
    bool Eat(char c) {
        Space();
        if (pos_ < t_.size() && t_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Moves the cursor only on a match. Near the end of the text substr gives a shorter piece,
    // which compares unequal.
    bool Word(std::string_view w) {
        if (t_.substr(pos_, w.size()) != w) return false;
        pos_ += w.size();
        return true;
    }
    bool String(std::string& out) {
        if (!Eat('"')) return false;
        while (pos_ < t_.size()) {
            const char c = t_[pos_++];
            if (c == '"') return true;
            // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for
            // control characters without the cast.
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
                    if (pos_ + 4 > t_.size()) return false;
                    const unsigned cp = unsigned(
                        std::strtoul(std::string(t_.substr(pos_, 4)).c_str(), nullptr, 16));
                    pos_ += 4;
                    if (cp < 0x80) {
                        out += char(cp);
                    } else if (cp < 0x800) {
                        out += char(0xC0 | (cp >> 6));
                        out += char(0x80 | (cp & 0x3F));
                    } else {
                        out += char(0xE0 | (cp >> 12));
                        out += char(0x80 | ((cp >> 6) & 0x3F));
                        out += char(0x80 | (cp & 0x3F));
                    }
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }
    bool Value(Json& v, int depth) {
        // Bounds the recursion: the outermost value is at depth 0, so 65 nested arrays pass and a
        // 66th is refused.
        if (depth > 64) return false;
        Space();
        if (pos_ >= t_.size()) return false;
        const char c = t_[pos_];
        if (c == '{') {
            v.type = Json::Type::kObject;
            ++pos_;
            // The empty object is settled here because the loop demands a member each time round,
            // which also refuses a comma before the closing brace.
            if (Eat('}')) return true;
            do {
                std::string key;
                Json item;
                Space();
                if (!String(key) || !Eat(':') || !Value(item, depth + 1)) return false;
                // emplace inserts nothing when the key is already there, so a duplicate key fails
                // the whole parse.
                if (!v.fields.emplace(key, std::move(item)).second) return false;
            } while (Eat(','));
            return Eat('}');
        }
        if (c == '[') {
            v.type = Json::Type::kArray;
            ++pos_;
            if (Eat(']')) return true;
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
        if (Word("true") || Word("false")) {
            v.type = Json::Type::kBool;
            // Word has moved the cursor past the word, so these are its last two letters: "ue" for
            // true, "se" for false.
            v.boolean = t_[pos_ - 1] == 'e' && t_[pos_ - 2] == 'u';
            return true;
        }
        if (Word("null")) return true;
        // strtod needs a terminating zero, which a view does not promise; the copy supplies it,
        // and end then tells how far to move the cursor.
        const std::string rest(t_.substr(pos_, 64));
        char* end = nullptr;
        v.number = std::strtod(rest.c_str(), &end);
        if (end == rest.c_str()) return false;
        v.type = Json::Type::kNumber;
        pos_ += size_t(end - rest.c_str());
        return true;
    }

    std::string_view t_;
    size_t pos_ = 0;
};
