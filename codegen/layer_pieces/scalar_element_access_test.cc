/*
 * Runs the generated element-access programs in a scalar-core interpreter and compares registers
 * with values worked out by hand. Each test builds a small net for the context, appends a program
 * through the shared fixture, seeds the input register or memory, runs it and reads the result
 * back. Instruction counts are checked as well in the load and quantization tests, so a change
 * that adds or drops a step fails even when the value stays right. The program belongs to the
 * fixture and is cleared between cases, because the routines only append.
 */
#include "codegen/layer_pieces/scalar_element_access.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "absl/base/casts.h"
#include "codegen/layer_pieces/testing/scalar_program_fixture.h"
#include "gtest/gtest.h"
#include "isa/testing/scalar_core_interpreter.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/layer_net.h"
#include "model/testing/layer_protos.h"

namespace korvex::codegen {
namespace {

using isa::testing::ScalarCoreInterpreter;
using ::korvex::testing::LayerNet;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;

float AsFloat(uint32_t bits) { return absl::bit_cast<float>(bits); }
uint32_t Bits(float value) { return absl::bit_cast<uint32_t>(value); }

// A layer reading one input of `data_type`.
class ElementAccessTest : public ::testing::Test {
 protected:
  // Builds an input layer and a reader of the same type. Each net stays in nets_, so the returned
  // reference lasts until the test ends, even when later calls add more nets.
  const Layer& LayerReading(int32_t data_type) {
    nets_.push_back(std::make_unique<LayerNet>());
    LayerNet& net = *nets_.back();
    net.Add(MakeInputLayer("in", 1, 1, 4, data_type));
    net.Add(MakeLayer("reader", layer_kind::kClassifier, {"in"}, data_type));
    net.Link();
    return net["reader"];
  }

  // Runs the program with `reg` := `value` first; returns reg afterwards.
  uint32_t RunWith(int32_t reg, uint32_t value, ScalarCoreInterpreter& core) {
    // The programs convert in place, so the register must hold the input before the run. EXPECT is
    // used because ASSERT cannot return from a function that gives back a value.
    core.scalar(reg) = value;
    EXPECT_TRUE(fixture_.Run(core).ok());
    return core.scalar(reg);
  }

