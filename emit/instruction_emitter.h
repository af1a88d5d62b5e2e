#ifndef KORVEX_EMIT_INSTRUCTION_EMITTER_H_
#define KORVEX_EMIT_INSTRUCTION_EMITTER_H_

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "emit/operand_builder.h"
#include "emit/sync_flag_access.h"
#include "emit/system_config.h"
#include "isa/instruction.pb.h"
#include "loops/buffers/memory_buffer.h"
#include "loops/builders/row_transfer_builders.h"
#include "loops/nests/loop_nest.h"
#include "loops/nests/ttu_fitting.h"
#include "model/layers/layer.h"
#include "model/splines/piecewise_polynomial.h"

// The instruction emitter: one method per hardware primitive, each filling
// one instruction the caller owns (and appends to its program), so that a
// generator reads as a list of calls. The emitter holds only what it reads
// of the chip; primitives can be called any number of times in any order.
//
// A primitive that finds the instruction already of its kind reuses the
// message and writes only the fields it names (so the two halves of a mesh
// transfer, or several slots of a scalar bundle, share one instruction);
// any other kind is cleared first. Rejected arguments and layouts the chip
// cannot do come back as statuses, the instruction then partly filled and
// to be discarded; what only a broken caller can cause is fatal.
//
// Traversals are loop nests: a tensor operation's data types are the nests'
// element kinds (a nest without geometry has none, which is fatal where one
// is read).

namespace korvex::emit {

// The z-in blocks a sparse product of `layer` walks, in rows of `row_unit`
// elements per cell of a group of `cells_per_group`.
int64_t SparseProductZInBlocks(const Layer& layer, int32_t cells_per_group,
                               int32_t row_unit);

using tiles::LoopNest;
using tiles::MemoryBuffer;
using tiles::MemoryBufferBase;

// The element format of a traversal data type 0..5 (0, 1, 0, 2, 3, 3);
// anything else is fatal.
int32_t ElementFormatOf(int32_t data_type);

// The parameter window of a tensor operation: a 16-bit window value, or a
// one-loop nest whose base is the window start (with an optional explicit
// size; 0 takes the loop's extent).
struct ParameterWindowLoops {
  LoopNest loops;
  int32_t explicit_size = 0;
};
using ParameterWindow = std::variant<uint16_t, ParameterWindowLoops>;

// The output-stage settings of a tensor operation's non-linear unit.
struct NluParameters {
  std::vector<int64_t> bias;
  int32_t scale_mode = 0;
  std::vector<float> scale;
  // The one scale of a non-zero scale mode.
  std::vector<float> second_scale;
  // Lower and upper bound.
  float clamp_b = -std::numeric_limits<float>::infinity();
  float clamp_a = std::numeric_limits<float>::infinity();
  // 0..3; written as kind + 1 (absent writes 0).
  std::optional<int32_t> activation;
  // 0..2.
  std::optional<int32_t> rounding;
  uint16_t value_16bit = 0;
};

// Writes the settings into a non-linear-unit part.
void FillNluParameters(const NluParameters& nlu,
                       isa::TensorOperationField21Proto& part);
// Writes the window into an operation part; a nest window needs exactly one
// loop unless it has an explicit size.
void FillParameterWindow(const ParameterWindow& window,
                         isa::TensorOperationField20Proto& operation);

// The streams and settings of one tensor operation.
struct TensorOperationArgs {
  // 0..12.
  int32_t kind = 1;
  std::optional<int32_t> cell_operator;
  // Required.
  const LoopNest* main = nullptr;
  const LoopNest* activation = nullptr;
  uint16_t value16 = 0;
  const LoopNest* parameters = nullptr;
  ParameterWindow window = uint16_t{0};
  // Required; must say whether it writes the output and in which mode.
  const LoopNest* sums = nullptr;
  std::optional<int32_t> nlu_preprocessing;
  NluParameters nlu;
  // Absent on chips that can switch the non-linear unit off.
  const LoopNest* output = nullptr;
  absl::Span<const SyncFlagAccess> syncs;
  int32_t bank_index = 0;
};

// The settings of a fence: which tile sync flags (one bit per flag) and
// execution pipelines it waits on, per bank, and the token pipelines (bits
// 17 and 18 only) it takes part in.
struct FenceSettings {
  uint32_t flag_mask = 0;
  uint32_t flag_bank_mask = 0;
  int32_t flag_value = 0;
  uint32_t global_pipelines = 0;
  int32_t token_value = 0;
  uint32_t pipeline_mask = 0;
  uint32_t pipeline_bank_mask = 0;
  bool fence_bit_a = false;
  bool fence_bit_b = false;
  // Writes 0 into both fence modes (1 otherwise).
  bool clear_modes = false;
};

// The fence the dummy-fence pass inserts between two sync-flag operations,
// before it takes their tiles and flags: nothing to wait for, every value
// and mode 0, and every bank of the tile's units.
inline FenceSettings DummyFenceSettings() {
  return FenceSettings{
      .flag_bank_mask = ~0u, .pipeline_bank_mask = ~0u, .clear_modes = true};
}

// The operand code of an element kind 0..9 (0, 1, 0, 2, 3, 3, 2, 4, 2, 2);
// anything else is fatal.
int32_t ElementKindCode(int32_t kind);

// Whether the chip's tensor operations read and write floats of element
// kind `kind` (3 to 5): its float support (tile field 118) and the kind's
// operand format and output kind among its modes.
bool TensorOperationsTakeFloatKind(const ChipConfig& config, int32_t kind);

// One interpolation neighbour: its phase and step, and the first input row
// (column) it reads.
struct NeighbourRecord {
  int32_t first = 0;
  int32_t second = 0;
  int32_t start = 0;
};

// The rows of a zero padding's destination slice in two parts: whole
// groups of `packing` rows first (possibly none), the rest (1 to packing
// rows) last.
struct PaddingRowSplit {
  int32_t first_rows = 0;
  int32_t last_rows = 0;
  int32_t full_groups = 0;
};
PaddingRowSplit SplitPaddingRows(const model::Interval& rows, int32_t packing);

// The buffers and settings of one streamed zero-padding copy.
struct PaddingStreams {
  const MemoryBuffer* source = nullptr;
  const MemoryBuffer* destination = nullptr;
  int32_t address_offset = 0;
  absl::Span<const SyncFlagAccess> accesses;
  isa::InstructionProto* instruction = nullptr;
};

// Where an image slice's rows go in the narrow ring of row blocks: the
// block index (in wide rows) and the narrow rows already taken by the
// previous piece.
struct ImageSliceRows {
  int32_t block = 0;
  int32_t row_offset = 0;
  absl::Span<const SyncFlagAccess> read_accesses;
  absl::Span<const SyncFlagAccess> write_accesses;
  isa::InstructionProto* instruction = nullptr;
};

// The output of a vector multiply: the buffer written, the waits of the
// operation and the instruction filled.
struct VectorMultiplyOutput {
  const MemoryBuffer* buffer = nullptr;
  absl::Span<const SyncFlagAccess> accesses;
  isa::InstructionProto* instruction = nullptr;
};

// A set of tiles (and the endpoints after them), one bit per entry in tile
// order; an empty set holds no tile.
using TileSet = std::vector<bool>;

class InstructionEmitter {
 public:
  // Null arguments are fatal ("config", "compiler_options"); both must
  // outlive the emitter.
  InstructionEmitter(const ChipConfig* config,
                     const CompilerOptions* compiler_options);
  InstructionEmitter(const InstructionEmitter&) = delete;
  InstructionEmitter& operator=(const InstructionEmitter&) = delete;

