// Element-wise multiplication on the tiles: activations by a per-channel
// vector held in wide memory, and the high-bandwidth form that streams two
// operand buffers through the wide-memory ports.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "absl/strings/str_cat.h"
#include "emit/enum_value.h"
#include "emit/instruction_emitter.h"
#include "emit/uop_streams.h"
#include "loops/builders/buffer_walk_builders.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/builders/split_builders.h"
#include "loops/nests/tensor_traversal_loops.h"
#include "model/graph/movement_queries.h"
#include "model/layers/layer_data_types.h"
#include "model/layers/layer_kinds.h"
#include "model/numeric/integer_helpers.h"
#include "model/shapes/tensor_layout.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::emit {
namespace {

constexpr int kParametersEntry = 2;
constexpr int kSumsEntry = 3;
constexpr int32_t kFloat32 = 5;

// Rounds up for `a` of zero or more: 65 over 32 gives 96 / 32 = 3, and 0 gives 0.
int64_t CeilDiv(int64_t a, int64_t b) {
  KORVEX_CHECK(b > 0);
  return (a + b - 1) / b;
}

int32_t SliceSize(const MemoryBuffer& buffer, int dimension) {
  return static_cast<int32_t>(
      model::Extent(model::BoxInterval(buffer.slice().box, dimension)));
}

// The arithmetic mode of an input of element kind 0, 1, 3 or 4; any other
// kind is fatal.
int32_t ArithmeticModeOfInput(int32_t kind) {
  switch (kind) {
    case 0:
      return 14;
    case 1:
      return 0;
    case 3:
    case 4:
      return 4;
    default:
      Fatal(absl::StrCat("Vector multiply of element kind ", kind));
  }
}

// The zero points of the layer's two inputs, as the operation's 16-bit
// values: `first` names the input read first.
void SetInputValues(const Layer& layer, int32_t first,
                    isa::TensorOperationField20Proto& operation) {
  // `first` has to be 0 or 1, as 1 - first picks the other input. The casts keep the low 16 bits,
  // so a zero point of -128 is stored as 0xFF80.
  const auto& values = layer.input_quantization();
  if (values.size() < 2) Fatal("Vector multiply without two input values");
  operation.set_value_16bit(static_cast<uint16_t>(values[first].zero_point));
  operation.set_window_16bit(
      static_cast<uint16_t>(values[1 - first].zero_point));
}

// The input of a VECTOR layer that is broadcast or moved to its operand's
// shape; none for other layers.
std::optional<int32_t> MovementInput(const Layer& layer) {
  if (layer.kind() != layer_kind::kVector) return std::nullopt;
  return MovementInputIndex(layer);
}

}  // namespace