  // Holds the nets by pointer, so growth of the vector does not move a net that a context still
  // refers to.
  std::vector<std::unique_ptr<LayerNet>> nets_;
  testing::ScalarProgramFixture fixture_;
};

TEST_F(ElementAccessTest, LoadElementReadsZeroExtendedBytes) {
  const ScalarProgramContext context = fixture_.Context(LayerReading(0));
  struct Case {
    int32_t size;
    int32_t address;
    uint32_t expected;
    size_t instructions;
  };
  // Rows 0 and 1 hold 0x88776655 and 0xF4F3F2F1.
  for (const Case& c : std::vector<Case>{{1, 0, 0x55, 8},
                                         {1, 7, 0xF4, 8},  // bits 24-31, row 1
                                         {2, 2, 0x8877, 8},
                                         {2, 6, 0xF4F3, 8},
                                         {4, 4, 0xF4F3F2F1, 2}}) {
    // Without this, the case would run the previous case's instructions too and its count would be
    // off.
    fixture_.program.clear();
    const int32_t address = fixture_.registers().AllocateScalar();
    const int32_t element = fixture_.registers().AllocateScalar();
    // Taken after address and element are allocated, so the later comparison covers just the
    // temporaries LoadElement takes and must give back.
    const int32_t free_before = fixture_.free_scalars();
    ASSERT_TRUE(
        LoadElement(context, fixture_.program, address, c.size, element).ok());
    // A narrow load is the row shift, the load and six steps to extract the element. A full row
    // needs only the first two.
    EXPECT_EQ(fixture_.program.size(), c.instructions);
    EXPECT_EQ(fixture_.free_scalars(), free_before);
    ScalarCoreInterpreter core;
    // Interpreter memory is indexed by row, while the address register holds bytes: address 6
    // means the upper half of row 1, 0xF4F3.
    core.memory(0) = 0x88776655;
    core.memory(1) = 0xF4F3F2F1;
    core.scalar(address) = c.address;
    ASSERT_TRUE(fixture_.Run(core).ok());
    EXPECT_EQ(core.scalar(element), c.expected) << c.size << "@" << c.address;
    EXPECT_TRUE(fixture_.Encode().ok());
    // Both registers go back so that every case starts with the same number free.
    fixture_.registers().FreeScalar(element);
    fixture_.registers().FreeScalar(address);
  }
}

TEST_F(ElementAccessTest, QuantizationRoundTrips) {
  const ScalarProgramContext context = fixture_.Context(LayerReading(0));
  const int32_t reg = fixture_.registers().AllocateScalar();
  // Dequantize: two instructions without a zero point, three with one; the
  // scale is multiplied in even when it is 1.
  for (const auto& [entry, instructions, expected] :
       std::vector<std::tuple<QuantizationParams, size_t, float>>{
           {{0, 0.5f, 0}, 2, 100.0f},
           {{128, 0.25f, 0}, 3, 18.0f},
           {{0, 1.0f, 0}, 2, 200.0f}}) {
    // The entries list the zero point first and the scale second: {128, 0.25f, 0} turns 200 into
    // (200 - 128) x 0.25 = 18.
    fixture_.program.clear();
    ASSERT_TRUE(DequantizeRegister(context, fixture_.program, entry, reg).ok());
    EXPECT_EQ(fixture_.program.size(), instructions);
    ScalarCoreInterpreter core;
    // The input is the plain integer 200, whereas the result is read as float bits.
    EXPECT_EQ(AsFloat(RunWith(reg, 200, core)), expected);
  }
  // Quantize: clamps and conversion, the scale and the zero point only
  // when they matter; the
  // upper limit is 255 for data type 0 and 65535 for every other type.
  struct Case {
    QuantizationParams entry;
    int32_t data_type;
    float value;
    uint32_t expected;
    size_t instructions;
  };
  // Three instructions are the minimum: two limits and the conversion to integer. A scale other
  // than 1 adds one, and a zero point adds three for the trip through integers. So 10.2 / 0.5 =
  // 20.4 gives 20 in four, and -1.0 / 0.25 + 10 gives 6 in seven.
  for (const Case& c : std::vector<Case>{
           {{0, 1.0f, 0}, 0, 300.0f, 255, 3},
           {{0, 1.0f, 0}, 1, 300.0f, 300, 3},
           {{0, 1.0f, 0}, 3, 70000.0f, 65535, 3},
           {{0, 1.0f, 0}, 0, -3.0f, 0, 3},
           {{0, 0.5f, 0}, 0, 10.2f, 20, 4},
           {{10, 0.25f, 0}, 1, -1.0f, 6, 7},
       }) {
    fixture_.program.clear();
    ASSERT_TRUE(
        QuantizeRegister(context, fixture_.program, c.entry, c.data_type, reg)
            .ok());
    EXPECT_EQ(fixture_.program.size(), c.instructions) << c.value;
    ScalarCoreInterpreter core;
    EXPECT_EQ(RunWith(reg, Bits(c.value), core), c.expected) << c.value;
    // The program must also encode, beyond giving the right value in the interpreter.
    EXPECT_TRUE(fixture_.Encode().ok());
  }
}

TEST_F(ElementAccessTest, ConversionsFollowTheDataTypes) {
  const QuantizationParams entry{2, 0.5f, 0};
  const int32_t reg = fixture_.registers().AllocateScalar();
  struct Case {
    int32_t input_type;
    uint32_t element;
    float expected;
  };
  // 8-bit: (7 - 2) x 0.5; bfloat16 and half 1.5; single kept as it is.
  for (const Case& c : std::vector<Case>{{0, 7, 2.5f},
                                         {3, 0x3FC0, 1.5f},
                                         {4, 0x3E00, 1.5f},
                                         {5, Bits(-4.0f), -4.0f}}) {
    fixture_.program.clear();
    // ConvertToFloat takes the type from the layer's input 0, so each case needs a net of its own
    // type.
    const ScalarProgramContext context =
        fixture_.Context(LayerReading(c.input_type));
    ASSERT_TRUE(
        ConvertToFloat(context, fixture_.program, *context.layer, entry, reg)
            .ok());
    // Single precision passes through unchanged, and no instruction may be spent on it.
    if (c.input_type == 5) EXPECT_TRUE(fixture_.program.empty());
    ScalarCoreInterpreter core;
    EXPECT_EQ(AsFloat(RunWith(reg, c.element, core)), c.expected)
        << c.input_type;
    EXPECT_TRUE(fixture_.Encode().ok());
  }
  struct Back {
    int32_t output_type;
    float value;
    uint32_t expected;
  };
  // 8-bit: 2.5 / 0.5 + 2; half and bfloat16 of 1.5.
  for (const Back& c :
       std::vector<Back>{{0, 2.5f, 7}, {3, 1.5f, 0x3FC0}, {4, 1.5f, 0x3E00}}) {
    fixture_.program.clear();
    // The reading layer can stay 8-bit for every case: ConvertFromFloat goes by the output type
    // passed to it.
    const ScalarProgramContext context = fixture_.Context(LayerReading(0));
    ASSERT_TRUE(ConvertFromFloat(context, fixture_.program, *context.layer,
                                 entry, c.output_type, reg)
                    .ok());
    ScalarCoreInterpreter core;
    // Only the low 16 bits are compared, so the test says nothing about what narrowing leaves in
    // the upper half.
    EXPECT_EQ(RunWith(reg, Bits(c.value), core) & 0xFFFF, c.expected)
        << c.output_type;
    EXPECT_TRUE(fixture_.Encode().ok());
  }

  // 32-bit integers have no conversion either way, single precision none
  // back; nothing is emitted.
  fixture_.program.clear();
  const ScalarProgramContext integers = fixture_.Context(LayerReading(2));
  absl::Status to =
      ConvertToFloat(integers, fixture_.program, *integers.layer, entry, reg);
  EXPECT_EQ(to.code(), absl::StatusCode::kUnimplemented);
  EXPECT_EQ(to.message(), "Unimplemented for type ");
  // Type 5 belongs to this list but not to the check above, since single precision is accepted on
  // the way to float.
  for (int32_t type : {2, 5}) {
    absl::Status back = ConvertFromFloat(integers, fixture_.program,
                                         *integers.layer, entry, type, reg);
    EXPECT_EQ(back.code(), absl::StatusCode::kUnimplemented);
  }
  // The program was cleared once before the three refusals, so this covers all of them.
  EXPECT_TRUE(fixture_.program.empty());
}

}  // namespace
}  // namespace korvex::codegen
