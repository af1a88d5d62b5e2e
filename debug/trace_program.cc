// Program instrumentation: the trace stores after every traced
// instruction, and before the program's closing bundle the pending stores,
// the drains of the scalar-core and tile trace buffers to their host
// buffers, and those buffers' tensor descriptions.

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/types/span.h"
#include "debug/trace_code_context.h"
#include "debug/trace_instrumenter.h"
#include "debug/trace_setup.h"
#include "emit/hib_code_generator.h"
#include "emit/tensor_movement_code_generator.h"
#include "isa/instruction_queries.h"
#include "program/program_analysis.h"
#include "support/check.h"
#include "support/logging.h"
#include "tiles/instructions/instruction_liveness.h"

namespace korvex::debug {
namespace {

// Written as the sequence number of the tile stores and of the tile drain's tensor operations,
// which marks them as trace code.
constexpr int32_t kTraceMark = 0xffff;
constexpr char kTileTrace[] = "TILE_TRACE";
constexpr char kScalarTrace[] = "SCALAR_TRACE";
// Each kind goes both to the host-address set-up and into the tensor description, so the two must
// keep using the same constant for one buffer.
constexpr int32_t kTileTraceKind = 5;
constexpr int32_t kScalarTraceKind = 6;

// Whether the instruction at `index` ends the program: the last DMA
// launch, a kind-4 launch of length 0.
std::optional<int32_t> ClosingBundle(
    const std::vector<isa::InstructionProto>& program) {
  // The analysis takes a span of programs, so this one is passed as a span of length 1 without a
  // copy.
  const program::ProgramAnalysis analysis(absl::MakeConstSpan(&program, 1),
                                          /*verify=*/false);
  const std::vector<const program::DmaLaunchRecord*> launches =
      analysis.AllLaunches();
  // Without a launch there is no closing bundle, and the caller then adds no flush, drain or
  // description.
  if (launches.empty()) return std::nullopt;
  const program::DmaLaunchRecord& last = *launches.back();
  if (last.fields[2].value != 0 || last.fields[3].value != 4) {
    return std::nullopt;
  }
  return last.launch.inst_index;
}

TensorDescription TraceDescription(
    const char* name, int32_t kind, int32_t bytes,
    const std::optional<model::ScalarMemoryBuffer>& buffer) {
  TensorDescription description;
  // A set-up that keeps no buffer of the host address (addresses patched
  // into immediates) leaves the buffer part without an address and rows.
  if (buffer.has_value()) description.buffer = *buffer;
  description.size_bytes = bytes;
  description.name = name;
  description.kind = kind;
  description.value = 0;
  return description;
}

}  // namespace

// The bool chooses between InstrumentTileInstruction and InstrumentScalarInstruction, and the kind
// is the key under which the pipeline was registered. The result depends on the instruction alone;
// whether that pipeline is traced is decided later.
std::optional<std::pair<bool, int32_t>> TracePipelineOf(
    const isa::InstructionProto& instruction) {
  switch (instruction.kind_case()) {
    case isa::InstructionProto::kTensorOperation:
      return std::make_pair(true, int32_t{trace::TILE_PIPELINE_OP});
    case isa::InstructionProto::kDma: {
      const isa::DmaInstructionProto& dma = instruction.dma();
      switch (dma.dma_opcode()) {
        case 0: {
          // Directions 2 and 3 are meshes 3 and 2.
          constexpr int32_t kMesh[] = {
              trace::TILE_PIPELINE_MESH_0, trace::TILE_PIPELINE_MESH_1,
              trace::TILE_PIPELINE_MESH_3, trace::TILE_PIPELINE_MESH_2};
          // A mesh copy without its mesh part is taken as direction 0 and so lands on mesh 0.
          const int32_t direction =
              dma.has_mesh() ? static_cast<int32_t>(dma.mesh().channel()) : 0;
          // The mask keeps the index within the four entries: channel 2 gives mesh 3, and channel
          // 5 wraps to 1 and gives mesh 1.
          return std::make_pair(true, kMesh[direction & 3]);
        }
        case 1:
          return std::make_pair(true,
                                int32_t{trace::TILE_PIPELINE_RING_PRODUCER});
        case 2:
          return std::make_pair(true,
                                int32_t{trace::TILE_PIPELINE_RING_CONSUMER_0});
        case 3:
          return std::make_pair(true,
                                int32_t{trace::TILE_PIPELINE_RING_CONSUMER_1});
        case 4:
          return std::make_pair(true,
                                int32_t{trace::TILE_PIPELINE_NARROW_TO_WIDE});
        case 5:
          return std::make_pair(true,
                                int32_t{trace::TILE_PIPELINE_WIDE_TO_NARROW});
        // Opcodes outside 0 to 5 are counted as narrow-to-narrow copies, so a new opcode is traced
        // there until it gets a case of its own.
        default:
          return std::make_pair(true,
                                int32_t{trace::TILE_PIPELINE_NARROW_TO_NARROW});
      }
    }
    case isa::InstructionProto::kSyncWatcher:
      // Queue 1 is the activation queue; watchers of other queues are recorded as parameter.
      return std::make_pair(false,
                            int32_t{instruction.sync_watcher().queue() == 1
                                        ? trace::SCALAR_PIPELINE_ACTIVATION
                                        : trace::SCALAR_PIPELINE_PARAMETER});
    case isa::InstructionProto::kInfeed:
      return std::make_pair(false, int32_t{trace::SCALAR_PIPELINE_INFEED});
    case isa::InstructionProto::kOutfeed:
      return std::make_pair(false, int32_t{trace::SCALAR_PIPELINE_OUTFEED});
    default:
      return std::nullopt;
  }
}

absl::StatusOr<std::vector<isa::InstructionProto>>
TraceSetup::InstrumentPrograms(
    const std::vector<isa::InstructionProto>& program,
    std::vector<TensorDescription>& descriptions) {
  // The list may already hold descriptions from the caller, so only the growth past this size is
  // counted as trace buffers.
  const size_t before = descriptions.size();
  std::vector<isa::InstructionProto> traced;
  if (instrumenter_ != nullptr) {
    absl::Status status =
        instrumenter_->InstrumentProgram(program, traced, descriptions);
    if (!status.ok()) return status;
  } else {
    // Without an instrumenter the program is returned as an unchanged copy and the added record
    // count becomes 0.
    traced = program;
  }
  added_buffer_records_ = static_cast<int32_t>(descriptions.size() - before);
  KORVEX_VLOG(10) << absl::StrFormat(
      "Original program size %d, instrumented program size %d.", program.size(),
      traced.size());
  return traced;
}

// Copies the program in order and puts trace code after the instructions it belongs to. The first
// error ends the walk, and `out` and `descriptions` then keep what was appended so far, so a
// caller has to discard them.
absl::Status TraceInstrumenter::InstrumentProgram(
    const std::vector<isa::InstructionProto>& program,
    std::vector<isa::InstructionProto>& out,
    std::vector<TensorDescription>& descriptions) {
  const std::optional<int32_t> closing = ClosingBundle(program);
  for (int32_t i = 0; i < static_cast<int32_t>(program.size()); ++i) {
    const isa::InstructionProto& instruction = program[i];
    // An empty optional compares unequal to each index, so a program without a closing bundle
    // never enters this branch. The test comes before the pipeline lookup, so the closing bundle
    // itself is not traced.
    if (closing == i) {
      // The flush has to come first: it stores the records of the last instruction of each kind,
      // and the drains size their transfers from the bytes used. Draining earlier would leave
      // those records out of the host buffers.
      absl::Status status = FlushDelayedInstrumentation(out);
      if (status.ok()) status = InstrumentScalarTrace(out, descriptions);
      if (status.ok()) status = InstrumentTileTrace(out, descriptions);
      if (!status.ok()) return status;
      // The closing bundle goes after the drains because it ends the program.
      out.push_back(instruction);
      continue;
    }
    const std::optional<std::pair<bool, int32_t>> pipeline =
        TracePipelineOf(instruction);
    absl::Status status;
    if (!pipeline.has_value()) {
      out.push_back(instruction);
    } else if (pipeline->first) {
      status = InstrumentTileInstruction(pipeline->second, instruction, out);
    } else {
      status = InstrumentScalarInstruction(pipeline->second, instruction, out);
    }
    if (!status.ok()) return status;
  }
  return absl::OkStatus();
}

// Tile stores collect in the context's instruction groups while tiles are visited, and reach the
// program only through this call. Each path that queues stores therefore has to end with it.
absl::Status TraceInstrumenter::AppendTileStores(
    std::vector<isa::InstructionProto>& out) {
  std::vector<isa::InstructionProto> stores;
  absl::Status emitted =
      context_->instruction_groups.EmitInstructionGroups(stores);
  if (!emitted.ok()) return emitted;
  for (isa::InstructionProto& store : stores) {
    store.set_sequence_number(kTraceMark);
    out.push_back(std::move(store));
  }
  return absl::OkStatus();
}

absl::Status TraceInstrumenter::InstrumentTileInstruction(
    int32_t kind, const isa::InstructionProto& instruction,
    std::vector<isa::InstructionProto>& out) {
  // The instruction goes out even when nothing is traced. It precedes the stores because they read
  // the trace of the kind's previous instruction once this one has started.
  out.push_back(instruction);
  if (!has_tile_pipelines_) return absl::OkStatus();
  const std::string name = TileTracePipelineName(kind).value();
  KORVEX_VLOG(20) << absl::StrFormat(
      "Program size before %s instrumentation: %d", name, out.size());
  // TilesOfInstruction returns only tiles that have a pipeline set, so the pointer dereferenced
  // here is not null.
  for (const trace::TileIdProto& tile : TilesOfInstruction(instruction)) {
    TileTracePipeline& pipelines =
        *MutableTilePipelines(tile.row(), tile.column());
    // Tiles may be configured with different kinds, and Instrument requires a registered one, so
    // the others are skipped here.
    if (!pipelines.HasPipeline(kind)) continue;
    absl::Status status = pipelines.Instrument(kind, instruction);
    if (!status.ok()) return status;
  }
  // Emitting once after the loop places the stores of all these tiles together behind the
  // instruction.
  absl::Status emitted = AppendTileStores(out);
  if (!emitted.ok()) return emitted;
  KORVEX_VLOG(20) << absl::StrFormat(
      "Program size after %s instrumentation: %d", name, out.size());
  return absl::OkStatus();
}

absl::Status TraceInstrumenter::InstrumentScalarInstruction(
    int32_t kind, const isa::InstructionProto& instruction,
    std::vector<isa::InstructionProto>& out) {
  out.push_back(instruction);
  // The flag is set only after the scalar core's set exists, so scalar_core_ can be used below
  // without a null test.
  if (!has_scalar_pipelines_) return absl::OkStatus();
  const std::string name = ScalarTracePipelineName(kind).value();
  KORVEX_VLOG(20) << absl::StrFormat(
      "Program size before %s instrumentation: %d", name, out.size());
  // No test for the kind is needed, unlike for tiles: the scalar core adds nothing for a kind that
  // is not registered. Its stores go straight to `out` and not through the instruction groups.
  absl::Status status = scalar_core_->Instrument(kind, instruction, out);
  if (!status.ok()) return status;
  KORVEX_VLOG(20) << absl::StrFormat(
      "Program size after %s instrumentation: %d", name, out.size());
  return absl::OkStatus();
}

// Instrumenting an instruction stores only its predecessor's trace, so after the last instruction
// each traced kind still has one store pending. This emits them, tiles first and then the scalar
// core.
absl::Status TraceInstrumenter::FlushDelayedInstrumentation(
    std::vector<isa::InstructionProto>& out) {
  if (has_tile_pipelines_) {
    // All traced tiles queue their stores before the single append below, as for an ordinary
    // instruction.
    for (const trace::TileIdProto& tile : TilesWithPipelines()) {
      absl::Status status =
          MutableTilePipelines(tile.row(), tile.column())->FlushDelayed();
      if (!status.ok()) return status;
    }
    absl::Status emitted = AppendTileStores(out);
    if (!emitted.ok()) return emitted;
  }
  if (has_scalar_pipelines_) return scalar_core_->FlushDelayed(out);
  return absl::OkStatus();
}

namespace {

// The host-address set-up of a trace buffer into fresh registers, then its
// drain, with physical registers assigned; appended to `out`. Returns the
// scalar-memory buffer of the host address, when the set-up keeps one.
absl::StatusOr<std::optional<model::ScalarMemoryBuffer>> SetUpAndDrain(
    TraceCodeContext& context, const char* name, int32_t kind,
    emit::RegisterPair& registers,
    const std::function<absl::Status(std::vector<isa::InstructionProto>&)>&
        drain,
    std::vector<isa::InstructionProto>& out) {
  // `registers` refers to the entry in trace_registers_, and it must be filled before `drain`
  // runs, because the drain looks the pair up by name through TraceRegisters.
  registers = {context.register_allocator.NextVirtualScalar(),
               context.register_allocator.NextVirtualScalar()};
  // Address load and drain are built in a list of their own, so liveness and register assignment
  // see both and nothing else. On failure `out` gets nothing from here.
  std::vector<isa::InstructionProto> list;
  std::optional<model::ScalarMemoryBuffer> buffer;
  absl::Status loaded = context.sub_generators.hib_code_generator->LoadAddress(
      name, registers, kind, 0, name, list, &buffer);
  if (!loaded.ok()) return loaded;
  absl::Status drained = drain(list);
  if (!drained.ok()) return drained;
  const tiles::InstructionLiveness liveness(list, {}, {}, {});
  // Assignment has to wait until the drain is in the list: the address registers are written by
  // the load and read by the transfer, and both must end up with the same physical registers.
  context.register_allocator.AssignRegisters(liveness, list);
  for (isa::InstructionProto& instruction : list) {
    out.push_back(std::move(instruction));
  }
  return buffer;
}

}  // namespace

absl::Status TraceInstrumenter::InstrumentScalarTrace(
    std::vector<isa::InstructionProto>& out,
    std::vector<TensorDescription>& descriptions) {
  if (!has_scalar_pipelines_) return absl::OkStatus();
  // The sync goes directly to `out`, so it stands ahead of the address load and the drain.
  absl::Status synced = scalar_core_->EmitStartSync(out);
  if (!synced.ok()) return synced;
  absl::StatusOr<std::optional<model::ScalarMemoryBuffer>> buffer =
      SetUpAndDrain(
          *context_, kScalarTrace, kScalarTraceKind,
          trace_registers_[kScalarTrace],
          [this](std::vector<isa::InstructionProto>& list) {
            return DrainScalarTrace(list);
          },
          out);
  if (!buffer.ok()) return buffer.status();
  // The description is added even when no bytes were recorded; its size is then 0 and the drain
  // adds no transfer.
  const int32_t bytes = scalar_core_->used_bytes();
  descriptions.push_back(
      TraceDescription(kScalarTrace, kScalarTraceKind, bytes, *buffer));
  KORVEX_VLOG(0) << absl::StrFormat(
      "Scalar trace buffer size is set to %d bytes (%d rows).", bytes,
      scalar_core_->BytesToRows(bytes));
  return absl::OkStatus();
}

absl::Status TraceInstrumenter::InstrumentTileTrace(
    std::vector<isa::InstructionProto>& out,
    std::vector<TensorDescription>& descriptions) {
  if (!has_tile_pipelines_) return absl::OkStatus();
  const std::vector<trace::TileIdProto> tiles = TilesWithPipelines();
  if (tiles.empty()) return absl::OkStatus();
  // The fence covers the pipelines of every tile, so one call on any traced tile is enough, and
  // the first is used.
  TileTracePipeline& first =
      *MutableTilePipelines(tiles[0].row(), tiles[0].column());
  absl::Status fenced = first.EmitStartFence(out);
  if (!fenced.ok()) return fenced;
  absl::StatusOr<std::optional<model::ScalarMemoryBuffer>> buffer =
      SetUpAndDrain(
          *context_, kTileTrace, kTileTraceKind, trace_registers_[kTileTrace],
          [this](std::vector<isa::InstructionProto>& list) {
            return DrainTileTrace(list);
          },
          out);
  if (!buffer.ok()) return buffer.status();
  // Each traced tile takes the size of the largest one, matching the rows the drain reads from it.
  // Three tiles with 64, 128 and 96 used bytes give 128 per tile and 384 in total.
  const int32_t per_tile = TileTraceBytes();
  const int32_t total = per_tile * static_cast<int32_t>(tiles.size());
  descriptions.push_back(
      TraceDescription(kTileTrace, kTileTraceKind, total, *buffer));
  KORVEX_VLOG(0) << absl::StrFormat(
      "Trace buffer size is set to %d bytes (%d rows) per tile, and %d bytes "
      "in total.",
      per_tile, first.BytesToRows(per_tile), total);
  return absl::OkStatus();
}

int32_t TraceInstrumenter::TileTraceBytes() const {
  int32_t bytes = 0;
  for (const std::unique_ptr<TileTracePipeline>& tile : tiles_) {
    if (tile != nullptr) bytes = std::max(bytes, tile->used_bytes());
  }
  return bytes;
}

const emit::RegisterPair& TraceInstrumenter::TraceRegisters(
    const std::string& name) const {
  // find is used so that a missing name is reported and not silently created as an empty register
  // pair.
  const auto it = trace_registers_.find(name);
  if (it == trace_registers_.end()) {
    Fatal(absl::StrCat("No trace registers named ", name));
  }
  return it->second;
}

model::MemoryBuffer TraceInstrumenter::TileTraceSourceBuffer(
    const TileInfo& tile) const {
  // The tile's y is the grid row and x the column, in the argument order of TilePipelines.
  const TileTracePipeline* pipelines = TilePipelines(tile.y, tile.x);
  if (pipelines == nullptr) {
    return model::MemoryBuffer(0, 0, model::TensorLayout());
  }
  const int32_t width = system_config_->tile_config().narrow_memory_row_bytes();
  // Converting the address to rows and back below leaves its value unchanged, but makes an address
  // that is not on a row boundary fatal.
  const int32_t base = pipelines->BytesToRows(pipelines->buffer().address);
  // The rows come from the largest traced tile and not from this one, so every traced tile sends
  // the same amount.
  const int32_t rows = pipelines->BytesToRows(TileTraceBytes());
  model::TensorLayout box;
  // Bounds are inclusive: z runs over the bytes of a row and x over the rows. With 8-byte rows and
  // 256 trace bytes, z is 0 to 7 and x is 0 to 31.
  box.box.z = {0, width - 1};
  box.box.x = {0, rows - 1};
  box.box.y = {0, 0};
  box.box.batch = {0, 0};
  box.box.thread = {0, 0};
  model::MemoryBuffer buffer(width, 0, box);
  buffer.SetSlice(box);
  buffer.byte_address = base * width;
  return buffer;
}

absl::Status TraceInstrumenter::DrainTileTrace(
    std::vector<isa::InstructionProto>& list) {
  // This comes before the mesh test, so a chip without a mesh gets an error only when there are
  // records to move. It also keeps TileTraceSourceBuffer from being asked for a box of zero rows.
  if (TileTraceBytes() == 0) return absl::OkStatus();
  // The first generation's movements stage every tile's data through ring
  // buffers in wide memory, which the drain's tile records do not have.
  if (!system_config_->interconnect().mesh_enabled()) {
    return absl::UnimplementedError(
        "Tile trace drains need a chip with a mesh: the drain's tiles have "
        "no ring staging buffers.");
  }
  // The movement gets the whole grid, with only positions filled in; the callback below gives
  // untraced tiles an empty buffer.
  LayerTileInfo tiles;
  tiles.rows.resize(static_cast<size_t>(rows_));
  for (int32_t row = 0; row < rows_; ++row) {
    tiles.rows[row].resize(static_cast<size_t>(columns_));
    for (int32_t column = 0; column < columns_; ++column) {
      tiles.rows[row][column].y = row;
      tiles.rows[row][column].x = column;
    }
  }
  std::vector<isa::InstructionProto> drain;
  // The sync-flag change the drain reports is not needed: nothing of the
  // program follows it but its end.
  absl::StatusOr<tiles::SyncFlagDelta> moved =
      context_->sub_generators.tensor_movement_code_generator
          ->EmitGroupNarrowToHost(
              "TileTraceNarrowToHostThroughBypass", tiles, 0,
              [this](const TileInfo& tile) {
                return TileTraceSourceBuffer(tile);
              },
              TraceRegisters(kTileTrace), /*merge_by_sync=*/false, drain);
  if (!moved.ok()) return moved.status();
  for (isa::InstructionProto& instruction : drain) {
    // Only the tensor operations of the drain get the mark, whereas AppendTileStores marks each
    // instruction it adds. The others keep the sequence number the generator gave them.
    if (isa::InstructionIsTensorOp(instruction)) {
      instruction.set_sequence_number(kTraceMark);
    }
    list.push_back(std::move(instruction));
  }
  return absl::OkStatus();
}

// Moves the used rows of the scalar trace buffer to the host address in the SCALAR_TRACE
// registers, which SetUpAndDrain must have set. The transfer works in granules, so the data's end
// is padded up to a whole one.
absl::Status TraceInstrumenter::DrainScalarTrace(
    std::vector<isa::InstructionProto>& list) {
  const int32_t used = scalar_core_->used_bytes();
  if (used == 0) return absl::OkStatus();
  const ChipConfig& chip = *system_config_;
  const int32_t row_bits = chip.scalar_core().scalar_memory_row_bits();
  KORVEX_CHECK(row_bits % 8 == 0);
  const int32_t row_bytes = row_bits / 8;
  const int32_t rows = scalar_core_->BytesToRows(used);
  model::ScalarMemoryBuffer source(row_bytes, rows);
  // As for tiles, the trip through rows requires the buffer to start on a row boundary.
  source.byte_address =
      scalar_core_->BytesToRows(scalar_core_->buffer().address) * row_bytes;
  const int32_t granule_bits =
      chip.scalar_core().streamed_parameter_transfer_bits();
  KORVEX_CHECK(granule_bits % 8 == 0);
  const int32_t granule = granule_bits / 8;
  // A positive power of two has a single bit set, so ANDing it with itself minus one gives 0; 64
  // passes and 96 does not.
  KORVEX_CHECK(granule > 0 && (granule & (granule - 1)) == 0);
  const int32_t unit = chip.scalar_core().alu_immediate_bits() / 8;
  const int32_t total = rows * row_bytes;
  // Bytes missing to the next whole granule: 40 bytes with a granule of 64 need 24, and 128 bytes
  // need none.
  const int32_t pad = (total + granule - 1) / granule * granule - total;
  // The padding is passed as a count of immediate-sized units, so it must divide evenly: 24 bytes
  // with 4-byte immediates are 6 units.
  KORVEX_CHECK(unit > 0 && pad % unit == 0);
  std::vector<isa::InstructionProto> transfer;
  absl::Status status = context_->sub_generators.hib_code_generator->Transfer(
      kScalarTrace, source, std::max(pad / unit, 0),
      TraceRegisters(kScalarTrace), transfer);
  if (!status.ok()) return status;
  for (isa::InstructionProto& instruction : transfer) {
    list.push_back(std::move(instruction));
  }
  return absl::OkStatus();
}

}  // namespace korvex::debug