// Builds one tensor instruction from five streams: the vector from wide memory, the input, the
// sums, the output write and the main operation. The vector is cut into blocks of `g` bytes along
// z, and the vector stream and the main operation both walk these blocks inside x, y and b.
// Unsupported shapes and unplaced buffers are fatal; the returned status is that of
// FinishTensorOperation.
absl::Status InstructionEmitter::VectorMultiply(
    const Layer& layer, const MemoryBuffer& input, const MemoryBuffer& second,
    const MemoryBufferBase& vector, const VectorMultiplyOutput& output) const {
  isa::InstructionProto& instruction = *output.instruction;
  instruction.set_name(absl::StrCat(layer.name(), "::VectorMultiply"));
  isa::TensorOperationProto& op = TensorOperationOf(instruction);
  isa::TensorOperationField20Proto& od = *op.mutable_operation();
  od.set_type(isa::TENSOR_OPERATION_TYPE_1);
  od.set_output_flag(true);
  const int32_t input_kind = input.data_type;
  if (input_kind == 2 || input_kind == kFloat32) {
    Fatal("Vector multiply of 32-bit data");
  }
  od.set_arithmetic_mode(
      static_cast<isa::ArithmeticMode>(ArithmeticModeOfInput(input_kind)));
  od.set_activation_data_type(isa::Range4(ElementKindCode(input_kind)));
  od.set_parameter_data_type(isa::Range4(ElementKindCode(input_kind)));
  FillNluParameters(OutputStageToNluParameters(layer), *op.mutable_nlu());
  op.mutable_nlu()->set_output_data_type(EnumValue<isa::Range6>(
      output.buffer->data_type, isa::Range6_IsValid, "an output kind"));

  // A BROADCAST first input takes its shape from the second buffer and
  // repeats along the dimensions its own input has only once.
  if (layer.inputs().empty()) Fatal("Vector multiply without inputs");
  const Layer& first_input = *layer.inputs()[0];
  const bool broadcast = first_input.kind() == layer_kind::kBroadcast;
  const MemoryBuffer& geometry = broadcast ? second : input;
  bool repeats[4] = {false, false, false, false};
  if (broadcast) {
    const model::Region& shape = first_input.InputShape(0);
    repeats[1] = model::RangeSize(shape.x) == 1;
    repeats[2] = model::RangeSize(shape.y) == 1;
    repeats[3] = model::RangeSize(shape.batch) == 1;
  }

  const int32_t w = z_tile_size_;
  const int32_t ww = isa().wide_memory_bytes_per_cell;
  const int32_t ein = input.element_bytes;
  const int64_t v = int64_t{ein} * SliceSize(geometry, 0);
  if (!vector.has_address()) Fatal("Vector multiply without its vector");
  // `v / w` is the channel run in narrow words; the vector's required rows cap it, and half of
  // that, rounded up, is one block. Take w = 32, ww = 64, one-byte elements, 320 channels and 4
  // required rows: min(4, 10) = 4, so 2 rows and a block `g` of 128 bytes.
  const int64_t rows =
      CeilDiv(std::min<int64_t>(vector.RequiredRows(), v / w), 2);
  const int64_t g = ww * rows;
  // A run shorter than one narrow word gives `v / w` = 0 and so `g` = 0. This has to be caught
  // before the remainder by `g` below, which would divide by zero.
  if (g < 1) Fatal("Vector multiply of less than a narrow word");
  // The main operation counts in elements, so both the full block and the remainder must divide
  // evenly by the element size.
  if (g % ein != 0 || v % g % ein != 0) {
    Fatal("Vector block of partial elements");
  }
  // `nz` counts blocks, a partial last one included, and `rv` is the size in bytes of that partial
  // block, 0 when the last one is full. For v = 320 and g = 128 they are 3 and 64.
  const int32_t nz = static_cast<int32_t>(CeilDiv(v, g));
  const int32_t rv = static_cast<int32_t>(v % g);
  // The products take the geometry's positions: a broadcast input holds
  // fewer than the output it is repeated over, but all its channels.
  const int32_t z = SliceSize(input, 0);
  const int32_t x = SliceSize(geometry, 1);
  const int32_t y = SliceSize(geometry, 2);
  const int32_t b = SliceSize(geometry, 3);

  if (z % w != 0) Fatal("Vector multiply of a z that is not whole words");
  {
    // The x, y and b loops are added as loops that do not compute an address, so the same vector
    // is read again for each position.
    tiles::UopBuilder stream = StreamBuilder(
        *config_, 0, *op.mutable_wide_memory_read_for_parameters());
    const int32_t a = vector.address();
    stream.AddRange("vector_1_z", a, static_cast<int32_t>(a + g), ein, true)
        .AddDoubleBufferRange("zz", 0, nz, 1, false, static_cast<int32_t>(g))
        .AddRange("x", 0, x, 1, false)
        .AddRange("y", 0, y, 1, false)
        .AddRange("b", 0, b, 1, false)
        .SetSyncProduceLoop(1, 0)
        .SetAlternateEnd(1, 0, rv);
  }
  {
    if (!input.has_address()) Fatal("Vector multiply of an unplaced input");
    tiles::ByteAddressedRegion walk;
    // The region is that of `geometry`, but the address and the element size stay the input's own.
    // For a broadcast these come from different buffers.
    walk.region =
        model::MakeRegionInLayout(geometry.slice(), geometry.allocated());
    walk.byte_address = input.address();
    walk.element_bytes = ein;
    tiles::TensorTraversalLoops loops = tiles::ForByteAddressing(walk);
    // The loop below uses the dimension number as the loop number, which needs exactly the four
    // loops z, x, y and b.
    if (loops.size() != 4) Fatal("Vector multiply input not in whole elements");
    // A repeated dimension walks the broadcast input in place.
    for (int d = 1; d < 4; ++d) {
      if (repeats[d]) loops.At(d).addressed = false;
    }
    isa::TtuConfigProto& stream = *op.mutable_read();
    stream.Clear();
    tiles::UopBuilder(config_, loops, 0, &stream);
  }
  {
    tiles::UopBuilder stream =
        StreamBuilder(*config_, 0, *op.mutable_wide_memory_read_for_sums());
    stream.AddRange("elementwise", 0, 1, 1, true)
        .AddDoubleBufferRange("zz", 0, z, 1, false, ww)
        .AddRange("x", 0, x, 1, false)
        .AddRange("y", 0, y, 1, false)
        .AddRange("b", 0, b, 1, false);
    op.set_loop_mask_attribute14(0);
  }
  {
    const MemoryBuffer& out = *output.buffer;
    if (!out.has_address() ||
        out.slice().box.z.first < out.allocated().box.z.first) {
      Fatal("Vector multiply into an unplaced output");
    }
    const int32_t eo = out.element_bytes;
    const int32_t s =
        eo * (out.slice().box.z.first - out.allocated().box.z.first) +
        out.address();
    const int32_t zw = w * z;
    tiles::UopBuilder stream =
        StreamBuilder(*config_, 0, *op.mutable_memory_write());
    stream.AddRange("z", s, s + eo * w, w, true)
        .AddRange("zz", 0, zw, w, true)
        .AddRange("x", 0, zw * x, zw, true)
        .AddRange("y", 0, zw * x * y, zw * x, true)
        .AddRange("b", 0, zw * x * y * b, zw * x * y, true);
    op.set_default_z_out_block_valid_count(w);
    op.set_last_z_out_block_valid_count(w);
  }
  {
    tiles::UopBuilder stream =
        StreamBuilder(*config_, 0, *op.mutable_main_operation());
    stream.AddRange("element-wise", 0, static_cast<int32_t>(g / ein), 1, true)
        .AddRange("zz", 0, nz, 1, true)
        .AddRange("x", 0, x, 1, true)
        .AddRange("y", 0, y, 1, true)
        .AddRange("b", 0, b, 1, true)
        .SetAlternateEnd(1, 0, rv / ein);
    op.set_z_out_block_loop_index(4);
  }
  for (const SyncFlagAccess& access : output.accesses) {
    FillSyncFlagConfig(1, access, 0, *op.add_sync_flags());
  }
  SetInputValues(layer, 0, od);
  return FinishTensorOperation(instruction);
}

