// Whole networks of the size users compile, built in code: each must go
// through every stage that exists, or stop where a missing stage says so.

#include "tflite/testing/reference_models.h"

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tests/compiler_test.h"

namespace korvex {
namespace {

using ::korvex::testing::RunResult;
using ::testing::EndsWith;
using ::testing::IsEmpty;

class ReferenceModelsTest : public ::korvex::testing::CompilerTest {};

// MobileNet v2 goes through the front end, the transformer, memory planning
// and the tensor graphs up to the wide-memory plan of block 14: one copy of
// the parameters of its 960-channel depthwise convolution takes 2160 rows
// of the 2080 wide memory holds, and the plan can stream them in parts only
// once parameter caching exists. The compile ends with the one line that
// says so; with caching, this test is to become a compile that succeeds.
TEST_F(ReferenceModelsTest, MobileNetV2StopsWhereItsParametersNeedStreaming) {
  const std::string path =
      WriteModel("mobilenet_v2.tflite", tflite::testing::MobileNetV2());
  const RunResult run = Compile({"-o", out_, path});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_THAT(run.standard_output,
              EndsWith("\n\nInternal compiler error. Aborting! \n"));
  EXPECT_EQ(run.standard_error,
            "Internal error in wide-memory allocation of layer "
            "block_14_depthwise: Not enough memory (actual: 2080 rows, "
            "needed: 2160 rows)\n");
  EXPECT_THAT(OutputEntries(), IsEmpty());
}

}  // namespace
}  // namespace korvex
