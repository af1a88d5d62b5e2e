#include "codegen/layer_pieces/scalar_op_program.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codegen/layer_pieces/testing/scalar_program_fixture.h"
#include "codegen/subgen/testing/variant_chips.h"
#include "gtest/gtest.h"
#include "isa/testing/scalar_core_interpreter.h"
#include "model/layers/layer_kinds.h"
#include "model/schema/data_type_width.h"
#include "model/testing/layer_net.h"
#include "model/testing/layer_protos.h"

namespace korvex::codegen {
namespace {

using isa::testing::ScalarCoreInterpreter;
using ::korvex::testing::AddQuantization;
using ::korvex::testing::LayerNet;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;
using Operation = model::ScalarOpLayerParameters;

struct OpCase {
  const char* what;
  Operation::ScalarOperation operation;
  std::optional<int32_t> immediate;
  int32_t type;  // of both inputs
  int32_t output_type;
  std::vector<uint32_t> a;
  std::vector<uint32_t> b;
  std::vector<uint32_t> expected;
  // The second input's scale, when it differs.
  float b_scale = 1.0f;
  int32_t b_type = -1;
  int32_t a_zero_point = 0;
  // Batches the elements are split over.
  int32_t batch = 1;
};

// A SCALAR_OP over inputs "a" and "b" (as many as it takes) of
// expected.size() elements, its buffers in the fixture's scalar memory.
class ScalarOpProgramTest : public ::testing::Test {
 protected:
  // A layer the generator refuses with `message`, before emitting anything.
  struct Refusal {
    OpCase c;
    const char* message;
  };

  void ExpectRefusedBeforeEmitting(const Refusal& r,
                                   testing::ScalarProgramFixture& fixture) {
    const Layer& layer = Build(r.c, fixture);
    absl::Status status =
        EmitScalarOpProgram(fixture.Context(layer), fixture.program);
    EXPECT_EQ(status.code(), absl::StatusCode::kUnimplemented) << r.c.what;
    EXPECT_EQ(status.message(), r.message) << r.c.what;
    EXPECT_TRUE(fixture.program.empty()) << r.c.what;
  }

  const Layer& Build(const OpCase& c, testing::ScalarProgramFixture& fixture) {
    net_ = std::make_unique<LayerNet>();
    const int32_t n = static_cast<int32_t>(c.expected.size());
    const int32_t b_type = c.b_type < 0 ? c.type : c.b_type;
    model::LayerProto a = MakeInputLayer("a", 1, 1, n, c.type);
    model::LayerProto b = MakeInputLayer("b", 1, 1, n, b_type);
    // Float types carry no quantization.
    if (c.type < 3) {
      AddQuantization(a.mutable_output_type(), 1.0, c.a_zero_point);
    }
    if (b_type < 3) AddQuantization(b.mutable_output_type(), c.b_scale, 0);
    net_->Add(a);
    net_->Add(b);
    const int32_t operands =
        (c.operation == Operation::IDENTITY ? 1 : 2) - (c.immediate ? 1 : 0);
    std::vector<std::string> inputs = {"a", "b"};
    inputs.resize(operands);
    model::LayerProto op =
        MakeLayer("op", layer_kind::kScalarOp, inputs, c.output_type);
    op.mutable_scalar_op()->set_op(c.operation);
    if (c.immediate) op.mutable_scalar_op()->set_immediate(*c.immediate);
    net_->Add(op);
    net_->Link();
    net_->SetShapeOfAll(c.batch, 1, 1, n / c.batch);
    Layer& layer = (*net_)["op"];
    layer.ComputeInputQuantization();
    for (const std::string& name : {"a", "b", "op"}) {
      rows_[name] = fixture.Allocate(name, (4 * n + 3) / 4);
    }
    return layer;
  }