  const ChipConfig& config() const { return *config_; }
  const CompilerOptions& compiler_options() const { return *compiler_options_; }
  const SystemConfig& system() const { return system_; }
  const TensorOperandBuilder& operand_builder() const {
    return operand_builder_;
  }
  const isa::IsaConfig& isa() const { return operand_builder_.isa(); }
  int32_t tile_count() const { return tile_count_; }
  int32_t line_bytes() const { return line_bytes_; }
  int32_t sums_offset() const { return sums_offset_; }
  int32_t row_offset_floor() const { return row_offset_floor_; }
  int32_t z_tile_size() const { return z_tile_size_; }
  // Entry i: 0 mesh transfers, 1 to 3 the main, parameter and partial-sum
  // streams of tensor operations, 4 ring to memory, 5 infeeds, 6 outfeeds
  // through a prologue, 7 narrow memory to ring, 8 narrow to narrow, 9
  // narrow and 10 wide memory of narrow/wide transfers.
  const tiles::TtuLimitTable& prologue_tables() const {
    return prologue_tables_;
  }

  // ---- Shared steps of every primitive.

  // The stream of a nest as the traversal unit walks it; `mode` is the
  // producer kind of its sync-produce loops (2 for memory read onto the
  // ring, 1 for infeeds, 0 otherwise).
  absl::StatusOr<isa::TtuConfigProto> MakeTtuConfig(const LoopNest& nest,
                                                    int32_t mode) const;
  // MakeTtuConfig into an instruction's stream, which is refilled (and
  // left partly filled on a failure). With `inner_loop`, the one loop whose
  // last pass the stream's unit can shorten, a nest that shortens another
  // loop is an internal error: its encoding would shorten the wrong one.
  absl::Status FillTtuConfig(const LoopNest& nest, int32_t mode,
                             isa::TtuConfigProto& stream,
                             std::optional<int32_t> inner_loop = {}) const;
  // The nest fitted to prologue entry `entry`.
  absl::StatusOr<LoopNest> BuildPrologue(const LoopNest& nest, int entry) const;
  // The same without a copy when fitting changes nothing: `nest` itself, or
  // the fitted copy kept in `fitted`.
  absl::StatusOr<const LoopNest*> FitToEntry(
      const LoopNest& nest, int entry, std::optional<LoopNest>& fitted) const;
  // One sync-flag configuration of an access tied to loop `loop_index`;
  // `bank_index` names the bank the instruction runs on.
  void FillSyncFlagConfig(int32_t loop_index, const SyncFlagAccess& access,
                          int32_t bank_index,
                          isa::SyncFlagConfigProto& config) const;

