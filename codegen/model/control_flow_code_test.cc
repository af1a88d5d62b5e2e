/*
 * Tests the branch, jump and block-entrance generators on two small layer graphs, a two-way branch
 * that joins again and a counted loop. The fixture runs one generator at a time on a single empty
 * program, then inspects the instructions and the context state it leaves. Conditions and loop
 * counts are represented by scalar-memory buffers allocated by name, with no code that fills them.
 * The last test instead runs model code generation over the whole branching graph and checks the
 * offsets of the resolved jumps.
 */
#include "codegen/model/control_flow_code.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "codegen/core/testing/context_fixture.h"
#include "codegen/model/model_code_generation.h"
#include "codegen/model/testing/graph_context.h"
#include "emit/scalar_memory_allocator.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/graph/graph_loop_analysis.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"
#include "support/internal_errors.h"

namespace korvex::codegen {
namespace {

namespace k = layer_kind;
using ::korvex::testing::AddQuantization;
using ::korvex::testing::MakeBranchLayer;
using ::korvex::testing::MakeEntranceLayer;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeJumpLayer;
using ::korvex::testing::MakeLayer;
using ::korvex::testing::MakeScalarOpLayer;
using testing::ContextFixture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ScalarOp = model::ScalarOpLayerParameters;

// Scale 1 and offset 0 keep the stored integers equal to the values they represent, so the
// constants of the scalar operations can be read as they stand.
model::LayerProto Unscaled(model::LayerProto layer) {
  AddQuantization(layer.mutable_output_type(), 1.0, 0);
  return layer;
}

// The first input is named as the condition, so `inputs` must not be empty. In Looping() the
// inputs are C and A with one taken input: C decides and A is the value handed to the taken block.
model::LayerProto Branch(const std::string& name,
                         const std::vector<std::string>& inputs,
                         const std::string& taken, const std::string& other,
                         int taken_inputs = 0) {
  model::LayerProto layer =
      MakeBranchLayer(name, inputs, taken, other, taken_inputs);
  layer.mutable_branch_op()->set_condition(inputs[0]);
  return layer;
}

// in -> C = (in < 8) -> B branches to T or F, both jump on to M; "out"
// follows M.
std::unique_ptr<LayerGraph> Branching() {
  // M takes one argument, m, and both jumps supply it from "in"; T and F take none, so the branch
  // has only its condition as input.
  return korvex::testing::GraphOf(
      {Unscaled(MakeInputLayer("in", 1, 1, 1)),
       Unscaled(MakeScalarOpLayer("C", {"in"}, ScalarOp::LESS, 8)),
       Branch("B", {"C"}, "T", "F"), MakeEntranceLayer("T", {"B"}),
       MakeJumpLayer("JT", {"in"}, "M"), MakeEntranceLayer("F", {"B"}),
       MakeJumpLayer("JF", {"in"}, "M"),
       MakeEntranceLayer("M", {"JT", "JF"}, {"m"}),
       testing::OutputLayer("out", "in")});
}

// A loop of 8 passes: J enters H, A counts, C compares, the latch B goes
// back to H or on to E.
std::unique_ptr<LayerGraph> Looping() {
  // H has two predecessors, J from outside and B from within, and the second makes the loop.
  // Starting from 0, A yields 1 to 8; C holds for 1 to 7 and sends B back, and 8 leaves for E on
  // the eighth pass.
  return korvex::testing::GraphOf(
      {Unscaled(MakeInputLayer("in", 1, 1, 1)), MakeJumpLayer("J", {"in"}, "H"),
       MakeEntranceLayer("H", {"J", "B"}, {"x"}),
       Unscaled(MakeScalarOpLayer("A", {"x"}, ScalarOp::ADD, 1)),
       Unscaled(MakeScalarOpLayer("C", {"A"}, ScalarOp::LESS, 8)),
       Branch("B", {"C", "A"}, "H", "E", /*taken_inputs=*/1),
       MakeEntranceLayer("E", {"B"}), testing::OutputLayer("out", "in")});
}

class ControlFlow : public ::testing::Test {
 protected:
  // Must come first in a test: the context is given only a raw pointer to the graph, which graph_
  // owns, and the generators need a model, a loop analysis and a program to append to.
  void Use(std::unique_ptr<LayerGraph> graph) {
    graph_ = std::move(graph);
    f_->set_model(graph_.get());
    f_->set_graph_loops(std::make_unique<GraphLoopAnalysis>(
        AnalyzeGraphLoops(graph_->layers())));
    f_->programs().emplace_back();
  }
  const Layer& layer(const std::string& name) {
    return graph_->LayerByName(name);
  }
  // The scalar-memory buffer a layer's output would have been copied to.
  void PutInScalarMemory(const std::string& name) {
    // One row is enough because the generators only need an address to load from. A failed ASSERT
    // leaves this helper but not the calling test.
    ASSERT_TRUE(f_->scalar_memory_allocator()
                    .AllocateNamed(name, 1, emit::kTopPool)
                    .ok());
  }

