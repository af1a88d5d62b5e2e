// Pooling over activations in wide memory.

#include <algorithm>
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

int32_t SliceExtent(const MemoryBuffer& buffer, int dimension) {
  return static_cast<int32_t>(
      model::Extent(model::BoxInterval(buffer.slice().box, dimension)));
}

// The operand code of a buffer's element kind (0, 1, 3, 4 only).
int32_t SourceCode(int32_t kind) {
  // Kinds 0, 1, 3 and 4 close up to the codes 0 to 3. Kind 2 has no code here and is fatal, like
  // any value outside the list.
  switch (kind) {
    case 0:
      return 0;
    case 1:
      return 1;
    case 3:
      return 2;
    case 4:
      return 3;
    default:
      Fatal(absl::StrCat("Pooling source of element kind ", kind));
  }
}

}  // namespace

// Codes are shared, for instance 3 by kinds 4 and 5, so a kind cannot be recovered from its code.
// Kinds outside 0 to 9 are fatal.
int32_t ElementKindCode(int32_t kind) {
  static constexpr int32_t kCodes[] = {0, 1, 0, 2, 3, 3, 2, 4, 2, 2};
  if (kind < 0 || kind > 9) Fatal(absl::StrCat("Element kind ", kind));
  return kCodes[kind];
}

// List A is searched by element kind code, list B by the kind itself. Kinds 4 and 5 share code 3,
// so list A cannot tell them apart and list B decides.
bool TensorOperationsTakeFloatKind(const ChipConfig& config, int32_t kind) {
  if (kind < 3 || kind > 5) return false;
  const TileArrayConfig& tiles = config.tile_config();
  const auto& formats = tiles.supported_mode_list_a();
  const auto& outputs = tiles.supported_mode_list_b();
  return tiles.compiled_info_mode() &&
         std::find(formats.begin(), formats.end(), ElementKindCode(kind)) !=
             formats.end() &&
         std::find(outputs.begin(), outputs.end(), kind) != outputs.end();
}

