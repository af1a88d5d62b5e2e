#include "mlir/layer/options/compile_observer.h"

#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/layer/options/chip_debug_info.pb.h"
#include "mlir/layer/options/instruction_sequence.pb.h"
#include "model/schema/layer_model.pb.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::ElementsAre;

// Writes each call into a log shared by all observers of a test.
class LoggingObserver : public CompileObserver {
 public:
  LoggingObserver(std::string name, std::vector<std::string>* log)
      : name_(std::move(name)), log_(log) {}
  void OnModel(const korvex::LayerGraph& model) override {
    log_->push_back(name_ + (&model == expected_ ? " model" : " other"));
  }
  void OnTransformed(const korvex::LayerGraph& transformed) override {
    log_->push_back(name_ +
                    (&transformed == expected_ ? " transformed" : " other"));
  }
  const korvex::LayerGraph* expected_ = nullptr;

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

class CompileObserverListTest : public ::testing::Test {
 protected:
  korvex::LayerGraph model_{korvex::model::ModelProto(), nullptr};
  korvex::LayerGraph transformed_{korvex::model::ModelProto(), nullptr};
  std::vector<std::string> log_;
};

TEST_F(CompileObserverListTest, WithoutObserversNobodyIsCalled) {
  NotifyModel(nullptr, model_);
  NotifyTransformed(nullptr, transformed_);
  const CompileObserverList empty;
  EXPECT_TRUE(empty.empty());
  NotifyModel(&empty, model_);
  NotifyTransformed(&empty, transformed_);
  EXPECT_TRUE(log_.empty());
}

TEST_F(CompileObserverListTest, ObserversAreCalledInListOrder) {
  LoggingObserver first("first", &log_);
  LoggingObserver second("second", &log_);
  CompileObserverList observers({&second});
  observers.Add(&first);
  first.expected_ = second.expected_ = &model_;
  NotifyModel(&observers, model_);
  first.expected_ = second.expected_ = &transformed_;
  NotifyTransformed(&observers, transformed_);
  EXPECT_THAT(log_, ElementsAre("second model", "first model",
                                "second transformed", "first transformed"));
}

TEST_F(CompileObserverListTest, NullObserverIsFatal) {
  EXPECT_EXIT(CompileObserverList({nullptr}), ::testing::ExitedWithCode(1),
              "observer");
}

TEST(InstructionSequenceTest, EmptySequenceWritesNothingAndMergeAppends) {
  InstructionSequence sequence;
  EXPECT_EQ(sequence.ByteSizeLong(), 0u);
  EXPECT_TRUE(sequence.IsInitialized());
  sequence.add_instructions();
  InstructionSequence more;
  more.add_instructions();
  more.add_instructions();
  sequence.MergeFrom(more);
  EXPECT_EQ(sequence.instructions_size(), 3);
  InstructionSequence parsed;
  ASSERT_TRUE(parsed.ParseFromString(sequence.SerializeAsString()));
  EXPECT_EQ(parsed.instructions_size(), 3);
}

TEST(ChipDebugInfoTest, EmptyUntilFilledAndKeepsWhatItDoesNotKnow) {
  EXPECT_EQ(ChipDebugInfo().ByteSizeLong(), 0u);
  // A later writer's fields survive a reader that does not know them yet.
  const std::string bytes("\x0a\x01x", 3);
  ChipDebugInfo info;
  ASSERT_TRUE(info.ParseFromString(bytes));
  EXPECT_EQ(info.SerializeAsString(), bytes);
}

}  // namespace
}  // namespace mlir::veltran_layer