  // The program's output for the case's inputs; the byte after the output
  // must keep its value.
  std::vector<uint32_t> Run(const OpCase& c,
                            const testing::ScalarProgramFixture& fixture) {
    ScalarCoreInterpreter core;
    const int32_t in_bytes = DataTypeByteWidth(c.type);
    const int32_t out_bytes = DataTypeByteWidth(c.output_type);
    const int32_t n = static_cast<int32_t>(c.expected.size());
    for (int32_t row = 0; row < n + 1; ++row) {
      core.memory(rows_["op"] + row) = 0xA5A5A5A5;
    }
    testing::WriteElements(core, 4 * rows_["a"], in_bytes, c.a);
    testing::WriteElements(core, 4 * rows_["b"], in_bytes, c.b);
    EXPECT_TRUE(fixture.Run(core).ok()) << c.what;
    EXPECT_EQ(
        testing::ReadElements(core, 4 * rows_["op"] + n * out_bytes, 1, 1)[0],
        0xA5u)
        << c.what;
    return testing::ReadElements(core, 4 * rows_["op"], out_bytes, n);
  }

  std::unique_ptr<LayerNet> net_;
  std::map<std::string, int32_t> rows_;
};

TEST_F(ScalarOpProgramTest, ComputesEveryOperation) {
  const std::vector<OpCase> cases = {
      {"add, clamped to 255",
       Operation::ADD,
       {},
       0,
       0,
       {200, 3, 10, 250, 0},
       {100, 4, 20, 10, 0},
       {255, 7, 30, 255, 0}},
      {"subtract an immediate, clamped at 0",
       Operation::SUBTRACT,
       5,
       1,
       1,
       {10, 3, 65535},
       {},
       {5, 0, 65530}},
      {"equal to an immediate",
       Operation::EQUAL,
       3,
       0,
       0,
       {3, 4, 3},
       {},
       {1, 0, 1}},
      {"less", Operation::LESS, {}, 1, 1, {1, 5, 7}, {2, 5, 6}, {1, 0, 0}},
      {"not equal", Operation::NOT_EQUAL, {}, 0, 0, {1, 5}, {2, 5}, {1, 0}},
      {"multiply by an immediate",
       Operation::MULTIPLY,
       3,
       0,
       0,
       {2, 100},
       {},
       {6, 255}},
      {"multiply",
       Operation::MULTIPLY,
       {},
       1,
       1,
       {300, 1000},
       {200, 100},
       {60000, 65535}},
      {"multiply 32-bit by a power of two",
       Operation::MULTIPLY,
       65536 / 2,
       2,
       2,
       {3},
       {},
       {98304}},
      {"multiply bytes by 65535 into 32 bits",
       Operation::MULTIPLY,
       65535,
       0,
       2,
       {255, 2},
       {},
       {16711425, 131070}},
      {"divide by an immediate",
       Operation::DIVIDE,
       4,
       0,
       0,
       {17, 3},
       {},
       {4, 0}},
      {"divide", Operation::DIVIDE, {}, 0, 0, {100, 7}, {7, 2}, {14, 3}},
      {"identity", Operation::IDENTITY, {}, 0, 0, {9, 8, 7}, {}, {9, 8, 7}},
      {"immediate without inputs",
       Operation::IDENTITY,
       9,
       1,
       1,
       {},
       {},
       {9, 9, 9}},
      {"one element", Operation::ADD, 1, 0, 0, {41}, {}, {42}},
      {"add over two batches",
       Operation::ADD,
       {},
       0,
       0,
       {1, 2, 3, 4, 5, 6},
       {10, 20, 30, 40, 50, 60},
       {11, 22, 33, 44, 55, 66},
       1.0f,
       -1,
       0,
       2},
  };
  for (const OpCase& c : cases) {
    testing::ScalarProgramFixture fixture;
    const Layer& layer = Build(c, fixture);
    const ScalarProgramContext context = fixture.Context(layer);
    const int32_t free = fixture.free_scalars();
    ASSERT_TRUE(EmitScalarOpProgram(context, fixture.program).ok()) << c.what;
    EXPECT_EQ(fixture.free_scalars(), free) << c.what;
    EXPECT_EQ(Run(c, fixture), c.expected) << c.what;
    EXPECT_TRUE(fixture.Encode().ok()) << c.what;
    // One element: the addresses are set once and nothing loops back.
    bool jumps = false;
    for (const auto& instruction : fixture.program) {
      jumps = jumps || instruction.has_jump();
    }
    if (c.expected.size() == 1 && c.operation == Operation::ADD) {
      EXPECT_FALSE(jumps) << c.what;
    }
  }
}

// Chips with an integer multiplier take it in one instruction, for every
// operand it reads whole.
TEST_F(ScalarOpProgramTest, MultipliesNativelyWhereTheChipCan) {
  const std::vector<OpCase> cases = {
      {"16-bit tensors",
       Operation::MULTIPLY,
       {},
       1,
       1,
       {300, 7},
       {200, 3},
       {60000, 21}},
      {"16-bit times 65535 into 32 bits",
       Operation::MULTIPLY,
       65535,
       1,
       2,
       {65535, 2},
       {},
       {4294836225u, 131070}},
  };
  for (const OpCase& c : cases) {
    testing::ScalarProgramFixture fixture(testing::NativeArithmeticChip());
    const Layer& layer = Build(c, fixture);
    ASSERT_TRUE(
        EmitScalarOpProgram(fixture.Context(layer), fixture.program).ok())
        << c.what;
    EXPECT_EQ(Run(c, fixture), c.expected) << c.what;
    EXPECT_TRUE(fixture.Encode().ok()) << c.what;
    int multiplies = 0;
    for (const auto& instruction : fixture.program) {
      multiplies += instruction.scalar_bundle().alu().opcode() ==
                    isa::ALU_MULTIPLY_16_UNSIGNED;
    }
    EXPECT_EQ(multiplies, 1) << c.what;
  }
}

// The native multiply reads the low 16 bits of each operand, unsigned: 70000
// x 3 would come out as 13392, 5 x 65536 as 0 and 5 x -1 as 327675.
TEST_F(ScalarOpProgramTest, RefusesOperandsTheNativeMultiplyWouldCut) {
  const std::vector<Refusal> refusals = {
      {{"32-bit times 3", Operation::MULTIPLY, 3, 2, 2, {}, {}, {0}},
       "Opcode MULTIPLY operands from -2147483648 to 2147483647 don't fit "
       "this chip's multiply"},
      {{"bytes times 65536", Operation::MULTIPLY, 65536, 0, 2, {}, {}, {0}},
       "Opcode MULTIPLY operands from 65536 to 65536 don't fit this chip's "
       "multiply"},
      {{"bytes times -1", Operation::MULTIPLY, -1, 0, 2, {}, {}, {0}},
       "Opcode MULTIPLY operands from -1 to -1 don't fit this chip's "
       "multiply"},
  };
  for (const Refusal& r : refusals) {
    testing::ScalarProgramFixture fixture(testing::NativeArithmeticChip());
    ExpectRefusedBeforeEmitting(r, fixture);
  }
}

TEST_F(ScalarOpProgramTest, RefusesWhatItCannotComputeBeforeEmitting) {
  const std::vector<Refusal> refusals = {
      {{"32-bit times 65536", Operation::MULTIPLY, 65536, 2, 2, {}, {}, {0}},
       "Opcode 6 doesn't support SFxp32 input activation type."},
      {{"32-bit times a tensor", Operation::MULTIPLY, {}, 2, 2, {}, {}, {0}},
       "Opcode 6 doesn't support SFxp32 input activation type."},
      // 16777217 x 3 comes out of the float multiply as 50331648.
      {{"32-bit times 3", Operation::MULTIPLY, 3, 2, 2, {}, {}, {0}},
       "Opcode MULTIPLY products up to 12884901885 exceed the 16777216 this "
       "chip's multiply computes exactly"},
      {{"divide with a zero point",
        Operation::DIVIDE,
        2,
        0,
        0,
        {},
        {},
        {0},
        1.0f,
        -1,
        /*a_zero_point=*/3},
       "DIVIDE with zp != 0 or scale != 1. is not implemented."},
      {{"mixed types", Operation::ADD, {}, 0, 0, {}, {}, {0}, 1.0f, 1},
       "Opcode 5 doesn't support different input activation types"},
      {{"mixed scales", Operation::ADD, {}, 0, 0, {}, {}, {0}, 0.5f},
       "Opcode 5 doesn't support fixed point integer with different scaling "
       "factors"},
      {{"bfloat16", Operation::ADD, {}, 3, 3, {}, {}, {0}},
       "Opcode 5 unimplemented type"},
  };
  for (const Refusal& r : refusals) {
    testing::ScalarProgramFixture fixture;
    ExpectRefusedBeforeEmitting(r, fixture);
  }
}

}  // namespace
}  // namespace korvex::codegen
