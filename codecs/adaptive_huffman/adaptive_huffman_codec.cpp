// One-pass adaptive Huffman coding (the FGK algorithm) with an escape for unseen bytes.
//
// Encoder and decoder keep the same tree and update it after every byte, so no table travels.
// The tree lives in numbered slots, 0 .. kRoot, ordered by weight (the sibling property): a
// node's weight never exceeds that of a higher-numbered node, and the two children of a node
// sit in the slot pair (2k, 2k + 1), the even one reached by bit 0. Swapping two nodes swaps
// what their slots hold and leaves the slots' parents in place. The escape leaf (weight 0)
// always holds the lowest used slot; a new byte splits it into the escape and the byte's leaf
// in the two slots below, and the byte itself follows the escape's code in 8 plain bits.
//
// Each code is the path from the root, written root-first. When the total weight reaches
// kRescaleAt the leaf weights are halved and the tree is rebuilt: that keeps paths shorter than
// 64 bits and lets the code follow the data as its statistics drift.
//
// An update moves each node on the path to the top of its block (the slots of its weight) before
// adding 1. The top is found by a galloping search, not a slot-by-slot scan: bytes of about equal
// counts (alphabet.txt) make blocks of dozens of equal weights, and the scan over them held
// compression there to 0.44 of gzip -6's speed. Format 1 could let a leaf beside the escape grow
// heavier than nodes above it (its parent topped the block and was not swapped, but other nodes
// of that weight lay between them), which broke the order the search relies on; format 2 moves
// the leaf to its parent's slot instead. Archives of format 1 are refused as an unsupported
// version.
//
// Most updates move no node at all: the tree's shape, and so every path, stays. Where nodes move
// rarely, both coders keep each symbol's code and slots while they stay, which saves the walks up
// the tree, and the decoder reads the top levels from a table while they keep still (kRun, kCalm).
// A fixed tree walked bit by bit with no update at all already restores at half gzip -d's speed on
// big text (bench/order0_walk_floor.cpp).
#include "adaptive_huffman_codec.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "bit_io.h"

namespace pb::codec {

namespace {

constexpr Magic kMagic = MakeMagic("PBHA");
constexpr uint8_t kVersion = 2;

constexpr int kEscape = 256;        // the leaf of bytes not seen yet
constexpr int kRoot = 2 * 257 - 2;  // 256 byte leaves, the escape, 256 inner nodes
constexpr int kNone = -1;
// The most bytes one stream byte restores: every code after the first byte takes a bit at least.
constexpr uint32_t kShortestCodeBits = 1;
constexpr uint32_t kMaxExpansion = 8 / kShortestCodeBits;
static_assert(kMaxExpansion == 8);
// Total weight at which the weights are halved, chosen by measurement on the shared corpus: 2^14
// codes it to 0.977 of one whole-file Huffman code, where larger limits follow drift less and
// smaller ones cost on stationary text. Any value below 2^32 keeps paths shorter than 64 bits.
constexpr uint32_t kRescaleAt = uint32_t(1) << 14;
// The levels of the tree a decoder reads in one table look-up.
constexpr int kTopLevels = 8;

class Tree {
  public:
    Tree() {
        leaf_.fill(kNone);
        weight_.fill(0);
        parent_.fill(kNone);
        content_.fill(0);
        weight_[kRoot + 1] = UINT32_MAX;  // stops the search for a block's leader
        SetLeaf(kRoot, kEscape);
        escape_ = kRoot;
    }

    bool Seen(int symbol) const { return leaf_[size_t(symbol)] != kNone; }
    int LeafOf(int symbol) const { return leaf_[size_t(symbol)]; }
    static constexpr int Root() { return kRoot; }
    // A number that stays the same exactly as long as every path does (bar wrapping around).
    uint64_t Shape() const { return shape_; }
    // Like Shape, but only for the top kTopLevels levels: a slot reached from the root within
    // that many steps stays the one the same steps reach until it changes. Kept only while
    // asked for (TrackTop), as a decoder's table needs it.
    uint64_t TopShape() const { return top_shape_; }
    // Starts or stops keeping TopShape; started again, it changes at once.
    void TrackTop(bool on) {
        track_top_ = on;
        ++top_shape_;
    }
    bool IsLeaf(int slot) const { return content_[size_t(slot)] < 0; }
    int Symbol(int slot) const { return ~content_[size_t(slot)]; }
    int FirstChild(int slot) const { return content_[size_t(slot)]; }
    // The first child's slot of an inner node, or ~symbol for a leaf.
    int16_t Content(int slot) const { return content_[size_t(slot)]; }

