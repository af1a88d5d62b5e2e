// A softmax over a row spread across tiles gathers its maximum and its sum
// over the ring: each hop receives into one staging place and sends on from
// it, and successive hops of one reduction share that place through
// different objects. Compiled over the real compile state, every access of
// the code is ordered: a later receive does not overwrite a line an earlier
// send has still to read.

#include <string>

#include "codegen/core/model_code_generator.h"
#include "codegen/model/layer_generator_table.h"
#include "codegen/model/model_code_generation.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "frontend/test_graphs.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "program/testing/ordering_expectations.h"

namespace korvex::frontend {
namespace {

using test_graphs::Graph;
using test_graphs::Options;
using Op = test_graphs::BuiltinOperator;
namespace schema = tflite::schema;

std::string SoftmaxModel(int elements) {
  Graph g;
  const int x = g.In({1, elements});
  const int y = g.Act({1, elements}, "out");
  g.Op(Op::SOFTMAX, {x}, {y}, Options(schema::SoftmaxOptionsT{}));
  return g.Build({y});
}

TEST(SoftmaxStagingModelTest, ReductionsThroughOneStagingPlaceAreOrdered) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  int32_t preemption_count = 0;
  int32_t partitions = 0;
  for (const test_graphs::CompiledPartition& one :
       test_graphs::CompilePartitions(SoftmaxModel(195), config, options)) {
    ++partitions;
    codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
    const tiles::SyncFlags start = context.sync_flags();
    const absl::Status status = codegen::GenerateModelCode(
        context, *one.graph, nullptr, preemption_count,
        codegen::BuiltLayerGenerators());
    ASSERT_TRUE(status.ok()) << status;
    program::testing::ExpectAccessesOrdered({context.instructions()}, config,
                                            &start);
  }
  EXPECT_EQ(partitions, 1);
}

}  // namespace
}  // namespace korvex::frontend
