/*
 * Serves a fully connected operation from a table of earlier builds when its key matches one of
 * them, whatever rows its buffers start at. Build makes the key from the traversal, k, f and the
 * operand shapes; HashKey picks a bucket and SameKey decides within it. A miss is built and
 * stored, and on a hit or a miss Moved hands the caller its own copy, with the nest bases shifted
 * from the stored start rows to the requested ones. Verbose logging bypasses the table.
 */
#include "tiles/compute_graph/fully_connected_graphs.h"

#include <memory>
#include <typeinfo>
#include <utility>

#include "absl/hash/hash.h"
#include "loops/builders/compute_loop_nests.h"
#include "support/check.h"
#include "support/logging.h"
#include "tiles/compute_graph/compute_op_builders.h"
#include "tiles/compute_graph/thread_work.h"
#include "tiles/lowering/compute_graph_creation.h"
#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::tiles {
namespace {

// Field by field, empty intervals and unset boxes included: a build may
// read any of them.
bool SameInterval(const model::Interval& a, const model::Interval& b) {
  return a.first == b.first && a.last == b.last;
}

bool SameRange(const model::IndexRange& a, const model::IndexRange& b) {
  // Equal segment counts are settled first, since the loop below indexes both lists by the size of
  // a.
  if (a.multiplier != b.multiplier || a.segments.size() != b.segments.size()) {
    return false;
  }
  for (size_t i = 0; i < a.segments.size(); ++i) {
    const model::IndexSegment& one = a.segments[i];
    const model::IndexSegment& two = b.segments[i];
    if (one.padding != two.padding || one.first != two.first ||
        one.last != two.last) {
      return false;
    }
  }
  return true;
}

bool SameRegion(const model::Region& a, const model::Region& b) {
  for (int d = 0; d < 4; ++d) {
    if (!SameRange(a.range(d), b.range(d))) return false;
    if (!SameInterval(a.box.intervals[d], b.box.intervals[d])) return false;
  }
  return a.box.strides == b.box.strides && a.box.offset == b.box.offset;
}

// Loop::Equals leaves out the name, the attribute set, the outermost marker
// and the tensor attributes' increments.
bool SameLoop(const Loop& a, const Loop& b) {
  if (!a.Equals(b) || a.name != b.name || !(a.attributes == b.attributes) ||
      a.outermost_marker != b.outermost_marker) {
    return false;
  }
  for (int slot = kFirstTensorSlot; slot < kLoopSlots; ++slot) {
    // The attribute sets already matched above, so testing a slot on one side is enough before
    // reading it on both.
    if (a.Has(slot) && a.GetTensorAttribute(slot).increment !=
                           b.GetTensorAttribute(slot).increment) {
      return false;
    }
  }
  return true;
}

// The base is part of the comparison: traversals that differ only in their base get separate
// entries, and only the buffers' start rows are factored out.
bool SameTraversal(const TensorTraversalLoops& a,
                   const TensorTraversalLoops& b) {
  if (a.base != b.base || a.discard != b.discard || a.size() != b.size()) {
    return false;
  }
  for (int i = 0; i < a.size(); ++i) {
    if (!SameLoop(a.loops[i], b.loops[i])) return false;
  }
  return true;
}

// A copy of a nest the builders made as exactly a `Nest`.
template <typename Nest, typename Base>
std::unique_ptr<Nest> CopyNest(const std::unique_ptr<Base>& nest) {
  // Copying through Nest would slice a more derived object, so the dynamic type must be exactly
  // Nest. The null test comes first because typeid of a dereferenced null pointer throws.
  KORVEX_CHECK(nest != nullptr && typeid(*nest) == typeid(Nest));
  return std::make_unique<Nest>(static_cast<const Nest&>(*nest));
}

}  // namespace

// The widths_ member is declared before the row sizes, so its null check runs before the table is
// dereferenced for them.
FullyConnectedGraphs::FullyConnectedGraphs(const ChipConfig* config,
                                           const AccessWidthTable* widths)
    : config_(CheckNotNull(config, "config")),
      widths_(CheckNotNull(widths, "widths")),
      narrow_row_bytes_(PlacedRowBytes(*widths, kNarrowMemoryType)),
      wide_row_bytes_(PlacedRowBytes(*widths, kWideComputeMemoryType)) {}

bool FullyConnectedGraphs::SameKey(const Key& a, const Key& b) {
  auto same = [](const Operand& one, const Operand& two) {
    return one.data_type == two.data_type &&
           one.element_bytes == two.element_bytes &&
           one.required_rows == two.required_rows &&
           one.address_row_width == two.address_row_width &&
           one.double_buffered == two.double_buffered &&
           SameRegion(one.region, two.region);
  };
  // Presence is compared before the contents, so both optionals hold a value when they are
  // dereferenced; absent partial sums match only absent ones.
  if (a.k != b.k || a.f != b.f || !same(a.input, b.input) ||
      !same(a.output, b.output) || !same(a.parameters, b.parameters) ||
      a.partial_sums.has_value() != b.partial_sums.has_value() ||
      (a.partial_sums.has_value() && !same(*a.partial_sums, *b.partial_sums))) {
    return false;
  }
  return SameTraversal(a.loops, b.loops);
}