    // The path from the root to slot: bit i of code is the i-th step, len < 64. The slots on it
    // from slot up (the root left out) go to up[0 .. min(len, up_size)).
    void Path(int slot, uint64_t& code, unsigned& len, int16_t* up, unsigned up_size) const {
        code = 0;
        len = 0;
        while (slot != kRoot) {
            code = code << 1 | uint64_t(slot & 1);
            if (len < up_size) up[len] = int16_t(slot);
            ++len;
            slot = parent_[size_t(slot)];
        }
    }

    // Counts one more occurrence of a seen symbol whose leaf and the nodes above it are the len
    // slots at up, as Path gave them while the shape stayed. Until a node must move, the nodes
    // to count are those, known ahead: the steps do not wait on one another's loads.
    [[gnu::always_inline]] void UpdateAlong(const int16_t* up, unsigned len) {
        for (unsigned i = 0; i < len; ++i) {
            const int q = up[i];
            const uint32_t w = weight_[size_t(q)];
            if (weight_[size_t(q + 1)] == w) [[unlikely]] {
                // Unless the parent right above q tops their block (q's sibling being the
                // escape) and goes next, q must move first.
                if (parent_[size_t(q)] != q + 1 || weight_[size_t(q + 2)] == w) {
                    UpdateFrom(q);
                    return;
                }
            }
            weight_[size_t(q)] = w + 1;
        }
        if (++weight_[kRoot] >= kRescaleAt) Rescale();
    }

    // Counts one more occurrence of symbol (adding its leaf if it is new).
    [[gnu::always_inline]] void Update(int symbol) {
        int q = leaf_[size_t(symbol)];
        if (q == kNone) q = Split(symbol);
        UpdateFrom(q);
    }

  private:
    // Counts one more occurrence of the node in slot q and of those above it.
    [[gnu::always_inline]] void UpdateFrom(int q) {
        while (q != kRoot) {
            const int lead = Leader(q);
            if (lead != q) {
                const int parent = parent_[size_t(q)];
                if (lead != parent) {
                    if (track_top_ && (Shallow(q) || Shallow(lead))) ++top_shape_;
                    Swap(q, lead);
                    ++shape_;
                    q = lead;
                } else if (parent != q + 1) {
                    // q's sibling is the escape (weight 0), so their parent weighs as much as q
                    // and tops their block, with more nodes of that weight between them. q must
                    // not end up heavier than they are: q takes its parent's slot, the parent the
                    // slot below it, and the node there q's slot beside the escape. All three
                    // weigh the same, so every weight stays where it was.
                    const int16_t leaf = content_[size_t(q)];
                    const int16_t inner = content_[size_t(parent)];
                    const int16_t below = content_[size_t(parent - 1)];
                    Place(parent, leaf);
                    Place(parent - 1, inner);
                    Place(q, below);
                    ++shape_;
                    ++top_shape_;
                    q = parent;
                }
            }
            // (With the parent right above q, q goes ahead to the next weight a step before it.)
            ++weight_[size_t(q)];
            q = parent_[size_t(q)];
        }
        if (++weight_[kRoot] >= kRescaleAt) Rescale();
    }

    void SetLeaf(int slot, int symbol) {
        content_[size_t(slot)] = int16_t(~symbol);
        leaf_[size_t(symbol)] = int16_t(slot);
    }
    void SetInner(int slot, int first_child) {
        content_[size_t(slot)] = int16_t(first_child);
        parent_[size_t(first_child)] = int16_t(slot);
        parent_[size_t(first_child + 1)] = int16_t(slot);
    }
    void Place(int slot, int16_t content) {
        if (content < 0) {
            SetLeaf(slot, ~content);
        } else {
            SetInner(slot, content);
        }
    }

