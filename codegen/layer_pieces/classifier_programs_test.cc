/*
 * Runs the emitted classifier programs on an interpreter of the scalar core and compares what they
 * leave in memory with a softmax computed in double precision. Each test builds a small graph
 * through the fixture, emits the program, writes the input values into the buffer of the
 * classifier's input and reads the results from the same place, since the programs work in place.
 * Build has to come first, as it creates the graph, a fresh program and the input buffer. Some
 * tests also look at the instructions themselves, and the refusal tests check that an error leaves
 * the program empty.
 */
#include "codegen/layer_pieces/classifier_programs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/base/casts.h"
#include "codegen/layer_pieces/testing/scalar_program_fixture.h"
#include "gtest/gtest.h"
#include "isa/testing/scalar_core_interpreter.h"
#include "model/graph/layer_graph.h"
#include "model/layers/concatenation_and_constant_layers.h"
#include "model/numeric/float16_rounding.h"
#include "model/schema/data_type_width.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"

namespace korvex::codegen {
namespace {

using isa::testing::ScalarCoreInterpreter;
using ::korvex::testing::AddQuantization;
using ::korvex::testing::FillRegion;
using ::korvex::testing::GraphOf;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeWideConvolutionLayer;

// Memory words of the interpreter are unsigned, so floats go in and out by their bit patterns,
// with no numeric conversion.
uint32_t Bits(float value) { return absl::bit_cast<uint32_t>(value); }
float AsFloat(uint32_t bits) { return absl::bit_cast<float>(bits); }

// The shape is filled in again after MakeInputLayer to set the batch, which that call does not
// take. The scale and zero point are ignored for data types from 3 up, so the float tests pass 0
// for them.
model::LayerProto Input(int batch, int y, int z, int data_type, double scale,
                        int zero_point) {
  model::LayerProto input = MakeInputLayer("a", y, 1, z, data_type);
  FillRegion(input.mutable_input()->mutable_shape(), batch, y, 1, z);
  FillRegion(input.mutable_input()->mutable_padded_shape(), batch, y, 1, z);
  if (data_type < 3) {
    AddQuantization(input.mutable_output_type(), scale, zero_point);
  }
  return input;
}

// The name is fixed because Build looks the layer up as "softmax", and the bias and factor buffers
// derive their names from it.
model::LayerProto Classifier(const std::string& input, int data_type,
                             float beta, double scale = 0, int zero_point = 0) {
  model::LayerProto layer;
  layer.set_name("softmax");
  layer.add_input_layers(input);
  layer.mutable_classifier()->set_op(model::SOFTMAX);
  layer.mutable_classifier()->set_beta(beta);
  layer.mutable_output_type()->set_data_type(model::DataType(data_type));
  if (data_type < 3) {
    AddQuantization(layer.mutable_output_type(), scale, zero_point, 256);
  }
  return layer;
}

// softmax(beta x) of each row of z values.
std::vector<double> Softmax(const std::vector<double>& x, int32_t z,
                            double beta) {
  // The reference subtracts the row's maximum as the programs do. This leaves the result unchanged
  // mathematically and keeps the exponentials in range.
  std::vector<double> y(x.size());
  for (size_t start = 0; start < x.size(); start += z) {
    const double top =
        *std::max_element(x.begin() + start, x.begin() + start + z);
    double sum = 0;
    for (int32_t i = 0; i < z; ++i)
      sum += std::exp(beta * (x[start + i] - top));
    for (int32_t i = 0; i < z; ++i) {
      y[start + i] = std::exp(beta * (x[start + i] - top)) / sum;
    }
  }
  return y;
}

class ClassifierProgramsTest : public ::testing::Test {
 protected:
  // The returned reference points into graph_, so it lasts until the next Build replaces the
  // graph. The fixture is replaced too, so programs and registers do not carry over between cases.
  const ClassifierLayer& Build(const std::vector<model::LayerProto>& layers,
                               int32_t input_rows) {
    graph_ = GraphOf(layers);
    fixture_ = std::make_unique<testing::ScalarProgramFixture>();
    const auto& layer =
        static_cast<const ClassifierLayer&>(graph_->LayerByName("softmax"));
    // The buffer goes under the input layer's name, because the program looks up input 0's buffer
    // and not one of the classifier's own.
    input_row_ = fixture_->Allocate(layer.inputs()[0]->name(), input_rows);
    return layer;
  }

