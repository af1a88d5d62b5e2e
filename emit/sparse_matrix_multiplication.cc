// The tensor operation of a sparse fully connected layer.

#include <algorithm>
#include <cstdint>
#include <string>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "emit/enum_value.h"
#include "emit/instruction_emitter.h"
#include "emit/uop_streams.h"
#include "model/graph/domain_queries.h"
#include "model/layers/layer_data_types.h"
#include "model/layers/layer_kinds.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::emit {
namespace {

// Rounds up for a non-negative a: Ceil(10, 4) is 3. A divisor of zero or less stops at the check.
int64_t Ceil(int64_t a, int64_t b) {
  KORVEX_CHECK(b > 0);
  return (a + b - 1) / b;
}
int64_t RoundUpTo(int64_t a, int64_t b) { return b * Ceil(a, b); }
// Stops on a remainder, since a truncated count would give loops that cover too little.
int64_t Exact(int64_t a, int64_t b) {
  if (b <= 0 || a % b != 0) Fatal("Inexact division in a sparse operation");
  return a / b;
}
// Narrows without a range check, so the 64-bit products passed in have to fit 32 bits.
int32_t N(int64_t value) { return static_cast<int32_t>(value); }

// Picks the arithmetic mode from the element sizes e of the input and v of the parameters. Mode 1
// takes every combination, for example 12 for 2-byte inputs with 1-byte parameters. Integer mode 2
// needs at least one side of 1 byte, with the other at most 2, and mode 3 takes only 1-byte
// integers with parameter type 0. Unsupported combinations are fatal.
std::optional<int32_t> SparseArithmeticMode(int32_t mode, bool floating,
                                            int32_t e, int32_t v,
                                            int32_t parameter_type) {
  const bool bytes = e == 1 && v == 1;
  const bool mixed = (e == 2 && v == 1) || (e == 1 && v == 2);
  switch (mode) {
    case 1:
      return floating ? 4 : bytes ? 14 : mixed ? 12 : 0;
    case 2:
      if (floating) return 0;
      if (bytes) return 12;
      if (mixed) return 0;
      break;
    case 3:
      if (!floating && bytes && parameter_type == 0) return 0;
      break;
    default:
      if (mode >= 4) return std::nullopt;
      break;
  }
  Fatal(absl::StrCat("No arithmetic mode for sparse mode ", mode));
}

}  // namespace

int64_t SparseProductZInBlocks(const Layer& layer, int32_t cells_per_group,
                               int32_t row_unit) {
  // Counts in parameter bytes, not elements: 100 z-in values of 2 bytes with 8 cells per group and
  // a row unit of 16 give 200 / 128, rounded up to 2 blocks.
  return Ceil(model::RangeSize(layer.InputShape(0).z) *
                  LayerParameterElementBytes(layer),
              int64_t{cells_per_group} * row_unit);
}

