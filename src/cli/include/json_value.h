// A strict JSON reader: the whole text must be one valid document (RFC 8259), or nothing is
// returned. packbench-cli reads its own runs back with it (compare, merge), and the tests check
// its output with it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pb {

struct Json {
    enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
    Type type = Type::kNull;
    bool boolean = false;
    double number = 0;
    std::string text;  // a string's UTF-8
    std::vector<Json> items;
    std::map<std::string, Json> fields;

    bool Has(const std::string& key) const { return fields.count(key) != 0; }
    bool IsNull() const { return type == Type::kNull; }
    // A missing key or index reads as null, so a reader sees a type mismatch rather than a crash.
    const Json& operator[](const std::string& key) const;
    const Json& operator[](size_t i) const;
};

class JsonReader {
  public:
    // The document, or nothing when text is not exactly one valid JSON value (nesting is
    // limited to 64 levels; a duplicate key is refused).
    static std::optional<Json> Parse(std::string_view text);

  private:
    explicit JsonReader(std::string_view t) : t_(t) {}
    void Space();
    bool Eat(char c);
    bool Word(std::string_view w);
    bool Hex4(unsigned& cp);
    bool String(std::string& out);
    bool Number(double& out);
    bool Value(Json& v, int depth);

    std::string_view t_;
    size_t pos_ = 0;
};

}  // namespace pb
