#include "tiles/lowering/loop_synchronization.h"

#include <algorithm>
#include <numeric>

#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "loops/nests/traversal_regions.h"
#include "model/numeric/integer_helpers.h"
#include "model/shapes/region.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::tiles {
namespace {

using model::Interval;

int IndexAtDepth(const TensorTraversalLoops& nest, int depth) {
  return nest.size() - 1 - depth;
}

// The nests' common answer to whether addressed loops carry tensor
// attributes; a nest that disagrees with the first writer is fatal.
bool LevelAttributesOf(const std::vector<TensorTraversalLoops*>& writers,
                       const std::vector<TensorTraversalLoops*>& readers) {
  KORVEX_CHECK(!writers.empty());
  const bool level = writers[0]->AddressedLoopsHaveTensorAttributes();
  for (const auto* list : {&writers, &readers}) {
    for (const TensorTraversalLoops* nest : *list) {
      KORVEX_CHECK(nest->AddressedLoopsHaveTensorAttributes() == level);
    }
  }
  return level;
}

void LogNests(const char* header,
              const std::vector<TensorTraversalLoops*>& writers,
              const std::vector<TensorTraversalLoops*>& readers) {
  if (!VerboseEnabled(3)) return;
  KORVEX_VLOG(3) << header;
  for (const auto* list : {&writers, &readers}) {
    for (const TensorTraversalLoops* nest : *list) {
      KORVEX_VLOG(3) << nest->ToString();
    }
  }
}

int TensorAttributeCount(const Loop& loop) {
  int count = 0;
  for (int slot = kFirstTensorSlot; slot < kLoopSlots; ++slot) {
    if (loop.Has(slot)) ++count;
  }
  return count;
}

int32_t IntervalSize(const Interval& interval) {
  return interval.last < interval.first ? 0
                                        : interval.last - interval.first + 1;
}

// The interval moved down by whole steps so that it starts in [0, step).
Interval ModuloStep(const Interval& interval, int32_t step) {
  const int32_t shift =
      static_cast<int32_t>(model::FloorDivide(interval.first, step) * step);
  return Interval{interval.first - shift, interval.last - shift};
}

class Synchronizer {
 public:
  Synchronizer(bool allow_partial_reads, int32_t min_sync_block_size,
               const Interval& object_bound,
               std::vector<TensorTraversalLoops*>& writers,
               std::vector<TensorTraversalLoops*>& readers)
      : partial_(allow_partial_reads),
        min_block_(min_sync_block_size),
        bound_(object_bound),
        writers_(writers),
        readers_(readers) {
    level_ = LevelAttributesOf(writers, readers);
    nests_ = writers;
    nests_.insert(nests_.end(), readers.begin(), readers.end());
  }

  void Run() {
    LogNests("Synchronize loops: ", writers_, readers_);
    Equalize();
    Mark(ChooseSyncDepth());
    LogNests("After synchronization: ", writers_, readers_);
  }

 private:
  TensorTraversalLoops& first() { return *nests_[0]; }

  // Only the loops from the outermost down to the "innermost_ttu" loop
  // take part.
  int Limit() const {
    int limit = nests_[0]->size();
    for (const TensorTraversalLoops* nest : nests_) {
      const std::optional<int> ttu =
          nest->FindLoopWithAttribute(kInnermostTtuSlot);
      limit = std::min(limit, nest->size() - ttu.value_or(0));
    }
    return limit;
  }

  bool LevelsMatch(int depth) {
    const Loop& q = first().AtDepth(depth);
    for (const TensorTraversalLoops* nest : nests_) {
      const Loop& loop = nest->AtDepth(depth);
      if (!q.addressed && !loop.addressed && q.Trip() == loop.Trip()) {
        return true;
      }
      if (loop.step != q.step || loop.addressed != q.addressed) return false;
      if (level_) {
        KORVEX_CHECK(q.Has(kGenericSlot) && loop.Has(kGenericSlot));
        if (loop.GetTensorAttribute(kGenericSlot) !=
            q.GetTensorAttribute(kGenericSlot)) {
          return false;
        }
      }
    }
    if (!partial_) {
      for (const TensorTraversalLoops* reader : readers_) {
        if (reader->AtDepth(depth).Trip() != q.Trip()) return false;
      }
    }
    return true;
  }

