// Hash-chain match finder over a sliding buffer.
//
// Chains hold buffer indices plus one (0 = none); chain_ is indexed by index & chain_mask_ and
// covers max_distance positions, so every link within the window is intact. The buffer slides
// by a multiple of the chain size, so a slide leaves the chain slots in place and only lowers
// the stored indices (saturating at "none").
#include "match_finder.h"

#include <algorithm>
#include <cstring>

#include "byte_order.h"

namespace pb::codec {

namespace {

// Bytes a and b have in common from the start, at most limit.
[[gnu::always_inline]] inline uint32_t CommonLength(const uint8_t* a, const uint8_t* b,
                                                    uint32_t limit) {
    uint32_t n = 0;
    while (n + 8 <= limit) {
        const uint64_t diff = LoadLE64(a + n) ^ LoadLE64(b + n);
        if (diff != 0) return n + uint32_t(__builtin_ctzll(diff) >> 3);
        n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

// Asks for the bytes at each way's position plus at - buf, in slot order: a fixed count of
// independent loads. Empty and stale ways cost a prefetch, never a fault.
template <unsigned Ways>
void PrefetchWays(const uint8_t* at, const uint32_t* ways) {
    for (unsigned i = 0; i < Ways; ++i) __builtin_prefetch(at + ways[i]);
}

size_t RoundUpPow2(size_t v) {
    size_t p = 1;
    while (p < v) p <<= 1;
    return p;
}

// Bytes read per refill at least: a slide and a table rebase are paid once per this many.
constexpr size_t kMinBlock = size_t{1} << 18;
constexpr size_t kSlack = 16;
// Tree mode: how far ahead of an insert its successors' roots and their newest nodes are fetched.
constexpr size_t kRootAhead = 8;
constexpr size_t kNodeAhead = 4;

}  // namespace

MatchFinder::MatchFinder(const MatchFinderConfig& config, ByteReader& in) : cfg_(config), in_(in) {
    cfg_.max_distance = std::clamp<uint32_t>(cfg_.max_distance, 1, 1u << 26);
    cfg_.max_match = std::clamp<uint32_t>(cfg_.max_match, 3, 1u << 16);
    cfg_.min_match = std::clamp<uint32_t>(cfg_.min_match, 3, cfg_.max_match);
    cfg_.max_chain = std::max<uint32_t>(cfg_.max_chain, 1);
    cfg_.nice_length = std::clamp<uint32_t>(cfg_.nice_length, cfg_.min_match, cfg_.max_match);
    if (cfg_.hash_bits == 0) {
        unsigned bits = 10;
        while (bits < 17 && (size_t{1} << bits) < cfg_.max_distance) ++bits;
        cfg_.hash_bits = bits;
    }
    cfg_.hash_bits = std::clamp(cfg_.hash_bits, 10u, 24u);
    if (cfg_.binary_tree) cfg_.bucket_ways = 0;
    if (cfg_.bucket_ways != 0) {
        const unsigned way_bits = cfg_.bucket_ways <= 4 ? 2 : cfg_.bucket_ways <= 8 ? 3 : 4;
        cfg_.bucket_ways = 1u << way_bits;
        cfg_.hash_bits = std::min(cfg_.hash_bits, 24 - way_bits);  // 2^24 positions at most
    }
    hash_shift_ = 32 - cfg_.hash_bits;
    hash_pre_shift_ = cfg_.min_match == 3 ? 8 : 0;  // three bytes: the fourth shifted out

    const size_t chain_size = RoundUpPow2(cfg_.max_distance);
    chain_mask_ = chain_size - 1;
    keep_ahead_ = size_t{cfg_.max_match} + 1;
    // Two chain spans at least, so a slide always frees a whole span: see Slide.
    const size_t spans = std::max<size_t>(2, kMinBlock / chain_size + 1);
    capacity_ = chain_size * spans + keep_ahead_;
    buf_.assign(capacity_ + kSlack, 0);
    if (cfg_.bucket_ways != 0) {
        constexpr size_t kLine = 64 / sizeof(uint32_t);
        buckets_.assign((size_t{cfg_.bucket_ways} << cfg_.hash_bits) + kLine, 0);
        const auto misalign = reinterpret_cast<uintptr_t>(buckets_.data()) / sizeof(uint32_t);
        bucket_base_ = buckets_.data() + (kLine - misalign % kLine) % kLine;
        slot_count_.assign(size_t{1} << cfg_.hash_bits, 0);
        way_mask_ = cfg_.bucket_ways - 1;
    } else if (cfg_.binary_tree) {
        head_.assign(size_t{1} << cfg_.hash_bits, 0);
        tree_.assign(2 * chain_size, 0);
        found_.resize(MaxMatches());
    } else {
        head_.assign(size_t{1} << cfg_.hash_bits, 0);
        chain_.assign(chain_size, 0);
    }
    Refill();
}

void MatchFinder::SetEffort(uint32_t max_chain, uint32_t nice_length) {
    cfg_.max_chain = std::max<uint32_t>(max_chain, 1);
    cfg_.nice_length = std::clamp<uint32_t>(nice_length, cfg_.min_match, cfg_.max_match);
}

uint32_t MatchFinder::Hash(size_t pos) const {
    return ((LoadLE32(buf_.data() + pos) << hash_pre_shift_) * 2654435761u) >> hash_shift_;
}

void MatchFinder::Insert(size_t from, size_t to) {
    if (cfg_.binary_tree) {
        for (size_t pos = std::max(from, tree_done_); pos < to; ++pos)
            TreeInsert<false>(pos, uint32_t(std::min<size_t>(cfg_.max_match, filled_ - pos)),
                              nullptr);
        tree_done_ = std::max(tree_done_, to);
        return;
    }
    if (cfg_.bucket_ways == 0) {
        for (size_t pos = from; pos < to; ++pos) {
            const uint32_t h = Hash(pos);
            chain_[pos & chain_mask_] = head_[h];
            head_[h] = uint32_t(pos + 1);
        }
        return;
    }
    // Each bucket is a ring: its count names the slot of the next insert, the oldest way.
    // Buckets are scattered, so each is asked for a few positions early and the misses overlap.
    constexpr size_t kAhead = 8;
    uint32_t* const base = bucket_base_;
    uint8_t* const count = slot_count_.data();
    const unsigned ways = cfg_.bucket_ways;
    const unsigned mask = way_mask_;
    size_t pos = from;
    for (; pos + kAhead < to; ++pos) {
        __builtin_prefetch(base + size_t(Hash(pos + kAhead)) * ways, 1);
        const uint32_t h = Hash(pos);
        base[size_t(h) * ways + (count[h]++ & mask)] = uint32_t(pos + 1);
    }
    for (; pos < to; ++pos) {
        const uint32_t h = Hash(pos);
        base[size_t(h) * ways + (count[h]++ & mask)] = uint32_t(pos + 1);
    }
}

void MatchFinder::Slide() {
    // Keep max_distance bytes behind the current position; drop whole chain spans before them.
    const size_t span = chain_mask_ + 1;
    const size_t keep_from = cur_ > cfg_.max_distance ? cur_ - cfg_.max_distance : 0;
    const size_t shift = keep_from / span * span;
    if (shift == 0) return;
    std::memmove(buf_.data(), buf_.data() + shift, filled_ - shift);
    filled_ -= shift;
    cur_ -= shift;
    base_ += shift;
    const auto lower = [shift](uint32_t& v) { v = v > shift ? uint32_t(v - shift) : 0; };
    for (auto& v : head_) lower(v);
    for (auto& v : chain_) lower(v);
    for (auto& v : buckets_) lower(v);
    for (auto& v : tree_) lower(v);
    tree_done_ = tree_done_ > shift ? tree_done_ - shift : 0;
    found_at_ = SIZE_MAX;
}

// The tree of a hash is rooted at head_; every node's children are older than it. Walking down,
// the walk keeps two open links, one for the next node found smaller than the new position and
// one for the next larger, and hangs each node it passes on the one its side calls for; the new
// position becomes the root. Every node below a link shares at least the link's prefix length
// with the new position, so each comparison starts after the shorter of the two.
template <bool Collect>
size_t MatchFinder::TreeInsert(size_t pos, uint32_t limit, Match* out) {
    const uint8_t* const here = buf_.data() + pos;
    // Positions are inserted in order: the roots of the next ones are asked for ahead, and the
    // newest node of a root already in cache, so a walk does not start with its misses.
    __builtin_prefetch(&head_[Hash(pos + kRootAhead)]);
    {
        const uint32_t next = head_[Hash(pos + kNodeAhead)];
        if (next != 0) {
            __builtin_prefetch(&tree_[2 * ((next - 1) & chain_mask_)]);
            __builtin_prefetch(buf_.data() + next - 1);
        }
    }
    const uint32_t h = Hash(pos);
    uint32_t cand = head_[h];
    head_[h] = uint32_t(pos + 1);
    // Nodes before lowest are out of the window or their slots have been reused.
    const size_t span = chain_mask_ + 1;
    const size_t lowest = std::max(pos > cfg_.max_distance ? pos - cfg_.max_distance : 0,
                                   pos >= span ? pos - span + 1 : 0);
    // The walk's state in locals: the links it writes could otherwise be the configuration's.
    uint8_t* const buf = buf_.data();
    uint32_t* const tree = tree_.data();
    const size_t mask = chain_mask_;
    // A match this long ends the walk (len never passes limit). A walk that only inserts stops at
    // the first length that would have been the longest so far and this long: the first that
    // reaches both this and min_match.
    const uint32_t enough = std::min(cfg_.nice_length, limit);
    const uint32_t enough_alone = std::max(enough, cfg_.min_match);
    uint32_t* smaller = &tree[2 * (pos & mask)];
    uint32_t* larger = smaller + 1;
    uint32_t len_smaller = 0, len_larger = 0;
    uint32_t best = cfg_.min_match - 1;
    size_t count = 0;
    for (uint32_t steps = cfg_.max_chain;; --steps) {
        if (cand <= lowest || steps == 0) {
            *smaller = 0;
            *larger = 0;
            return count;
        }
        const size_t c = cand - 1;
        const uint8_t* const there = buf + c;
        uint32_t* const node = &tree[2 * (c & mask)];
        // The walk goes on to one of the children, so both their links are asked for while this
        // node's bytes are compared (x-ray compresses 5-15 % faster; asking for their bytes too
        // made xml 3 % slower).
        const uint32_t left = node[0], right = node[1];
        __builtin_prefetch(&tree[2 * ((left - 1) & mask)]);
        __builtin_prefetch(&tree[2 * ((right - 1) & mask)]);
        uint32_t len = std::min(len_smaller, len_larger);
        len += CommonLength(here + len, there + len, limit - len);
        // As good as it gets: the new position takes this node's place and children.
        if constexpr (Collect) {
            if (len > best) {
                best = len;
                out[count++] = Match{len, uint32_t(pos - c)};
                if (len >= enough) {
                    *smaller = left;
                    *larger = right;
                    return count;
                }
            }
        } else if (len >= enough_alone) {
            *smaller = left;
            *larger = right;
            return 0;
        }
        if (there[len] < here[len]) {
            *smaller = cand;
            smaller = &node[1];
            cand = right;
            len_smaller = len;
        } else {
            *larger = cand;
            larger = &node[0];
            cand = left;
            len_larger = len;
        }
    }
}

void MatchFinder::TreeSearch(uint32_t limit) {
    if (found_at_ == cur_) return;
    found_count_ = cur_ < tree_done_ ? 0 : TreeInsert<true>(cur_, limit, found_.data());
    tree_done_ = std::max(tree_done_, cur_ + 1);
    found_at_ = cur_;
}

void MatchFinder::Refill() {
    if (eof_) return;
    if (capacity_ - cur_ < keep_ahead_) Slide();
    while (filled_ < capacity_) {
        const size_t got = in_.ReadSome(buf_.data() + filled_, capacity_ - filled_);
        filled_ += got;
        if (got == 0 || in_.AtEnd()) {
            eof_ = in_.AtEnd();
            break;
        }
    }
    if (eof_) std::memset(buf_.data() + filled_, 0, buf_.size() - filled_);
}

void MatchFinder::Skip(size_t n) {
    const size_t hash_bytes = cfg_.min_match == 3 ? 3 : 4;
    while (n != 0) {
        if (filled_ - cur_ < keep_ahead_) Refill();
        // Before the end of the input, move no further than keeps the look-ahead full.
        const size_t room = eof_ ? filled_ - cur_ : filled_ - cur_ - keep_ahead_ + 1;
        const size_t step = std::min(n, room);
        if (step == 0) break;  // n was larger than Available()
        const size_t stop = cur_ + step;
        const size_t insert_end =
            std::min(stop, filled_ >= hash_bytes ? filled_ - hash_bytes + 1 : 0);
        // With buckets, the next search's bucket is asked for while the inserts run.
        if (cfg_.bucket_ways != 0 && stop + hash_bytes <= filled_)
            __builtin_prefetch(Bucket(Hash(stop)));
        Insert(cur_, insert_end);
        cur_ = stop;
        n -= step;
    }
    if (filled_ - cur_ < keep_ahead_) Refill();
}

// Calls visit(length, buffer index) for each candidate longer than every one before it, nearest
// first, until the effort is spent or a match reaches nice_length or limit.
template <typename Visit>
void MatchFinder::Search(uint32_t best_len, const uint32_t limit, Visit&& visit) {
    // Bytes every candidate must share with the current position before it is measured.
    const uint32_t head_mask = cfg_.min_match == 3 ? 0xFFFFFFu : 0xFFFFFFFFu;
    const uint8_t* const here = buf_.data() + cur_;
    const uint32_t here_head = LoadLE32(here) & head_mask;
    const size_t lowest = cur_ > cfg_.max_distance ? cur_ - cfg_.max_distance : 0;
    // True when the search is over.
    const auto measure = [&](size_t pos) {
        const uint8_t* const there = buf_.data() + pos;
        // The byte that would make the match longer is the most likely to differ.
        if (there[best_len] != here[best_len] || (LoadLE32(there) & head_mask) != here_head)
            return false;
        const uint32_t len = CommonLength(here, there, limit);
        if (len <= best_len) return false;
        best_len = len;
        visit(len, pos);
        return len >= cfg_.nice_length || len == limit;
    };
    if (cfg_.bucket_ways != 0) {
        const uint32_t h = Hash(cur_);
        const uint32_t* const ways = Bucket(h);
        const unsigned newest = slot_count_[h] + way_mask_;  // & way_mask_: the newest way
        const uint32_t n = std::min(cfg_.bucket_ways, cfg_.max_chain);
        // Ask for every way's bytes before measuring any, so their misses overlap.
        const uint8_t* const at = buf_.data() + best_len - 1;  // entries are index + 1
        switch (cfg_.bucket_ways) {
            case 4:
                PrefetchWays<4>(at, ways);
                break;
            case 8:
                PrefetchWays<8>(at, ways);
                break;
            default:
                PrefetchWays<16>(at, ways);
                break;
        }
        // Newest first, so the first one out of the window ends the search.
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t cand = ways[(newest - i) & way_mask_];
            if (cand <= lowest || measure(cand - 1)) return;
        }
        return;
    }
    uint32_t cand = head_[Hash(cur_)];
    for (uint32_t links = cfg_.max_chain; links != 0 && cand > lowest; --links) {
        const size_t pos = cand - 1;
        if (measure(pos)) return;
        const uint32_t next = chain_[pos & chain_mask_];
        if (next >= cand) return;  // a slot reused by a newer position: the chain ends here
        cand = next;
    }
}

Match MatchFinder::Find(uint32_t longer_than) {
    Match best;
    const uint32_t limit = uint32_t(std::min<size_t>(cfg_.max_match, filled_ - cur_));
    if (limit < cfg_.min_match || longer_than >= limit) return best;
    if (cfg_.binary_tree) {
        TreeSearch(limit);
        if (found_count_ != 0 && found_[found_count_ - 1].length > longer_than)
            best = found_[found_count_ - 1];
        return best;
    }
    Search(std::max(longer_than, cfg_.min_match - 1), limit, [&](uint32_t len, size_t pos) {
        best = Match{len, uint32_t(cur_ - pos)};
    });
    return best;
}

size_t MatchFinder::FindAll(Match* out) {
    size_t count = 0;
    const uint32_t limit = uint32_t(std::min<size_t>(cfg_.max_match, filled_ - cur_));
    if (limit < cfg_.min_match) return 0;
    if (cfg_.binary_tree) {
        TreeSearch(limit);
        std::copy_n(found_.begin(), found_count_, out);
        return found_count_;
    }
    Search(cfg_.min_match - 1, limit, [&](uint32_t len, size_t pos) {
        out[count++] = Match{len, uint32_t(cur_ - pos)};
    });
    return count;
}

}  // namespace pb::codec
