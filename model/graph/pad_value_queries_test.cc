/*
 * Checks the pad value queries with tables of data type, consumer list and expected bits. Each row
 * builds its own Padded net, in which the layer under test is "in" and the listed consumers all
 * read it directly. Combinations that must end the process are checked apart from the tables,
 * since they return no value to compare.
 */
#include "model/graph/pad_value_queries.h"

#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/testing/layer_net.h"
#include "model/testing/layer_protos.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::AddQuantization;
using ::korvex::testing::LayerNet;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;
using ::testing::ExitedWithCode;
using Reduction = model::ReductionLayerParameters;

// An input of `data_type` (zero point 7 when quantized) with the given
// consumers: "max_pool", "average_pool", "conv", a z reduction by its
// operation name (over y with the suffix ":y"), or "norm".
struct Padded {
  explicit Padded(int data_type, const std::vector<std::string>& consumers) {
    model::LayerProto in = MakeInputLayer("in", 1, 1, 1, data_type);
    // Types 0 to 2 get zero point 7, which differs from the lowest and highest values in the
    // tables, so an expected 7 can only mean that the zero point was chosen.
    if (data_type < 3) AddQuantization(in.mutable_output_type(), 0.5, 7);
    net.Add(in);
    int i = 0;
    for (const std::string& consumer : consumers) {
      // The running number keeps names unique when a consumer is listed twice: {"MAX", "MAX"}
      // becomes "MAX0" and "MAX1".
      const std::string name = consumer + std::to_string(i++);
      if (consumer == "max_pool") {
        // No mode is set here; the rows with "max_pool" rely on such a layer reading as MAX
        // pooling.
        net.Add(MakeLayer(name, k::kPooling, {"in"}));
      } else if (consumer == "average_pool") {
        model::LayerProto pool = MakeLayer(name, k::kPooling, {"in"});
        pool.mutable_pooling()->set_mode(
            model::PoolingLayerParameters::AVERAGE);
        net.Add(pool);
      } else if (consumer == "conv") {
        net.Add(MakeLayer(name, k::kConvolution, {"in"}));
      } else if (consumer == "norm") {
        net.Add(MakeLayer(name, k::kNormalization, {"in"}));
      } else {
        model::LayerProto layer = MakeLayer(name, k::kReduction, {"in"});
        const bool over_y = absl::EndsWith(consumer, ":y");
        Reduction::ReductionOperation op;
        // The two characters of the suffix are cut before parsing, so "MIN:y" is looked up as
        // "MIN".
        EXPECT_TRUE(Reduction::ReductionOperation_Parse(
            over_y ? consumer.substr(0, consumer.size() - 2) : consumer, &op));
        layer.mutable_reduction()->set_op(op);
        layer.mutable_reduction()->add_dimensions(over_y ? Reduction::Y
                                                         : Reduction::Z);
        net.Add(layer);
      }
    }
    // Linking comes after the last Add, so that "in" has its full list of consumers, which is what
    // the queries go by.
    net.Link();
    net["in"].EnsureEvaluator();
  }
  LayerNet net;
};

TEST(PadValueQueriesTest, PaddingValue) {
  struct Case {
    int data_type;
    std::vector<std::string> consumers;
    uint16_t expected;
  };
  // With type 0, two max poolings give 0 although the zero point is 7, and one convolution among
  // the consumers brings 7 back. Type 4 gets no quantization here, so the 0 beside "average_pool"
  // is its zero point.
  for (const Case& c : std::vector<Case>{
           // No consumers count as all MAX pooling.
           {4, {}, 0xFC00},
           {3, {"max_pool"}, 0xFF80},
           {0, {"max_pool", "max_pool"}, 0},
           {0, {"max_pool", "conv"}, 7},
           // Only a maximum pools over the padding without reading it.
           {4, {"average_pool"}, 0},
           {0, {"max_pool", "average_pool"}, 7},
       }) {
    Padded padded(c.data_type, c.consumers);
    EXPECT_EQ(PaddingValue(padded.net["in"]), c.expected) << c.data_type;
  }
}

TEST(PadValueQueriesTest, ZReductionPadValue) {
  struct Case {
    int data_type;
    std::vector<std::string> consumers;
    uint32_t expected;
  };
  // A convolution alone gives 0, not the zero point 7, because without a z reduction there is no
  // class to apply. Beside "MEAN" it has no say, and the result is 7.
  for (const Case& c : std::vector<Case>{
           {0, {"conv"}, 0},
           {0, {"SUM", "norm"}, 7},
           {1, {"MEAN", "conv"}, 7},
           // The lowest value of each type under a maximum, the highest
           // under a minimum.
           {0, {"MAX"}, 0},
           {1, {"MAX"}, 0},
           {2, {"MAX"}, 0x80000000u},
           {3, {"MAX"}, 0xFF80},
           {4, {"MAX"}, 0xFC00},
           {5, {"MAX", "MAX"}, 0xFF800000u},
           {0, {"MIN"}, 0xFF},
           {1, {"MIN"}, 0xFFFF},
           {2, {"MIN"}, 0x7FFFFFFFu},
           {3, {"MIN"}, 0x7F80},
           {4, {"MIN"}, 0x7C00},
           {5, {"MIN"}, 0x7F800000u},
           // A reduction over other dimensions reads no z padding.
           {0, {"MIN:y"}, 0},
           {0, {"MIN:y", "SUM"}, 7},
       }) {
    Padded padded(c.data_type, c.consumers);
    // The failure message reads consumers[0], so each row of this table needs at least one
    // consumer.
    EXPECT_EQ(ZReductionPadValue(padded.net["in"]), c.expected)
        << c.data_type << " " << c.consumers[0];
  }
  {
    // "MAX" sets the class and "MIN" then differs from it, which ends the process.
    Padded disagreeing(0, {"MAX", "MIN"});
    EXPECT_EXIT(ZReductionPadValue(disagreeing.net["in"]), ExitedWithCode(1),
                "");
  }
  {
    // One logical reduction is enough to be fatal: it fails while being classified, before any
    // comparison with other consumers.
    Padded logical(0, {"LOGICAL_AND"});
    EXPECT_EXIT(ZReductionPadValue(logical.net["in"]), ExitedWithCode(1), "");
  }
}

TEST(PadValueQueriesTest, PadValueForConsumers) {
  struct Case {
    int data_type;
    std::vector<std::string> consumers;
    uint32_t expected;
  };
  // "MIN" beside a max pooling gives 0x7C00, the highest value of type 4; the max pooling does not
  // count as a disagreeing consumer, since poolings have no class.
  for (const Case& c : std::vector<Case>{
           // Without z reductions the pooling rule holds.
           {4, {}, 0xFC00},
           {0, {"max_pool", "conv"}, 7},
           // A z reduction decides, even beside a max pooling.
           {4, {"max_pool", "MIN"}, 0x7C00},
           {0, {"norm", "conv"}, 7},
       }) {
    Padded padded(c.data_type, c.consumers);
    EXPECT_EQ(PadValueForConsumers(padded.net["in"]), c.expected)
        << c.data_type << " " << c.consumers.size();
  }
  // Finding "SUM" already selects the z reduction rule, and "MAX" then clashes with it inside
  // ZReductionPadValue.
  Padded disagreeing(0, {"SUM", "MAX"});
  EXPECT_EXIT(PadValueForConsumers(disagreeing.net["in"]), ExitedWithCode(1),
              "");
}

}  // namespace
}  // namespace korvex
