// Byte stability: a small module with both offload kinds translates into
// exactly the committed bytes, every time.

#include <string>

#include "executable/vts_executable_set_generated.h"
#include "gtest/gtest.h"
#include "mlir/vts/vts_test_support.h"
#include "support/file_io.h"

namespace mlir::veltran_graph {
namespace {

// Parses a module file and translates it for the chip "korvex", turning read, parse and
// translation failures into statuses that the test can print.
class GoldenBytesTest : public VtsTest {
 protected:
  absl::StatusOr<std::string> TranslateFile(const std::string& path) {
    absl::StatusOr<std::string> text = korvex::ReadWholeFile(path);
    if (!text.ok()) return text.status();
    // Each call replaces the module of the call before, so the second run translates a fresh parse
    // and not a module that the first run has already walked.
    module_ = parseSourceString<ModuleOp>(*text, &context_);
    if (!module_) return absl::UnknownError("the module does not parse");
    return TranslateVtgToFlatbuffer(*module_, "korvex");
  }
};

TEST_F(GoldenBytesTest, BothOffloadKindsGiveTheCommittedBytes) {
  absl::StatusOr<std::string> first =
      TranslateFile("testdata/two_offloads.mlir");
  ASSERT_TRUE(first.ok()) << first.status();
  absl::StatusOr<std::string> second =
      TranslateFile("testdata/two_offloads.mlir");
  ASSERT_TRUE(second.ok()) << second.status();
  // Two runs are compared before the committed file is read, so output that varies between runs
  // shows up apart from output that has merely changed.
  EXPECT_EQ(*first, *second);
  absl::StatusOr<std::string> golden =
      korvex::ReadWholeFile("testdata/two_offloads.vts");
  ASSERT_TRUE(golden.ok()) << golden.status();
  EXPECT_EQ(*first, *golden);

  // What the golden bytes hold, field by field.
  const vts::VtsModel* model = Read(*golden);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->name()->str(), "graph_main");
  EXPECT_EQ(model->num_offloads(), 2);
  const auto* info = model->chip_info_as_VtsMultiChipInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->chip()->str(), "korvex");
  // The die count is the highest die id plus one: the only launch targets die 1, which gives 2.
  EXPECT_EQ(info->num_dies(), 2u);
  EXPECT_EQ(info->virtual_traffic()->size(), 0u);
  ASSERT_EQ(model->graphs()->size(), 1u);
  // One buffer each for "code" and "weights"; their tensors point to buffers 0 and 1 below.
  ASSERT_EQ(model->buffers()->size(), 2u);
  const vts::VtsGraph* graph = model->graphs()->Get(0);
  EXPECT_EQ(graph->name()->str(), "main");
  ASSERT_EQ(graph->tensors()->size(), 5u);
  EXPECT_EQ(graph->tensors()->Get(2)->name()->str(), "staging");
  EXPECT_EQ(graph->tensors()->Get(3)->name()->str(), "code");
  EXPECT_EQ(graph->tensors()->Get(3)->buffer(), 0);
  EXPECT_EQ(graph->tensors()->Get(4)->name()->str(), "weights");
  EXPECT_EQ(graph->tensors()->Get(4)->buffer(), 1);
  ASSERT_EQ(graph->ops()->size(), 2u);

  const vts::VtsOp* accel = graph->ops()->Get(0);
  EXPECT_EQ(accel->name()->str(), "accel");
  const auto* xelo = accel->options_as_VtsXeloOffloadOptions();
  ASSERT_NE(xelo, nullptr);
  EXPECT_EQ(xelo->offload_index(), 0);
  // Indices 3 and 4 are the "code" and "weights" tensors checked above, so the executable refers
  // to its constants through the outer graph.
  EXPECT_EQ(xelo->executables()->Get(0)->instructions()->Get(0)->index(), 3u);
  EXPECT_EQ(xelo->executables()->Get(0)->parameters()->index(), 4u);
  // The payload is a finished flatbuffer of its own, with a root type different from the model's,
  // so it is opened through its own accessor.
  const auto* set = vts::GetVtsExecutableSet(xelo->payload()->data());
  ASSERT_EQ(set->executables()->size(), 1u);
  const vts::VtsExecutable* executable = set->executables()->Get(0);
  EXPECT_EQ(executable->name()->str(), "accel_STAND_ALONE");
  EXPECT_EQ(executable->parameter_caching_token(), 42u);
  EXPECT_EQ(executable->parameters()->link_address(), 32);
  EXPECT_EQ(executable->parameters()->size_bytes(), 4);
  EXPECT_EQ(executable->inputs()->Get(0)->size_bytes(), 4);
  EXPECT_EQ(executable->outputs()->Get(0)->link_address(), 16);
  EXPECT_EQ(executable->outputs()->Get(0)->name()->str(), "staging");

  const vts::VtsOp* launch = graph->ops()->Get(1);
  EXPECT_EQ(launch->name()->str(), "launch");
  const auto* single = launch->options_as_VtsSingleChipOffloadOptions();
  ASSERT_NE(single, nullptr);
  // Both offload kinds draw from one counter: the accelerator offload came first and took 0.
  EXPECT_EQ(single->offload_index(), 1);
  // Copied into a string for Read. The copy has to outlive `nested`, whose accessors point into
  // these bytes.
  const std::string payload(single->payload()->begin(),
                            single->payload()->end());
  const vts::VtsModel* nested = Read(payload);
  ASSERT_NE(nested, nullptr);
  // The nested model carries the die it runs on, where the outer one carries the die count.
  EXPECT_EQ(nested->chip_info_as_VtsSingleChipInfo()->die_id(), 1u);
  EXPECT_EQ(nested->graphs()->Get(0)->name()->str(), "die1");
  EXPECT_EQ(nested->graphs()->Get(0)->ops()->Get(0)->options_type(),
            vts::VtsOpOptions::VtsAssignOptions);
  EXPECT_EQ(golden->size() % 32, 0u);
}

}  // namespace
}  // namespace mlir::veltran_graph