  bool Splittable(const TensorTraversalLoops& nest, const Loop& loop,
                  int32_t h) const {
    for (int slot = 0; slot < kFirstTensorSlot; ++slot) {
      if (slot == kInnermostTtuSlot || slot == kMergedSlot) continue;
      if (loop.Has(slot)) return false;
    }
    const int32_t trip = loop.Trip();
    if (trip % h != 0 && !loop.Has(kInnermostTtuSlot)) return false;
    if (loop.alternate_end.has_value()) return false;
    if (loop.Has(kMergedSlot)) {
      const int32_t merged = loop.IntAttribute(kMergedSlot);
      if (trip % (int64_t{h} * merged) != 0) {
        KORVEX_VLOG(3) << absl::StrFormat(
            "Cannot equalize loops. Merge count doesn't match: num "
            "iterations %d, merge count %d, tile iterations %d, loops: %s",
            trip, merged, h, nest.ToString());
        return false;
      }
    }
    return true;
  }

  // Splits loops until the nests agree down to the limit or a level cannot
  // be equalised.
  void Equalize() {
    while (true) {
      const int limit = Limit();
      int k = 0;
      while (k < limit && LevelsMatch(k)) ++k;
      if (k >= limit) return;
      KORVEX_CHECK(first().size() > k);
      if (level_ && nests_.size() >= 2) {
        const Loop& q = first().AtDepth(k);
        KORVEX_CHECK(q.Has(kGenericSlot));
        const int32_t dimension = q.GetTensorAttribute(kGenericSlot).dimension;
        for (size_t n = 1; n < nests_.size(); ++n) {
          const Loop& loop = nests_[n]->AtDepth(k);
          if (!loop.Has(kGenericSlot) ||
              loop.GetTensorAttribute(kGenericSlot).dimension != dimension) {
            return;
          }
        }
      }
      int64_t common = 1;
      for (const TensorTraversalLoops* nest : nests_) {
        common = std::lcm(common, int64_t{nest->AtDepth(k).step});
      }
      if (k > 0) {
        const Loop& outer = first().AtDepth(k - 1);
        if (outer.addressed && outer.step <= common) return;
      }
      for (const TensorTraversalLoops* nest : nests_) {
        const Loop& loop = nest->AtDepth(k);
        if (loop.step == common) continue;
        KORVEX_CHECK(common % loop.step == 0);
        const int32_t h = static_cast<int32_t>(common / loop.step);
        if (!partial_ && loop.Trip() < h) return;
        if (!Splittable(*nest, loop, h)) return;
      }
      bool split = false;
      for (TensorTraversalLoops* nest : nests_) {
        const Loop& loop = nest->AtDepth(k);
        if (loop.step >= common) continue;
        nest->SplitLoop(IndexAtDepth(*nest, k),
                        static_cast<int32_t>(common / loop.step),
                        absl::StrCat(".equalize", k), /*keep_single=*/false);
        split = true;
      }
      if (!split) return;
      LogNests("After equalization: ", writers_, readers_);
    }
  }

  int ExistingSyncDepth(std::optional<int>& depth) const {
    for (const TensorTraversalLoops* nest : nests_) {
      const std::optional<int> sync = nest->FindLoopWithAttribute(kSyncSlot);
      if (!sync.has_value()) continue;
      const int d = IndexAtDepth(*nest, *sync);
      KORVEX_CHECK(!depth.has_value() || *depth == d);
      depth = d;
    }
    return depth.value_or(-1);
  }

  // Whether the writer's loops from `depth` inward cover at least the
  // minimum sync block per iteration of the depth's loop.
  bool BlockLargeEnough(int depth) {
    const TensorTraversalLoops& writer = first();
    const int index = IndexAtDepth(writer, depth);
    const model::Region covered =
        RegionOf(writer.SubRange(0, index), kGenericSlot);
    return model::RegionSize(covered) / writer.At(index).Trip() >= min_block_;
  }