// Orders the two operands into `first`, which the read stream walks, and `second`, then sizes the
// loops by the geometry they cover together. Two float tensors take a shorter path: no arithmetic
// mode, no parameter stream and no zero points. A failure to build or fill a stream is returned;
// unsupported inputs are fatal.
absl::Status InstructionEmitter::HighBandwidthVectorMultiply(
    const Layer& layer, const MemoryBuffer& first_operand,
    const MemoryBuffer& second_operand, const MemoryBuffer& output,
    const LoopNest& write, absl::Span<const SyncFlagAccess> accesses,
    int32_t index, isa::InstructionProto& instruction) const {
  const int32_t e = LayerInputDataType(layer, 0);
  if (e < 0 || e > kFloat32) Fatal(absl::StrCat("Element-wise type ", e));
  const bool two_tensors = e == kFloat32;
  const std::optional<int32_t> movement = MovementInput(layer);
  const bool batch_broadcast =
      movement.has_value() && DuplicatesBatch(*layer.inputs()[*movement]);

  // Which operand the read stream takes: the lower address of two float
  // tensors, else the one not broadcast or moved. Only the parameter walk
  // repeats its operand over the other's geometry; read first, a broadcast
  // operand would be walked over positions it does not hold.
  bool swap = false;
  if (two_tensors) {
    if (!first_operand.has_address() || !second_operand.has_address()) {
      Fatal("High-bandwidth multiply of unplaced operands");
    }
    swap = second_operand.address() < first_operand.address();
  } else {
    // A movement index of 0 means the first operand is the moved one, so the second is read and
    // the first becomes the parameter.
    swap = movement.has_value() && *movement == 0;
  }
  const MemoryBuffer& first = swap ? second_operand : first_operand;
  const MemoryBuffer& second = swap ? first_operand : second_operand;

  instruction.set_name(
      absl::StrCat(layer.name(), "::HighBandwidthVectorMultiply", index));
  isa::TensorOperationProto& op = TensorOperationOf(instruction);
  isa::TensorOperationField20Proto& od = *op.mutable_operation();
  od.set_type(two_tensors ? isa::TENSOR_OPERATION_TYPE_9
                          : isa::TENSOR_OPERATION_TYPE_4);
  od.set_output_flag(true);
  // The flag is set only on chips with the narrow operand. For operands other than float the batch
  // broadcast also reaches the parameter loops through AddBroadcastLoops.
  if (isa().tensor_op_narrow_operand) od.set_flag_37(batch_broadcast);
  // Both data types come from the first operand as passed in, whichever way the pair is swapped.
  const int32_t k = first_operand.data_type;
  if (!two_tensors) {
    od.set_arithmetic_mode(
        static_cast<isa::ArithmeticMode>(ArithmeticModeOfInput(k)));
  }
  od.set_activation_data_type(isa::Range4(ElementKindCode(k)));
  od.set_parameter_data_type(isa::Range4(ElementKindCode(k)));
  FillNluParameters(OutputStageToNluParameters(layer), *op.mutable_nlu());
  if (!write.has_geometry) Fatal("High-bandwidth multiply write without kind");
  op.mutable_nlu()->set_output_data_type(EnumValue<isa::Range6>(
      write.element_kind, isa::Range6_IsValid, "an output kind"));
  op.mutable_nlu()->set_per_channel_scale(two_tensors);

  // The geometry both operands cover; a moved operand takes the other's.
  const MemoryBuffer* const moved =
      !movement.has_value()
          ? nullptr
          : (*movement == 0 ? &first_operand : &second_operand);
  // With nothing moved `kept` is a mere placeholder: `larger` and the `covered` setup both test
  // `moved` before they use it.
  const MemoryBuffer& kept =
      moved == nullptr
          ? first
          : (moved == &first_operand ? second_operand : first_operand);
  auto larger = [&](int dimension) {
    if (moved != nullptr) return SliceSize(kept, dimension);
    return std::max(SliceSize(first_operand, dimension),
                    SliceSize(second_operand, dimension));
  };
  const int32_t zm = larger(0);
  const int32_t xm = larger(1);
  const int32_t ym = larger(2);
  const int32_t bytes = first.element_bytes;
  const int32_t w = z_tile_size_;
  const int32_t d = config_->tile_config().narrow_transfer_bytes();
  if (d % w != 0 || !model::IsPowerOfTwo(d)) {
    Fatal("Transfer width of whole power-of-two narrow words");
  }

  // A copy, so the address and element size remain those of `first` while its extents are replaced
  // by the common geometry.
  MemoryBuffer covered = first;
  if (moved != nullptr) {
    covered.mutable_allocated() = kept.allocated();
    covered.mutable_slice() = kept.slice();
  } else {
    for (int dimension = 0; dimension < 5; ++dimension) {
      model::Interval& interval =
          model::BoxInterval(covered.mutable_slice().box, dimension);
      // `last` is inclusive, hence the - 1: a slice starting at 4 with extents 8 and 1 ends at 4 +
      // 8 - 1 = 11.
      interval.last =
          interval.first +
          std::max(SliceSize(first, dimension), SliceSize(second, dimension)) -
          1;
    }
  }
  {
    LoopNest read;
    tiles::InitForBuffer(read, covered);
    tiles::AddBroadcastLoops(read, covered, covered, d, false, false);
    KORVEX_RETURN_IF_ERROR(FillTtuConfig(read, 0, *op.mutable_read()));
  }
  if (!two_tensors) {
    // This nest steps through `second` but over the geometry of `covered`, which is how a
    // broadcast operand is repeated. BuildPrologue then turns it into the nest that fills the
    // stream.
    LoopNest parameters;
    tiles::InitForBuffer(parameters, second);
    tiles::AddBroadcastLoops(parameters, second, covered, d, batch_broadcast,
                             true);
    KORVEX_ASSIGN_OR_RETURN(LoopNest fitted,
                            BuildPrologue(parameters, kParametersEntry));
    KORVEX_RETURN_IF_ERROR(FillTtuConfig(
        fitted, 0, *op.mutable_wide_memory_read_for_parameters()));
  }
  {
    const int32_t macs = config_->tile_config().macs_per_cell();
    if (macs < 1 || w % macs != 0) Fatal("Narrow word of partial cells");
    // Transfers needed for the whole geometry: 100 one-byte channels with d = 64 take 2 transfers,
    // and 4 by 2 positions in one batch make 2 * 8 = 16.
    const int64_t outer = CeilDiv(int64_t{bytes} * SliceSize(covered, 0), d) *
                          SliceSize(covered, 1) * SliceSize(covered, 2) *
                          SliceSize(covered, 3);
    LoopNest sums;
    tiles::AddInnerOuterLoops(sums, row_offset_floor_, w / macs,
                              static_cast<int32_t>(outer));
    KORVEX_ASSIGN_OR_RETURN(LoopNest fitted, BuildPrologue(sums, kSumsEntry));
    KORVEX_RETURN_IF_ERROR(
        FillTtuConfig(fitted, 0, *op.mutable_wide_memory_read_for_sums()));
    op.set_loop_mask_attribute14(0);
  }
  KORVEX_RETURN_IF_ERROR(FillTtuConfig(write, 0, *op.mutable_memory_write()));
  const int32_t per_transfer = d / bytes;
  // With one-byte elements and d = 128, zm = 300 gives full blocks of 128 and a last one of 300 -
  // 256 = 44. For zm = 40 both counts are 40, and for zm = 256 both are 128.
  const int32_t block = std::min(zm, per_transfer);
  op.set_default_z_out_block_valid_count(block);
  op.set_last_z_out_block_valid_count(
      zm % per_transfer == 0 ? block : zm % per_transfer);
  {
    // Rounding up to whole transfers first makes the later division exact: 300 bytes become 384,
    // which is 3 steps of 128.
    const int64_t z_bytes = CeilDiv(int64_t{bytes} * zm, d) * d;
    tiles::UopBuilder stream =
        StreamBuilder(*config_, 0, *op.mutable_main_operation());
    // The single-pass dummy holds loop position 0 so that the z loop sits at position 1, the index
    // named below as the output block loop.
    stream.AddRange("dummy", 0, 1, 1, false)
        .AddRange("element_wise", 0, static_cast<int32_t>(z_bytes / d), 1, true)
        .AddRange("x", 0, xm, 1, true)
        .AddRange("y", 0, ym, 1, true)
        .AddRange("b", 0, SliceSize(output, 3), 1, true);
    op.set_z_out_block_loop_index(1);
  }
  for (const SyncFlagAccess& access : accesses) {
    FillSyncFlagConfig(1, access, 0, *op.add_sync_flags());
  }
  // The zero points follow the read order, so after a swap the second input's value goes in first.
  if (!two_tensors) SetInputValues(layer, swap ? 1 : 0, od);
  if (!model::IsPowerOfTwo(w)) Fatal("Narrow word of no power of two");
  SetAttribute15BlockCounts(
      *config_, static_cast<int32_t>(CeilDiv(int64_t{bytes} * zm, w) * w), 1,
      op);
  return FinishTensorOperation(instruction);
}

}  // namespace korvex::emit
