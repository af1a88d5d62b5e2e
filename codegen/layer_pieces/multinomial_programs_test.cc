#include "codegen/layer_pieces/multinomial_programs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/base/casts.h"
#include "codegen/layer_pieces/sample_search.h"
#include "codegen/layer_pieces/testing/scalar_program_fixture.h"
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

uint32_t Bits(float value) { return absl::bit_cast<uint32_t>(value); }
float AsFloat(uint32_t bits) { return absl::bit_cast<float>(bits); }

// A MULTINOMIAL layer "mn" over logits of `positions` x z elements and
// random values of `positions` x samples, its four buffers allocated as
// the layer generator does.
struct Multinomial {
  int32_t batch = 1;
  int32_t x = 1;
  int32_t z = 4;
  int32_t samples = 3;
  int32_t logits_type = 1;
  int32_t random_type = 1;
  int32_t output_type = 0;
  QuantizationParams logits_entry{0, 1.0f, 0};
  bool normalized = false;
  // The output quantization of a normalised layer.
  QuantizationParams output_entry{0, 1.0f, 0};

  int32_t positions() const { return batch * x; }
};

class MultinomialTest : public ::testing::Test {
 protected:
  const Layer& Build(const Multinomial& s) {
    setup_ = s;
    net_ = std::make_unique<LayerNet>();
    fixture_ = std::make_unique<testing::ScalarProgramFixture>();
    model::LayerProto logits =
        MakeInputLayer("logits", 1, s.x, s.z, s.logits_type);
    if (s.logits_type < 3) {
      AddQuantization(logits.mutable_output_type(), s.logits_entry.scale,
                      s.logits_entry.zero_point);
    }
    net_->Add(logits);
    const int32_t random_z = std::max(s.samples, 1);
    net_->Add(MakeInputLayer("random", 1, s.x, random_z, s.random_type));
    model::LayerProto layer = MakeLayer("mn", layer_kind::kMultinomial,
                                        {"logits", "random"}, s.output_type);
    layer.mutable_multinomial()->set_z_out_dim(s.samples);
    layer.mutable_multinomial()->set_is_normalized(s.normalized);
    if (s.normalized) {
      AddQuantization(layer.mutable_output_type(), s.output_entry.scale,
                      s.output_entry.zero_point);
    }
    net_->Add(layer);
    net_->Link();
    net_->SetShape("logits", s.batch, 1, s.x, s.z);
    net_->SetShape("random", s.batch, 1, s.x, random_z);
    net_->SetShape("mn", s.batch, 1, s.x, s.samples);
    Layer& mn = (*net_)["mn"];
    mn.ComputeInputQuantization();
    mn.SetOutputQuantization();
    // Programs too large to run get buffers of a few hundred rows.
    auto rows = [](int64_t bytes) {
      return static_cast<int32_t>(std::min<int64_t>((bytes + 3) / 4, 500));
    };
    const int32_t logit_bytes = DataTypeByteWidth(s.logits_type);
    // Spare rows for the pipelined loads of the one-row program.
    rows_.logits = fixture_->Allocate(
        "logits", rows(s.positions() * s.z * logit_bytes + 16));
    rows_.random =
        fixture_->Allocate("random", rows(s.positions() * s.samples * 4));
    rows_.scratch = fixture_->Allocate("mn::scratch", rows(16 * s.z + 16));
    rows_.output =
        fixture_->Allocate("mn", rows(s.positions() * s.samples * 4 + 4));
    return mn;
  }

  // Runs the program over the logits (element values) and random values;
  // returns the draws.
  std::vector<uint32_t> Run(const std::vector<uint32_t>& logits,
                            const std::vector<uint32_t>& random) {
    ScalarCoreInterpreter core;
    const Multinomial& s = setup_;
    // Rows of 16-bit or narrower logits start each position on a new row.
    const int32_t logit_bytes = DataTypeByteWidth(s.logits_type);
    const int32_t stride = (s.z * logit_bytes + 3) / 4 * 4;
    for (int32_t p = 0; p < s.positions(); ++p) {
      testing::WriteElements(
          core, 4 * rows_.logits + p * stride, logit_bytes,
          std::vector<uint32_t>(logits.begin() + p * s.z,
                                logits.begin() + (p + 1) * s.z));
    }
    const int32_t random_bytes = RandomBytes();
    const int32_t random_stride = (s.samples * random_bytes + 3) / 4 * 4;
    for (int32_t p = 0; p < s.positions(); ++p) {
      testing::WriteElements(
          core, 4 * rows_.random + p * random_stride, random_bytes,
          std::vector<uint32_t>(random.begin() + p * s.samples,
                                random.begin() + (p + 1) * s.samples));
    }
    // Stale output words: each draw clears its own element's bits.
    for (int32_t row = 0; row < (s.positions() * s.samples * 4 + 4 + 3) / 4;
         ++row) {
      core.memory(rows_.output + row) = 0xA5A5A5A5;
    }
    EXPECT_TRUE(fixture_->Run(core).ok());
    return testing::ReadElements(core, 4 * rows_.output,
                                 DataTypeByteWidth(s.output_type),
                                 s.positions() * s.samples);
  }

