#include "codegen/transfers/host_dma.h"

#include "codegen/core/programs.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/region_proto.h"
#include "model/shapes/typed_array.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

// The direction of a DMA from host memory into the chip.
constexpr int32_t kHostToChip = 1;

const RegisterPair& Entry(
    const absl::flat_hash_map<std::string, std::vector<RegisterPair>>& table,
    const std::string& name, int32_t index) {
  const auto found = table.find(name);
  KORVEX_CHECK(found != table.end());
  KORVEX_CHECK(index >= 0 &&
               index < static_cast<int32_t>(found->second.size()));
  return found->second[index];
}

}  // namespace

RegisterPair LookupName(ModelCodeGenerator& context, HostTable table,
                        const std::string& name, int32_t index) {
  switch (table) {
    case HostTable::kInputs:
      return Entry(context.input_registers(), name, index);
    case HostTable::kParameters:
      return context.parameter_registers();
    case HostTable::kOutputs:
      return Entry(context.output_registers(), name, index);
    case HostTable::kScratch:
      KORVEX_CHECK(context.scratch_registers().has_value());
      return *context.scratch_registers();
  }
  Fatal("Unknown host-address table");
}

absl::Status EmitHostDma(ModelCodeGenerator& context, HostTable table,
                         int32_t size, const std::string& table_name,
                         int32_t index, const std::string& dma_name,
                         const std::optional<HostDmaAddend>& addend) {
  if (size <= 0 ||
      (table != HostTable::kInputs && table != HostTable::kScratch)) {
    return CompilerInternalError();
  }
  const RegisterPair source = LookupName(context, table, table_name, index);
  const int64_t offset = context.named_offsets()[dma_name];
  const RegisterPair address =
      AllocateRegisterPair(context.register_allocator());
  emit::UnsignedCodeGenerator& arithmetic = *context.unsigned_code_generator();
  Program& program = context.current_program();
  KORVEX_RETURN_IF_ERROR(
      arithmetic.AddImmediate(table_name + "::dma", address, source,
                              static_cast<uint64_t>(offset), program));
  if (addend.has_value()) {
    if (addend->index_stride.has_value()) {
      KORVEX_RETURN_IF_ERROR(arithmetic.AddImmediate(
          table_name, address, address,
          static_cast<uint64_t>(int64_t{*addend->index_stride} * index),
          program));
    }
    KORVEX_RETURN_IF_ERROR(arithmetic.AddRegister(
        table_name, address, address, addend->addend_register, program));
  }
  KORVEX_RETURN_IF_ERROR(context.hib_code_generator()->Dma(
      dma_name, kHostToChip, address, size, program));
  FreeRegisterPair(context.register_allocator(), address);
  return absl::OkStatus();
}

bool IsOutputRowMisaligned(const model::LayerProto& layer,
                           const ChipConfig& config) {
  switch (KindOf(layer)) {
    case layer_kind::kInput: {
      if (config.chip_variant() != CHIP_VARIANT_7) return false;
      const int32_t bits = config.interconnect().data_width_bits();
      KORVEX_CHECK(bits % 8 == 0);
      const model::DenseRegion shape =
          model::RegionFromProto(layer.input().shape());
      if (model::RangeSize(shape.range(3)) < 2) return false;
      const int64_t bytes =
          model::RangeSize(shape.range(0)) * model::RangeSize(shape.range(1)) *
          model::RangeSize(shape.range(2)) *
          TypedArrayElementSize(layer.output_type().data_type());
      return bytes % (bits / 8) != 0;
    }
    case layer_kind::kConstant:
      return layer.constant().batch_dim() > 1 &&
             !config.interconnect().mesh_enabled();
    default:
      return false;
  }
}

}  // namespace korvex::codegen