  int ChooseSyncDepth() {
    std::optional<int> existing;
    ExistingSyncDepth(existing);
    if (existing.has_value()) return *existing;

    const int limit = Limit();
    int passed = -1;
    for (int d = 0; d < limit; ++d) {
      if (!LevelsMatch(d)) break;
      if (level_) {
        if (!BlockLargeEnough(d)) break;
        passed = d;
        continue;
      }
      KORVEX_CHECK(writers_.size() == 1);
      const TensorTraversalLoops& writer = first();
      const int wi = IndexAtDepth(writer, d);
      const Loop& w_loop = writer.At(wi);
      if (w_loop.step < min_block_) break;
      const Interval written = writer.ExtentFromLoop(wi);
      KORVEX_CHECK(IntervalSize(written) > 0);
      bool stop = false;
      bool noted = false;
      for (const TensorTraversalLoops* reader : readers_) {
        const int ri = IndexAtDepth(*reader, d);
        const Interval extent = reader->ExtentFromLoop(ri);
        const Interval read = model::IntervalIntersect(extent, bound_);
        if (IntervalSize(read) == 0) {
          Fatal(absl::StrFormat(
              "    Invalid read bound: %s, distance %d, object bound %s, read "
              "bound %s",
              reader->ToString(), d, model::IntervalToString(bound_),
              model::IntervalToString(extent)));
        }
        if (!model::IntervalContains(written, read)) {
          stop = true;
          break;
        }
        const Loop& r_loop = reader->At(ri);
        const int32_t o = w_loop.Trip();
        const int32_t n = r_loop.Trip();
        KORVEX_CHECK(n <= o);
        if (n == o) continue;
        if (!partial_) {
          stop = true;
          break;
        }
        KORVEX_CHECK(r_loop.step == w_loop.step);
        if (!model::IntervalContains(ModuloStep(written, w_loop.step),
                                     ModuloStep(read, w_loop.step))) {
          stop = true;
          break;
        }
        noted = true;
      }
      if (stop) break;
      if (noted) {
        return w_loop.Trip() != OuterTripProduct(writer, wi) ? d - 1 : d;
      }
      passed = d;
    }
    if (writers_.size() == 1) {
      // A merged loop holds several traversals; the sync loop stays outside
      // it.
      for (const TensorTraversalLoops* nest : nests_) {
        const std::vector<int> merged = nest->LoopsWithAttribute(kMergedSlot);
        if (merged.empty()) continue;
        passed = std::min(passed, IndexAtDepth(*nest, merged.back()));
      }
    }
    return passed;
  }

  void Mark(int depth) {
    for (TensorTraversalLoops* nest : nests_) {
      if (depth < 0) {
        nest->AddUnitLoopOutside(nest->size() - 1, ".outermost.sync");
        nest->At(nest->size() - 1).SetIntAttribute(kSyncSlot);
        continue;
      }
      Loop& loop = nest->AtDepth(depth);
      KORVEX_CHECK(!loop.Has(kSyncSlot));
      loop.SetIntAttribute(kSyncSlot);
      if (!level_ && loop.step % min_block_ != 0) {
        Fatal(absl::StrFormat("Minimum sync block size %d, writer %s",
                              min_block_, nest->ToString()));
      }
    }
  }

  bool partial_;
  int32_t min_block_;
  Interval bound_;
  std::vector<TensorTraversalLoops*>& writers_;
  std::vector<TensorTraversalLoops*>& readers_;
  std::vector<TensorTraversalLoops*> nests_;
  bool level_ = false;
};

int SyncIndex(const TensorTraversalLoops& nest) {
  const std::optional<int> sync = nest.FindLoopWithAttribute(kSyncSlot);
  KORVEX_CHECK(sync.has_value());
  return *sync;
}

}  // namespace

int64_t OuterTripProduct(const TensorTraversalLoops& loops, int index) {
  int64_t product = 1;
  for (int i = index; i < loops.size(); ++i) product *= loops.At(i).Trip();
  return product;
}

