// Format 2 of the adaptive Huffman stream: the FGK algorithm with an escape for unseen bytes.
// Its decoder restores the archives it wrote; its encoder stays so tests can pin those streams.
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
// Most updates move no node at all: they add 1 along the path just coded. The encoder keeps each
// symbol's path (its slots, leaf first) and checks that it still holds by loading each slot's
// parent, loads that do not wait on one another, where walking up is a chain of dependent ones;
// the decoder counts along the slots it passed on the way down. Either walks up only from the
// first node that must move. Nodes move on 17 % of the bytes of the mixed 8 MB file (a third on
// osdb, where the encoder walks instead: kBusy), and those updates and the branches on each
// code's length are most of what is left.
// A fixed tree walked bit by bit with no update at all already restores at half gzip -d's speed on
// big text (bench/order0_walk_floor.cpp).
#include "adaptive_huffman_format2.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "bit_io.h"

namespace pb::codec {

namespace {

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
// How many slots above a node the search for its block's leader reads at once.
constexpr int kNear = 8;

class Tree {
  public:
    Tree() {
        leaf_.fill(kNone);
        weight_.fill(0);
        parent_.fill(kNone);
        content_.fill(0);
        // Stop the search for a block's leader.
        std::fill(weight_.begin() + kRoot + 1, weight_.end(), UINT32_MAX);
        SetLeaf(kRoot, kEscape);
        escape_ = kRoot;
    }

    bool Seen(int symbol) const { return leaf_[size_t(symbol)] != kNone; }
    int LeafOf(int symbol) const { return leaf_[size_t(symbol)]; }
    static constexpr int Root() { return kRoot; }
    int16_t Parent(int slot) const { return parent_[size_t(slot)]; }
    // How many nodes so far had to move up to the top of their block.
    uint64_t Moves() const { return moves_; }
    int Symbol(int slot) const { return ~content_[size_t(slot)]; }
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

    // Counts one more occurrence in slot q, a node on the path being counted whose nodes below
    // are counted already, when nothing needs to move for it; returns false, having changed
    // nothing, where q must move first (CountMoving then goes on from q).
    [[gnu::always_inline]] bool CountStill(int q) {
        const uint32_t w = weight_[size_t(q)];
        if (weight_[size_t(q + 1)] == w) [[unlikely]] {
            // Unless the parent right above q tops their block (q's sibling being the escape)
            // and goes next, q must move first.
            if (parent_[size_t(q)] != q + 1 || weight_[size_t(q + 2)] == w) return false;
        }
        weight_[size_t(q)] = w + 1;
        return true;
    }
    // Ends a count that reached the root without a move.
    [[gnu::always_inline]] void CountRoot() {
        if (++weight_[kRoot] >= kRescaleAt) Rescale();
    }
    // Goes on with a count from slot q, moving nodes where they must.
    void CountMoving(int q) { UpdateFrom(q); }

    // Counts one more occurrence of symbol (adding its leaf if it is new).
    [[gnu::always_inline]] void Update(int symbol) {
        int q = leaf_[size_t(symbol)];
        if (q == kNone) q = Split(symbol);
        UpdateFrom(q);
    }