  // ---- Tensor operations.

  absl::Status TensorOperation(const TensorOperationArgs& args,
                               int32_t arithmetic_mode,
                               isa::InstructionProto& instruction) const;
  // TensorOperation with the arithmetic mode the kind and the data types
  // give; an unsupported pair is fatal.
  absl::Status TypedTensorOperation(const TensorOperationArgs& args,
                                    isa::InstructionProto& instruction) const;
  // The arithmetic mode TypedTensorOperation chooses.
  static int32_t ArithmeticModeFor(int32_t kind, int32_t activation_type,
                                   std::optional<int32_t> parameter_type);
  // Only the operation and non-linear-unit parts, from the layer.
  absl::Status TensorOperationParts(const Layer& layer, int32_t data_type,
                                    int32_t output_data_type,
                                    isa::InstructionProto& instruction) const;
  // The tensor operation of a sparse fully connected layer: parameters of
  // `sparse_mode` (1, 2 or 3: 1, 2 or 4 values per stored element) read
  // from `z_in_offset` on, `scaled` by the cells of a group or not, partial
  // sums at `sums_base`. Every broken precondition is fatal.
  absl::Status SparseMatrixMultiplication(
      const Layer& layer, const ParameterWindow& window, int32_t z_in_offset,
      int32_t sums_base, const LoopNest& activation, const LoopNest& write,
      int32_t row_count, int32_t z_out_count,
      absl::Span<const SyncFlagAccess> accesses, int32_t sparse_mode,
      int32_t scaled, int32_t row_unit,
      isa::InstructionProto& instruction) const;
  // On chips whose transfer is wider than a narrow word: the operation's
  // block counts of `length` bytes in words of one transfer, on loop
  // `loop_index` (the grouping of narrow words). Nothing otherwise.
  static void SetAttribute15BlockCounts(const ChipConfig& config,
                                        int32_t length, int32_t loop_index,
                                        isa::TensorOperationProto& operation);

  // ---- Sync-flag operations and global tokens.

  // Names the instruction `name` + "::fence". INVALID_ARGUMENT "Invalid
  // argument" for a token pipeline other than 17 and 18.
  absl::Status Fence(absl::string_view name, const FenceSettings& settings,
                     isa::InstructionProto& instruction) const;
  // "subscribe_vc": subscribes the listed virtual channels.
  absl::Status SubscribeVc(absl::Span<const int32_t> channels,
                           isa::InstructionProto& instruction) const;
  // "increment_global_sync" of the token pipelines whose bits 17 and 18
  // are set; INVALID_ARGUMENT "No global token is incremented" for neither.
  absl::Status IncrementGlobalSyncFlags(
      uint32_t mask, isa::InstructionProto& instruction) const;
  // "increment_global_sync" of pipeline 17 or 18 with the token value;
  // INVALID_ARGUMENT "Invalid argument" for another pipeline.
  absl::Status IncrementGlobalSyncCount(
      int32_t pipeline, int32_t value,
      isa::InstructionProto& instruction) const;
  // A global sync token: the two tile sets, the counters of `mask` reset to
  // `value`, the five condition bits, a condition per (global) access, and
  // the preemption request only when asked; INVALID_ARGUMENT "Preemption
  // not supported." for a request on a chip without preemption.
  absl::Status GlobalSyncToken(absl::string_view name, uint32_t mask,
                               int32_t value, uint32_t conditions,
                               absl::Span<const SyncFlagAccess> accesses,
                               const TileSet& first, const TileSet& second,
                               uint32_t auxiliary_value,
                               std::optional<bool> preempt,
                               isa::InstructionProto& instruction) const;
  // "increment_global_sync" of global tokens a and b (mask bits 5 and 6);
  // INVALID_ARGUMENT "No global token is incremented" for neither.
  absl::Status IncrementGlobalSync(uint32_t mask,
                                   absl::Span<const SyncFlagAccess> accesses,
                                   isa::InstructionProto& instruction) const;

  // ---- Scalar bundles: each fills one slot (a slot filled twice is
  // fatal); the instruction takes the name of the last call.