size_t FullyConnectedGraphs::HashKey(const Key& key) {
  // Data types, regions and other fields are left out, so different keys may share a hash and
  // SameKey has to settle it. A value added here must also be compared in SameKey, or keys it
  // calls equal could land in different buckets.
  std::vector<int64_t> values = {key.k,
                                 key.f,
                                 key.loops.base,
                                 key.loops.size(),
                                 key.input.required_rows,
                                 key.output.required_rows,
                                 key.parameters.required_rows,
                                 key.partial_sums.has_value()};
  for (const Loop& loop : key.loops.loops) {
    values.push_back(loop.begin);
    values.push_back(loop.end);
    values.push_back(loop.step);
  }
  return absl::Hash<std::vector<int64_t>>()(values);
}

ComputeOpLoops FullyConnectedGraphs::Moved(const Entry& entry,
                                           const StartRows& rows) const {
  const ComputeOpLoops& kept = entry.loops;
  ComputeOpLoops result;
  result.operation_type = kept.operation_type;
  result.mac_mode = kept.mac_mode;
  result.mac_mode_set = kept.mac_mode_set;
  result.compute_loops = CopyNest<LoopNest>(kept.compute_loops);
  result.input_loops = CopyNest<ComputeLoopNest>(kept.input_loops);
  result.output_loops = CopyNest<ComputeLoopNest>(kept.output_loops);
  result.param_loops = CopyNest<TileLoopNest>(kept.param_loops);
  result.partial_loops = CopyNest<TileLoopNest>(kept.partial_loops);
  // Start rows are ordered input, output, parameters, partial sums, as Build fills them. With
  // 16-byte rows, an entry stored at row 10 and requested at row 13 moves its base by 16 * 3 = 48
  // bytes; an earlier row moves it back.
  result.input_loops->base += narrow_row_bytes_ * (rows[0] - entry.rows[0]);
  result.output_loops->base += narrow_row_bytes_ * (rows[1] - entry.rows[1]);
  result.param_loops->base += wide_row_bytes_ * (rows[2] - entry.rows[2]);
  result.partial_loops->base += wide_row_bytes_ * (rows[3] - entry.rows[3]);
  return result;
}

ComputeOpLoops FullyConnectedGraphs::Build(
    const TensorTraversalLoops& loops, int32_t k, bool f,
    const model::MemoryBuffer& input,
    const model::TensorMemoryBuffer& parameters,
    const model::MemoryBufferBase* partial_sums,
    const model::MemoryBuffer& output) {
  if (VerboseEnabled(1)) {
    // Nothing is looked up or stored on this path, so repeats of one operation each count as a
    // build.
    ++built_;
    return BuildFullyConnectedComputeGraph(*config_, widths_, loops, k, f,
                                           input, parameters, partial_sums,
                                           output);
  }
  // Region and double buffering keep their defaults here; the callers below fill them in only for
  // the operands they apply to, and the untouched defaults compare equal.
  auto shape = [](const model::MemoryBufferBase& buffer) {
    Operand operand;
    operand.data_type = buffer.data_type;
    operand.element_bytes = buffer.element_bytes;
    operand.required_rows = buffer.RequiredRows();
    operand.address_row_width = buffer.AddressRowWidth();
    return operand;
  };
  Key key;
  key.loops = loops;
  key.k = k;
  key.f = f;
  key.input = shape(input);
  key.input.region = RegionAtOrigin(input);
  key.output = shape(output);
  key.output.region = RegionAtOrigin(output);
  key.parameters = shape(parameters);
  key.parameters.double_buffered = parameters.IsDoubleBuffered();
  if (partial_sums != nullptr) key.partial_sums = shape(*partial_sums);
  // Absent partial sums use row 0 in both the entry and the request, so their base shifts by
  // nothing.
  const StartRows rows = {
      input.StartRow(), output.StartRow(), parameters.StartRow(),
      partial_sums != nullptr ? partial_sums->StartRow() : 0};
  // This reference must stay valid until the push_back below, so nothing may insert into entries_
  // in between: a rehash would leave it dangling.
  std::vector<Entry>& bucket = entries_[HashKey(key)];
  for (const Entry& entry : bucket) {
    if (!SameKey(entry.key, key)) continue;
    ++reused_;
    return Moved(entry, rows);
  }
  ++built_;
  // The key is moved from here, so the build takes the original arguments rather than the key.
  Entry entry{
      std::move(key), rows,
      BuildFullyConnectedComputeGraph(*config_, widths_, loops, k, f, input,
                                      parameters, partial_sums, output)};
  // The rows are the entry's own, so this is a plain copy with no shift. It must be taken before
  // the entry is moved into the bucket, and it leaves the stored nests out of the caller's reach.
  ComputeOpLoops result = Moved(entry, rows);
  bucket.push_back(std::move(entry));
  return result;
}

}  // namespace korvex::tiles