    // The highest slot whose weight equals that of slot q. The slots above q are in order of
    // weight throughout an update, so a galloping search finds it: text with a few dozen bytes
    // of about equal counts (alphabet.txt) has blocks of 50 equal weights, which a step-by-step
    // scan walked for every node of every path.
    int Leader(int q) const {
        const uint32_t w = weight_[size_t(q)];
        if (weight_[size_t(q + 1)] != w) return q;
        int lo = q + 1;  // weight w
        int hi = kRoot + 1;
        for (int step = 1;; step <<= 1) {
            const int probe = std::min(lo + step, kRoot + 1);
            if (weight_[size_t(probe)] != w) {
                hi = probe;
                break;
            }
            lo = probe;
        }
        while (hi - lo > 1) {
            const int mid = (lo + hi) / 2;
            if (weight_[size_t(mid)] == w) {
                lo = mid;
            } else {
                hi = mid;
            }
        }
        return lo;
    }

    // Turns the escape leaf into an inner node over a new escape and symbol's leaf.
    int Split(int symbol) {
        ++shape_;
        const int old = escape_;
        escape_ = old - 2;
        SetLeaf(escape_, kEscape);
        SetLeaf(old - 1, symbol);
        weight_[size_t(old - 2)] = weight_[size_t(old - 1)] = 0;
        SetInner(old, old - 2);
        return old - 1;
    }

    // Whether slot is fewer than kTopLevels steps below the root: its content is then read on
    // the way down to a slot of the top levels.
    bool Shallow(int slot) const {
        for (int d = 0; d < kTopLevels; ++d) {
            if (slot == kRoot) return true;
            slot = parent_[size_t(slot)];
        }
        return false;
    }

    // Exchanges the subtrees in slots a and b (of equal weight).
    void Swap(int a, int b) {
        const int16_t ca = content_[size_t(a)], cb = content_[size_t(b)];
        Place(a, cb);
        Place(b, ca);
    }

    // Halves every leaf weight (a seen byte keeps at least 1) and rebuilds a Huffman tree in the
    // slot order: merging the two lightest items, the items leave the two queues in order of
    // weight, so handing out slots in that order keeps the sibling property.
    [[gnu::noinline]] void Rescale() {
        ++shape_;
        ++top_shape_;
        struct Item {
            uint32_t weight;
            int16_t content;
        };
        std::vector<Item> leaves;
        leaves.push_back({0, int16_t(~kEscape)});
        for (int s = 0; s < 256; ++s) {
            if (leaf_[size_t(s)] == kNone) continue;
            leaves.push_back(
                {std::max<uint32_t>(1, weight_[size_t(leaf_[size_t(s)])] / 2), int16_t(~s)});
        }
        std::stable_sort(leaves.begin(), leaves.end(),
                         [](const Item& a, const Item& b) { return a.weight < b.weight; });
        const int count = 2 * int(leaves.size()) - 1;
        int slot = kRoot + 1 - count;
        escape_ = slot;
        std::vector<Item> inner;
        size_t li = 0, ii = 0;
        auto take = [&]() {
            const bool leaf =
                ii == inner.size() || (li < leaves.size() && leaves[li].weight <= inner[ii].weight);
            const Item it = leaf ? leaves[li++] : inner[ii++];
            weight_[size_t(slot)] = it.weight;
            Place(slot, it.content);
            return slot++;
        };
        while (slot < kRoot) {
            const int a = take();
            take();
            inner.push_back({weight_[size_t(a)] + weight_[size_t(a + 1)], int16_t(a)});
        }
        take();
    }