  int32_t RandomBytes() const {
    return setup_.random_type == 0 ? 1 : setup_.random_type == 1 ? 2 : 4;
  }

  // The draws as the programs make them, in the same float operations.
  std::vector<uint32_t> Reference(const std::vector<uint32_t>& logits,
                                  const std::vector<uint32_t>& random) const {
    const Multinomial& s = setup_;
    const float log2e = AsFloat(0x3FB8AA3B);
    std::vector<uint32_t> draws;
    for (int32_t p = 0; p < s.positions(); ++p) {
      std::vector<float> values;
      float maximum = -INFINITY;
      for (int32_t i = 0; i < s.z; ++i) {
        const uint32_t q = logits[p * s.z + i];
        const float v = s.logits_type == 5
                            ? AsFloat(q)
                            : static_cast<float>(static_cast<int32_t>(q) -
                                                 s.logits_entry.zero_point) *
                                  s.logits_entry.scale;
        values.push_back(v);
        maximum = std::max(maximum, v);
      }
      std::vector<float> sums;
      float sum = 0;
      for (float v : values) {
        sum += std::exp2((v - maximum) * log2e);
        sums.push_back(sum);
      }
      for (int32_t j = 0; j < s.samples; ++j) {
        const uint32_t r = random[p * s.samples + j];
        const float scale = s.random_type == 1 ? 1.0f / 65535.0f : 0.0f;
        const float u =
            (s.random_type == 5
                 ? AsFloat(r)
                 : static_cast<float>(static_cast<int32_t>(r)) * scale) *
            sum;
        int32_t index = s.z;
        for (int32_t i = 0; i < s.z; ++i) {
          if (sums[i] > u) {
            index = i;
            break;
          }
        }
        if (s.normalized) {
          float v = static_cast<float>(index) * (2.0f / s.z) - 1.0f;
          v = v * (1.0f / s.output_entry.scale);
          v = std::nearbyint(v) + s.output_entry.zero_point;
          draws.push_back(static_cast<uint32_t>(
              std::clamp(v, 0.0f, s.output_type == 0 ? 255.0f : 65535.0f)));
        } else {
          draws.push_back(static_cast<uint32_t>(index));
        }
      }
    }
    return draws;
  }

  void ExpectDrawsMatch(absl::Status (*emit)(const ScalarProgramContext&,
                                             ScalarProgram&),
                        const std::vector<uint32_t>& logits,
                        const std::vector<uint32_t>& random, const char* what) {
    const Layer& layer = (*net_)["mn"];
    const int32_t free = fixture_->free_scalars();
    ASSERT_TRUE(emit(fixture_->Context(layer), fixture_->program).ok()) << what;
    EXPECT_EQ(fixture_->free_scalars(), free) << what;
    EXPECT_EQ(fixture_->free_predicates(), 8) << what;
    EXPECT_TRUE(fixture_->Encode().ok()) << what;
    EXPECT_EQ(Run(logits, random), Reference(logits, random)) << what;
  }

  struct Rows {
    int32_t logits = 0;
    int32_t random = 0;
    int32_t scratch = 0;
    int32_t output = 0;
  };

  Multinomial setup_;
  std::unique_ptr<LayerNet> net_;
  std::unique_ptr<testing::ScalarProgramFixture> fixture_;
  Rows rows_;
};

// 16-bit random values spread over [0, 65535]; 65535 scales to the total,
// which no running sum exceeds.
const std::vector<uint32_t> kRandom16 = {
    0, 1, 9000, 20000, 32767, 40000, 50000, 60000, 65000, 65535, 12345, 54321};

std::vector<uint32_t> Repeat(const std::vector<uint32_t>& values, size_t n) {
  std::vector<uint32_t> result;
  while (result.size() < n)
    result.push_back(values[result.size() % values.size()]);
  return result;
}

