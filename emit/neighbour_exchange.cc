// The neighbour reads of an image interpolation.

#include <string>

#include "absl/strings/str_cat.h"
#include "emit/enum_value.h"
#include "emit/instruction_emitter.h"
#include "emit/uop_streams.h"
#include "model/layers/layer_kinds.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::emit {
namespace {

constexpr int kSumsEntry = 3;
constexpr int kNeighbourSyncAttribute = 8;
// 2 to the power -14, the scale of a two-neighbour blend.
constexpr float kTwoNeighbourScale = 1.0f / 16384.0f;

// The sign test comes first because the bit test alone would accept 0. Subtracting 1 clears the
// single bit of a power of two: 8 & 7 is 0, while 12 & 11 leaves 8.
bool PowerOfTwo(int64_t value) {
  return value > 0 && (value & (value - 1)) == 0;
}

int32_t Size(const model::Interval& interval) {
  return static_cast<int32_t>(model::Extent(interval));
}

}  // namespace

// Builds one tensor operation that visits one or two neighbours along x and along y for each
// output pixel. The read stream and the main operation add their five ranges in the same order:
// neighbours, output x and y, then z transfers. Unfit buffers, widths and kinds end in Fatal;
// helper errors and unexpected sync accesses are returned, leaving the instruction partly filled.
absl::Status InstructionEmitter::NeighbourExchange(
    absl::string_view /*name*/, const Layer& layer, const MemoryBuffer& input,
    const MemoryBuffer& output, const LoopNest& sums,
    const NeighbourRecord& y_neighbour, const NeighbourRecord& x_neighbour,
    const LoopNest& write, absl::Span<const SyncFlagAccess> accesses,
    isa::InstructionProto& instruction) const {
  const isa::IsaConfig& c = isa();
  const int32_t e = input.element_bytes;
  const int32_t zo = Size(output.slice().box.z);
  const int32_t xo = Size(output.slice().box.x);
  const int32_t yo = Size(output.slice().box.y);
  const int32_t d = c.narrow_transfer_bytes;
  const int32_t w = c.narrow_memory_row_bytes;
  if (d % w != 0 || !PowerOfTwo(d) || d % e != 0 || !PowerOfTwo(w)) {
    Fatal("Neighbour exchange over an uneven transfer width");
  }
  // A neighbour starting below the allocated box would make the offset in the read base negative.
  // That offset has no batch term, hence the single batch.
  const model::TensorBox& box = input.allocated().box;
  if (Size(box.batch) != 1 || y_neighbour.start < box.y.first ||
      x_neighbour.start < box.x.first || !input.has_address()) {
    Fatal("Neighbour exchange outside its input buffer");
  }
  const int32_t mode = layer.layer_proto().image_interpolation().mode();
  const bool two = mode == 2;
  const int32_t q = e * zo;
  // One pixel's z bytes rounded up to whole transfers: q = 20 with d = 16 gives 32, so the read's
  // zz range takes two steps, as many as the main operation's.
  const int32_t qr = (q + d - 1) / d * d;
  const int32_t count = two ? 2 : 1;
  const int32_t xb = Size(box.x);
  const int32_t bi =
      static_cast<int32_t>(model::RangeSize(layer.InputShape(0).batch));

  instruction.set_name("");
  isa::TensorOperationProto& op = *instruction.mutable_tensor_operation();
  isa::TensorOperationField20Proto& od = *op.mutable_operation();
  od.set_type(isa::TENSOR_OPERATION_TYPE_5);
  od.set_output_flag(true);
  const int32_t k = input.data_type;
  // Kind 2 is fatal like the kinds above 4, and kinds 3 and 4 close that gap by mapping to Range4
  // values 2 and 3.
  switch (k) {
    case 0:
      od.set_arithmetic_mode(isa::ARITHMETIC_MODE_12);
      od.set_activation_data_type(isa::RANGE4_0);
      break;
    case 1:
      od.set_arithmetic_mode(isa::ARITHMETIC_MODE_0);
      od.set_activation_data_type(isa::RANGE4_1);
      break;
    case 3:
    case 4:
      od.set_arithmetic_mode(isa::ARITHMETIC_MODE_4);
      od.set_activation_data_type(isa::Range4(k - 1));
      break;
    default:
      Fatal(absl::StrCat("Neighbour exchange of element kind ", k));
  }
  od.set_parameter_data_type(k <= 1 ? isa::RANGE4_1 : isa::RANGE4_3);
  isa::TensorOperationField36Proto& geometry = *op.mutable_neighbor_exchange();
  // Positions of x and y in the main nest built below, counted from 0. Reordering those ranges
  // means changing these and the z block loop index too.
  geometry.set_x_out_loop_index(2);
  geometry.set_y_out_loop_index(3);
  geometry.set_x_phase(x_neighbour.first);
  geometry.set_y_phase(y_neighbour.first);
  geometry.set_x_step(x_neighbour.second);
  geometry.set_y_step(y_neighbour.second);
  geometry.set_source_stride(e * bi);
  geometry.set_source_size(e * xb * bi);
  geometry.set_mode_flag(two ? isa::RANGE2_0 : isa::RANGE2_1);
  isa::TensorOperationField21Proto& nlu = *op.mutable_nlu();
  nlu.set_activation(isa::RANGE5_0);
  nlu.set_scale(two ? kTwoNeighbourScale : 1.0f);
  nlu.set_output_data_type(
      EnumValue<isa::Range6>(k, isa::Range6_IsValid, "an element kind"));

  // Set when the output is exactly half the input along that axis, and looked at only if some axis
  // shrinks. With x unchanged, y going from 64 to 32 sets hy and out_flag; 64 to 24 sets out_flag
  // alone.
  bool hy = false;
  bool hx = false;
  bool out_flag = false;
  if (layer.kind() == layer_kind::kImageInterpolation) {
    const model::Region& in = layer.InputShape(0);
    const model::Region& out = layer.output_region();
    const int64_t in_y = model::RangeSize(in.y),
                  out_y = model::RangeSize(out.y);
    const int64_t in_x = model::RangeSize(in.x),
                  out_x = model::RangeSize(out.x);
    if (out_y < in_y || out_x < in_x) {
      hy = out_y * 2 == in_y;
      hx = out_x * 2 == in_x;
      out_flag = true;
    }
  }
  {
    // Counts pixels q bytes apart in rows of xb pixels. A start 2 pixels right and 1 row down in a
    // box 10 wide, with q = 8, lies (2 + 10) * 8 = 96 bytes past the buffer's address.
    const int32_t base = ((x_neighbour.start - box.x.first) +
                          (y_neighbour.start - box.y.first) * xb) *
                             q +
                         input.address();
    tiles::UopBuilder read = StreamBuilder(*config_, base, *op.mutable_read());
    // On a halved axis each output pixel advances two input pixels, so the step doubles: with xb =
    // 10 and q = 8 the y step grows from 80 to 160 bytes.
    const int32_t x_step = q << (hx ? 1 : 0);
    const int32_t y_step = (xb << (hy ? 1 : 0)) * q;
    read.AddRange("x_neighbor", 0, q * count, q, x_neighbour.second != 0 || hx)
        .AddRange("y_neighbor", 0, q * count * xb, xb * q,
                  y_neighbour.second != 0 || hy)
        .AddRange("x_out", 0, x_step * xo, x_step, out_flag)
        .AddRange("y_out", 0, y_step * yo, y_step, out_flag)
        .AddRange("zz", 0, qr, d, true);
  }
  KORVEX_ASSIGN_OR_RETURN(LoopNest fitted, BuildPrologue(sums, kSumsEntry));
  KORVEX_RETURN_IF_ERROR(
      FillTtuConfig(fitted, 0, *op.mutable_wide_memory_read_for_sums()));
  KORVEX_RETURN_IF_ERROR(FillTtuConfig(write, 0, *op.mutable_memory_write()));
  const int32_t per_transfer = d / e;
  op.set_default_z_out_block_valid_count(per_transfer);
  // A remainder of 0 means a full last block, not an empty one: at 16 elements per transfer, zo =
  // 20 leaves 4 and zo = 32 gives 16.
  op.set_last_z_out_block_valid_count(
      zo % per_transfer == 0 ? per_transfer : zo % per_transfer);
  {
    tiles::UopBuilder main =
        StreamBuilder(*config_, 0, *op.mutable_main_operation());
    main.AddRange("x_neighbor", 0, count, 1, true)
        .AddRange("y_neighbor", 0, count, 1, true)
        .AddRange("x", 0, xo, 1, true)
        .AddRange("y", 0, yo, 1, true)
        .AddRange("zz", 0, (q + d - 1) / d, 1, true);
  }
  op.set_z_out_block_loop_index(4);
  op.set_loop_mask_attribute14(3);
  // Has to follow the block above, which adds the loops being counted.
  const int32_t whole_nest = op.main_operation().loops_size();
  for (const SyncFlagAccess& access : accesses) {
    if (access.loop_attribute != kNeighbourSyncAttribute) {
      return absl::UnimplementedError("Interface should be updated.");
    }
    FillSyncFlagConfig(whole_nest, access, 0, *op.add_sync_flags());
  }
  SetAttribute15BlockCounts(*config_, (q + w - 1) / w * w, 4, op);
  return FinishTensorOperation(instruction);
}

