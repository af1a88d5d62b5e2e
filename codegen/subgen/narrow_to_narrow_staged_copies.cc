// The staged copies of the narrow-to-narrow DMA generator: between a
// tile's buffer and a double-buffered staging area (one buffer of two
// halves, or two buffers), tile position by tile position.

#include "codegen/subgen/narrow_to_narrow_code_generator_v2.h"
#include "codegen/subgen/sync_point.h"
#include "codegen/subgen/tile_callbacks.h"
#include "emit/instruction_list.h"
#include "loops/builders/double_buffer_builders.h"
#include "loops/builders/split_builders.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

using isa::InstructionProto;
using model::MemoryBuffer;
using tiles::LoopNest;

// The flags that count a staged copy's passes: the source side's and the
// destination side's.
constexpr int32_t kSourcePassFlag = 19;
// Only CopyToStaging advances the destination side's flag; the two copies out of staging report
// the source side alone.
constexpr int32_t kDestinationPassFlag = 20;
// The staging side signals at its double-buffer loop.
constexpr int kDoubleBufferPosition = 2;

// `bytes` through the two halves of one staging buffer.
LoopNest DoubleBufferNest(const MemoryBuffer& buffer, int32_t bytes) {
  LoopNest nest;
  tiles::InitForBuffer(nest, buffer);
  tiles::AddBufferDoubleBufferLoops(nest, buffer, bytes);
  return nest;
}

// `bytes` through a staging area of two buffers, from the smaller one (the
// second on a tie).
LoopNest BufferPairNest(const MemoryBuffer& first, const MemoryBuffer& second,
                        int32_t bytes) {
  // Both buffers must take up space. With 4096 and 2048 bytes required, first_smaller is false, so
  // the walk starts from second and first is passed as the larger.
  KORVEX_CHECK(first.RequiredBytes() > 0 && second.RequiredBytes() > 0);
  const bool first_smaller = first.RequiredBytes() < second.RequiredBytes();
  const MemoryBuffer& smaller = first_smaller ? first : second;
  const MemoryBuffer& larger = first_smaller ? second : first;
  LoopNest nest;
  tiles::InitForBuffer(nest, smaller);
  tiles::AddBufferDoubleBufferLoopsB(nest, smaller, larger, bytes);
  return nest;
}

// Callers pass the position they gave MoveSyncPoint for the same nest, and ask after that call, so
// that the count belongs to the loop at which the nest signals.
int32_t Passes(const LoopNest& nest, int position) {
  return static_cast<int32_t>(nest.IterationsFromAttribute(position));
}

}  // namespace

