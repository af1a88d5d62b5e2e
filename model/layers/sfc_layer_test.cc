/*
 * Tests the sparse fully connected layer on its own, without a layer graph: inputs and output
 * regions are set by hand and the parameter store is shared with the test. One group covers the
 * operation count, the text and the constructor checks. The fixture group loads a small
 * block-sparse constant and inspects the bitmap that ends up in the store.
 */
#include "model/layers/sfc_layer.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "model/graph/parameter_store.h"
#include "model/schema/layer_model.pb.h"
#include "model/shapes/region.h"
#include "model/shapes/typed_array.h"

namespace korvex {
namespace {

using ::testing::ExitedWithCode;

// The least a concrete Layer needs, used to give the layer under test an input with a known output
// region.
class SourceLayer : public Layer {
 public:
  using Layer::Layer;
  void OnOutputShapeUpdated() override {}
  std::string ParametersToString() const override { return ""; }
};

model::LayerProto SfcMessage() {
  model::LayerProto proto;
  proto.set_name("sfc");
  proto.add_input_layers("in");
  proto.mutable_sfc()->set_z_out_dim(256);
  proto.mutable_output_type()->set_data_type(model::UFIXED_INT8);
  proto.mutable_parameter_type()->set_data_type(model::UFIXED_INT16);
  return proto;
}

TEST(SfcLayerTest, CountsAndText) {
  auto store = std::make_shared<ParameterStore>();
  model::LayerProto input_proto;
  input_proto.set_name("in");
  input_proto.mutable_reshape();
  SourceLayer input(input_proto, store);
  input.set_output_region(model::DenseRegion(1, 1, 1, 1024));

  SfcLayer sfc(SfcMessage(), store);
  // The operation count reads the channels of input 0, so the input must be attached, with its
  // region set, before OnOutputShapeUpdated runs.
  sfc.AddInput(&input);
  sfc.set_output_region(model::DenseRegion(1, 1, 1, 256));
  sfc.OnOutputShapeUpdated();
  // 1 x 256 outputs times 1024 input channels.
  EXPECT_EQ(sfc.mac_count(), 262144);
  EXPECT_EQ(sfc.parameters().z_out_dim(), 256);
  EXPECT_EQ(sfc.ParametersToString(),
            "output_type: 0, parameter_type: 1, " + sfc.ShapesToString());
}

TEST(SfcLayerTest, KindAndInputCountAreChecked) {
  auto store = std::make_shared<ParameterStore>();
  model::LayerProto two_inputs = SfcMessage();
  two_inputs.add_input_layers("other");
  EXPECT_EXIT(SfcLayer(two_inputs, store), ExitedWithCode(1), "");
  model::LayerProto other = SfcMessage();
  // The message now selects another kind, which the constructor refuses even though the input
  // count is right.
  other.mutable_fully_connected();
  EXPECT_EXIT(SfcLayer(other, store), ExitedWithCode(1), "");
}

// Two output columns of two 2-row blocks: column 0 stores its first block
// (1, 2), column 1 its second (3, 4).
class SfcSparsityTest : public ::testing::Test {
 protected:
  // The layer shares store_, so store_ has to be declared before sfc_ to be initialized first.
  SfcSparsityTest() : sfc_(Message(), store_) {
    sfc_.set_output_region(model::DenseRegion(1, 1, 1, 2));
    // LoadConstantSparsity requires a parameter quantization record, which this call derives from
    // the message.
    sfc_.ComputeParameterQuantization();
    auto* constant = model_.add_constant_tensors();
    auto* sparsity = constant->mutable_block_sparsity();
    sparsity->set_block_size(2);
    sparsity->set_num_bits_in_nonzero_map(4);
    // One byte per column, lowest bit first: 0b01 marks block 0 of column 0 and 0b10 marks block 1
    // of column 1.
    sparsity->set_nonzero_map(std::string{0b01, 0b10});
    constant_ = TypedArray(model::UFIXED_INT8, {1, 1, 2, 2});
    // Row-major order over 2 stored rows and 2 columns, so column 0 reads 1, 2 and column 1 reads
    // 3, 4.
    const uint32_t values[] = {1, 3, 2, 4};
    for (int i = 0; i < 4; ++i) constant_.SetBits(i, values[i]);
  }

  static model::LayerProto Message() {
    model::LayerProto proto = SfcMessage();
    proto.set_parameter_index(0);
    proto.mutable_parameter_type()->set_data_type(model::UFIXED_INT8);
    auto* entry = proto.mutable_parameter_type()->add_quantization();
    entry->set_scale(0.5);
    // The zero point differs from the stored weights 1 to 4, so filled rows can be told apart from
    // them.
    entry->set_zero_point(9);
    entry->set_num_fxp_values(256);
    return proto;
  }

  std::shared_ptr<ParameterStore> store_ = std::make_shared<ParameterStore>();
  SfcLayer sfc_;
  model::ModelProto model_;
  TypedArray constant_;
};

TEST_F(SfcSparsityTest, LoadsTheRowBitmapUnderTheParameterKey) {
  // Before loading, the store has no bitmap for the key, and asking for the entry value ends the
  // process.
  EXPECT_EXIT(sfc_.ParameterStoreEntryValue(), ExitedWithCode(1), "");
  sfc_.LoadConstantSparsity(model_, constant_);
  const RowBitmap* bitmap = store_->FindBitmap(sfc_.parameter_key());
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->zero_value(), 9);
  // Test takes the output column first and the block second: column 0 has block 0, column 1 has
  // block 1 but not block 0.
  EXPECT_EQ(bitmap->Test(0, 0), 1);
  EXPECT_EQ(bitmap->Test(1, 1), 1);
  EXPECT_EQ(bitmap->Test(1, 0), 0);
  // 4 packed weights; the 2 x 2 bits are less than one element.
  EXPECT_EQ(sfc_.ParameterStoreEntryValue(), 4);
}

TEST_F(SfcSparsityTest, MapBitsMustSplitOverTheColumns) {
  // 3 bits cannot be shared evenly by 2 columns.
  model_.mutable_constant_tensors(0)
      ->mutable_block_sparsity()
      ->set_num_bits_in_nonzero_map(3);
  EXPECT_EXIT(sfc_.LoadConstantSparsity(model_, constant_), ExitedWithCode(1),
              "");
  // With the sparsity message gone, the constant cannot be read as block-sparse at all.
  model_.mutable_constant_tensors(0)->clear_block_sparsity();
  EXPECT_EXIT(sfc_.LoadConstantSparsity(model_, constant_), ExitedWithCode(1),
              "");
}

TEST_F(SfcSparsityTest, NothingToLoadWithoutAConstantIndex) {
  model::LayerProto proto = Message();
  proto.clear_parameter_index();
  SfcLayer plain(proto, store_);
  // The model and constant are valid here, so the missing index alone makes this call return
  // early.
  plain.LoadConstantSparsity(model_, constant_);
  EXPECT_EQ(store_->FindBitmap(plain.parameter_key()), nullptr);
}

}  // namespace
}  // namespace korvex
