#include "mlir/layer/legalize_tfl/patterns.h"

#include "gtest/gtest.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/layer/legalize_tfl/passes.h"

namespace mlir::veltran_layer {
namespace {

TEST(LegalizeTflPassTest, HasItsArgumentAndDescription) {
  auto pass = CreateLegalizeTflPass();
  EXPECT_EQ(pass->getArgument(), "vtl-legalize-tfl");
  EXPECT_EQ(pass->getDescription(),
            "Legalize from Tensorflow Lite to Veltran Layer dialect");
}

}  // namespace
}  // namespace mlir::veltran_layer
