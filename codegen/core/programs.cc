/*
 * Builds and post-processes the sequence of programs that a ModelCodeGenerator context holds.
 * BeginProgram clears that sequence and opens its first program; the region and input/output steps
 * then append address loads to the current program and keep the register pairs in the context.
 * Inputs and outputs use virtual scalar numbers, while the two regions and the interrupt use
 * allocated scalars that must be freed. DistributeAddressLoads tells the two sorts of load apart
 * by patch kind, and ReleaseProgramRegisters comes last, since it moves the instructions out and
 * gives the registers back.
 */
#include "codegen/core/programs.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_format.h"
#include "codegen/core/fences.h"
#include "emit/instruction_emitter.h"
#include "emit/virtual_channel_manager.h"
#include "isa/instruction_queries.h"
#include "model/layers/input_layers.h"
#include "model/layers/layer_data_types.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/index_range.h"
#include "program/program_instruction_table.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"
#include "tiles/instructions/instruction_liveness.h"

namespace korvex::codegen {
namespace {

// Indices into a RegisterPair. The high word comes first in the pair although the low word's
// register is taken first, so a pair on registers 32 and 33 reads {33, 32}.
constexpr int kHigh = 0;
constexpr int kLow = 1;

// Address kinds of the patch records.
constexpr int32_t kOutputAddress = 1;
constexpr int32_t kInputAddress = 2;
constexpr int32_t kParameterAddress = 3;
constexpr int32_t kScratchAddress = 4;
// A DMA kind that moves no bytes.
constexpr int32_t kInterruptDma = 4;

// "<tensor>::<thread>".
std::string ThreadName(const std::string& tensor, int32_t thread) {
  return absl::StrFormat("%s%s%i", tensor, "::", thread);
}

// One register pair per thread for the tensor, from the allocator's
// virtual numbers, and its address loads; a record per thread whose
// address comes from scalar memory.
absl::Status LoadTensorAddresses(
    ModelCodeGenerator& context, const std::string& tensor, int32_t kind,
    int32_t direction, int64_t bytes,
    absl::flat_hash_map<std::string, std::vector<RegisterPair>>& registers,
    std::vector<ModelIoRecord>& records) {
  // Layers can share a tensor, as shards of one input do. The first of them makes the pairs, loads
  // and records, and later ones reuse them, so the byte count of the first call is the one kept.
  if (registers.contains(tensor)) return absl::OkStatus();
  const int32_t threads = context.parallelism().group_count();
  // This is a reference into a flat_hash_map, which may move its values when it grows, so nothing
  // may be added to the map while the reference is in use.
  std::vector<RegisterPair>& pairs = registers[tensor];
  for (int32_t t = 0; t < threads; ++t) {
    RegisterPair pair;
    pair[kLow] = context.register_allocator().NextVirtualScalar();
    pair[kHigh] = context.register_allocator().NextVirtualScalar();
    pairs.push_back(pair);
  }
  for (int32_t t = 0; t < threads; ++t) {
    const std::string name = ThreadName(tensor, t);
    RegionRecord slot;
    KORVEX_RETURN_IF_ERROR(context.hib_code_generator()->LoadAddress(
        name, pairs[t], kind, t, tensor, context.current_program(), &slot));
    if (slot.has_value()) {
      records.push_back({*slot, bytes, name, direction, t});
    }
  }
  return absl::OkStatus();
}

absl::Status LoadRegionAddress(ModelCodeGenerator& context,
                               const std::string& name, int32_t kind,
                               int32_t thread, const RegisterPair& pair,
                               RegionRecord& region) {
  return context.hib_code_generator()->LoadAddress(
      name, pair, kind, thread, "", context.current_program(), &region);
}

// The register an address-loading instruction writes: the load's target
// when addresses come from scalar memory (option 35 = 1), the immediate
// move's when they are immediates (0), none (-1) otherwise.
int32_t LoadedRegister(const isa::InstructionProto& instruction,
                       int32_t hib_mode) {
  KORVEX_CHECK(instruction.has_scalar_bundle());
  const isa::ScalarBundleProto& bundle = instruction.scalar_bundle();
  if (hib_mode == 1) {
    KORVEX_CHECK(bundle.has_load());
    KORVEX_CHECK(bundle.load().opcode() == isa::LOAD_ABSOLUTE ||
                 bundle.load().opcode() == isa::LOAD_INDIRECT);
    return bundle.load().destination_register();
  }
  if (hib_mode == 0) {
    KORVEX_CHECK(bundle.has_alu());
    KORVEX_CHECK(bundle.alu().opcode() == 15 && bundle.alu().y_is_immediate());
    return bundle.alu().destination();
  }
  return -1;
}

bool IsRegionMark(const isa::InstructionProto& instruction) {
  const int32_t kind = instruction.patch().kind();
  return kind == kParameterAddress || kind == kScratchAddress;
}

// Keeps the first instruction after the inserted loads from reading what
// the last load writes in the next cycle: another load that instruction
// does not read moves last, or else an empty bundle follows the loads.
void SeparateLastLoad(const emit::InstructionEmitter& emitter,
                      const std::vector<int32_t>& loaded, int32_t hib_mode,
                      Program& program) {
  // The loads fill indices 0 to count - 1, so index count is the first instruction of the program
  // proper. With no loads, or nothing after them, there is nothing to separate.
  const size_t count = loaded.size();
  if (count == 0 || count >= program.size()) return;
  const isa::InstructionProto& last = program[count - 1];
  if (!last.scalar_bundle().has_load()) return;
  const program::ProgramInstructionTable table(program);
  // True when the instruction at index count reads what the load at index `load` writes. The table
  // describes the program as it stands, so the answers hold only until the swap or insertion
  // below.
  auto reads = [&](size_t load) {
    const int32_t reg = LoadedRegister(program[load], hib_mode);
    return table.ScalarReaders(static_cast<int32_t>(load), reg)
        .contains(static_cast<int32_t>(count));
  };
  if (!reads(count - 1)) return;
  // Searches from the second last load back to the first. With loads of 32, 33 and 34 and a first
  // instruction that reads only 34, the load of 33 is found at once and the order becomes 32, 34,
  // 33.
  for (size_t i = count - 1; i-- > 0;) {
    if (!reads(i)) {
      std::swap(program[i], program[count - 1]);
      return;
    }
  }
  // Each load is read by the next instruction, so no swap helps. A single load of 32 read at once
  // ends here, and the bundle goes in at index 1.
  isa::InstructionProto bundle;
  if (!emitter.EmptyScalarBundle("", bundle).ok()) {
    Fatal("Empty scalar bundle refused");
  }
  program.insert(program.begin() + count, std::move(bundle));
}

}  // namespace

int64_t InputOffset(const Layer& layer, const ChipConfig& config) {
  if (layer.kind() != layer_kind::kInputShard) return 0;
  const int64_t offset =
      static_cast<const InputShardLayer&>(layer).ShardByteOffset();
  const int64_t width = config.host_interface().transfer_width_bits() / 8;
  KORVEX_CHECK(width > 0);
  // Integer division drops the remainder: with a 64-bit transfer the width is 8, and a shard at
  // byte 100 gives 100 / 8 * 8 = 96.
  return offset / width * width;
}

bool ProgramFramingOn(const CompilerOptions& options) {
  // BeginProgram and ReleaseProgramRegisters both depend on this answer, so the two options must
  // not change between them: when it is true, the release expects a LoadProgram at the front.
  return !(options.skip_program_framing() && options.hib_mode() != 0);
}

isa::InstructionProto& AppendInstructionToCurrentProgram(
    ModelCodeGenerator& context) {
  return context.current_program().emplace_back();
}

void CheckInstruction(ModelCodeGenerator& context,
                      const isa::InstructionProto& instruction) {
  // Only tile instructions run per tile; an infeed's enables are the tiles
  // it feeds over the ring.
  if (instruction.tile_enables_size() > 0) {
    KORVEX_CHECK(isa::InstructionIsTensorOp(instruction) ||
                 instruction.has_infeed());
  }
  context.current_program().push_back(instruction);
}

void AppendEmptyProgram(ModelCodeGenerator& context) {
  // The new program becomes the current one. Growing the vector may move the programs, so a
  // Program reference taken earlier must not be used after this call.
  context.programs().emplace_back();
}

absl::Status BeginProgram(ModelCodeGenerator& context) {
  const ChipConfig& config = context.config();
  const CompilerOptions& options = context.compiler_options();
  const emit::InstructionEmitter& emitter = context.instruction_emitter();
  context.ResetProgramState();
  AppendEmptyProgram(context);
  Program& program = context.current_program();
  if (ProgramFramingOn(options)) {
    // The length is left at 0 for now: the count is known only once the programs are flattened,
    // when ReleaseProgramRegisters sets it.
    if (!emitter.LoadProgram(0, program.emplace_back()).ok()) {
      return CompilerInternalError();
    }
  }
  // Short-circuiting keeps emplace_back from running without a begin value, so no blank
  // instruction is left in the program.
  if (options.has_begin_program_value() &&
      !emitter.SetKind37(options.begin_program_value(), program.emplace_back())
           .ok()) {
    return CompilerInternalError();
  }
  if (config.interconnect().mesh_enabled() &&
      !context.vc_manager().ResetChannels(program).ok()) {
    return CompilerInternalError();
  }

  // Every pipeline of every tile settles, then every global counter.
  const uint32_t pipelines =
      AllBitsMask(config.sync_flags().sync_flags_per_tile());
  KORVEX_RETURN_IF_ERROR(EmitFenceOnTiles(
      context, TileIdSet(context.grid_tile_count(), true), pipelines, 0, 0, 0,
      /*flag8=*/true, /*clearing=*/true));
  context.sync_flags().ZeroTileCounters(pipelines);
  const TileIdSet all_tiles(context.grid_tile_count(), true);
  KORVEX_RETURN_IF_ERROR(emitter.GlobalSyncToken(
      "", AllBitsMask(config.sync_flags().global_sync_counter_count()), 0,
      /*conditions=*/31, {}, all_tiles, all_tiles, /*auxiliary_value=*/1,
      std::nullopt, program.emplace_back()));
  context.sync_flags().ZeroGlobalCounters(~0u);
  return absl::OkStatus();
}

int64_t LayerRegionBytes(const Layer& layer) {
  const model::Region& region = layer.output_region();
  return model::RangeSize(region.batch) * model::RangeSize(region.y) *
         model::RangeSize(region.x) * model::RangeSize(region.z) *
         LayerInputElementBytes(layer, 0);
}

namespace {

// The bytes of an input's tensor as the host holds it, without the z
// padding of the layer's region on the tiles: the input transfer reads the
// tensor densely.
int64_t InputTensorBytes(const Layer& layer) {
  // For a shard this is the whole tensor, not the shard's part: a shard of one row from a 26 x 4 x
  // 1 tensor of bytes gives 104. Its place in the tensor is held separately, by InputOffset.
  const model::DenseRegion tensor = layer.OutputTensorShape();
  return model::RangeSize(tensor.batch) * model::RangeSize(tensor.y) *
         model::RangeSize(tensor.x) * model::RangeSize(tensor.z) *
         LayerInputElementBytes(layer, 0);
}

}  // namespace

absl::Status SetUpModelIoAddresses(ModelCodeGenerator& context,
                                   const LayerGraph& model) {
  std::vector<const Layer*> inputs;
  // Offsets are kept by layer name and registers by tensor name, because shards of one tensor
  // share its registers yet start at different bytes.
  absl::flat_hash_map<std::string, int64_t> offsets;
  for (const Layer* layer : model.InputLayers()) {
    inputs.push_back(layer);
    offsets[layer->name()] = InputOffset(*layer, context.config());
  }
  const std::vector<Layer*> outputs = model.OutputLayers();
  const size_t threads = context.parallelism().group_count();
  context.input_records().reserve(inputs.size() * threads);
  context.output_records().reserve(outputs.size() * threads);
  for (const Layer* layer : inputs) {
    KORVEX_RETURN_IF_ERROR(LoadTensorAddresses(
        context, layer->InputTensorName(), kInputAddress, /*direction=*/2,
        InputTensorBytes(*layer), context.input_registers(),
        context.input_records()));
  }
  for (const Layer* layer : outputs) {
    KORVEX_RETURN_IF_ERROR(LoadTensorAddresses(
        context, layer->OutputTensorName(), kOutputAddress, /*direction=*/1,
        LayerRegionBytes(*layer), context.output_registers(),
        context.output_records()));
  }
  // Stored only after all loads have succeeded, so a failure above leaves the context's offsets as
  // they were.
  for (const auto& [name, offset] : offsets) {
    context.named_offsets()[name] = offset;
  }
  return absl::OkStatus();
}

absl::Status MakeParameterRegion(ModelCodeGenerator& context,
                                 RegionRecord& region) {
  // The pair is stored in the context before the load, and ReleaseProgramRegisters frees it from
  // there. Thread -1 stands for no thread, and the patch then carries no thread value, whereas the
  // scratch region's patch carries 0.
  context.parameter_registers() =
      AllocateRegisterPair(context.register_allocator());
  return LoadRegionAddress(context, "parameter", kParameterAddress, -1,
                           context.parameter_registers(), region);
}

absl::Status MakeScratchRegion(ModelCodeGenerator& context,
                               RegionRecord& region) {
  context.scratch_registers() =
      AllocateRegisterPair(context.register_allocator());
  return LoadRegionAddress(context, "scratch", kScratchAddress, 0,
                           *context.scratch_registers(), region);
}

absl::Status MakeInterruptRegion(ModelCodeGenerator& context) {
  const emit::InstructionEmitter& emitter = context.instruction_emitter();
  Program& program = context.current_program();
  // The waits go in ahead of the rest, so that pending tile work is finished before the interrupt
  // DMA is issued.
  if (!context.tile_code_generator()
           ->WaitSyncFlagDifferenceWithFence("", 0, program)
           .ok()) {
    return CompilerInternalError();
  }
  emit::RegisterAllocator& registers = context.register_allocator();
  const RegisterPair pair = AllocateRegisterPair(registers);
  absl::Status status =
      emitter.AluImmediate15("", pair[kLow], 0, program.emplace_back());
  // Each step runs only if the one before succeeded, and there is no early return from here on, so
  // the pair is freed on failure as well.
  if (status.ok()) {
    status = emitter.AluImmediate15("", pair[kHigh], 0, program.emplace_back());
  }
  if (status.ok()) {
    status = context.hib_code_generator()->Dma("interrupt", kInterruptDma, pair,
                                               0, program);
  }
  if (status.ok()) {
    const CompilerOptions& options = context.compiler_options();
    status = options.has_halt_interrupt_value()
                 ? emitter.HaltWithInterrupt(options.halt_interrupt_value(),
                                             program.emplace_back())
                 : emitter.Halt(program.emplace_back());
  }
  FreeRegisterPair(registers, pair);
  return status;
}

void AppendExecute(ModelCodeGenerator& context) {
  if (!context.instruction_emitter()
           .Execute(AppendInstructionToCurrentProgram(context))
           .ok()) {
    Fatal("Execute refused");
  }
}

absl::Status RunScalarAssembler(ModelCodeGenerator& context) {
  for (Program& program : context.programs()) {
    KORVEX_RETURN_IF_ERROR(
        context.load_store_code_generator()->LegalizeAddresses(program));
  }
  return absl::OkStatus();
}

void DistributeAddressLoads(ModelCodeGenerator& context) {
  std::vector<Program>& programs = context.programs();
  KORVEX_CHECK(!programs.empty());
  const int32_t hib_mode = context.compiler_options().hib_mode();
  Program& first = programs.front();
  absl::flat_hash_set<int32_t> keep;
  absl::flat_hash_map<int32_t, isa::InstructionProto> moved;
  // Walks backwards so that erasing index i does not shift instructions still to be visited. The
  // condition tests i before it decrements, so an empty program is handled too.
  for (size_t i = first.size(); i-- > 0;) {
    if (!first[i].has_patch()) continue;
    const int32_t reg = LoadedRegister(first[i], hib_mode);
    if (IsRegionMark(first[i])) {
      keep.insert(reg);
      continue;
    }
    // Kept as a copy, because several programs may read the register and each gets its own load. A
    // load that no later program needs is dropped, since nothing is put back into the first one.
    moved[reg] = first[i];
    first.erase(first.begin() + i);
  }
  for (size_t p = 1; p < programs.size(); ++p) {
    Program& program = programs[p];
    const tiles::InstructionLiveness liveness(program, {}, {}, {});
    std::vector<int32_t> loaded;
    std::vector<isa::InstructionProto> loads;
    for (int32_t reg : liveness.LiveAt(tiles::kScalarRegisterRow, 0)) {
      if (keep.contains(reg)) continue;
      const auto found = moved.find(reg);
      if (found == moved.end()) continue;
      loaded.push_back(reg);
      loads.push_back(found->second);
    }
    program.insert(program.begin(), loads.begin(), loads.end());
    SeparateLastLoad(context.instruction_emitter(), loaded, hib_mode, program);
  }
  for (const isa::InstructionProto& instruction : first) {
    if (instruction.has_patch()) KORVEX_CHECK(IsRegionMark(instruction));
  }
}

void ReleaseProgramRegisters(ModelCodeGenerator& context, Program& target) {
  // The programs are done with once flattened: their instructions move
  // rather than copy, and each program keeps its length for the layer
  // starts read after.
  target.clear();
  size_t total = 0;
  for (const Program& program : context.programs()) total += program.size();
  target.reserve(total);
  for (Program& program : context.programs()) {
    target.insert(target.end(), std::make_move_iterator(program.begin()),
                  std::make_move_iterator(program.end()));
  }
  if (ProgramFramingOn(context.compiler_options())) {
    KORVEX_CHECK(!target.empty() && target.front().has_load_program());
    // The LoadProgram itself and the instruction after it are not counted: programs of 2 and 1
    // instructions flatten to 3, and the length is 1.
    target.front().mutable_load_program()->set_length(
        static_cast<int32_t>(target.size()) - 2);
  }
  emit::RegisterAllocator& registers = context.register_allocator();
  // The parameter pair is freed without a test, so it must have been allocated by now; scratch and
  // loop registers are optional. The loop registers are also reset, so a later call does not free
  // them twice.
  FreeRegisterPair(registers, context.parameter_registers());
  if (context.scratch_registers().has_value()) {
    FreeRegisterPair(registers, *context.scratch_registers());
  }
  for (std::optional<int32_t>* reg :
       {&context.loop_iteration_register(), &context.loop_offset_register()}) {
    if (reg->has_value()) {
      registers.FreeScalar(**reg);
      reg->reset();
    }
  }
}

RegisterPair AllocateRegisterPair(emit::RegisterAllocator& allocator) {
  RegisterPair pair;
  pair[kLow] = allocator.AllocateScalar();
  pair[kHigh] = allocator.AllocateScalar();
  return pair;
}

void FreeRegisterPair(emit::RegisterAllocator& allocator,
                      const RegisterPair& pair) {
  allocator.FreeScalar(pair[kLow]);
  allocator.FreeScalar(pair[kHigh]);
}

}  // namespace korvex::codegen