  absl::Status EmptyScalarBundle(absl::string_view name,
                                 isa::InstructionProto& instruction) const;
  absl::Status AluRegisterOperation(int32_t opcode, absl::string_view name,
                                    int32_t destination, int32_t first_source,
                                    int32_t second_source,
                                    isa::InstructionProto& instruction) const;
  // The immediate form.
  absl::Status AluOperation(int32_t opcode, absl::string_view name,
                            int32_t destination, int32_t first_source,
                            int32_t immediate,
                            isa::InstructionProto& instruction) const;
  // One of the one-source opcodes 15, 16, 17, 29 (fatal otherwise).
  absl::Status AluOperationChecked(int32_t opcode, absl::string_view name,
                                   int32_t destination, int32_t source,
                                   isa::InstructionProto& instruction) const;
  absl::Status AluImmediate15(absl::string_view name, int32_t destination,
                              int32_t immediate,
                              isa::InstructionProto& instruction) const;
  absl::Status AluRegister15(absl::string_view name, int32_t destination,
                             int32_t source,
                             isa::InstructionProto& instruction) const;
  absl::Status LoadScalar(absl::string_view name, int32_t destination,
                          int32_t address_register,
                          isa::InstructionProto& instruction) const;
  // A non-zero post-increment in -128..127 (fatal otherwise).
  absl::Status LoadScalarPostIncrement(
      absl::string_view name, int32_t destination, int32_t address_register,
      int32_t post_increment, isa::InstructionProto& instruction) const;
  absl::Status ScalarOperation1(absl::string_view name, int32_t destination,
                                uint32_t direct_address,
                                isa::InstructionProto& instruction) const;
  absl::Status StoreScalar(absl::string_view name, int32_t address_register,
                           int32_t source,
                           isa::InstructionProto& instruction) const;
  // INVALID_ARGUMENT "post_increment cannot be 0." before anything is
  // written.
  absl::Status StoreScalarPostIncrement(
      absl::string_view name, int32_t address_register, int32_t post_increment,
      int32_t source, isa::InstructionProto& instruction) const;
  absl::Status StoreScalarDirect(absl::string_view name,
                                 uint32_t direct_address, int32_t source,
                                 isa::InstructionProto& instruction) const;
  absl::Status StoreScalarKind10(absl::string_view name,
                                 uint32_t direct_address, int32_t trace_source,
                                 isa::InstructionProto& instruction) const;
  // Store opcodes 5 (a descriptor word), 4 (a stream word) and 6 (issue the
  // descriptor).
  absl::Status StoreScalarKind5(absl::string_view name, uint32_t direct_address,
                                int32_t source,
                                isa::InstructionProto& instruction) const;
  absl::Status StoreScalarKind4(absl::string_view name, int32_t source,
                                isa::InstructionProto& instruction) const;
  absl::Status StoreScalarKind6(absl::string_view name,
                                isa::InstructionProto& instruction) const;
  absl::Status EupOperation(int32_t operation, absl::string_view name,
                            int32_t first_operand, int32_t second_operand,
                            isa::InstructionProto& instruction) const;
  // The workers behind the load and store primitives; absent operands are
  // the ones the opcode does not take.
  absl::Status LoadOperation(int32_t opcode, absl::string_view name,
                             int32_t destination,
                             std::optional<uint32_t> direct_address,
                             std::optional<int32_t> address_register,
                             int32_t post_increment,
                             isa::InstructionProto& instruction) const;
  absl::Status StoreOperation(int32_t opcode, absl::string_view name,
                              std::optional<int32_t> address_register,
                              std::optional<uint32_t> direct_address,
                              std::optional<int32_t> source,
                              int32_t post_increment,
                              isa::InstructionProto& instruction) const;

  // ---- Control; none of these can fail. The first six keep the name.

  absl::Status Halt(isa::InstructionProto& instruction) const;
  absl::Status HaltWithInterrupt(int32_t value,
                                 isa::InstructionProto& instruction) const;
  absl::Status SetKind37(int32_t value,
                         isa::InstructionProto& instruction) const;
  absl::Status LoadProgram(int32_t count,
                           isa::InstructionProto& instruction) const;
  absl::Status Execute(isa::InstructionProto& instruction) const;
  // Fatal when the instruction already has a predicate.
  absl::Status SetPredicate(int32_t predicate_register, bool invert,
                            isa::InstructionProto& instruction) const;
  absl::Status LoopInstruction(absl::string_view name, int32_t count,
                               int32_t extent,
                               isa::InstructionProto& instruction) const;
  absl::Status JumpInstruction(absl::string_view name,
                               int32_t predicate_register, int32_t target,
                               bool flag,
                               isa::InstructionProto& instruction) const;
  absl::Status JumpTo(absl::string_view name, int32_t target,
                      isa::InstructionProto& instruction) const;

  // ---- Tile registers.