    std::array<int16_t, 257> leaf_;           // slot of each symbol's leaf, or kNone
    std::array<uint32_t, kRoot + 2> weight_;  // plus a heaviest sentinel above the root
    std::array<int16_t, kRoot + 1> parent_;
    std::array<int16_t, kRoot + 1> content_;  // first child's slot, or ~symbol for a leaf
    int escape_;
    uint64_t shape_ = 1;  // changes whenever a node moves: the paths stay the same until then
    // Changes whenever a node in the top kTopLevels levels moves (counted only when asked).
    uint64_t top_shape_ = 1;
    bool track_top_ = false;  // see TrackTop
};

// Each symbol's code and the slots from its leaf up, as last walked, and the tree's shape then:
// nodes move on a few updates in a hundred, so most codes come from here, and most updates count
// along slots known ahead instead of walking up the tree, a chain of dependent loads (a quarter of
// the encoding time on alphabet.txt).
struct PathCache {
    static constexpr unsigned kUp = 30;  // longer paths are walked each time
    std::array<uint64_t, 257> codes{};
    std::array<unsigned, 257> lens{};
    std::array<uint64_t, 257> known{};
    std::array<std::array<int16_t, kUp>, 257> ups;

    // Brings symbol's entry up to date with the tree.
    void Refresh(const Tree& tree, int symbol) {
        const size_t i = size_t(symbol);
        if (known[i] != tree.Shape()) [[unlikely]] {
            tree.Path(tree.LeafOf(symbol), codes[i], lens[i], ups[i].data(), kUp);
            known[i] = tree.Shape();
        }
    }
    // Counts one more occurrence of a seen symbol whose entry is up to date.
    [[gnu::always_inline]] void Update(Tree& tree, int symbol) const {
        const size_t i = size_t(symbol);
        if (lens[i] <= kUp) [[likely]] {
            tree.UpdateAlong(ups[i].data(), lens[i]);
        } else {
            tree.Update(symbol);
        }
    }
};

// Both coders use the caches (and the decoder its table) on a run of kRun bytes only when fewer
// than kCalm nodes moved in the run before: on xml, osdb and book1 nodes move so often that the
// caches would miss, and the encoder spent 10-30 % more with them.
constexpr size_t kRun = 4096;
constexpr uint64_t kCalm = 32;

// Codes one byte, its code from the cache or by walking up the tree.
template <bool kCached>
void EncodeByte(Tree& tree, PathCache& cache, BitPacker& packer, int s) {
    const bool seen = tree.Seen(s);
    const int symbol = seen ? s : kEscape;
    uint64_t code;
    unsigned len;
    if constexpr (kCached) {
        cache.Refresh(tree, symbol);
        code = cache.codes[size_t(symbol)];
        len = cache.lens[size_t(symbol)];
    } else {
        tree.Path(tree.LeafOf(symbol), code, len, nullptr, 0);
    }
    if (len > 32) [[unlikely]] {
        packer.Put(uint32_t(code), 32);
        code >>= 32;
        len -= 32;
    }
    packer.Put(uint32_t(code), len);
    if (!seen) [[unlikely]] {
        packer.Put(uint32_t(s), 8);
        tree.Update(s);
    } else if constexpr (kCached) {
        cache.Update(tree, s);
    } else {
        tree.Update(s);
    }
}

Status Encode(ByteReader& in, ByteWriter& out, uint64_t size) {
    Tree tree;
    // The codes go straight into chunks of the writer's buffer, the packer kept in registers.
    constexpr size_t kChunk = 4096;
    PathCache cache;
    bool cached = false;
    uint8_t* start = out.Reserve(kChunk);
    BitPacker packer(start);
    for (uint64_t done = 0; done < size;) {
        // The bytes are read where the reader holds them: a copy would cost page faults that
        // matter on small files.
        const size_t avail = in.Available();
        if (avail == 0) return Status::input_changed;
        const size_t n = size_t(std::min<uint64_t>(avail, size - done));
        const uint8_t* const src = in.Data();
        for (size_t i = 0; i < n;) {
            const size_t end = std::min(n, i + kRun);
            const uint64_t shape = tree.Shape();
            for (; i < end; ++i) {
                if (cached) {
                    EncodeByte<true>(tree, cache, packer, src[i]);
                } else {
                    EncodeByte<false>(tree, cache, packer, src[i]);
                }
                if (packer.pos() >= start + kChunk - 24) [[unlikely]] {
                    out.Commit(size_t(packer.pos() - start));
                    start = out.Reserve(kChunk);
                    packer.MoveTo(start);
                }
            }
            cached = tree.Shape() - shape < kCalm;
        }
        in.Skip(n);
        done += n;
    }
    out.Commit(size_t(packer.Finish() - start));
    return out.status();
}

// For each value of the next kTopLevels bits, the slot those bits lead to from the root (the
// walk stopping early at a leaf) and how many of them it takes, as the tree's top levels were
// shaped when the entry was made.
struct TopEntry {
    uint64_t top_shape = 0;
    int16_t slot = 0;
    uint8_t steps = 0;
};

// Decodes one byte into dst: through the table of the top levels and the path cache, or bit by
// bit from the root and walking up to update.
template <bool kTable>
Status DecodeByte(Tree& tree, BitReader& bits, TopEntry* table, PathCache& cache, uint8_t& dst) {
    bits.Refill();
    int slot = Tree::Root();
    if constexpr (kTable) {
        const uint64_t ahead = bits.Peek(kTopLevels);
        TopEntry& e = table[size_t(ahead)];
        if (e.top_shape != tree.TopShape()) [[unlikely]] {
            uint64_t rest = ahead;
            unsigned steps = 0;
            for (int16_t c = tree.Content(slot); c >= 0 && steps < kTopLevels;
                 c = tree.Content(slot)) {
                slot = c + int(rest & 1);
                rest >>= 1;
                ++steps;
            }
            e = {tree.TopShape(), int16_t(slot), uint8_t(steps)};
        }
        slot = e.slot;
        bits.Consume(e.steps);
    }
    // The walk takes its bits from a local copy of up to 56 of them: paths are rarely longer
    // than 20 (a Huffman tree over a total weight below 2^14).
    for (int16_t c = tree.Content(slot); c >= 0;) {
        bits.Refill();
        uint64_t ahead = bits.Peek(56);
        unsigned used = 0;
        do {
            slot = c + int(ahead & 1);
            ahead >>= 1;
            ++used;
            c = tree.Content(slot);
        } while (c >= 0 && used < 56);
        bits.Consume(used);
    }
    int s = tree.Symbol(slot);
    if (s == kEscape) [[unlikely]] {
        s = int(bits.Get(8));
        if (tree.Seen(s)) return Status::corrupt;
        if (bits.Overrun()) return Status::truncated;
        dst = uint8_t(s);
        tree.Update(s);
        return Status::ok;
    }
    if (bits.Overrun()) return Status::truncated;
    dst = uint8_t(s);
    if constexpr (kTable) {
        cache.Refresh(tree, s);
        cache.Update(tree, s);
    } else {
        tree.Update(s);  // the cache would miss too often to pay
    }
    return Status::ok;
}

// The decoder reads the top levels from a table, and updates along cached paths, while nodes
// keep still: there the two halve the decoding time, but where nodes move on a few bytes in a
// hundred most look-ups would miss. So each run of kRun bytes uses them only when fewer than kCalm
// nodes moved in the run before.
Status Decode(ByteReader& in, ByteWriter& out, uint64_t size) {
    Tree tree;
    BitReader bits(in);
    std::vector<TopEntry> table(size_t(1) << kTopLevels);
    PathCache cache;
    bool use_table = false;
    for (uint64_t done = 0; done < size;) {
        const size_t n = size_t(std::min<uint64_t>(size - done, out.capacity()));
        uint8_t* const dst = out.Reserve(n);
        for (size_t i = 0; i < n;) {
            const size_t end = std::min(n, i + kRun);
            const uint64_t shape = tree.Shape();
            if (use_table) {
                for (; i < end; ++i) {
                    const Status st = DecodeByte<true>(tree, bits, table.data(), cache, dst[i]);
                    if (st != Status::ok) return st;
                }
            } else {
                for (; i < end; ++i) {
                    const Status st = DecodeByte<false>(tree, bits, table.data(), cache, dst[i]);
                    if (st != Status::ok) return st;
                }
            }
            const bool calm = tree.Shape() - shape < kCalm;
            if (calm != use_table) {
                use_table = calm;
                tree.TrackTop(calm);
            }
        }
        out.Commit(n);
        done += n;
    }
    return bits.Finish();
}

}  // namespace

const Codec kAdaptiveHuffmanCodec{"Huffman adaptive", kMagic, kVersion, Encode, Decode,
                                  kMaxExpansion};

}  // namespace pb::codec