  std::unique_ptr<LayerGraph> graph_;
  std::unique_ptr<testing::ScalarProgramFixture> fixture_;
  int32_t input_row_ = 0;
};

// 8- and 16-bit inputs against a quantized softmax: at most one step off.
TEST_F(ClassifierProgramsTest, NarrowProgramMatchesAQuantizedSoftmax) {
  struct Case {
    const char* what;
    int32_t batch;
    int32_t y;
    int32_t z;
    int32_t type;
    double in_scale;
    int32_t in_zero_point;
    double out_scale;
    int32_t out_zero_point;
    float beta;
  };
  for (const Case& c : std::vector<Case>{
           {"z = 4", 1, 1, 4, 0, 0.25, 128, 1.0 / 256, 0, 1.0f},
           {"z = 12", 1, 1, 12, 0, 0.1, 100, 1.0 / 256, 0, 1.0f},
           {"16-bit halves of words", 1, 3, 5, 1, 0.002, 30000, 1.0 / 65536, 0,
            0.7f},
           {"a batch of whole rows", 2, 1, 4, 0, 0.5, 128, 1.0 / 256, 0, 2.0f},
       }) {
    const int32_t bytes = DataTypeByteWidth(c.type);
    const int32_t count = c.batch * c.y * c.z;
    // The row count rounds the bytes up to whole words and adds one spare row for the marker byte.
    // Fifteen 16-bit values take 30 bytes, so 8 rows and the spare make 9.
    const ClassifierLayer& layer =
        Build({Input(c.batch, c.y, c.z, c.type, c.in_scale, c.in_zero_point),
               Classifier("a", c.type, c.beta, c.out_scale, c.out_zero_point)},
              (count * bytes + 3) / 4 + 1);
    // The emitter must hand back what it allocates; the free counts are compared after it returns.
    const int32_t free = fixture_->free_scalars();
    ASSERT_TRUE(
        EmitClassifierScalarProgram(fixture_->Context(layer), fixture_->program)
            .ok())
        << c.what;
    EXPECT_EQ(fixture_->free_scalars(), free) << c.what;
    EXPECT_EQ(fixture_->free_predicates(), 8) << c.what;
    EXPECT_TRUE(fixture_->Encode().ok()) << c.what;

    std::vector<uint32_t> q;
    std::vector<double> x;
    const uint32_t top = c.type == 0 ? 255 : 65535;
    for (int32_t i = 0; i < count; ++i) {
      // The multiplier scatters the values over the whole 8-bit range: 13, 252, 235 and so on.
      q.push_back(static_cast<uint32_t>((i * 7919 + 13) % (top + 1)));
      // The 16-bit values stay between 29000 and 31499, which with this scale and zero point keeps
      // x between -2 and 3. Values from the full range would let one element take nearly all the
      // probability.
      if (c.type == 1) q.back() = 29000 + (i * 977) % 2500;
      x.push_back((static_cast<double>(q.back()) - c.in_zero_point) *
                  c.in_scale);
    }
    ScalarCoreInterpreter core;
    // The helpers take byte addresses, hence the row times 4.
    testing::WriteElements(core, 4 * input_row_, bytes, q);
    // The bytes after the values keep theirs.
    testing::WriteElements(core, 4 * input_row_ + count * bytes, 1, {0x5A});
    ASSERT_TRUE(fixture_->Run(core).ok()) << c.what;
    const std::vector<uint32_t> out =
        testing::ReadElements(core, 4 * input_row_, bytes, count);
    const std::vector<double> y = Softmax(x, c.z, c.beta);
    for (int32_t i = 0; i < count; ++i) {
      // The clamp matters near a probability of 1: with an output scale of 1/256 it would quantize
      // to 256, one more than 8 bits can hold.
      const double expected =
          std::clamp(std::nearbyint(y[i] / c.out_scale) + c.out_zero_point, 0.0,
                     static_cast<double>(top));
      EXPECT_LE(std::fabs(out[i] - expected), 1.0)
          << c.what << " element " << i;
    }
    // The 16-bit case ends in the middle of a word, so this marker shares its last word with an
    // element and shows that the rewrite leaves neighbouring bytes alone.
    EXPECT_EQ(
        testing::ReadElements(core, 4 * input_row_ + count * bytes, 1, 1)[0],
        0x5Au)
        << c.what;
  }
}

// Halves use the same byte-address path as the 16-bit quantized values but carry no quantization,
// so the result is compared as a real number.
TEST_F(ClassifierProgramsTest, NarrowProgramOfHalfPrecision) {
  const int32_t z = 6;
  const ClassifierLayer& layer =
      Build({Input(1, 1, z, 4, 0, 0), Classifier("a", 4, 1.0f)}, 4);
  ASSERT_TRUE(
      EmitClassifierScalarProgram(fixture_->Context(layer), fixture_->program)
          .ok());
  EXPECT_TRUE(fixture_->Encode().ok());
  std::vector<uint32_t> q;
  std::vector<double> x;
  for (int32_t i = 0; i < z; ++i) {
    // The inputs run from -1.0 to 1.5 in halves, all exact in half precision, so any error comes
    // from the program.
    x.push_back(0.5 * i - 1.0);
    q.push_back(numeric::HalfBitsFromFloat(static_cast<float>(x.back())));
  }
  ScalarCoreInterpreter core;
  testing::WriteElements(core, 4 * input_row_, 2, q);
  ASSERT_TRUE(fixture_->Run(core).ok());
  const std::vector<uint32_t> out =
      testing::ReadElements(core, 4 * input_row_, 2, z);
  const std::vector<double> y = Softmax(x, z, 1.0);
  for (int32_t i = 0; i < z; ++i) {
    // The tolerance is relative, 2^-9 of the expected value, about four times the rounding error
    // of a normal half-precision number.
    EXPECT_NEAR(numeric::FloatFromHalfBits(static_cast<uint16_t>(out[i])), y[i],
                y[i] / 512)
        << i;
  }
}

TEST_F(ClassifierProgramsTest, NarrowProgramRefusesBatchedPartialRows) {
  // Five 16-bit elements make 10 bytes per position, which leaves 2 bytes over in 4-byte rows. The
  // same z passes above with a batch of 1.
  const ClassifierLayer& layer = Build(
      {Input(2, 1, 5, 1, 0.5, 0), Classifier("a", 1, 1.0f, 1.0 / 65536)}, 8);
  absl::Status status =
      EmitClassifierScalarProgram(fixture_->Context(layer), fixture_->program);
  EXPECT_EQ(status.code(), absl::StatusCode::kUnimplemented);
  EXPECT_EQ(status.message(),
            "softmax: with a batch of 2, positions of 10 bytes do not fill "
            "whole rows");
  EXPECT_TRUE(fixture_->program.empty());
}

TEST_F(ClassifierProgramsTest, FloatProgramOfSingleValues) {
  const int32_t z = 6;
  const ClassifierLayer& layer =
      Build({Input(1, 1, z, 5, 0, 0), Classifier("a", 5, 1.5f)}, z);
  ASSERT_TRUE(
      EmitClassifierFloatProgram(fixture_->Context(layer), fixture_->program)
          .ok());
  EXPECT_TRUE(fixture_->Encode().ok());
  // Values far below 0 too, whose exponentials vanish unless their
  // maximum is subtracted first.
  for (const double offset : {0.0, -200.0}) {
    // Declared inside the loop so that each offset is applied to the original values. Shifting all
    // of them equally leaves the expected softmax the same, yet exp(1.5 * -200) on its own is far
    // below the smallest single-precision number.
    std::vector<double> x = {0.5, -2.0, 3.25, 3.0, 0.0, -7.5};
    ScalarCoreInterpreter core;
    for (int32_t i = 0; i < z; ++i) {
      x[i] += offset;
      core.memory(input_row_ + i) = Bits(static_cast<float>(x[i]));
    }
    ASSERT_TRUE(fixture_->Run(core).ok());
    const std::vector<double> y = Softmax(x, z, 1.5);
    for (int32_t i = 0; i < z; ++i) {
      EXPECT_NEAR(AsFloat(core.memory(input_row_ + i)), y[i], 1e-6)
          << offset << " " << i;
    }
  }
  // No conversion and, with a scale of 1, no multiply before the maximum:
  // only the exponent factor's and the normalisation's.
  int32_t multiplies = 0;
  // This counts instructions in the program, not executions, so a multiply inside a loop counts
  // once.
  for (const auto& instruction : fixture_->program) {
    EXPECT_NE(instruction.scalar_bundle().alu().opcode(),
              isa::ALU_INT_TO_FLOAT);
    multiplies +=
        instruction.scalar_bundle().alu().opcode() == isa::ALU_FLOAT_MULTIPLY;
  }
  EXPECT_EQ(multiplies, 2);
}

// Accumulators plus their bias, scaled by one scale or channel by channel.
TEST_F(ClassifierProgramsTest, FloatProgramOfAccumulators) {
  // Equal weights give the classifier a single input scale and differing ones give it four, which
  // leads to the immediate and the factor buffer respectively.
  for (const std::vector<double>& weights :
       {std::vector<double>{0.25, 0.25, 0.25, 0.25},
        std::vector<double>{0.25, 0.5, 0.125, 1.0}}) {
    const int32_t z = 4;
    const ClassifierLayer& layer =
        Build({Input(1, 1, 2, 0, 0.5, 0), MakeWideConvolutionLayer(weights),
               Classifier("conv", 5, 1.0f)},
              z);
    const bool per_channel = weights[1] != weights[0];
    // The program finds these buffers by name while it is being emitted, so they must be allocated
    // before the call. The factor buffer exists only in the per-channel case.
    const int32_t bias_row = fixture_->Allocate("softmax::bias", z);
    const int32_t factor_row =
        per_channel ? fixture_->Allocate("softmax::sf", z) : 0;
    ASSERT_EQ(layer.classifier_inputs().size(), per_channel ? 4u : 1u);
    ASSERT_TRUE(
        EmitClassifierFloatProgram(fixture_->Context(layer), fixture_->program)
            .ok());
    EXPECT_TRUE(fixture_->Encode().ok());

    // With the biases added, the accumulators become 13, -26, 20 and 7, so both signs pass through
    // the integer add and the conversion.
    const std::vector<int32_t> accumulators = {10, -30, 25, 7};
    const std::vector<int32_t> biases = {3, 4, -5, 0};
    ScalarCoreInterpreter core;
    std::vector<double> x;
    for (int32_t i = 0; i < z; ++i) {
      const double scale = layer.classifier_inputs()[per_channel ? i : 0].scale;
      // The cast keeps the two's complement bits of negative accumulators, as the integer add
      // expects.
      core.memory(input_row_ + i) = static_cast<uint32_t>(accumulators[i]);
      core.memory(bias_row + i) = static_cast<uint32_t>(biases[i]);
      if (per_channel) {
        core.memory(factor_row + i) = Bits(static_cast<float>(scale));
      }
      x.push_back((accumulators[i] + biases[i]) * scale);
    }
    ASSERT_TRUE(fixture_->Run(core).ok());
    const std::vector<double> y = Softmax(x, z, 1.0);
    for (int32_t i = 0; i < z; ++i) {
      EXPECT_NEAR(AsFloat(core.memory(input_row_ + i)), y[i], 1e-6)
          << "per channel " << per_channel << " element " << i;
    }
  }
  // beta = 1: the exponent factor is log2(e).
  bool log2e = false;
  // The program examined is the one from the last set of weights. The immediate holds the bits of
  // a float, so it is compared as an integer: 0x3FB8AA3B is about 1.442695.
  for (const auto& instruction : fixture_->program) {
    log2e =
        log2e || instruction.scalar_bundle().alu().y_immediate() == 0x3FB8AA3B;
  }
  EXPECT_TRUE(log2e);
}

// The batch is refused even though two positions of four values would fit the 8 allocated rows,
// because the float program has no loop over positions.
TEST_F(ClassifierProgramsTest, FloatProgramRefusesABatch) {
  const ClassifierLayer& layer =
      Build({Input(2, 1, 4, 5, 0, 0), Classifier("a", 5, 1.0f)}, 8);
  absl::Status status =
      EmitClassifierFloatProgram(fixture_->Context(layer), fixture_->program);
  EXPECT_EQ(status.code(), absl::StatusCode::kUnimplemented);
  EXPECT_EQ(status.message(),
            "softmax: a classifier over 32-bit or float values takes a batch "
            "of 1");
  EXPECT_TRUE(fixture_->program.empty());
}

}  // namespace
}  // namespace korvex::codegen