// Builds a tensor operation that reads from the pack nest's base and writes into the slice of
// `input`, so that buffer is the destination despite its name. Of the pack nest only the base
// address and the geometry flag are used.
absl::Status InstructionEmitter::PackUnpack(
    absl::string_view name, const LoopNest& pack, int32_t pack_start,
    const MemoryBuffer& input, isa::InstructionProto& instruction) const {
  const int32_t k = input.data_type;
  if (k != 0 && k != 1) Fatal(absl::StrCat("Packing element kind ", k));
  if (!input.has_address() || !pack.has_geometry) {
    Fatal("Packing without placed buffers");
  }
  const isa::IsaConfig& c = isa();
  const int32_t w = c.narrow_memory_row_bytes;
  const int32_t ww = c.wide_memory_bytes_per_cell;
  const model::TensorBox& slice = input.slice().box;
  const int32_t z = Size(slice.z), x = Size(slice.x), y = Size(slice.y),
                b = Size(slice.batch);
  // Makes z / w and z / ww exact below, so no block is partial and both valid counts can be w.
  if (z % w != 0 || z % ww != 0) Fatal("Packing a z that is not whole words");

  instruction.set_name(std::string(name));
  isa::TensorOperationProto& op = *instruction.mutable_tensor_operation();
  isa::TensorOperationField20Proto& od = *op.mutable_operation();
  od.set_type(isa::TENSOR_OPERATION_TYPE_1);
  od.set_output_flag(true);
  od.set_arithmetic_mode(k == 0 ? isa::ARITHMETIC_MODE_14
                                : isa::ARITHMETIC_MODE_12);
  od.set_activation_data_type(isa::Range4(k));
  od.set_parameter_data_type(isa::RANGE4_0);
  // The values pass the output stage unchanged.
  op.mutable_nlu()->set_activation(isa::RANGE5_0);
  op.mutable_nlu()->set_output_data_type(isa::Range6(k));
  {
    tiles::UopBuilder parameters = StreamBuilder(
        *config_, 0, *op.mutable_wide_memory_read_for_parameters());
    parameters.AddRange("pack", pack_start, pack_start + w, 1, true);
    parameters.AddDoubleBufferRange("zz", 0, z / w, 1, false, 0);
    parameters.AddRange("x", 0, x, 1, false)
        .AddRange("y", 0, y, 1, false)
        .AddRange("b", 0, b, 1, false);
  }
  {
    const int32_t a = pack.base;
    tiles::UopBuilder read = StreamBuilder(*config_, 0, *op.mutable_read());
    // Each pixel takes w * z bytes in z steps, matching the main operation's w * (z / w) inner
    // steps: with w = 4 and z = 32 both make 32 steps, and the next x starts 128 bytes on.
    read.AddRange("unpack_read", a, a + w * z, w, true)
        .AddRange("x", 0, w * z * x, w * z, true)
        .AddRange("y", 0, w * z * x * y, w * z * x, true)
        .AddRange("b", 0, w * z * x * y * b, w * z * x * y, true);
  }
  {
    tiles::UopBuilder sums =
        StreamBuilder(*config_, 0, *op.mutable_wide_memory_read_for_sums());
    sums.AddRange("pack", 0, w, 1, false);
    sums.AddDoubleBufferRange("zz", 0, z / ww, 1, false, ww);
    sums.AddRange("x", 0, x, 1, false)
        .AddRange("y", 0, y, 1, false)
        .AddRange("b", 0, b, 1, false);
  }
  op.set_loop_mask_attribute14(0);
  {
    // The input's slice in its own layout, byte by byte of its elements.
    const model::TensorBox& allocated = input.allocated().box;
    const int32_t e = k + 1;
    // Strides come from the allocated extents but loop counts from the slice, so the write steps
    // over what lies outside the slice. An allocated z of 64 and x of 10 with 2-byte elements give
    // an x stride of 128 bytes and a y stride of 1280.
    const int32_t x_stride = Size(allocated.z) * e;
    const int32_t y_stride = Size(allocated.x) * x_stride;
    const int32_t b_stride = Size(allocated.y) * y_stride;
    tiles::UopBuilder written =
        StreamBuilder(*config_, input.address() + input.SliceByteOffset(),
                      *op.mutable_memory_write());
    written.AddRange("z", 0, z * e, e, true)
        .AddRange("x", 0, x * x_stride, x_stride, true)
        .AddRange("y", 0, y * y_stride, y_stride, true)
        .AddRange("b", 0, b * b_stride, b_stride, true);
  }
  op.set_default_z_out_block_valid_count(w);
  op.set_last_z_out_block_valid_count(w);
  {
    tiles::UopBuilder main =
        StreamBuilder(*config_, 0, *op.mutable_main_operation());
    main.AddRange("element-wise", 0, w, 1, true)
        .AddRange("zz", 0, z / w, 1, true)
        .AddRange("x", 0, x, 1, false)
        .AddRange("y", 0, y, 1, false)
        .AddRange("b", 0, b, 1, false);
  }
  op.set_z_out_block_loop_index(2);
  od.set_window_16bit(0);
  od.set_value_16bit(0);
  return FinishTensorOperation(instruction);
}

}  // namespace korvex::emit
