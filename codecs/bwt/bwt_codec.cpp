// The block-wise transform stream, with blocks sorted and restored on several threads.
//
// Stream: the block size B (u32, 1..kBwtMaxBlock), then for each block of n = min(B, what is
// left) bytes: the start rows of its segments (u32 each, as many as SegmentsOf(n).count, the
// primary index first), the list rule of its ranks (one byte, a RankRule), the length of each
// part's ranks (u32, 1..RankCodeBound(part), as many as RankPartsOf(n).count) and the ranks of
// the parts of its last column (bwt_ranks.h). Version 1, still restored, held the n bytes of
// the column itself in place of the rule, lengths and ranks. Lengths follow from B and the size
// in the header, so nothing in a block can claim more than the header allows.
//
// Blocks are independent, so up to `threads` of them are read, transformed side by side and
// written in order; memory is that many blocks' working sets, whatever the input size. The
// ranks are coded in the memory of the sort and decoded from that of the inverse, so the second
// stage costs no memory.
#include "bwt_codec.h"

#include <algorithm>
#include <array>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "bwt_memory.h"
#include "bwt_ranks.h"
#include "bwt_transform.h"

namespace pb::codec {

namespace {

constexpr Magic kMagic = MakeMagic("PBBW");
constexpr uint8_t kVersion = kBwtRanksVersion;

static_assert(kBwtLargestBlock <= kBwtMaxBlock);

// Runs job(0..count-1) for blocks of `block` bytes, each on its own thread but the first, which
// runs here; small blocks, and a job whose thread cannot be started, run here as well.
template <typename Job>
void RunSideBySide(size_t count, size_t block, const Job& job) {
    if (block < kBwtThreadWorthy) {
        for (size_t i = 0; i < count; ++i) job(i);
        return;
    }
    std::vector<std::jthread> helpers;
    helpers.reserve(count);
    for (size_t i = 1; i < count; ++i) {
        try {
            helpers.emplace_back(job, i);
        } catch (const std::system_error&) {
            job(i);
        }
    }
    if (count != 0) job(0);
}

unsigned Workers(uint64_t size, size_t block, unsigned threads) {
    const uint64_t blocks = size == 0 ? 0 : (size - 1) / block + 1;
    return unsigned(std::clamp<uint64_t>(blocks, 1, std::max(threads, 1u)));
}

struct ForwardSlot {
    ForwardSlot(size_t capacity, BwtSort sort)
        : text(MakeLargeArray<uint8_t>(capacity)), forward(capacity, sort) {}
    std::unique_ptr<uint8_t[]> text;
    BwtForward forward;  // holds the last column once done
    BwtStarts starts{};
    size_t n = 0;
    RankCode code{};  // the ranks, at forward.spare() or in text, in version 2
    Status status = Status::kOk;
};

struct InverseSlot {
    InverseSlot(size_t capacity, bool)
        : data(MakeLargeArray<uint8_t>(capacity)), inverse(capacity) {}
    std::unique_ptr<uint8_t[]> data;  // the last column, then the restored block
    BwtInverse inverse;               // its spare memory holds the ranks read, in version 2
    BwtStarts starts{};
    size_t n = 0;
    RankRule rule = RankRule::to_front;
    std::array<size_t, kRankParts> code_length{};
    BwtColumnCounts counts{};  // of the column's bytes, counted by the ranks' decoder
    Status status = Status::kOk;
};

// Moves the size bytes through slots of `block` bytes in rounds of up to Workers() blocks:
// read(slot) fills a slot whose n is set, work(slot) transforms it (the slots of a round side by
// side) and write(slot) hands it on, in the blocks' order. read and write return a status; the
// first one that is not ok ends the run. Each slot is made of its capacity and make(workers).
template <typename Slot, typename Read, typename Work, typename Write, typename Make>
Status RunRounds(uint64_t size, size_t block, unsigned threads, const Read& read, const Work& work,
                 const Write& write, const Make& make) {
    const size_t capacity = size_t(std::min<uint64_t>(size, block));
    std::vector<Slot> slots;
    const unsigned workers = Workers(size, block, threads);
    slots.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) slots.emplace_back(capacity, make(workers));

    for (uint64_t left = size; left != 0;) {
        size_t used = 0;
        for (; used < slots.size() && left != 0; ++used) {
            Slot& s = slots[used];
            s.n = size_t(std::min<uint64_t>(left, block));
            if (const Status st = read(s); st != Status::kOk) return st;
            left -= s.n;
        }
        RunSideBySide(used, slots[0].n, [&slots, &work](size_t i) { work(slots[i]); });
        for (size_t i = 0; i < used; ++i) {
            if (const Status st = write(slots[i]); st != Status::kOk) return st;
        }
    }
    return Status::kOk;
}

// No more threads than the machine runs at once.
unsigned Threads() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, kBwtThreads);
}

Status Encode(ByteReader& in, ByteWriter& out, uint64_t size) {
    return BwtEncodeBlocks(in, out, size, BwtBlockFor(size), Threads());
}

Status Decode(ByteReader& in, ByteWriter& out, uint64_t size) {
    return BwtDecodeBlocks(in, out, size, Threads());
}

Status DecodeOlder(ByteReader& in, ByteWriter& out, uint64_t size, uint8_t version) {
    if (version != kBwtColumnVersion) return Status::kUnsupportedVersion;
    return BwtDecodeBlocks(in, out, size, Threads(), version);
}

}  // namespace