  // Declared before f_ so that it is destroyed after it, as the context keeps a pointer to the
  // graph.
  std::unique_ptr<LayerGraph> graph_;
  ContextFixture f_;
};

TEST_F(ControlFlow, ABranchJumpsOnItsMaskedCondition) {
  Use(Branching());
  PutInScalarMemory("C");
  ASSERT_TRUE(GenerateBranchCode(f_.context(), layer("B")).ok());
  // The map is sorted by label, which puts "non_taken" ahead of "taken" whatever the order of
  // emission.
  EXPECT_THAT(f_->jump_targets(),
              ElementsAre(Pair("B::non_taken_jmp", &layer("F")),
                          Pair("B::taken_jmp", &layer("T"))));
  const Program& program = f_->current_program();
  // Counted from the end, because the barrier and argument copies in front have a length this test
  // does not fix.
  ASSERT_GE(program.size(), 4u);
  // condition & 0xFF, != 0, the jump on it, the jump to the other block.
  const isa::AluSlotProto& mask =
      program[program.size() - 4].scalar_bundle().alu();
  EXPECT_EQ(mask.opcode(), isa::ALU_AND);
  // The condition is a single value of one byte, hence the mask (1 << 8) - 1.
  EXPECT_EQ(mask.y_immediate(), 0xFF);
  EXPECT_EQ(program[program.size() - 3].scalar_bundle().alu().opcode(),
            isa::ALU_NOT_EQUAL);
  EXPECT_EQ(program[program.size() - 3].scalar_bundle().alu().y_immediate(), 0);
  EXPECT_EQ(program[program.size() - 2].name(), "B::taken_jmp");
  EXPECT_TRUE(program[program.size() - 2].jump().has_condition());
  EXPECT_EQ(program.back().name(), "B::non_taken_jmp");
  EXPECT_TRUE(f_.Encode().ok());
}

TEST_F(ControlFlow, ConditionMasks) {
  struct Case {
    int64_t bytes;
    uint32_t mask;
  };
  // Sizes 1 to 3 go through the shift and 4 through the special case; 5 is the first size refused.
  for (const Case& c : {Case{1, 0xFFu}, Case{2, 0xFFFFu}, Case{3, 0xFFFFFFu},
                        Case{4, 0xFFFFFFFFu}}) {
    EXPECT_EQ(ConditionMask(c.bytes).value(), c.mask) << c.bytes;
  }
  EXPECT_EQ(ConditionMask(5).status().code(), absl::StatusCode::kUnimplemented);
}

TEST_F(ControlFlow, ALatchBranchBackToItsHeaderIsRefused) {
  Use(Looping());
  PutInScalarMemory("C");
  // B's taken target is H, the header of the loop B is in, so the generator returns before it
  // reads the condition buffer.
  EXPECT_EQ(GenerateBranchCode(f_.context(), layer("B")),
            absl::UnimplementedError(
                "Call of LoadParametersForLoop is not implemented."));
}

TEST_F(ControlFlow, AJumpIntoALoopLoadsNoParametersAndNamesItsTarget) {
  Use(Looping());
  // Left default-constructed, since J enters the loop from outside and the generator should not
  // call into it.
  ModelCodeOperations refusing;
  ASSERT_TRUE(GenerateJumpCode(f_.context(), layer("J"), refusing).ok());
  EXPECT_THAT(f_->jump_targets(), ElementsAre(Pair("J::jmp", &layer("H"))));
  // Still the one program that Use() added: the barrier, copies and jump all went into it.
  EXPECT_EQ(f_->programs().size(), 1u);
  EXPECT_EQ(f_->current_program().back().name(), "J::jmp");
}

TEST_F(ControlFlow, ALoopHeaderTakesTheLoopRegistersOnce) {
  Use(Looping());
  // The counter's input is the header's argument.
  PutInScalarMemory("H");
  // Takes both registers, and nothing in this test frees them, so the calls that follow find them
  // held.
  ASSERT_TRUE(GenerateBlockEntranceCode(f_.context(), layer("H")).ok());
  ASSERT_TRUE(f_->loop_iteration_register().has_value());
  ASSERT_TRUE(f_->loop_offset_register().has_value());
  // The offset register is taken first, the lowest free one.
  EXPECT_LT(*f_->loop_offset_register(), *f_->loop_iteration_register());
  EXPECT_EQ(GenerateBlockEntranceCode(f_.context(), layer("H")),
            absl::InternalError("Offset register is allocated already."));
  // The offset register is checked first, so it has to be cleared for the iteration register's own
  // error to show.
  f_->loop_offset_register().reset();
  EXPECT_EQ(GenerateBlockEntranceCode(f_.context(), layer("H")),
            absl::InternalError(
                "Loop iteration count register is allocated already."));

  // A block that heads no loop gets its prologue alone.
  ContextFixture other;
  // A fresh context, because f_ still holds the iteration register and its program already has the
  // tokens of the header's entrance.
  other->set_model(graph_.get());
  other->set_graph_loops(
      std::make_unique<GraphLoopAnalysis>(AnalyzeGraphLoops(graph_->layers())));
  other->programs().emplace_back();
  ASSERT_TRUE(GenerateBlockEntranceCode(other.context(), layer("E")).ok());
  EXPECT_FALSE(other->loop_iteration_register().has_value());
  // The global token that resets the counters, then the counter reset.
  int tokens = 0;
  for (const isa::InstructionProto& instruction : other->programs().back()) {
    tokens += instruction.has_global_sync_token();
  }
  EXPECT_EQ(tokens, 2);
}

// Model code generation over the branching model: the scalar operation's
// buffer (made by a stand-in) lives until the branch reads it, and the two
// jumps land on their blocks' programs.
TEST(ControlFlowModelTest, TheBranchFindsItsConditionAndJumpsResolve) {
  std::unique_ptr<LayerGraph> graph = Branching();
  const std::unique_ptr<ContextFixture> context =
      testing::ContextOverGraph(*graph);
  ContextFixture& f = *context;
  LayerGeneratorTable table = BuiltLayerGenerators();
  // Inputs and outputs emit nothing, which leaves the test with the control flow and the scalar
  // operation's buffer.
  const auto nothing = [](ModelCodeGenerator&, const Layer&,
                          const LayerTileInfo&) { return absl::OkStatus(); };
  table.Add(k::kInput, nothing);
  table.Add(k::kOutput, nothing);
  // Allocates under the layer's own name, the name by which the branch looks up its condition.
  table.Add(k::kScalarOp, [](ModelCodeGenerator& context, const Layer& layer,
                             const LayerTileInfo&) {
    return context.scalar_memory_allocator()
        .AllocateNamed(layer.name(), 1, emit::kTopPool)
        .status();
  });
  int32_t preemption_count = 0;
  const absl::Status status =
      GenerateModelCode(f.context(), *graph, nullptr, preemption_count, table);
  ASSERT_TRUE(status.ok()) << status;
  // Every labelled jump goes forward to its block.
  std::vector<std::string> jumps;
  for (const isa::InstructionProto& instruction : f->instructions()) {
    if (instruction.has_jump() &&
        absl::StrContains(instruction.name(), "jmp")) {
      jumps.push_back(instruction.name());
      // Targets are relative to the jump itself, so a positive one points to a later instruction;
      // an unresolved jump would still hold 0.
      EXPECT_GT(instruction.jump().target(), 0) << instruction.name();
    }
  }
  // A superset, because the loop above collects every jump with "jmp" in its name and other
  // generators may add some.
  EXPECT_THAT(jumps,
              ::testing::IsSupersetOf(
                  {"B::taken_jmp", "B::non_taken_jmp", "JT::jmp", "JF::jmp"}));
  EXPECT_TRUE(testing::EncodeFinishedProgram(f.chip(), f->instructions()).ok());
}

}  // namespace
}  // namespace korvex::codegen