void SynchronizeLoops(bool allow_partial_reads, int32_t min_sync_block_size,
                      const Interval& object_bound,
                      std::vector<TensorTraversalLoops*>& writers,
                      std::vector<TensorTraversalLoops*>& readers) {
  Synchronizer(allow_partial_reads, min_sync_block_size, object_bound, writers,
               readers)
      .Run();
}

std::string FifoToString(const Fifo& fifo) {
  return absl::StrFormat("[num_entries %d, entry_size %d]", fifo.num_entries,
                         fifo.entry_size);
}

std::optional<Fifo> ChooseFifo(
    int32_t memory_type, const std::vector<TensorTraversalLoops*>& writers,
    const std::vector<TensorTraversalLoops*>& readers) {
  const bool level = LevelAttributesOf(writers, readers);
  const TensorTraversalLoops& first = *writers[0];
  const int depth = IndexAtDepth(first, SyncIndex(first));
  for (const auto* list : {&writers, &readers}) {
    for (const TensorTraversalLoops* nest : *list) {
      KORVEX_CHECK(IndexAtDepth(*nest, SyncIndex(*nest)) == depth);
    }
  }
  const int32_t block_size = first.At(SyncIndex(first)).step;

  const Interval write = first.At(SyncIndex(first)).NormalizedRange();
  for (const TensorTraversalLoops* writer : writers) {
    KORVEX_CHECK(writer->At(SyncIndex(*writer)).NormalizedRange() == write);
  }
  KORVEX_CHECK(IntervalSize(write) > 0);
  const int32_t origin = write.first;
  const Interval shifted_write{0, write.last - origin};
  std::vector<Interval> reads;
  std::optional<Interval> hull;
  for (const TensorTraversalLoops* reader : readers) {
    const Interval r = reader->At(SyncIndex(*reader)).NormalizedRange();
    KORVEX_CHECK(IntervalSize(r) > 0);
    reads.push_back(Interval{r.first - origin, r.last - origin});
    if (!hull.has_value()) {
      hull = reads.back();
    } else {
      const std::vector<Interval> joined =
          model::IntervalUnion(*hull, reads.back());
      KORVEX_CHECK(joined.size() == 1);
      hull = joined[0];
    }
  }
  KORVEX_CHECK(hull.has_value());
  KORVEX_VLOG(4) << absl::StrFormat(
      "Write bound %s, read bounds %s", model::IntervalToString(shifted_write),
      absl::StrJoin(reads, " ", [](std::string* out, const Interval& r) {
        out->append(model::IntervalToString(r));
      }));

  const bool skips_repeats =
      memory_type == 8 || memory_type == 9 || memory_type == 10;
  int64_t blocks = 1;
  Interval covered = model::kEmptyInterval;
  int64_t total = 0;
  for (const Interval& r : reads) {
    if (skips_repeats && r == covered) continue;
    blocks = std::max<int64_t>(
        {blocks, IntervalSize(model::IntervalIntersect(covered, r)),
         total - r.first});
    const std::vector<Interval> joined = model::IntervalUnion(covered, r);
    KORVEX_CHECK(joined.size() == 1);
    covered = joined[0];
    total += IntervalSize(r);
  }
  const int64_t min_blocks =
      std::max<int64_t>(blocks, shifted_write.last - hull->last);
  KORVEX_CHECK(min_blocks > 0);

  std::optional<Fifo> fifo;
  const int32_t write_size = IntervalSize(shifted_write);
  for (int64_t e = min_blocks; e < write_size && !fifo.has_value(); ++e) {
    if (e % 2 != 0) continue;
    const int32_t entry = static_cast<int32_t>(e / 2);
    bool aligned = true;
    for (const Interval& r : reads) {
      if (IntervalSize(r) > entry && r.first % entry != 0) {
        KORVEX_VLOG(3) << absl::StrFormat(
            "Alignment check failed: num_entries %d, entry_size %d, "
            "read_bound %s",
            2, entry, model::IntervalToString(r));
        aligned = false;
        break;
      }
    }
    if (aligned) fifo = Fifo{2, entry, 0};
  }
  if (fifo.has_value()) {
    if (level) {
      for (const TensorTraversalLoops* reader : readers) {
        KORVEX_CHECK(reader->base == first.base);
      }
      KORVEX_CHECK(reads.front().first == 0);
      fifo->base = origin;
    } else {
      KORVEX_CHECK(writers.size() == 1);
      int32_t lowest = first.ExtentFromLoop(first.size() - 1).first;
      for (const TensorTraversalLoops* reader : readers) {
        lowest =
            std::min(lowest, reader->ExtentFromLoop(reader->size() - 1).first);
      }
      fifo->base = origin + lowest;
    }
  }
  KORVEX_VLOG(3) << absl::StrFormat(
      "sync block size %d, min FIFO blocks %d, FIFO %s", block_size, min_blocks,
      FifoToString(fifo.value_or(Fifo{})));
  return fifo;
}

