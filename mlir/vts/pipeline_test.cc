// The passes each pipeline builder adds, in order.

#include "mlir/vts/pipeline.h"

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/Pass/PassRegistry.h"

namespace mlir::veltran_graph {
namespace {

using ::testing::ElementsAre;

// Reads the arguments from the manager without running a pass, so the order can be checked with no
// module at hand.
std::vector<std::string> Arguments(OpPassManager& pm) {
  std::vector<std::string> arguments;
  for (Pass& pass : pm.getPasses())
    arguments.push_back(pass.getArgument().str());
  return arguments;
}

TEST(PipelineTest, TheCompileRoadIsLegalizationThenTheBufferPasses) {
  MLIRContext context;
  PassManager pm(&context);
  AddVtgPipelinePasses(pm, LegalizeVtlConfig{"main", {}});
  EXPECT_THAT(Arguments(pm), ElementsAre("legalize-vtl", "vtg-copy-elision",
                                         "vtg-buffer-placement"));
}

TEST(PipelineTest, TheRegisteredPipelineEndsInTheFilePass) {
  MLIRContext context;
  PassManager pm(&context);
  // Both options stay empty. That is enough, since the pipeline is only built and no file is
  // written.
  VtgPipelineOptions options;
  BuildVtgPipeline(pm, options);
  EXPECT_THAT(Arguments(pm),
              ElementsAre("legalize-vtg-tensor", "vtg-copy-elision",
                          "vtg-buffer-placement", "vtg-fbs-translate"));
  // Index 3 is the fourth and last pass. Its name is the class name, unlike the command-line
  // argument compared above.
  EXPECT_EQ((*std::next(pm.getPasses().begin(), 3)).getName(),
            "FbsTranslateToFilePass");
}

TEST(PipelineTest, PipelineOptionsParseOrFail) {
  // The parser looks names up in the global registry, so registration has to come before the first
  // parse.
  RegisterVtgPasses();
  MLIRContext context;
  OpPassManager pm("builtin.module");
  std::string errors;
  llvm::raw_string_ostream stream(errors);
  EXPECT_TRUE(succeeded(parsePassPipeline(
      "builtin.module(vtg-pipeline{chip=k output-file-name=g.bin})", pm,
      stream)));
  OpPassManager refused("builtin.module");
  // VtgPipelineOptions declares no "size", so parsing fails and the message naming it goes to the
  // stream.
  EXPECT_TRUE(failed(parsePassPipeline("builtin.module(vtg-pipeline{size=1})",
                                       refused, stream)));
  EXPECT_THAT(errors, ::testing::HasSubstr("size"));
}

}  // namespace
}  // namespace mlir::veltran_graph