Status BwtEncodeBlocks(ByteReader& in, ByteWriter& out, uint64_t size, size_t block,
                       unsigned threads, uint8_t version) {
    if (block == 0 || block > kBwtMaxBlock) return Status::kCorrupt;
    if (version != kBwtColumnVersion && version != kBwtRanksVersion)
        return Status::kUnsupportedVersion;
    const bool ranks = version == kBwtRanksVersion;
    out.PutU32(uint32_t(block));
    if (size == 0) return out.status();
    const Status s = RunRounds<ForwardSlot>(
        size, block, threads,
        [&in](ForwardSlot& slot) {
            return in.ReadSome(slot.text.get(), slot.n) == slot.n ? Status::kOk
                                                                  : Status::kInputChanged;
        },
        [ranks](ForwardSlot& slot) {
            slot.status = slot.forward.Transform(slot.text.get(), slot.n, slot.starts);
            if (slot.status != Status::kOk || !ranks) return;
            // The text is sorted, so its memory takes the second rule's code.
            slot.code = EncodeCheaperRanks(slot.forward.last(), slot.n, slot.forward.spare(),
                                           slot.text.get());
        },
        [&out, ranks](const ForwardSlot& slot) {
            if (slot.status != Status::kOk) return slot.status;
            for (size_t q = 0; q < SegmentsOf(slot.n).count; ++q) out.PutU32(slot.starts[q]);
            if (ranks) {
                const size_t parts = RankPartsOf(slot.n).count;
                out.Put(uint8_t(slot.code.rule));
                for (size_t p = 0; p < parts; ++p) out.PutU32(uint32_t(slot.code.length[p]));
                for (size_t p = 0; p < parts; ++p)
                    out.Write(slot.code.data[p], slot.code.length[p]);
            } else {
                out.Write(slot.forward.last(), slot.n);
            }
            return out.status();
        },
        // A file of one block takes the second thread for its sort; two blocks already keep
        // two busy, and halves cost more work in all (nci in blocks: 1.5 times the CPU time).
        [threads](unsigned workers) {
            return workers == 1 && threads > 1 ? BwtSort::best : BwtSort::whole;
        });
    return s != Status::kOk ? s : out.status();
}

Status BwtDecodeBlocks(ByteReader& in, ByteWriter& out, uint64_t size, unsigned threads,
                       uint8_t version) {
    if (version != kBwtColumnVersion && version != kBwtRanksVersion)
        return Status::kUnsupportedVersion;
    const bool ranks = version == kBwtRanksVersion;
    const uint32_t block = in.GetU32();
    if (in.Overrun()) return Status::kTruncated;
    if (block == 0 || block > kBwtMaxBlock) return Status::kCorrupt;
    if (size == 0) return out.status();
    const Status s = RunRounds<InverseSlot>(
        size, block, threads,
        [&in, ranks](InverseSlot& slot) {
            for (size_t q = 0; q < SegmentsOf(slot.n).count; ++q) slot.starts[q] = in.GetU32();
            if (!ranks) {
                in.ReadExact(slot.data.get(), slot.n);
                return in.Overrun() ? Status::kTruncated : Status::kOk;
            }
            const RankParts parts = RankPartsOf(slot.n);
            const uint8_t rule = in.Get();
            for (size_t p = 0; p < parts.count; ++p) slot.code_length[p] = in.GetU32();
            if (in.Overrun()) return Status::kTruncated;
            if (rule >= kRankRules) return Status::kCorrupt;
            slot.rule = RankRule(rule);
            // The parts' codes together take at most RankCodeBound(n) bytes of the spare memory.
            size_t total = 0;
            for (size_t p = 0; p < parts.count; ++p) {
                const size_t most =
                    RankCodeBound(std::min(parts.length, slot.n - p * parts.length));
                if (slot.code_length[p] == 0 || slot.code_length[p] > most) return Status::kCorrupt;
                total += slot.code_length[p];
            }
            in.ReadExact(slot.inverse.spare(), total);
            return in.Overrun() ? Status::kTruncated : Status::kOk;
        },
        [ranks](InverseSlot& slot) {
            if (!ranks) {
                slot.status = slot.inverse.Restore(slot.data.get(), slot.n, slot.starts);
                return;
            }
            static_assert(kRankParts == 2);
            const RankParts parts = RankPartsOf(slot.n);
            slot.counts.cut = parts.count == 2 ? parts.length : slot.n;
            slot.status = DecodeRankParts(slot.inverse.spare(), slot.code_length, slot.rule,
                                          slot.data.get(), slot.n, &slot.counts.part);
            if (slot.status != Status::kOk) return;
            slot.status = slot.inverse.Restore(slot.data.get(), slot.n, slot.starts, &slot.counts);
        },
        [&out](const InverseSlot& slot) {
            if (slot.status != Status::kOk) return slot.status;
            out.Write(slot.data.get(), slot.n);
            return out.status();
        },
        [](unsigned) { return false; });
    return s != Status::kOk ? s : out.status();
}

size_t BwtBlockFor(uint64_t size) {
    if (size <= kBwtSplitAbove) return size_t(std::max<uint64_t>(size, 1));
    const uint64_t blocks = std::max<uint64_t>(2, (size - 1) / kBwtLargestBlock + 1);
    return size_t((size - 1) / blocks + 1);
}

const Codec kBwtCodec{"BWT-Transform", kMagic,           kVersion,          Encode,
                      Decode,          kBwtMaxExpansion, kBwtColumnVersion, DecodeOlder};

}  // namespace pb::codec