  // Fills a tile-register access without completing it; `list_length`
  // false entries are appended to its bank list.
  void TileRegisterAccess(int32_t direction, int32_t operand4, int32_t operand3,
                          int32_t operand2, int32_t operand5, int32_t operand6,
                          bool flag7, int32_t list_length,
                          isa::InstructionProto& instruction) const;
  // "::load_tile_reg": loads `value` into tile register `register_number`.
  absl::Status LoadTileRegister(absl::string_view name, int32_t register_number,
                                int32_t value,
                                isa::InstructionProto& instruction) const;
  // "::load_tile_reg" from scalar register `scalar_register`.
  absl::Status LoadTileRegisterForUpdate(
      absl::string_view name, int32_t register_number, int32_t scalar_register,
      isa::InstructionProto& instruction) const;
  // "::load_tile_reg" on bank 0 only.
  absl::Status LoadTileRegisterNamed(absl::string_view name,
                                     int32_t register_number, int32_t value,
                                     isa::InstructionProto& instruction) const;
  // "::store_trace_reg".
  absl::Status StoreTraceRegister(absl::string_view name,
                                  int32_t register_number, int32_t operand3,
                                  int32_t operand2,
                                  isa::InstructionProto& instruction) const;

  // ---- Narrow/wide, mesh and non-linear-unit transfers (DMA). Their
  // streams are the nests fitted to the memory's prologue entry; each
  // access is tied to the fitted loop carrying its attribute.

  // Narrow memory to wide memory; `option_value` needs the chip's option
  // and byte/two-byte element kinds (INTERNAL "Compiler internal error."
  // otherwise). Chips with byte-addressed narrow memory take the access
  // bytes from both nests (INVALID_ARGUMENT "Default/last access bytes must
  // be specified for NM loops in narrow to wide." and the same for WM);
  // high-bandwidth chips refuse alternate rows (FAILED_PRECONDITION
  // "Alternate rows not allowed in high bandwidth NarrowToWide.").
  absl::Status NarrowToWide(absl::string_view name, const LoopNest& narrow,
                            std::optional<int32_t> option_value,
                            const LoopNest& wide,
                            absl::Span<const SyncFlagAccess> read_accesses,
                            absl::Span<const SyncFlagAccess> write_accesses,
                            int32_t sync_index,
                            isa::InstructionProto& instruction) const;
  absl::Status WideToNarrow(absl::string_view name, const LoopNest& wide,
                            const LoopNest& narrow,
                            absl::Span<const SyncFlagAccess> read_accesses,
                            absl::Span<const SyncFlagAccess> write_accesses,
                            isa::InstructionProto& instruction) const;
  // The receiving half of a mesh transfer ("::Mesh::" + direction, or
  // "::Forward::" when the nest asks to forward; INVALID_ARGUMENT
  // "Forwarding not supported by HW" on chips without forwarding). A byte
  // mask holds one byte per narrow-row unit.
  absl::Status ForwardOrMesh(
      absl::string_view name, int32_t direction, const LoopNest& nest,
      isa::InstructionProto& instruction, absl::Span<const uint8_t> byte_mask,
      absl::Span<const SyncFlagAccess> write_accesses) const;
  // The sending half ("::MeshDMA::" + direction).
  absl::Status MeshDma(absl::string_view name, int32_t direction,
                       const LoopNest& nest, isa::InstructionProto& instruction,
                       absl::Span<const SyncFlagAccess> read_accesses) const;
  // Wide memory into the non-linear unit ("::WideToNLU"); both nests as
  // they are.
  absl::Status WideToNlu(absl::string_view name, const LoopNest& read,
                         const LoopNest& write, int32_t sync_index,
                         absl::Span<const SyncFlagAccess> read_accesses,
                         absl::Span<const SyncFlagAccess> write_accesses,
                         isa::InstructionProto& instruction) const;

  // ---- Image slicing: a source layer's tile slice from wide memory into
  // a narrow ring of row blocks ("::WideToNarrowForImageSlicing").