void InsertFifoLoop(const Fifo& fifo, bool is_reader, bool level_attributes,
                    TensorTraversalLoops& nest) {
  const int sync = SyncIndex(nest);
  {
    const Loop& loop = nest.At(sync);
    KORVEX_CHECK(loop.begin % (int64_t{loop.step} * fifo.entry_size) == 0);
  }
  int entry_index = sync;
  if (fifo.entry_size != 1) {
    nest.SplitLoop(sync, fifo.entry_size, ".fifo_entry",
                   /*keep_single=*/false);
    entry_index = sync + 1;
  }
  Loop& entry = nest.At(entry_index);
  KORVEX_CHECK(!entry.Has(kFifoEntrySlot));
  entry.SetIntAttribute(kFifoEntrySlot, 0);
  entry.SetIntAttribute(kDoubleSlot, 0);
  for (int i = entry_index + 1; i < nest.size(); ++i) {
    Loop& loop = nest.At(i);
    KORVEX_CHECK(!loop.alternate_end.has_value());
    const int attributes = TensorAttributeCount(loop);
    KORVEX_CHECK(attributes <= 1);
    if (attributes == 0) {
      KORVEX_CHECK(!loop.Has(kNoIncrementSlot));
      loop.SetIntAttribute(kNoIncrementSlot);
      continue;
    }
    for (int slot = kFirstTensorSlot; slot < kLoopSlots; ++slot) {
      if (loop.Has(slot)) loop.MutableTensorAttribute(slot).increment = false;
    }
  }
  if (level_attributes) {
    entry.SetIntAttribute(kFifoEntrySlot,
                          entry.NormalizedRange().first - fifo.base);
    return;
  }
  if (!is_reader) return;
  Loop& sync_loop = nest.At(sync);
  const int64_t unit = int64_t{sync_loop.step} * fifo.entry_size;
  const int32_t k = static_cast<int32_t>(
      model::FloorDivide(int64_t{nest.base} - fifo.base, unit) * unit);
  KORVEX_CHECK(k % sync_loop.step == 0);
  KORVEX_CHECK(!sync_loop.alternate_end.has_value());
  nest.base -= k;
  sync_loop.begin += k;
  sync_loop.end += k;
}

void InsertFifoLoops(const TensorGraphObject& object,
                     std::vector<TensorTraversalLoops*>& writers,
                     std::vector<TensorTraversalLoops*>& readers) {
  const bool level = LevelAttributesOf(writers, readers);
  LogNests("Inserting FIFO loops: ", writers, readers);
  const std::optional<Fifo> fifo =
      ChooseFifo(object.location.memory_type, writers, readers);
  if (!fifo.has_value()) return;
  for (TensorTraversalLoops* writer : writers) {
    InsertFifoLoop(*fifo, /*is_reader=*/false, level, *writer);
  }
  for (TensorTraversalLoops* reader : readers) {
    InsertFifoLoop(*fifo, /*is_reader=*/true, level, *reader);
  }
  LogNests("After inserting FIFO loops: ", writers, readers);
}

}  // namespace korvex::tiles