TEST_F(MultinomialTest, SingleRowOfSixteenBitLogits) {
  for (const auto& [z, entry] :
       std::vector<std::pair<int32_t, QuantizationParams>>{
           {8, {1000, 0.01f, 0}},
           {4, {0, 0.05f, 0}},
           // Logits near -600, whose exponentials vanish unless their
           // maximum is subtracted first.
           {4, {60000, 0.01f, 0}}}) {
    Multinomial s;
    s.z = z;
    s.samples = 12;
    s.logits_entry = entry;
    Build(s);
    // With z = 8 the largest logit opens the second group of four, which
    // the first pass of the pipelined loop unpacks for the next.
    const std::vector<uint32_t> logits =
        Repeat({1000, 1100, 900, 1250, 1300, 980, 1010, 1001}, z);
    ExpectDrawsMatch(EmitMultinomialScalarProgram, logits, kRandom16,
                     z == 8 ? "z = 8" : "z = 4");
  }
  // The largest random value finds no category.
  EXPECT_EQ(Run(Repeat({1000}, 4), kRandom16)[9], 4u);
}

TEST_F(MultinomialTest, FourPositionsAtATimeOfSingleLogits) {
  Multinomial s;
  s.batch = 2;
  s.x = 4;
  s.z = 5;
  s.samples = 3;
  s.logits_type = 5;
  s.random_type = 5;
  Build(s);
  std::vector<uint32_t> logits, random;
  for (int32_t i = 0; i < s.positions() * s.z; ++i) {
    logits.push_back(Bits(std::sin(i * 1.3f) * 3.0f));
  }
  for (int32_t i = 0; i < s.positions() * s.samples; ++i) {
    random.push_back(Bits(std::fmod(i * 0.377f, 1.0f)));
  }
  ExpectDrawsMatch(EmitBatchLoop, logits, random, "8 positions");
}

// Equal logits put the running sums at 1, 2, 3 and 4 and the random values
// 0.25, 0.5 and 0.75 the targets exactly on 1, 2 and 3: a draw takes the
// first sum above its target (positions 1, 2 and 3), not the one equal to
// it. The logits are far below 0, where only their maximum, subtracted,
// keeps the exponentials from vanishing.
TEST_F(MultinomialTest, TargetsOnARunningSumDrawTheNextPosition) {
  Multinomial s;
  s.batch = 1;
  s.x = 4;
  s.z = 4;
  s.samples = 3;
  s.logits_type = 5;
  s.random_type = 5;
  Build(s);
  const std::vector<uint32_t> logits(s.positions() * s.z, Bits(-200.0f));
  const std::vector<uint32_t> random =
      Repeat({Bits(0.25f), Bits(0.5f), Bits(0.75f)}, s.positions() * s.samples);
  ASSERT_EQ(Reference(logits, random)[0], 1u);
  ExpectDrawsMatch(EmitBatchLoop, logits, random, "ties");
  // Each of the four positions' scans stops after category z - 1 (the
  // last comparison is the loop over the positions').
  std::vector<int32_t> scan_limits;
  for (const isa::InstructionProto& instruction : fixture_->program) {
    const isa::AluSlotProto& alu = instruction.scalar_bundle().alu();
    if (alu.opcode() == isa::ALU_LESS && alu.y_is_immediate()) {
      scan_limits.push_back(alu.y_immediate());
    }
  }
  EXPECT_EQ(scan_limits, (std::vector<int32_t>{3, 3, 3, 3, 4}));
}

TEST_F(MultinomialTest, BatchLoopRefusesRowsBeyondSixteenBitProducts) {
  Multinomial s;
  s.logits_type = 5;
  s.random_type = 5;
  s.x = 4;
  s.samples = 1;
  s.output_type = 2;
  s.z = 16383;  // 65532 bytes a row
  Build(s);
  EXPECT_TRUE(
      EmitBatchLoop(fixture_->Context((*net_)["mn"]), fixture_->program).ok());
  s.z = 16384;
  const Layer& layer = Build(s);
  absl::Status status =
      EmitBatchLoop(fixture_->Context(layer), fixture_->program);
  EXPECT_EQ(status.code(), absl::StatusCode::kUnimplemented);
  EXPECT_EQ(status.message(),
            "Unimplemented 32-bit integer multiplication: mn");
  // Only the loop head.
  ASSERT_EQ(fixture_->program.size(), 1u);
  EXPECT_EQ(fixture_->program[0].name(), "mn::loop_batch");
}