// Works out the z-in block length and the shortened last block first, then fills the operation's
// fields and its parameter, input, sums and main loop streams from those same counts. The streams
// must agree on the counts, so a change to one usually has to reach the others. The instruction is
// filled in place, so an error return can leave it partly written.
absl::Status InstructionEmitter::SparseMatrixMultiplication(
    const Layer& layer, const ParameterWindow& window, int32_t z_in_offset,
    int32_t sums_base, const LoopNest& activation, const LoopNest& write,
    int32_t row_count, int32_t z_out_count,
    absl::Span<const SyncFlagAccess> accesses, int32_t sparse_mode,
    int32_t scaled, int32_t row_unit,
    isa::InstructionProto& instruction) const {
  const isa::IsaConfig& c = isa();
  const model::Region& input = layer.InputShape(0);
  const int64_t b = model::RangeSize(input.batch);
  const int64_t z = model::RangeSize(input.z);
  const int64_t x = LayerInputElementBytes(layer, 0);
  if (!LayerKindHasParameterArray(layer.kind())) {
    Fatal("Sparse multiplication of a layer without parameters");
  }
  const int32_t parameter_type = LayerParameterDataType(layer);
  const int64_t v = LayerParameterElementBytes(layer);
  if (!activation.has_geometry) Fatal("Sparse input without a data type");
  const int64_t e = activation.element_bytes;
  // Sparse modes 1, 2 and 3 divide the z-in count by 1, 2 and 4.
  static constexpr int64_t kShares[] = {0, 1, 2, 4};
  if (sparse_mode < 0 || sparse_mode > 3) Fatal("Sparse mode outside 0..3");
  const int64_t s = kShares[sparse_mode];
  // Scaled operation groups the cells of a tile, so a tile then offers fewer z-out lanes, by the
  // factor k.
  const int64_t k = scaled != 0 ? c.cells_per_group : 1;
  const int64_t lanes = Exact(c.cells_per_tile, k);
  const int64_t zob = Ceil(z_out_count, lanes);
  const int64_t zib =
      SparseProductZInBlocks(layer, c.cells_per_group, row_unit);
  const bool wide_rows = c.narrow_transfer_bytes < x * z;

  int64_t zc, rem, parameter_end, parameter_rem;
  if (scaled != 0) {
    if (!NeedsTensorOutput(layer)) Fatal("Scaled sparse layer without output");
    // For z = 1100, v = 1, 16 wide-memory bytes per cell, k = 4 and 64 transfer bytes: d is 69, en
    // is 2 and n is 16 x 35 = 560, so rows becomes 576. With s = 2, zc is 576 / 8 = 72; z rounds
    // up to 1152, which is two full blocks, so rem is 0.
    const int64_t d = Ceil(z * v, c.wide_memory_bytes_per_cell);
    const int64_t en = Ceil(d, 16 * k);
    const int64_t n = int64_t{c.wide_memory_bytes_per_cell} * Ceil(d, en);
    // Only the check matters here: n must hold whole parameters before it is divided by v.
    Exact(n, v);
    const int64_t rows = RoundUpTo(n / v, c.narrow_transfer_bytes);
    const int64_t zr = RoundUpTo(z, c.narrow_transfer_bytes / v);
    zc = rows / (s * k);
    rem = (zr % rows) / (s * k);
    parameter_end = zc + z_in_offset;
    parameter_rem = rem;
  } else {
    // For z = 100, s = 2, v = 1, 8 cells per group and 2 blocks: q is 50, cells is 4, zc is 25
    // rounded up to 28, and rem is 50 % 28 = 22.
    const int64_t q = Exact(z, s);
    const int64_t cells = Exact(c.cells_per_group, v * s);
    zc = RoundUpTo(Ceil(q, zib), cells);
    rem = Ceil(z, s) % zc;
    // The offset is added before rounding, so the end address is aligned and not the length. In
    // the same example an offset of 2 gives an end of 28, a length of 26 and a last block of 50 %
    // 26 = 24.
    parameter_end = RoundUpTo(Ceil(q, zib) + z_in_offset, cells);
    parameter_rem = Ceil(z, s) % (parameter_end - z_in_offset);
  }

  instruction.set_name("");
  isa::TensorOperationProto& op = *instruction.mutable_tensor_operation();
  isa::TensorOperationField20Proto& od = *op.mutable_operation();
  od.set_type(isa::TENSOR_OPERATION_TYPE_1);
  od.set_z_alignment_scaled(scaled != 0 ? isa::RANGE2_1 : isa::RANGE2_0);
  od.set_mode_39(EnumValue<isa::Range4>(sparse_mode, isa::Range4_IsValid,
                                        "a sparse mode"));
  const int32_t activation_type = activation.element_kind;
  const bool floating = activation_type >= 3 && activation_type <= 5;
  if (const std::optional<int32_t> mode = SparseArithmeticMode(
          sparse_mode, floating, N(e), N(v), parameter_type)) {
    od.set_arithmetic_mode(EnumValue<isa::ArithmeticMode>(
        *mode, isa::ArithmeticMode_IsValid, "an arithmetic mode"));
  }
  // The flag needs a tensor output and a batch below 2.
  od.set_output_flag(NeedsTensorOutput(layer) && b < 2);
  if (layer.input_quantization().empty()) Fatal("Sparse layer without inputs");
  od.set_value_16bit(layer.input_quantization()[0].zero_point);
  od.set_activation_data_type(isa::Range4(ElementFormatOf(activation_type)));
  // Types 0 and 1 pass unchanged, while 3 and 4 move down to 2 and 3 because the field has no gap
  // for type 2, which is rejected with the rest.
  switch (parameter_type) {
    case 0:
    case 1:
      od.set_parameter_data_type(isa::Range4(parameter_type));
      break;
    case 3:
    case 4:
      od.set_parameter_data_type(isa::Range4(parameter_type - 1));
      break;
    default:
      Fatal(absl::StrCat("Sparse parameters of data type ", parameter_type));
  }
  FillParameterWindow(window, od);
  FillNluParameters(OutputStageToNluParameters(layer), *op.mutable_nlu());
  op.mutable_nlu()->set_output_data_type(
      EnumValue<isa::Range6>(layer.layer_proto().output_type().data_type(),
                             isa::Range6_IsValid, "an output data type"));

  {
    tiles::UopBuilder parameters = StreamBuilder(
        *config_, 0, *op.mutable_wide_memory_read_for_parameters());
    parameters.AddRange("z_in", z_in_offset, N(parameter_end), 1, true)
        .AddRange("batch", 0, N(b), 1, false);
    parameters.SetSyncProduceLoop(2, 0);
    parameters.AddRange("z_in_block", 0, N(zib), 1, false)
        .SetAlternateEnd(2, 0, N(parameter_rem))
        .AddRange("z_out_block", 0, N(zob), 1, false);
    // Batches or several z-in blocks decide the buffering first; z-out blocks count only when
    // neither repeats, and a single pass sets none.
    if (b >= 2 || zib >= 2) {
      parameters.SetDoubleBuffer(1, 0, false);
    } else if (zob >= 2) {
      parameters.SetDoubleBuffer(2, 0, false);
    }
  }
  {
    // Input bytes that one z-in block spans.
    const int64_t w = zc * e * s;
    tiles::TensorTraversalLoops read;
    read.base = activation.base;
    if (scaled == 0) {
      // Steps of e x s bytes make exactly zc iterations: zc = 28, e = 1 and s = 2 walk 0 to 56 by
      // 2. A rem of 22 ends the last block at 44.
      read.AddLoop("zi", 0, N(w), N(e * s), true);
      read.At(0).alternate_end = tiles::AlternateEnd{N(rem * e * s), {2}};
    } else {
      read.AddLoop("element", 0, c.macs_per_cell, N(e * s), true);
      if (wide_rows) {
        const int64_t cell_step = int64_t{c.macs_per_cell} * k;
        // With rem = 18, e = 1, s = 2 and 4 cells per group this is 144 bytes. If a cell has 8
        // MACs, the step is 32, and 144 leaves 16 over, so the layer is refused.
        const int64_t last = rem * e * s * c.cells_per_group;
        // The unit ends a shortened pass only on a whole step.
        if (last % cell_step != 0) {
          return absl::UnimplementedError(absl::StrCat(
              "Sparse read whose last z-in block ends inside a cell step (",
              last, " bytes in steps of ", cell_step, ")"));
        }
        read.AddLoop("zi.cell", 0, N(c.cells_per_group * w), N(cell_step),
                     true);
        // Shortened on the last z-in block, two loops out, as "zi" is.
        read.At(1).alternate_end = tiles::AlternateEnd{N(last), {2}};
      }
    }
    if (activation.size() < 4) Fatal("Sparse input walk of fewer than 4 loops");
    // The batch walk is taken over from the activation's own nest, as its begin and step follow
    // how the input is stored; hence the check for a fourth loop.
    const tiles::NestLoop& batch = activation.At(3);
    read.AddLoop("batch", batch.begin, batch.end, batch.step, true);
    read.AddLoop("zi.block", 0, N(zib * w * k), N(w * k), true);
    read.AddLoop("zo.block", 0, N(zob), 1, false);
    tiles::UopBuilder(config_, read, 0, op.mutable_read());
  }
  if (scaled != 0 && wide_rows) {
    // Index 1 is the "zi.cell" loop, which exists only under this same condition.
    op.set_read_inner_loop_index(1);
    SetAttribute15BlockCounts(
        *config_, N(RoundUpTo(row_count, c.narrow_transfer_bytes)), 0, op);
  }
  {
    // The batch range of the sums advances in bytes, so an element group must be a whole number of
    // them.
    if (c.element_group_bits % 8 != 0) Fatal("Element groups of part bytes");
    const int32_t u = c.element_group_bits / 8;
    tiles::UopBuilder sums = StreamBuilder(
        *config_, sums_base, *op.mutable_wide_memory_read_for_sums());
    sums.AddRange("zi", 0, N(zc), 1, false)
        .AddRange("batch", 0, N(u * b), u, true)
        .AddRange("zi.block", 0, N(zib), 1, false)
        .AddRange("zo.block", 0, N(zob), 1, false)
        .SetAlternateEnd(2, 0, N(rem));
    if (b == 1 && zob >= 2) sums.SetDoubleBuffer(3, 4, false);
  }
  KORVEX_RETURN_IF_ERROR(FillTtuConfig(write, 0, *op.mutable_memory_write()));
  // With 16 lanes, k = 4 and z_out_count = 40, a full block has 64 valid outputs and the last has
  // 4 x 8 = 32. A z_out_count of 10 fits in one block, leaves no tail and gives 40 for both. The
  // count must be positive, as it becomes a divisor.
  const int64_t block = k * std::min<int64_t>(z_out_count, lanes);
  const int64_t tail = z_out_count % std::min<int64_t>(z_out_count, lanes);
  op.set_default_z_out_block_valid_count(N(block));
  op.set_last_z_out_block_valid_count(N(tail == 0 ? block : k * tail));
  op.set_loop_mask_attribute14(b == 1 ? 1 : 5);
  {
    tiles::UopBuilder main =
        StreamBuilder(*config_, 0, *op.mutable_main_operation());
    main.AddRange("zi", 0, N(zc), 1, false)
        .AddRange("batch", 0, N(b), 1, false)
        .AddRange("zi.block", 0, N(zib), 1, false)
        .AddRange("zo.block", 0, N(zob), 1, false)
        .SetAlternateEnd(2, 0, N(rem));
  }
  // Position of "zo.block" in the main loops above, so it has to follow any reordering there.
  op.set_z_out_block_loop_index(3);
  for (const SyncFlagAccess& access : accesses) {
    if (access.kind != 1) Fatal("Sparse operation waiting on a global counter");
    // Counters 13 to 15 select 2 as the first argument, and any other counter selects 3.
    const bool parameter_counter =
        access.counter == 13 || access.counter == 14 || access.counter == 15;
    FillSyncFlagConfig(parameter_counter ? 2 : 3, access, 0,
                       *op.add_sync_flags());
  }
  return FinishTensorOperation(instruction);
}

}  // namespace korvex::emit
