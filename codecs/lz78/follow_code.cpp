// Building the codes of the byte after an LZ78 phrase, and reading the long ones.
#include "follow_code.h"

#include <algorithm>
#include <cstring>

#include "page_populate.h"

namespace pb::codec {

namespace {

constexpr uint32_t kFirstDue = 16;
// A context's code is built again every max(kStep, kStepPerByte x its bytes) counts once this far,
// and its counts are halved at twice that: building takes time in the number of bytes.
constexpr uint32_t kStep = 1024;
constexpr uint32_t kStepPerByte = 32;
constexpr uint32_t kSharedStep = 4096;
constexpr uint32_t kSharedHalveAt = 65536;

uint32_t NextDue(uint32_t total, uint32_t step) {
    return total < step ? std::max<uint32_t>(total * 4, kFirstDue) : total + step;
}

// The low `length` bits of code in reverse order.
uint16_t Reverse(uint32_t code, unsigned length) {
    static constexpr auto kByte = [] {
        std::array<uint8_t, 256> t{};
        for (unsigned v = 0; v < 256; ++v)
            for (unsigned i = 0; i < 8; ++i) t[v] |= uint8_t(((v >> i) & 1) << (7 - i));
        return t;
    }();
    const uint32_t r = uint32_t(kByte[code & 0xFF]) << 8 | kByte[(code >> 8) & 0xFF];
    return uint16_t(r >> (16 - length));
}

// The canonical code of each symbol of c in the order it is read (first bit lowest), and the
// first code, first index and number of codes of each length.
void Canonical(const FollowCode& c, uint16_t* bits, std::array<uint16_t, kFollowMaxBits + 2>& first,
               std::array<uint16_t, kFollowMaxBits + 2>& start,
               std::array<uint16_t, kFollowMaxBits + 2>& count) {
    count.fill(0);
    for (unsigned i = 0; i < c.size; ++i) ++count[c.lengths[i]];
    first.fill(0);
    start.fill(0);
    uint32_t code = 0;
    uint16_t at = 0;
    for (unsigned l = 1; l <= kFollowMaxBits; ++l) {
        code = (code + count[l - 1]) << 1;
        first[l] = uint16_t(code);
        start[l] = at;
        at = uint16_t(at + count[l]);
    }
    // The symbols are in canonical order already: each code is the one after the last.
    std::array<uint16_t, kFollowMaxBits + 2> next = first;
    for (unsigned i = 0; i < c.size; ++i) bits[i] = Reverse(next[c.lengths[i]]++, c.lengths[i]);
}

}  // namespace

void FollowCodeLengths(const uint32_t* weights, unsigned n, uint8_t* lengths) {
    // Leaves sorted by weight, then the two-queue merge: internal nodes come out in order of
    // weight, so each takes the two lightest of the leaves and the nodes made so far.
    //
    // The leaves are put in order by a stable radix sort of their numbers on the weight, 7 bits
    // a pass (ties stay in the order of the numbers): it takes more steps than a comparison
    // sort but mispredicts no branches, and ooffice restores 4 % faster.
    std::array<uint16_t, 257> sorted, spare;
    uint32_t heaviest = 0;
    for (unsigned s = 0; s < n; ++s) {
        sorted[s] = uint16_t(s);
        heaviest = std::max(heaviest, weights[s]);
    }
    constexpr unsigned kDigit = 7;
    uint16_t* by_weight = sorted.data();
    uint16_t* to = spare.data();
    for (unsigned shift = 0; shift == 0 || heaviest >> shift != 0; shift += kDigit) {
        std::array<uint16_t, (1u << kDigit) + 1> at{};
        for (unsigned i = 0; i < n; ++i)
            ++at[((weights[by_weight[i]] >> shift) & ((1u << kDigit) - 1)) + 1];
        for (unsigned d = 1; d <= (1u << kDigit); ++d) at[d] = uint16_t(at[d] + at[d - 1]);
        for (unsigned i = 0; i < n; ++i) {
            const uint16_t s = by_weight[i];
            to[at[(weights[s] >> shift) & ((1u << kDigit) - 1)]++] = s;
        }
        std::swap(by_weight, to);
    }
    std::array<uint64_t, 2 * 257> weight;
    std::array<uint16_t, 2 * 257> parent;
    for (unsigned i = 0; i < n; ++i) weight[i] = weights[by_weight[i]];
    const size_t nodes = 2 * size_t(n) - 1;
    size_t leaf = 0, node = n, made = n;
    const auto take = [&]() {
        if (leaf < n && (node == made || weight[leaf] <= weight[node])) return leaf++;
        return node++;
    };
    while (made < nodes) {
        const size_t a = take();
        const size_t b = take();
        weight[made] = weight[a] + weight[b];
        parent[a] = parent[b] = uint16_t(made);
        ++made;
    }
    std::array<uint8_t, 2 * 257> depth;
    depth[nodes - 1] = 0;
    for (size_t i = nodes - 1; i-- > n;) depth[i] = uint8_t(depth[parent[i]] + 1);
    std::array<uint16_t, kFollowMaxBits + 2> count{};
    for (size_t i = 0; i < n; ++i)
        ++count[std::min<unsigned>(unsigned(depth[parent[i]]) + 1, kFollowMaxBits)];
    // Too deep: the clamped leaves overfill the code space. Leaves move one level down from the
    // deepest levels that have room until it fits, then any hole left is filled back up.
    constexpr uint32_t kFull = uint32_t{1} << kFollowMaxBits;
    uint32_t kraft = 0;
    for (unsigned l = 1; l <= kFollowMaxBits; ++l)
        kraft += uint32_t(count[l]) << (kFollowMaxBits - l);
    while (kraft > kFull) {
        unsigned l = kFollowMaxBits - 1;
        while (count[l] == 0) --l;
        --count[l];
        ++count[l + 1];
        kraft -= uint32_t{1} << (kFollowMaxBits - l - 1);
    }
    for (unsigned l = kFollowMaxBits; l > 1 && kraft < kFull;) {
        const uint32_t gain = uint32_t{1} << (kFollowMaxBits - l);
        if (count[l] != 0 && kraft + gain <= kFull) {
            --count[l];
            ++count[l - 1];
            kraft += gain;
        } else {
            --l;
        }
    }
    // The lightest leaves take the longest codes.
    size_t i = 0;
    for (unsigned l = kFollowMaxBits; l >= 1; --l)
        for (unsigned k = 0; k < count[l]; ++k) lengths[by_weight[i++]] = uint8_t(l);
}

FollowCounts::FollowCounts()
    : counts_(std::make_unique_for_overwrite<uint16_t[]>(size_t{kFollowContexts} << 8)),
      contexts_(kFollowContexts, Context{int32_t{kFirstDue}, kFirstDue, 0}),
      shared_left_(int32_t{kFirstDue * 4}),
      shared_due_(kFirstDue * 4) {
    constexpr size_t kBytes = sizeof(uint16_t) * kFollowContexts << 8;
    PopulatePages(counts_.get(), kBytes);
    std::memset(counts_.get(), 0, kBytes);
}

int64_t FollowCounts::Due(uint32_t ctx) {
    Context& x = contexts_[ctx];
    uint16_t* const c = &counts_[size_t(ctx) << 8];
    uint32_t total = uint32_t(int64_t{x.due} - x.left);
    unsigned distinct = 0;
    for (int s = 0; s < 256; ++s) distinct += c[s] != 0;
    const uint32_t step = std::max<uint32_t>(kStep, distinct * kStepPerByte);
    if (total >= 2 * step) {
        total = 0;
        distinct = 0;
        for (int s = 0; s < 256; ++s) {
            c[s] = uint16_t(c[s] >> 1);
            total += c[s];
            distinct += c[s] != 0;
        }
    }
    x.distinct = distinct;
    x.due = NextDue(total, step);
    x.left = int32_t(x.due - total);
    return ctx;
}

int64_t FollowCounts::DueShared() {
    uint32_t total = uint32_t(int64_t{shared_due_} - shared_left_);
    if (total >= kSharedHalveAt) {
        total = 0;
        for (uint32_t& c : shared_) {
            c = (c + 1) >> 1;
            total += c;
        }
    }
    shared_due_ = NextDue(total, kSharedStep);
    shared_left_ = int32_t(shared_due_ - total);
    return kShared;
}

void FollowCounts::Build(uint32_t code, FollowCode& out) {
    std::array<uint32_t, 257> w;
    std::array<uint16_t, 257> sym;
    unsigned n = 0;
    if (code == kShared) {
        for (unsigned s = 0; s < 256; ++s) {
            sym[n] = uint16_t(s);
            w[n++] = (shared_[s] << 4) + 1;
        }
    } else {
        // The escape weighs as much as the bytes seen once each, as new ones keep coming.
        const uint16_t* const c = &counts_[size_t(code) << 8];
        for (unsigned s = 0; s < 256; ++s) {  // without a branch on the count
            sym[n] = uint16_t(s);
            w[n] = uint32_t(c[s]) << 4;
            n += c[s] != 0;
        }
        sym[n] = FollowCode::kEscape;
        w[n++] = (contexts_[code].distinct << 4) + 8;
    }
    if (n == 1) {  // only the escape: a one-symbol code still takes a bit
        sym[n] = 0;
        w[n++] = 1;
    }
    std::array<uint8_t, 257> lengths;
    FollowCodeLengths(w.data(), n, lengths.data());
    // Canonical order: by length, then symbol (the symbols are in increasing order already).
    std::array<uint16_t, kFollowMaxBits + 2> at{};
    for (unsigned i = 0; i < n; ++i) ++at[lengths[i]];
    for (unsigned l = 1, sum = 0; l <= kFollowMaxBits; ++l) {
        const unsigned k = at[l];
        at[l] = uint16_t(sum);
        sum += k;
    }
    out.size = n;
    for (unsigned i = 0; i < n; ++i) {
        const uint16_t j = at[lengths[i]]++;
        out.symbols[j] = sym[i];
        out.lengths[j] = lengths[i];
    }
}

FollowEncoder::FollowEncoder() : tables_(kFollowContexts + 1) {
    tables_[FollowCounts::kShared] = std::make_unique<Table>();
    use_.assign(kFollowContexts, tables_[FollowCounts::kShared].get());
    Table& t = *tables_[FollowCounts::kShared];
    for (unsigned s = 0; s < 256; ++s) {
        t.bits[s] = Reverse(s, 8);
        t.length[s] = 8;
    }
}

void FollowEncoder::Build(uint32_t code) {
    FollowCode c;
    counts_.Build(code, c);
    std::array<uint16_t, 257> bits;
    std::array<uint16_t, kFollowMaxBits + 2> first, start, count;
    Canonical(c, bits.data(), first, start, count);
    if (tables_[code] == nullptr) tables_[code] = std::make_unique<Table>();
    Table& t = *tables_[code];
    t.length.fill(0);
    for (unsigned i = 0; i < c.size; ++i) {
        t.bits[c.symbols[i]] = bits[i];
        t.length[c.symbols[i]] = c.lengths[i];
    }
    if (code != FollowCounts::kShared) use_[code] = &t;
}

FollowDecoder::FollowDecoder()
    : fast_(std::make_unique_for_overwrite<Fast[]>(kFollowContexts + 1)),
      tables_(kFollowContexts + 1) {
    // Every context's look-up is written here, so all its pages are mapped at once.
    PopulatePages(fast_.get(), sizeof(Fast) * (kFollowContexts + 1));
    tables_[FollowCounts::kShared] = std::make_unique<Table>();
    shared_ = tables_[FollowCounts::kShared].get();
    use_.assign(kFollowContexts, tables_[FollowCounts::kShared].get());
    Table& t = *tables_[FollowCounts::kShared];
    t.code.size = 256;
    for (unsigned s = 0; s < 256; ++s) {
        t.code.symbols[s] = uint16_t(s);
        t.code.lengths[s] = 8;
    }
    std::array<uint16_t, 257> bits;
    Canonical(t.code, bits.data(), t.first, t.start, t.count);
    Fast& f = fast_[FollowCounts::kShared];
    f.fill(0);
    for (unsigned s = 0; s < 256; ++s)
        for (uint32_t k = 0; k < (1u << (kFollowFastBits - 8)); ++k)
            f[bits[s] | k << 8] = uint16_t(s | 8 << 9);
    std::memset(fast_.get(), 0, sizeof(Fast) * kFollowContexts);
}

void FollowDecoder::Build(uint32_t code) {
    if (tables_[code] == nullptr) tables_[code] = std::make_unique<Table>();
    Table& t = *tables_[code];
    counts_.Build(code, t.code);
    std::array<uint16_t, 257> bits;
    Canonical(t.code, bits.data(), t.first, t.start, t.count);
    // The look-up of the codes up to l bits, twice over, is the one of l + 1 bits before those
    // codes go in: one store per code and copies instead of a store per entry (ooffice restores
    // with 2.5 % fewer instructions).
    Fast& f = fast_[code];
    f[0] = 0;
    unsigned i = 0;
    for (unsigned l = 1, filled = 1; l <= kFollowFastBits; ++l, filled *= 2) {
        std::copy_n(f.begin(), filled, f.begin() + filled);
        for (; i < t.code.size && t.code.lengths[i] == l; ++i)
            f[bits[i]] = FastEntry(t.code.symbols[i], l);
    }
    if (code != FollowCounts::kShared) use_[code] = &t;
}

uint32_t FollowDecoder::SymbolLong(const Table& t, uint32_t x) {
    // Every code of up to kFollowFastBits bits is in the look-up, so the search starts past them
    // (on ooffice one byte in ten comes here).
    uint32_t code = Reverse(x, kFollowFastBits);
    for (unsigned l = kFollowFastBits + 1; l <= kFollowMaxBits; ++l) {
        code = code << 1 | ((x >> (l - 1)) & 1);
        if (code - t.first[l] < t.count[l])  // below first, the difference wraps and is larger
            return t.code.symbols[t.start[l] + code - t.first[l]] | l << 9;
    }
    return 0;
}

}  // namespace pb::codec