TEST_F(MultinomialTest, GeneralProgramOverEveryWidth) {
  {
    // Three one-byte logits a position, each on its own row, and three
    // 16-bit random values, each position's from a new row.
    Multinomial s;
    s.x = 3;
    s.z = 3;
    s.samples = 3;
    s.logits_type = 0;
    s.output_type = 1;
    s.logits_entry = {128, 0.1f, 0};
    Build(s);
    ExpectDrawsMatch(EmitMultinomial,
                     {100, 140, 128, 10, 250, 200, 128, 128, 128}, kRandom16,
                     "8-bit logits");
  }
  {
    Multinomial s;
    s.batch = 2;
    s.z = 6;
    s.samples = 5;
    s.logits_type = 5;
    s.random_type = 5;
    Build(s);
    std::vector<uint32_t> logits, random;
    // Far below 0: the maximum must be found, not started from 0.
    for (int32_t i = 0; i < 12; ++i) logits.push_back(Bits(i % 5 - 202.5f));
    for (int32_t i = 0; i < 10; ++i) random.push_back(Bits(i / 10.0f + 0.03f));
    ExpectDrawsMatch(EmitMultinomial, logits, random, "single logits");
  }
  {
    // Normalised draws: index i becomes i x 2 / z - 1, quantized.
    Multinomial s;
    s.z = 4;
    s.samples = 4;
    s.normalized = true;
    s.output_entry = {128, 1.0f / 128, 0};
    Build(s);
    const std::vector<uint32_t> logits = {40000, 0, 0, 40000};
    const std::vector<uint32_t> random = {0, 65534, 1, 65535};
    ExpectDrawsMatch(EmitMultinomial, logits, random, "normalised");
    // -1.0 for category 0 and 0.5 for category 3.
    const std::vector<uint32_t> draws = Run(logits, random);
    EXPECT_EQ(draws[0], 0u);
    EXPECT_EQ(draws[1], 192u);
  }
  {
    // 8-bit random values are not scaled: every draw is the first
    // category with a positive sum.
    Multinomial s;
    s.z = 3;
    s.random_type = 0;
    Build(s);
    ExpectDrawsMatch(EmitMultinomial, {5, 9, 7}, {255, 128, 3}, "8-bit random");
    EXPECT_EQ(Run({5, 9, 7}, {255, 128, 3}), (std::vector<uint32_t>{0, 0, 0}));
  }
}

TEST_F(MultinomialTest, GeneralProgramRefusals) {
  struct Case {
    const char* what;
    Multinomial setup;
    absl::StatusCode code;
    const char* message;
  };
  Multinomial float_logits;
  float_logits.logits_type = 5;
  float_logits.random_type = 0;
  Multinomial integer_logits;
  integer_logits.logits_type = 2;
  Multinomial too_many;
  too_many.z = 256;
  for (const Case& c : std::vector<Case>{
           {"single logits, 8-bit random", float_logits,
            absl::StatusCode::kInternal,
            "Multinomial expected kSingle type for random input values"},
           {"32-bit logits", integer_logits, absl::StatusCode::kInternal,
            "Compiler internal error."},
           {"z = 256 into bytes", too_many, absl::StatusCode::kUnimplemented,
            "mn: 256 categories do not fit an output element of 1 bytes"},
       }) {
    const Layer& layer = Build(c.setup);
    absl::Status status =
        EmitMultinomial(fixture_->Context(layer), fixture_->program);
    EXPECT_EQ(status.code(), c.code) << c.what;
    EXPECT_EQ(status.message(), c.message) << c.what;
  }
  // The index limit holds in every program, before any instruction.
  const Layer& layer = Build(too_many);
  EXPECT_EQ(
      EmitMultinomialScalarProgram(fixture_->Context(layer), fixture_->program)
          .code(),
      absl::StatusCode::kUnimplemented);
  EXPECT_TRUE(fixture_->program.empty());
  // 255 categories fit.
  too_many.z = 255;
  EXPECT_TRUE(CheckIndicesFitOutput(Build(too_many)).ok());
}

TEST_F(MultinomialTest, NoSamplesRunsNoDraw) {
  Multinomial s;
  s.samples = 0;
  const Layer& layer = Build(s);
  ASSERT_TRUE(
      EmitMultinomial(fixture_->Context(layer), fixture_->program).ok());
  int32_t loops = 0;
  for (const auto& instruction : fixture_->program) {
    if (instruction.has_loop() && instruction.loop().iterations() == 0) {
      ++loops;
      EXPECT_GT(instruction.loop().body_length(), 20);
    }
  }
  EXPECT_EQ(loops, 1);
  Run({1, 2, 3, 4}, {});
}

}  // namespace
}  // namespace korvex::codegen