// The destination sets the size: the staging walk is built for the bytes of its slice. The method
// either emits for the first tile group and replicates, or emits for each tile by itself, and the
// flag delta has to follow the same choice.
absl::StatusOr<tiles::SyncFlagDelta>
NarrowToNarrowCodeGeneratorV2::CopyFromDoubleBuffer(
    const std::string& name, const PositionBufferCallback& source,
    const PositionBufferCallback& destination, int32_t producer_attribute,
    absl::Span<const tiles::SyncFlagRef> flag_refs,
    absl::Span<const uint8_t> fill_value,
    std::vector<InstructionProto>& program) {
  (void)name;
  Required(source);
  Required(destination);
  // At most two bytes of fill pattern are accepted. Longer ones stop here, unlike in
  // CopyFromBufferPair, which has a separate fill step that takes them.
  KORVEX_CHECK(fill_value.size() <= 2);
  tiles::SyncFlagDelta delta(config());
  // Code made for the first tile group serves the others only when their
  // destinations lie alike.
  const bool replicable = ReplicasShareLayout(destination);
  for (const TileCoord& position :
       replicable ? partition_tiles() : all_tiles()) {
    const MemoryBuffer d = destination(position);
    // An empty slice on either side skips the tile, which then gets neither an instruction nor a
    // flag advance. The destination is tested first, so source is not called for a tile that
    // receives nothing.
    if (SliceEmpty(d)) continue;
    const MemoryBuffer s = source(position);
    if (SliceEmpty(s)) continue;
    LoopNest input = DoubleBufferNest(s, SliceBytes(d));
    // The sync point moves before the nest is handed to AddStagedCopy, so that the instruction and
    // the pass count below see the same loops.
    MoveSyncPoint(input, producer_attribute);
    const tiles::TileBankKey key{position.first, position.second, std::nullopt};
    KORVEX_RETURN_IF_ERROR(
        AddStagedCopy(position, input, PlainNest(d), fill_value,
                      sync_flags().Values(flag_refs, key, true), {}));
    const int32_t passes = Passes(input, producer_attribute);
    if (replicable) {
      delta.AddOnTiles(parallelism(), kSourcePassFlag, position.first,
                       position.second, std::nullopt, passes);
    } else {
      // Here the loop visits the other groups' tiles itself, so the advance goes to this one
      // tile's counter; spreading it over the groups would count passes more than once.
      delta.tile_counters().At(kSourcePassFlag, position.first, position.second,
                               0) += passes;
    }
  }
  if (replicable) instruction_list().ReplicateToTiles();
  // This is the first write to program: an error return inside the loop leaves it as the caller
  // passed it.
  instruction_list().Finalize(program);
  return delta;
}

absl::StatusOr<tiles::SyncFlagDelta>
NarrowToNarrowCodeGeneratorV2::CopyFromBufferPair(
    const std::string& name, const PositionBufferCallback& source_a,
    const PositionBufferCallback& source_b,
    const PositionBufferCallback& destination, int32_t producer_attribute,
    const PositionSyncCallback& sync, absl::Span<const uint8_t> fill_value,
    std::vector<InstructionProto>& program) {
  (void)name;
  Required(source_a);
  Required(source_b);
  Required(destination);
  Required(sync);
  // The copy is given a pattern of at most two bytes. A four-byte fill_value becomes an empty
  // pattern here and is left to AddFillOfTheRest, which receives the unshortened value either way.
  const absl::Span<const uint8_t> pattern =
      fill_value.size() <= 2 ? fill_value : absl::Span<const uint8_t>();
  tiles::SyncFlagDelta delta(config());
  for (const TileCoord& position : partition_tiles()) {
    const MemoryBuffer d = destination(position);
    if (SliceEmpty(d)) continue;
    const MemoryBuffer a = source_a(position);
    if (SliceEmpty(a)) continue;
    const MemoryBuffer b = source_b(position);
    if (SliceEmpty(b)) continue;
    LoopNest input = BufferPairNest(a, b, SliceBytes(d));
    MoveSyncPoint(input, producer_attribute);
    KORVEX_RETURN_IF_ERROR(AddStagedCopy(position, input, PlainNest(d), pattern,
                                         sync(position), {}));
    delta.AddOnTiles(parallelism(), kSourcePassFlag, position.first,
                     position.second, std::nullopt,
                     Passes(input, producer_attribute));
    // Reached only by tiles that got a copy, because the empty-slice tests above skip the fill as
    // well.
    KORVEX_RETURN_IF_ERROR(AddFillOfTheRest(position, d, fill_value));
  }
  instruction_list().ReplicateToTiles();
  instruction_list().Finalize(program);
  return delta;
}