  // FAILED_PRECONDITION "Double buffering will fail for this tile due to
  // mis-alignment in Y block data" when the tile's first row block does not
  // start on a narrow word.
  absl::Status WideToNarrowForImageSlicing(const Layer& layer,
                                           const LoopNest& read,
                                           const MemoryBuffer& narrow,
                                           const model::TensorBox& tile_region,
                                           const ImageSliceRows& rows) const;
  // The same for a given row window, without the alignment check.
  absl::Status WideToNarrowForImageSlicingRows(
      const Layer& layer, const LoopNest& read, const MemoryBuffer& narrow,
      const model::TensorBox& tile_region, const ImageSliceRows& rows) const;
  // Whether WideToNarrowForImageSlicing passes its alignment check for a
  // tile slicing `tile_region` into narrow elements of `element_bytes`
  // (false for an invalid region).
  bool ImageSliceBlockFitsDoubleBuffer(
      const Layer& layer, int32_t element_bytes,
      const model::TensorBox& tile_region) const;
  // The wide rows WideToNarrowFor1DImageSlicing reads for `narrow`'s slice,
  // whose element `first_row` lies on the first wide row: the least row
  // budget it accepts.
  int64_t OneDimensionalImageSliceRows(const MemoryBuffer& narrow,
                                       int32_t first_row) const;
  // "::WideToNarrowFor1DImageSlicing": the narrow slice's z elements from
  // the wide rows of `wide`, whose element `first_row` lies on its first
  // row, in at most `row_budget` wide rows. INTERNAL "Input prologue size is
  // unexpectedly big" when the rows before the slice do not fit the narrow
  // buffer.
  absl::Status WideToNarrowFor1DImageSlicing(
      absl::string_view prefix, const MemoryBufferBase& wide,
      const MemoryBuffer& narrow, int32_t row_budget, int32_t first_row,
      absl::Span<const SyncFlagAccess> read_accesses,
      absl::Span<const SyncFlagAccess> write_accesses,
      isa::InstructionProto& instruction) const;

  // ---- Memory and ring movements.

  // "::NarrowToNarrow"; both nests must state their bytes per iteration
  // (INVALID_ARGUMENT "input bytes per iteration not set", "output bytes
  // per iteration not set"). Fill kind 0 copies, 1 fills with the byte, 2
  // with the 16-bit value.
  absl::Status NarrowToNarrow(
      absl::string_view name, const LoopNest& read, const LoopNest& write,
      isa::InstructionProto& instruction, uint16_t fill_value,
      int32_t fill_kind, absl::Span<const SyncFlagAccess> read_accesses,
      absl::Span<const SyncFlagAccess> write_accesses) const;
  // "::IndexedLoad": a narrow copy indexed by three tile registers.
  absl::Status IndexedLoad(absl::string_view name, const LoopNest& read,
                           const LoopNest& write, int32_t register_a,
                           int32_t register_b, int32_t register_c,
                           isa::InstructionProto& instruction) const;
  // "::WideToRing" to the tiles of the mask; chips with virtual channels
  // have none (fatal).
  absl::Status WideToRing(absl::string_view name, const LoopNest& read,
                          const TileSet& tiles, int32_t ring_value,
                          absl::Span<const SyncFlagAccess> read_accesses,
                          isa::InstructionProto& instruction) const;
  // "::NarrowToRing" on the listed virtual channels; the nest's line sizes
  // must be whole units.
  absl::Status NarrowToRing(absl::string_view name, const LoopNest& read,
                            absl::Span<const int32_t> channels,
                            const TileSet& tiles,
                            absl::Span<const SyncFlagAccess> read_accesses,
                            isa::InstructionProto& instruction) const;
  // "::RingToWide"; a consumer takes data meant for several tiles.
  absl::Status RingToWide(
      absl::string_view name, bool consumer, const LoopNest& write,
      isa::InstructionProto& instruction,
      absl::Span<const SyncFlagAccess> write_accesses) const;
  absl::Status RingToNarrow(
      absl::string_view name, bool consumer, const tiles::RingLoopNest& write,
      isa::InstructionProto& instruction, absl::Span<const int32_t> channels,
      absl::Span<const SyncFlagAccess> write_accesses) const;
  // "::RingToWide" of the nest's target value in ring lines.
  absl::Status RingToWideWithLoops(
      absl::string_view name, bool consumer, const LoopNest& write,
      isa::InstructionProto& instruction, absl::Span<const int32_t> channels,
      absl::Span<const SyncFlagAccess> write_accesses) const;
  // The outfeeds ("::RingToScalarCore"). Those to the host, a buffer or a
  // virtual network need the nest's target value (fatal without).
  absl::Status OutfeedFromRing(absl::string_view name, const LoopNest& nest,
                               absl::Span<const SyncFlagAccess> accesses,
                               int32_t mode,
                               isa::InstructionProto& instruction) const;
  absl::Status OutfeedToHost(absl::string_view name, const LoopNest& nest,
                             absl::Span<const int32_t> channels,
                             absl::Span<const SyncFlagAccess> accesses,
                             isa::InstructionProto& instruction) const;
  absl::Status OutfeedFromBuffer(absl::string_view name, const LoopNest& nest,
                                 absl::Span<const SyncFlagAccess> accesses,
                                 isa::InstructionProto& instruction) const;
  absl::Status OutfeedToBuffer(absl::string_view name, const LoopNest& nest,
                               absl::Span<const int32_t> channels,
                               absl::Span<const SyncFlagAccess> accesses,
                               isa::InstructionProto& instruction) const;
  absl::Status OutfeedToVirtualNetwork(
      absl::string_view name, int32_t network, const LoopNest& nest,
      isa::InstructionProto& instruction, absl::Span<const int32_t> channels,
      absl::Span<const SyncFlagAccess> accesses) const;
  // "::HostToScalarCore": a sync watcher of queue 0 or 1 whose stream wraps
  // at the queue's memory size.
  absl::Status HostToScalarCore(
      absl::string_view name, int32_t queue, const LoopNest& nest,
      isa::InstructionProto& instruction,
      absl::Span<const SyncFlagAccess> accesses) const;

