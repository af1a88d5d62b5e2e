#include "model/graph/domain_queries.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "model/testing/layer_net.h"
#include "model/testing/layer_protos.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::LayerNet;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;

constexpr int kInt32 = 2;

TEST(DomainQueriesTest, TensorOutputs) {
  LayerNet net;
  net.Add(MakeInputLayer("in"));
  net.Add(MakeLayer("bytes", k::kVector, {"in", "in"}));
  net.Add(MakeLayer("unread", k::kVector, {"in", "in"}, kInt32));
  net.Add(MakeLayer("to_scalar", k::kVector, {"in", "in"}, kInt32));
  net.Add(MakeLayer("scalar", k::kScalarOp, {"to_scalar"}, kInt32));
  net.Add(MakeLayer("padded", k::kVector, {"in", "in"}, kInt32));
  net.Add(MakeLayer("padding", k::kInternalPadding, {"padded"}, kInt32));
  net.Add(MakeLayer("after_padding", k::kVector, {"padding", "in"}));
  // An internal padding read only on the scalar core keeps the scalar
  // output of what it pads.
  net.Add(MakeLayer("quiet", k::kVector, {"in", "in"}, kInt32));
  net.Add(MakeLayer("quiet_padding", k::kInternalPadding, {"quiet"}, kInt32));
  net.Add(MakeLayer("quiet_scalar", k::kScalarOp, {"quiet_padding"}, kInt32));
  net.Link();
  EXPECT_TRUE(NeedsTensorOutput(net["bytes"]));
  EXPECT_TRUE(NeedsTensorOutput(net["unread"]));
  EXPECT_FALSE(NeedsTensorOutput(net["to_scalar"]));
  EXPECT_FALSE(NeedsTensorOutput(net["scalar"]));
  EXPECT_TRUE(NeedsTensorOutput(net["padded"]));
  EXPECT_FALSE(NeedsTensorOutput(net["quiet_padding"]));
  EXPECT_FALSE(NeedsTensorOutput(net["quiet"]));
  EXPECT_TRUE(NeedsTensorOutput(net["in"]));  // Data movement.
}

TEST(DomainQueriesTest, ScalarConsumers) {
  LayerNet net;
  net.Add(MakeInputLayer("in"));
  net.Add(MakeLayer("unread", k::kVector, {"in", "in"}));
  net.Add(MakeLayer("read", k::kVector, {"in", "in"}));
  net.Add(MakeLayer("scalar", k::kScalarOp, {"read"}));
  net.Add(MakeLayer("branched", k::kVector, {"in", "in"}));
  net.Add(MakeLayer("branch", k::kBranchOp, {"in", "branched"}));
  net.Add(MakeLayer("late_scalar", k::kScalarOp, {"branched"}));
  net.Add(MakeLayer("padded", k::kVector, {"in", "in"}));
  net.Add(MakeLayer("padding", k::kInternalPadding, {"padded"}));
  net.Add(MakeLayer("padded_scalar", k::kScalarOp, {"padding"}));
  // A value carried into a loop's next iteration is read on the scalar
  // core; the layer it is carried to, and one carried back, are not.
  net.Add(MakeLayer("carried", k::kVector, {"in", "in"}));
  net.Add(MakeLayer("carried_to", k::kVector, {"carried", "in"}));
  net.Add(MakeLayer("carried_back", k::kVector, {"carried_to", "in"}));
  net.Add(MakeLayer("after_loop", k::kVector, {"carried_back", "in"}));
  net.Link();
  const LoopLink forward{&net["carried_to"], &net["carried"], 1, 3};
  const LoopLink backward{&net["carried_to"], &net["carried_back"], 2, 3};
  for (const LoopLink& link : {forward, backward}) {
    link.first->AddLoopLink(link);
    link.second->AddLoopLink(link);
  }
  // A tensor-domain layer without consumers is read back by the host.
  EXPECT_TRUE(HasScalarConsumer(net["unread"]));
  EXPECT_TRUE(HasScalarConsumer(net["read"]));
  // The walk stops at a branch.
  EXPECT_FALSE(HasScalarConsumer(net["branched"]));
  EXPECT_TRUE(HasScalarConsumer(net["padded"]));
  EXPECT_FALSE(HasScalarConsumer(net["scalar"]));
  EXPECT_TRUE(HasScalarConsumer(net["carried"]));
  EXPECT_FALSE(HasScalarConsumer(net["carried_to"]));
  EXPECT_FALSE(HasScalarConsumer(net["carried_back"]));
}

TEST(DomainQueriesTest, TensorConsumers) {
  LayerNet net;
  net.Add(MakeInputLayer("in"));
  net.Add(MakeLayer("index", k::kScalarOp, {"in"}));
  // Read first as a slice's index operand, then by a tensor layer.
  net.Add(MakeLayer("slice", k::kDynamicSlice, {"in", "index"}));
  net.Add(MakeLayer("tensor", k::kVector, {"in", "index"}));
  net.Add(MakeLayer("value", k::kScalarOp, {"in"}));
  net.Add(MakeLayer("use", k::kVector, {"in", "value"}));
  net.Add(MakeLayer("kept", k::kScalarOp, {"in"}));
  net.Add(MakeLayer("out", k::kOutput, {"kept"}));
  // The index operand of an update slice, and a value whose output is read
  // by a tensor layer.
  net.Add(MakeLayer("row", k::kScalarOp, {"in"}));
  net.Add(MakeLayer("update", k::kDynamicUpdateSlice, {"in", "in", "row"}));
  net.Add(MakeLayer("shown", k::kScalarOp, {"in"}));
  net.Add(MakeLayer("shown_out", k::kOutput, {"shown"}));
  net.Add(MakeLayer("reads_out", k::kVector, {"in", "shown_out"}));
  net.Link();
  EXPECT_FALSE(HasTensorConsumer(net["index"]));
  EXPECT_TRUE(HasTensorConsumer(net["value"]));
  EXPECT_FALSE(HasTensorConsumer(net["kept"]));
  EXPECT_FALSE(HasTensorConsumer(net["row"]));
  EXPECT_TRUE(HasTensorConsumer(net["shown"]));
  EXPECT_FALSE(HasTensorConsumer(net["use"]));  // Tensor domain.
}

}  // namespace
}  // namespace korvex
