// The compressor catalogue: the ten programs of arch/ with their display names and extensions.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pb {

struct AlgoInfo {
    int32_t id;        // equals the entry's position, 0 to 9
    std::string name;  // display name
    std::string ext;   // archive extension, lower case, without the dot
    std::string exe;   // file name inside arch/
    bool listed;       // offered in the algorithm list and run by the full test
};

// Exactly ten entries in id order; read-only after construction. Lookups compare byte for byte,
// case-sensitive, over the whole text.
class Algos {
  public:
    static constexpr int kCount = 10;
    static constexpr int kBwt = 9;  // the Burrows-Wheeler transform, taken by position

    Algos();

    const AlgoInfo& operator[](int id) const { return items_.at(size_t(id)); }
    const std::array<AlgoInfo, kCount>& items() const { return items_; }

    // id of the entry with this display name, or -1.
    int GetIndexByName(std::string_view name) const;
    // id of the entry with this extension (no dot), or -1.
    int GetIndexByExt(std::string_view ext) const;
    // Sets exe to the program of the entry with this extension; leaves it as it was when none has.
    void GetExeByExt(std::string_view ext, std::string& exe) const;

  private:
    std::array<AlgoInfo, kCount> items_;
};

// The one catalogue; null until CreateAlgos has run.
extern const Algos* algos;

// The one catalogue, for code that runs only after start-up: a call before CreateAlgos is a
// fault of the program's start-up order, and ends the process with a line saying so rather than
// reading through a null pointer.
const Algos& Catalogue();

// Creates the catalogue. It lives until the process ends.
void CreateAlgos();

// The guarded initialisation of the main window's module: the first entry creates the catalogue,
// every later entry only counts; leaving only counts back and never destroys it.
void EnterAlgosModule();
void LeaveAlgosModule();

}  // namespace pb