  // ---- Scalar core and ring.

  // "::ScalarCoreToRing" over virtual channels; without tiles the infeed
  // goes to every tile. INTERNAL "Valid line size required" for a memory
  // source whose nest states no line size.
  absl::Status ScalarCoreToRing(absl::string_view name,
                                const isa::InfeedTypeProto& source,
                                const LoopNest& nest,
                                absl::Span<const int32_t> channels,
                                const std::optional<TileSet>& tiles,
                                int32_t channel,
                                absl::Span<const SyncFlagAccess> accesses,
                                isa::InstructionProto& instruction) const;
  // "::ScalarCoreToRing" to the listed tiles (all for an empty set) with
  // one line size (INTERNAL "Valid line size required", "Alternate line
  // size not allowed").
  absl::Status ScalarCoreToRingInfeed(absl::string_view name,
                                      const isa::InfeedTypeProto& source,
                                      const TileSet& tiles,
                                      const LoopNest& nest, int32_t ring_flag,
                                      int32_t channel,
                                      absl::Span<const SyncFlagAccess> accesses,
                                      isa::InstructionProto& instruction) const;
  // "::RingToScalarCore": an outfeed of the nest as it is.
  absl::Status RingToScalarCore(absl::string_view name, const LoopNest& nest,
                                absl::Span<const SyncFlagAccess> accesses,
                                isa::InstructionProto& instruction) const;
  // The coefficient table of a spline: each piece padded with zeros to the
  // chip's coefficient count (fatal over an infinite domain), the last
  // piece repeated up to the chip's piece count. INTERNAL "Compiler
  // internal error." without a polynomial or with too many pieces.
  absl::Status SplineCoefficients(
      absl::string_view name,
      const std::optional<model::PiecewisePolynomial>& polynomial,
      isa::InstructionProto& instruction) const;

  // ---- Tensor operations of layer generators.

  // "::WM_Pooling_" + mode: a POOLING layer's window over activations in
  // wide memory, `granularity` 1 syncing per output row; UNIMPLEMENTED
  // "Unsupported pool type." for modes 4 and 5, INVALID_ARGUMENT "Not
  // supported activation type." for 32-bit inputs.
  absl::Status WmPooling(const Layer& layer, int32_t mode,
                         const MemoryBuffer& input, const LoopNest* parameters,
                         const MemoryBufferBase& source, const LoopNest& sums,
                         const MemoryBuffer& output, const LoopNest& write,
                         int32_t granularity,
                         absl::Span<const SyncFlagAccess> accesses,
                         isa::InstructionProto& instruction) const;
  // The neighbour reads of an image interpolation (two per direction for
  // bilinear layers, one otherwise); UNIMPLEMENTED "Interface should be
  // updated." for an access on another loop than the whole nest's.
  absl::Status NeighbourExchange(
      absl::string_view name, const Layer& layer, const MemoryBuffer& input,
      const MemoryBuffer& output, const LoopNest& sums,
      const NeighbourRecord& y_neighbour, const NeighbourRecord& x_neighbour,
      const LoopNest& write, absl::Span<const SyncFlagAccess> accesses,
      isa::InstructionProto& instruction) const;
  // "::StreamedImageZeroPadding": one tile's rows of part `row_part` (0
  // the whole row groups, 1 the rest) of a zero-padding layer, copied from
  // the source into the padded destination through the compute pipeline.
  absl::Status StreamedImageZeroPadding(const Layer& layer, int32_t row_part,
                                        const MemoryBuffer& parameters,
                                        int32_t sums_base,
                                        const PaddingStreams& streams) const;
  // "::DoubleBufferedImageZeroPadding": the same copy when the source rows
  // arrive in a double buffer of row groups; each stream walks its region
  // byte by byte, cut into narrow words and row groups.
  absl::Status DoubleBufferedImageZeroPadding(
      const Layer& layer, int32_t row_part, const MemoryBuffer& parameters,
      int32_t sums_base, const MemoryBuffer& source,
      const MemoryBuffer& destination, int32_t address_offset,
      absl::Span<const SyncFlagAccess> accesses,
      isa::InstructionProto& instruction) const;
  // "::ActivationSlicing": one slice of an activation into the shape the
  // write nest walks; source layers take their rows from `region`.
  absl::Status ActivationSlicing(
      const Layer& layer, const MemoryBuffer& parameters,
      const MemoryBuffer& source, const MemoryBuffer& region,
      const LoopNest& write, absl::Span<const SyncFlagAccess> accesses,
      bool add_offset, isa::InstructionProto& instruction) const;
  // "::VectorMultiply": the input (of element kind 0, 1, 3 or 4) times the
  // per-channel vector in wide memory, one element per narrow word of the
  // output. A BROADCAST first input repeats over the shape of `second`.
  absl::Status VectorMultiply(const Layer& layer, const MemoryBuffer& input,
                              const MemoryBuffer& second,
                              const MemoryBufferBase& vector,
                              const VectorMultiplyOutput& output) const;
  // "::HighBandwidthVectorMultiply" + `index`: two operands streamed through
  // the wide-memory ports; float inputs multiply as two tensors (the lower
  // address read first), others as an activation by parameters.
  absl::Status HighBandwidthVectorMultiply(
      const Layer& layer, const MemoryBuffer& first_operand,
      const MemoryBuffer& second_operand, const MemoryBuffer& output,
      const LoopNest& write, absl::Span<const SyncFlagAccess> accesses,
      int32_t index, isa::InstructionProto& instruction) const;
  // Repacks a narrow input of element kind 0 or 1 from its packed copy at
  // `pack_start` back into its own layout.
  absl::Status PackUnpack(absl::string_view name, const LoopNest& pack,
                          int32_t pack_start, const MemoryBuffer& input,
                          isa::InstructionProto& instruction) const;

