/*
 * Sizes a sparse fully connected layer and turns its block-sparse constant into a row bitmap.
 * LoadConstantSparsity checks the constant against its block map, expands it with the helpers of
 * sparse_weights.h and puts the result in the shared parameter store under the layer's key.
 * ParameterStoreEntryValue reads the bitmap back from there, so loading has to come first.
 */
#include "model/layers/sfc_layer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "absl/strings/str_format.h"
#include "model/layers/kind_support.h"
#include "model/layers/layer_kinds.h"
#include "model/layers/sparse_weights.h"
#include "model/schema/enum_name.h"
#include "model/shapes/index_range.h"
#include "model/shapes/region.h"
#include "support/check.h"

namespace korvex {

SfcLayer::SfcLayer(const model::LayerProto& layer,
                   std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)), parameters_(layer_proto().sfc()) {
  CheckKindAndInputCount(*this, layer_kind::kSfc, 1);
}

void SfcLayer::OnOutputShapeUpdated() {
  const model::Region& out = output_region();
  // The batch-by-channel product is taken in 32 bits, as the counts the
  // code generator compares it with.
  const int32_t outputs = static_cast<int32_t>(model::RangeSize(out.batch)) *
                          static_cast<int32_t>(model::RangeSize(out.z));
  // Widened before the last multiplication, so the input channel factor is applied in 64 bits. For
  // 1 x 256 outputs and 1024 input channels the count is 262144.
  set_mac_count(int64_t{outputs} * model::RangeSize(InputShape(0).z));
}

std::string SfcLayer::ParametersToString() const {
  return absl::StrFormat(
      "output_type: %s, parameter_type: %s, %s",
      model::EnumName(layer_proto().output_type().data_type(),
                      model::DataType_IsValid),
      model::EnumName(layer_proto().parameter_type().data_type(),
                      model::DataType_IsValid),
      ShapesToString());
}

int32_t SfcLayer::ParameterStoreEntryValue() const {
  const ParameterStore* store =
      CheckNotNull(parameter_store().get(), "parameter_store");
  const RowBitmap* bitmap =
      CheckNotNull(store->FindBitmap(parameter_key()), "bitmap");
  // Bits become bytes and then weight elements, rounded down: a 2 x 2 bitmap of one-byte weights
  // is 4 / 8 = 0 elements.
  const int64_t bitmap_elements = int64_t{bitmap->bits_per_row()} *
                                  bitmap->bit_rows() /
                                  (8 * int64_t{bitmap->element_size()});
  return static_cast<int32_t>(bitmap->packed().size() + bitmap_elements);
}

void SfcLayer::LoadConstantSparsity(const model::ModelProto& model,
                                    const TypedArray& constant) {
  if (!layer_proto().has_parameter_index()) return;
  const int32_t index = layer_proto().parameter_index();
  KORVEX_CHECK(index >= 0 && index < model.constant_tensors_size());
  const model::ConstantTensorProto& tensor = model.constant_tensors(index);
  KORVEX_CHECK(tensor.has_block_sparsity());
  const model::BlockSparsityProto& sparsity = tensor.block_sparsity();

  const TypedArray stored = FlattenTypedArrayTo2D(constant);
  // The output columns are the fourth extent of the unflattened constant.
  KORVEX_CHECK(constant.dims().size() > 3);
  const int32_t columns = constant.dims()[3];
  KORVEX_CHECK(columns > 0);
  const int32_t bits = sparsity.num_bits_in_nonzero_map();
  const int32_t blocks_per_column = bits / columns;
  // The division above drops a remainder, so 3 bits over 2 columns (1 block each) fail here.
  KORVEX_CHECK(bits == columns * blocks_per_column);
  // Each column starts on a new byte: 10 blocks take 2 bytes, with 6 bits unused.
  // ExpandBlockSparseColumns computes the same stride from the row count.
  const int32_t bytes_per_column = (blocks_per_column + 7) / 8;

  // The map is read as flat bytes, column after column; it is shaped so
  // that its second extent names the columns.
  TypedArray map(model::UFIXED_INT8, {bytes_per_column, columns});
  // Guards the indexing of the byte string in the loop below. A longer map is accepted and its
  // tail ignored.
  KORVEX_CHECK(static_cast<int64_t>(sparsity.nonzero_map().size()) >=
               map.byte_size());
  for (int32_t i = 0; i < map.size(); ++i) {
    map.SetBits(i, static_cast<uint8_t>(sparsity.nonzero_map()[i]));
  }

  KORVEX_CHECK(!parameter_quantization().empty());
  // The dense row count is blocks per column times block size, so no column ends in a partial
  // block.
  std::unique_ptr<RowBitmap> bitmap = ExpandBlockSparseToRowBitmap(
      stored, map, blocks_per_column * sparsity.block_size(),
      sparsity.block_size(), parameter_quantization()[0]);
  CheckNotNull(parameter_store().get(), "parameter_store")
      ->InsertBitmap(parameter_key(), std::move(bitmap));
}

}  // namespace korvex