  private:
    // Counts one more occurrence of the node in slot q and of those above it.
    void UpdateFrom(int q) {
        while (q != kRoot) {
            const int lead = Leader(q);
            if (lead != q) {
                ++moves_;
                const int parent = parent_[size_t(q)];
                if (lead != parent) {
                    Swap(q, lead);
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
    // SetLeaf or SetInner by content, without a branch: a swap is a coin toss between the two,
    // and the one not wanted writes to scratch entries nothing reads.
    void Place(int slot, int16_t content) {
        const int c = content;
        const int leaf = c >> 15;  // all ones for a leaf
        content_[size_t(slot)] = content;
        leaf_[size_t((~c & leaf) | (257 & ~leaf))] = int16_t(slot);
        const size_t child = size_t((c & ~leaf) | ((kRoot + 1) & leaf));
        parent_[child] = int16_t(slot);
        parent_[child + 1] = int16_t(slot);
    }

    // The highest slot whose weight equals that of slot q. The slots above q are in order of
    // weight throughout an update, so a galloping search finds it: text with a few dozen bytes
    // of about equal counts (alphabet.txt) has blocks of 50 equal weights, which a step-by-step
    // scan walked for every node of every path.
    int Leader(int q) const {
        const uint32_t w = weight_[size_t(q)];
        // The weights above q are in order, so those equal to w come first: counted without a
        // branch over the next kNear slots, most blocks end there.
        if (weight_[size_t(q + 1)] != w) return q;
        int near = 1;
#pragma GCC unroll 8
        for (int k = 2; k <= kNear; ++k) near += weight_[size_t(q + k)] == w;
        if (near < kNear) [[likely]]
            return q + near;
        int lo = q + kNear;  // weight w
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
        const int old = escape_;
        escape_ = old - 2;
        SetLeaf(escape_, kEscape);
        SetLeaf(old - 1, symbol);
        weight_[size_t(old - 2)] = weight_[size_t(old - 1)] = 0;
        SetInner(old, old - 2);
        return old - 1;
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
        struct Item {
            uint32_t weight;
            int16_t content;
        };
        // Sorted by weight, ties in the order gathered (the escape, then the bytes upwards): the
        // key holds both, so a plain sort with no buffer to allocate does it.
        std::array<uint64_t, 257> keys;
        size_t n = 0;
        keys[n++] = uint64_t(0) << 16 | uint64_t(kEscape);
        for (int s = 0; s < 256; ++s) {
            if (leaf_[size_t(s)] == kNone) continue;
            const uint32_t w = std::max<uint32_t>(1, weight_[size_t(leaf_[size_t(s)])] / 2);
            keys[n++] = uint64_t(w) << 16 | uint64_t(s);
        }
        std::sort(keys.begin() + 1, keys.begin() + ptrdiff_t(n));
        std::array<Item, 257> leaves_store;
        for (size_t i = 0; i < n; ++i) {
            leaves_store[i] = {uint32_t(keys[i] >> 16), int16_t(~int(keys[i] & 0xFFFF))};
        }
        const std::span<const Item> leaves(leaves_store.data(), n);
        const int count = 2 * int(leaves.size()) - 1;
        int slot = kRoot + 1 - count;
        escape_ = slot;
        std::array<Item, 256> inner;
        size_t inner_size = 0;
        size_t li = 0, ii = 0;
        auto take = [&]() {
            const bool leaf =
                ii == inner_size || (li < leaves.size() && leaves[li].weight <= inner[ii].weight);
            const Item it = leaf ? leaves[li++] : inner[ii++];
            weight_[size_t(slot)] = it.weight;
            Place(slot, it.content);
            return slot++;
        };
        while (slot < kRoot) {
            const int a = take();
            take();
            inner[inner_size++] = {weight_[size_t(a)] + weight_[size_t(a + 1)], int16_t(a)};
        }
        take();
    }

    std::array<int16_t, 258> leaf_;  // slot of each symbol's leaf, or kNone; a scratch
    std::array<uint32_t, kRoot + 1 + kNear> weight_;  // plus heaviest sentinels above the root
    std::array<int16_t, kRoot + 3> parent_;           // plus two scratch entries
    std::array<int16_t, kRoot + 1> content_;          // first child's slot, or ~symbol for a leaf
    int escape_;
    uint64_t moves_ = 0;  // nodes that had to move (or might have, beside the escape)
};

// A symbol's code and the slots on its path, leaf first, as last walked, kRoot after the last.
// The path still holds exactly when each of those slots still has the next for its parent: the
// check is an independent load per step, where walking up again is a chain of dependent ones,
// and it needs no word from the tree on which nodes moved.
struct KeptPath {
    static constexpr unsigned kMax = 30;  // longer paths are walked each time
    uint64_t code = 0;
    uint8_t len = 0;  // 0: nothing kept
    std::array<int16_t, kMax + 1> up{};
};

// Counts one more occurrence of the seen symbol s and gives its code (as Tree::Path does), along
// its kept path while that holds, walking up from where it stops holding; the path walked is
// kept again unless a node moved.
[[gnu::always_inline]] inline void CodeAndCount(Tree& tree, KeptPath& k, int s, uint64_t& code,
                                                unsigned& len) {
    int q = tree.LeafOf(s);
    unsigned i = 0;
    uint64_t c = 0;
    if (k.len != 0 && k.up[0] == q) {
        const unsigned n = k.len;
        for (; i < n; ++i) {
            q = k.up[i];
            if (tree.Parent(q) != k.up[i + 1]) break;
            if (!tree.CountStill(q)) break;
        }
        if (i == n) {
            tree.CountRoot();
            code = k.code;
            len = n;
            return;
        }
        c = k.code >> (n - i);
    }
    // From q, the i-th slot of the path, on up by the tree's parents.
    for (;; ++i) {
        if (q == Tree::Root()) {
            tree.CountRoot();
            code = c;
            len = i;
            k.code = c;
            k.len = uint8_t(i <= KeptPath::kMax ? i : 0);
            if (i <= KeptPath::kMax) k.up[i] = int16_t(Tree::Root());
            return;
        }
        if (!tree.CountStill(q)) {
            uint64_t rest;
            unsigned rest_len;
            tree.Path(q, rest, rest_len, nullptr, 0);
            code = c << rest_len | rest;
            len = i + rest_len;
            k.len = 0;
            tree.CountMoving(q);
            return;
        }
        if (i < KeptPath::kMax) k.up[i] = int16_t(q);
        c = c << 1 | uint64_t(q & 1);
        q = tree.Parent(q);
    }
}

// Codes one byte: along its kept path, or (kKept false) walking up the tree twice, first for the
// code and then to count it, which costs fewer instructions where the kept paths rarely hold.
template <bool kKept>
void EncodeByte(Tree& tree, std::array<KeptPath, 256>& kept, BitPacker& packer, int s) {
    uint64_t code;
    unsigned len;
    const bool seen = tree.Seen(s);
    if (kKept && seen) [[likely]] {
        CodeAndCount(tree, kept[size_t(s)], s, code, len);
    } else {
        tree.Path(tree.LeafOf(seen ? s : kEscape), code, len, nullptr, 0);
    }
    if (len > 32) [[unlikely]] {
        packer.Put(uint32_t(code), 32);
        code >>= 32;
        len -= 32;
    }
    packer.Put(uint32_t(code), len);
    if (!seen) [[unlikely]]
        packer.Put(uint32_t(s), 8);
    if (!kKept || !seen) tree.Update(s);
}

// The encoder codes each run of kRun bytes along kept paths unless nodes moved on more than
// kBusy times in the run before: on osdb (a third of the bytes) walking is 8 % faster, on text
// (dickens) the kept paths are 25 % faster.
constexpr size_t kRun = 4096;
constexpr uint64_t kBusy = 1536;

}  // namespace

Status EncodeAdaptiveHuffmanFormat2(ByteReader& in, ByteWriter& out, uint64_t size) {
    Tree tree;
    // The codes go straight into chunks of the writer's buffer, the packer kept in registers.
    constexpr size_t kChunk = 4096;
    std::array<KeptPath, 256> kept;
    bool busy = false;
    uint8_t* start = out.Reserve(kChunk);
    BitPacker packer(start);
    for (uint64_t done = 0; done < size;) {
        // The bytes are read where the reader holds them: a copy would cost page faults that
        // matter on small files.
        const size_t avail = in.Available();
        if (avail == 0) return Status::kInputChanged;
        const size_t n = size_t(std::min<uint64_t>(avail, size - done));
        const uint8_t* const src = in.Data();
        for (size_t i = 0; i < n;) {
            const size_t end = std::min(n, i + kRun);
            const uint64_t moves = tree.Moves();
            auto run = [&]<bool kKept>() {
                for (; i < end; ++i) {
                    EncodeByte<kKept>(tree, kept, packer, src[i]);
                    if (packer.pos() >= start + kChunk - 24) [[unlikely]] {
                        out.Commit(size_t(packer.pos() - start));
                        start = out.Reserve(kChunk);
                        packer.MoveTo(start);
                    }
                }
            };
            if (busy) {
                run.template operator()<false>();
            } else {
                run.template operator()<true>();
            }
            busy = tree.Moves() - moves > kBusy;
        }
        in.Skip(n);
        done += n;
    }
    out.Commit(size_t(packer.Finish() - start));
    return out.status();
}

namespace {

// Decodes one byte into dst: down from the root bit by bit, then counting it along the slots
// passed, leaf first, which needs no walk up the tree.
Status DecodeByte(Tree& tree, BitReader& bits, uint8_t& dst) {
    std::array<int16_t, 64> path;  // below the root, root first; paths are shorter than 64
    unsigned n = 0;
    int slot = Tree::Root();
    // The walk takes its bits from a local copy of up to 56 of them: paths are rarely longer
    // than 20 (a Huffman tree over a total weight below 2^14).
    for (int16_t c = tree.Content(slot); c >= 0;) {
        bits.RefillAlways();
        uint64_t ahead = bits.Peek(56);
        unsigned used = 0;
        do {
            slot = c + int(ahead & 1);
            ahead >>= 1;
            path[n + used] = int16_t(slot);
            ++used;
            c = tree.Content(slot);
        } while (c >= 0 && used < 56);
        bits.Consume(used);
        n += used;
    }
    int s = tree.Symbol(slot);
    if (s == kEscape) [[unlikely]] {
        s = int(bits.Get(8));
        if (tree.Seen(s)) return Status::kCorrupt;
        if (bits.Overrun()) return Status::kTruncated;
        dst = uint8_t(s);
        tree.Update(s);
        return Status::kOk;
    }
    if (bits.Overrun()) return Status::kTruncated;
    dst = uint8_t(s);
    for (unsigned i = n; i-- > 0;) {
        if (!tree.CountStill(path[i])) [[unlikely]] {
            tree.CountMoving(path[i]);
            return Status::kOk;
        }
    }
    tree.CountRoot();
    return Status::kOk;
}

}  // namespace

Status DecodeAdaptiveHuffmanFormat2(ByteReader& in, ByteWriter& out, uint64_t size) {
    Tree tree;
    BitReader bits(in);
    for (uint64_t done = 0; done < size;) {
        const size_t n = size_t(std::min<uint64_t>(size - done, out.capacity()));
        uint8_t* const dst = out.Reserve(n);
        for (size_t i = 0; i < n; ++i) {
            const Status st = DecodeByte(tree, bits, dst[i]);
            if (st != Status::kOk) return st;
        }
        out.Commit(n);
        done += n;
    }
    return bits.Finish();
}

const Codec kAdaptiveHuffmanFormat2Codec{
    "Huffman adaptive",           MakeMagic("PBHA"), 2, EncodeAdaptiveHuffmanFormat2,
    DecodeAdaptiveHuffmanFormat2, kMaxExpansion};

}  // namespace pb::codec