  // The body both infeeds share.
  absl::Status InfeedBody(const isa::InfeedTypeProto& source,
                          const LoopNest& nest, int32_t channel,
                          isa::InfeedProto& infeed,
                          absl::Span<const SyncFlagAccess> accesses) const;

 private:
  // How one stream of a transfer is built and its accesses attached.
  struct StreamSide {
    // The prologue entry the nest is fitted to; -1 takes it as it is.
    int entry = -1;
    // The producer kind of the stream's sync-produce loops.
    int32_t mode = 0;
    // An access on the entry's outermost level moves one loop in and stops
    // counting.
    bool loop_count_rule = false;
    std::optional<int32_t> stream_side = std::nullopt;
    int32_t sync_index = 0;
    // The loop whose last pass the unit shortens: 0 but for the narrow side
    // of a narrow-to-wide transfer that names loop 1.
    int32_t inner_loop = 0;
  };
  // Builds the stream into `stream` and appends one configuration per
  // access to `syncs`. Callers that read the nest the stream walks pass
  // `fitted` and get it back (`nest` itself, or its fitted copy kept in
  // `*fitted`); others get null.
  absl::StatusOr<const LoopNest*> BuildSide(
      const LoopNest& nest, const StreamSide& side,
      absl::Span<const SyncFlagAccess> accesses, isa::TtuConfigProto& stream,
      google::protobuf::RepeatedPtrField<isa::SyncFlagConfigProto>& syncs,
      std::optional<LoopNest>* fitted = nullptr) const;
  // The DMA part of the instruction, named and with its opcode.
  static isa::DmaInstructionProto& DmaOf(std::string name, int32_t opcode,
                                         isa::InstructionProto& instruction);
  absl::Status FinishDma(isa::InstructionProto& instruction) const;
  // The outfeed base every outfeed primitive starts from.
  absl::Status OutfeedBase(absl::string_view name, const LoopNest& nest,
                           bool through_prologue,
                           absl::Span<const SyncFlagAccess> accesses,
                           isa::InstructionProto& instruction) const;
  void OutfeedChannelSources(absl::Span<const int32_t> channels,
                             isa::OutfeedProto& outfeed) const;

  // Switches the instruction to a tensor operation, keeping one.
  static isa::TensorOperationProto& TensorOperationOf(
      isa::InstructionProto& instruction);
  absl::Status FinishTensorOperation(isa::InstructionProto& instruction) const;

  const ChipConfig* config_;
  const CompilerOptions* compiler_options_;
  SystemConfig system_;
  TensorOperandBuilder operand_builder_;
  int32_t tile_count_;
  int32_t line_bytes_;
  int32_t sums_offset_;
  int32_t row_offset_floor_;
  int32_t z_tile_size_;
  tiles::TtuLimitTable prologue_tables_;
};

// The output stage of a layer as non-linear-unit settings: the rescale's
// biases, multipliers and clamp bounds, or a function's mode as activation,
// and the offset of a fixed-point output as its 16-bit value.
NluParameters OutputStageToNluParameters(const Layer& layer);
// The same of an output stage given apart from its layer.
NluParameters EvaluatorToNluParameters(const LayerEvaluator& evaluator);

}  // namespace korvex::emit

#endif  // KORVEX_EMIT_INSTRUCTION_EMITTER_H_