absl::StatusOr<tiles::SyncFlagDelta>
NarrowToNarrowCodeGeneratorV2::CopyToDoubleBuffer(
    const std::string& name, const PositionBufferCallback& source,
    const PositionBufferCallback& destination, int32_t producer_attribute,
    absl::Span<const tiles::SyncFlagRef> input_flag_refs,
    absl::Span<const tiles::SyncFlagRef> output_flag_refs,
    std::vector<InstructionProto>& program) {
  (void)name;
  Required(source);
  Required(destination);
  // The lambda supplies what differs from CopyToBufferPair: which buffers are asked for and how
  // the staging nest is built. It runs within this call, so capturing by reference holds.
  return CopyToStaging(
      [&](const TileCoord& position) -> std::optional<StagedCopy> {
        const MemoryBuffer s = source(position);
        if (SliceEmpty(s)) return std::nullopt;
        const MemoryBuffer d = destination(position);
        if (SliceEmpty(d)) return std::nullopt;
        // The source sets the size when copying into staging: 6000 bytes in the source slice ask
        // for a double-buffer walk of 6000 bytes, whatever the destination slice holds.
        return StagedCopy{PlainNest(s), DoubleBufferNest(d, SliceBytes(s))};
      },
      producer_attribute, input_flag_refs, output_flag_refs, program);
}

absl::StatusOr<tiles::SyncFlagDelta>
NarrowToNarrowCodeGeneratorV2::CopyToBufferPair(
    const std::string& name, const PositionBufferCallback& source,
    const PositionBufferCallback& destination_a,
    const PositionBufferCallback& destination_b, int32_t producer_attribute,
    absl::Span<const tiles::SyncFlagRef> input_flag_refs,
    absl::Span<const tiles::SyncFlagRef> output_flag_refs,
    std::vector<InstructionProto>& program) {
  (void)name;
  Required(source);
  Required(destination_a);
  Required(destination_b);
  return CopyToStaging(
      [&](const TileCoord& position) -> std::optional<StagedCopy> {
        const MemoryBuffer s = source(position);
        if (SliceEmpty(s)) return std::nullopt;
        const MemoryBuffer a = destination_a(position);
        if (SliceEmpty(a)) return std::nullopt;
        const MemoryBuffer b = destination_b(position);
        if (SliceEmpty(b)) return std::nullopt;
        return StagedCopy{PlainNest(s), BufferPairNest(a, b, SliceBytes(s))};
      },
      producer_attribute, input_flag_refs, output_flag_refs, program);
}

// Calls prepare once for each tile position of the first group; nullopt leaves the position
// without an instruction or an advance. Conditions are looked up for both sides, and both pass
// flags advance.
absl::StatusOr<tiles::SyncFlagDelta>
NarrowToNarrowCodeGeneratorV2::CopyToStaging(
    const std::function<std::optional<StagedCopy>(const TileCoord&)>& prepare,
    int32_t producer_attribute,
    absl::Span<const tiles::SyncFlagRef> input_flag_refs,
    absl::Span<const tiles::SyncFlagRef> output_flag_refs,
    std::vector<InstructionProto>& program) {
  tiles::SyncFlagDelta delta(config());
  for (const TileCoord& position : partition_tiles()) {
    std::optional<StagedCopy> copy = prepare(position);
    if (!copy.has_value()) continue;
    MoveSyncPoint(copy->input, producer_attribute);
    // The two nests signal at different loops: the input at the one the caller names, the output
    // at the double-buffer loop. The pass counts below must use these same positions.
    MoveSyncPoint(copy->output, kDoubleBufferPosition);
    const tiles::TileBankKey key{position.first, position.second, std::nullopt};
    KORVEX_RETURN_IF_ERROR(
        AddStagedCopy(position, copy->input, copy->output, {},
                      sync_flags().Values(input_flag_refs, key, true),
                      sync_flags().Values(output_flag_refs, key, true)));
    delta.AddOnTiles(parallelism(), kSourcePassFlag, position.first,
                     position.second, std::nullopt,
                     Passes(copy->input, producer_attribute));
    delta.AddOnTiles(parallelism(), kDestinationPassFlag, position.first,
                     position.second, std::nullopt,
                     Passes(copy->output, kDoubleBufferPosition));
  }
  instruction_list().ReplicateToTiles();
  instruction_list().Finalize(program);
  return delta;
}

}  // namespace korvex::codegen