// Fills `instruction` step by step with one pooling over six loops: kx, ky, x, y, zz and batch, in
// that order. Broken caller contracts are fatal, while an unsupported mode or input kind returns a
// status. By then the instruction is already partly written, so a caller must not use it after a
// failure. `parameters` may be null except in mode 2.
absl::Status InstructionEmitter::WmPooling(
    const Layer& layer, int32_t mode, const MemoryBuffer& input,
    const LoopNest* parameters, const MemoryBufferBase& source,
    const LoopNest& sums, const MemoryBuffer& output, const LoopNest& write,
    int32_t granularity, absl::Span<const SyncFlagAccess> accesses,
    isa::InstructionProto& instruction) const {
  const isa::IsaConfig& c = isa();
  if (parameters != nullptr && parameters->address_mode != 1) {
    Fatal("Pooling parameters not in byte addresses");
  }
  instruction.set_name(absl::StrCat(layer.name(), "::WM_Pooling_", mode));
  isa::TensorOperationProto& op = *instruction.mutable_tensor_operation();
  if (layer.kind() != layer_kind::kPooling) Fatal("Pooling of another kind");
  if (mode == 4 || mode == 5) {
    return absl::UnimplementedError("Unsupported pool type.");
  }
  isa::TensorOperationField20Proto& od = *op.mutable_operation();
  // An average reads its per-position multipliers, which only operation 1
  // of the three may do: operation 3 is the plain sum.
  od.set_type(EnumValue<isa::TensorOperationType>(
      mode == 3   ? 3
      : mode == 2 ? 1
                  : 2,
      isa::TensorOperationType_IsValid, "a pooling operation"));
  // Only input kinds above 2 are tied to the output kind: mode 1 may go from kind 0 to kind 1, but
  // from kind 3 only to kind 3.
  const int32_t input_kind = input.data_type;
  if (mode == 1 && input_kind > 2 && input_kind != output.data_type) {
    Fatal("Max pooling changes a float type");
  }
  od.set_parameter_data_type(isa::Range4(SourceCode(source.data_type)));
  const bool with_parameters = parameters != nullptr;
  switch (input_kind) {
    case 0:
      od.set_arithmetic_mode(with_parameters ? isa::ARITHMETIC_MODE_12
                                             : isa::ARITHMETIC_MODE_14);
      break;
    case 1:
      od.set_arithmetic_mode(with_parameters ? isa::ARITHMETIC_MODE_0
                                             : isa::ARITHMETIC_MODE_12);
      break;
    case 3:
    case 4:
      od.set_arithmetic_mode(isa::ARITHMETIC_MODE_4);
      break;
    default:
      return absl::InvalidArgumentError("Not supported activation type.");
  }
  if (layer.input_quantization().empty()) Fatal("Pooling without inputs");
  const uint16_t h0 = layer.input_quantization()[0].zero_point;
  // The first input's zero point goes into one of the two 16-bit fields and the other is cleared:
  // the window field in modes 2 and 3, the value field otherwise.
  if (mode == 2 || mode == 3) {
    od.set_window_16bit(h0);
    od.set_value_16bit(0);
    if (with_parameters) {
      if (!parameters->has_geometry) Fatal("Pooling parameters without kind");
      od.set_activation_data_type(
          EnumValue<isa::Range4>(ElementKindCode(parameters->element_kind),
                                 isa::Range4_IsValid, "a parameter code"));
    }
  } else {
    od.set_window_16bit(0);
    od.set_value_16bit(h0);
  }
  FillNluParameters(OutputStageToNluParameters(layer), *op.mutable_nlu());
  op.mutable_nlu()->set_output_data_type(EnumValue<isa::Range6>(
      output.data_type, isa::Range6_IsValid, "an output kind"));

  const model::LayerProto& proto = layer.layer_proto();
  const int32_t kx = proto.kernel_x_dim();
  const int32_t ky = proto.kernel_y_dim();
  const int32_t nb =
      static_cast<int32_t>(model::RangeSize(layer.output_region().batch));
  const int32_t ea = SliceExtent(output, 0);
  const int32_t eb = SliceExtent(output, 1);
  const int32_t ec = SliceExtent(output, 2);
  // Splits output dimension 0 into blocks of at most one tile's cells. With 256 cells per tile and
  // an extent of 600, f is 256, na is 3 and ra is 88.
  const int32_t f = std::min(c.cells_per_tile, ea);
  const int32_t na = (ea + f - 1) / f;
  const int32_t ra = ea % f;
  const int32_t ein = input.element_bytes;
  const int32_t ww = c.wide_memory_bytes_per_cell;
  const int32_t wx = ein * proto.x_stride();
  // An input row is padded to a multiple of ww: 10 elements of 1 byte with ww = 8 take 16 bytes.
  // The strides ry, z and zall all build on this padded row.
  const int32_t rin = ww * ((ein * SliceExtent(input, 1) + ww - 1) / ww);
  const int32_t ry = proto.y_stride() * rin;
  const int32_t z = SliceExtent(input, 2) * rin;
  const int32_t zall = z * na;

  {
    tiles::UopBuilder stream =
        StreamBuilder(*config_, source.address(),
                      *op.mutable_wide_memory_read_for_parameters());
    // The loop index counts the ranges added below: 3 is y, 4 is zz. The sync flags at the end of
    // the method choose the same index, so both must change together when loops are added or
    // reordered.
    stream.SetSyncProduceLoop(4 - (granularity == 1 ? 1 : 0), 0);
    stream.AddRange("kx", 0, kx * ein, ein, true)
        .AddRange("ky", 0, ky * rin, rin, true)
        .AddRange("x", 0, eb * wx, wx, true)
        .AddRange("y", 0, ec * ry, ry, granularity != 1)
        .AddRange("zz", 0, zall, z, granularity == 0)
        .AddRange("batch", 0, zall * nb, zall, granularity == 0);
  }
  if (mode == 2) {
    if (!with_parameters || parameters->size() < 3) {
      Fatal("Average pooling without its parameter walk");
    }
    tiles::UopBuilder read =
        StreamBuilder(*config_, parameters->base, *op.mutable_read());
    read.AddRange("kx", 0, kx, 1, false).AddRange("ky", 0, ky, 1, false);
    // Loops 1 and 2 of the parameter walk take the places of x and y, which keeps the loop order
    // of the other streams. This is why a walk of fewer than three loops is refused.
    read.AddLoop(parameters->At(1)).AddLoop(parameters->At(2));
    read.AddRange("zz", 0, na, 1, false).AddRange("batch", 0, nb, 1, false);
  }
  KORVEX_ASSIGN_OR_RETURN(LoopNest fitted, BuildPrologue(sums, kSumsEntry));
  KORVEX_RETURN_IF_ERROR(
      FillTtuConfig(fitted, 0, *op.mutable_wide_memory_read_for_sums()));
  // Flag and mode are read from `sums` itself, not from the fitted nest, and every pooling mode
  // needs both.
  if (!sums.output_flag.has_value() || !sums.output_mode.has_value()) {
    Fatal("Pooling partial sums without output flag and mode");
  }
  od.set_output_flag(*sums.output_flag);
  od.set_output_mode(
      EnumValue<isa::Range3>(*sums.output_mode, isa::Range3_IsValid, "a mode"));
  KORVEX_RETURN_IF_ERROR(FillTtuConfig(write, 0, *op.mutable_memory_write()));
  // A remainder of 0 means a full last block, not an empty one: an extent of 512 with f = 256
  // gives 256 and 256, while 600 ends with 88.
  op.set_default_z_out_block_valid_count(f);
  op.set_last_z_out_block_valid_count(ra == 0 ? f : ra);
  {
    tiles::UopBuilder main =
        StreamBuilder(*config_, 0, *op.mutable_main_operation());
    // Counts iterations where the wide memory read counts bytes; the trip counts of the two must
    // agree loop by loop.
    main.AddRange("kx", 0, kx, 1, true)
        .AddRange("ky", 0, ky, 1, true)
        .AddRange("x", 0, eb, 1, true)
        .AddRange("y", 0, ec, 1, true)
        .AddRange("zz", 0, na, 1, true)
        .AddRange("batch", 0, nb, 1, true);
  }
  op.set_z_out_block_loop_index(4);
  op.set_loop_mask_attribute14(3);
  for (const SyncFlagAccess& access : accesses) {
    FillSyncFlagConfig(granularity == 1 ? 3 : 4, access, 0,
                       *op.add_sync_flags());
  }
  return FinishTensorOperation(instruction);
}

}  // namespace korvex::emit
