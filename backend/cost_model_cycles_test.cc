#include "backend/cost_model_cycles.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "model/testing/model_maker.h"

namespace korvex::backend {
namespace {

// INPUT 8x8x64 -> MAX_POOL 2x2 -> RESHAPE 1x1x1024 -> FULLY_CONNECTED 400
// -> OUTPUT: 4096 + 1024 + 1024 + 400 + 400 output elements, 4096
// comparisons and 409600 multiply-accumulates. With `stored` the fully
// connected layer holds its 409600 weights and 400 biases.
std::unique_ptr<LayerGraph> Model(bool stored) {
  std::unique_ptr<LayerGraph> model = testing::ModelMaker()
                                          .Input("in", 8, 8, 64)
                                          .MaxPool("pool", "in", 2)
                                          .Reshape("flat", "pool", 1, 1, 1024)
                                          .FullyConnected("fc", "flat", 400)
                                          .Output("out", "fc", 1, 1, 1, 400)
                                          .Build();
  Layer& fc = model->LayerByName("fc");
  EXPECT_EQ(fc.mac_count(), 409600);
  EXPECT_EQ(model->LayerByName("pool").other_op_count(), 4096);
  if (stored) {
    fc.parameter_store()->InsertArray(fc.parameter_key(),
                                      TypedArray(0, {400, 1024}));
    fc.parameter_store()->InsertValueList(fc.int_values_key(),
                                          std::vector<int32_t>(400, 1));
  }
  return model;
}

TEST(CostModelCyclesTest, LinearInParametersOperationsAndOutputs) {
  struct Case {
    bool stored;
    int32_t clock_hz;
    int64_t cycles;
  };
  // 3.29074795 ms + 2 x P x 3.88933532e-7 ms + 413696 x 3.26391623e-9 ms
  // + 6944 x 2.5380692e-7 ms, with P 0 or 409600 + 400.
  const Case cases[] = {
      {false, 500000000, 1646930},
      {true, 500000000, 1806393},
      {true, 1000000000, 3612786},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.stored << " " << c.clock_hz);
    const std::unique_ptr<LayerGraph> model = Model(c.stored);
    EXPECT_EQ(EstimateCyclesByCostModel(*model, c.clock_hz), c.cycles);
  }
}

}  // namespace
}  // namespace korvex::backend
