#include "model/layers/sfc_layer.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "model/graph/parameter_store.h"
#include "model/layer_model.pb.h"
#include "model/region.h"

namespace korvex {
namespace {

using ::testing::ExitedWithCode;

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
  sfc.AddInput(&input);
  sfc.set_output_region(model::DenseRegion(1, 1, 1, 256));
  sfc.OnOutputShapeUpdated();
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
  other.mutable_fully_connected();
  EXPECT_EXIT(SfcLayer(other, store), ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
