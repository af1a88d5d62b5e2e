/*
 * Checks the messages built for activation kinds and the shared copies of them. Fixed functions
 * are tested by which member is set, clamps by name and by the presence and value of each bound.
 * Kinds just outside the valid range must end the process with an internal error.
 */
#include "model/builders/activation.h"

#include "gtest/gtest.h"
#include "model/schema/layer_model.pb.h"
#include "model/schema/tensor_schema.pb.h"

namespace korvex::model {
namespace {

using ::testing::ExitedWithCode;

TEST(MakeActivationTest, FixedFunctionsAndClamps) {
  for (int kind : {NONE, LINEAR, CLIPPED_LINEAR}) {
    EXPECT_TRUE(MakeActivation(kind).has_none()) << kind;
  }
  EXPECT_TRUE(MakeActivation(SQRT).has_sqrt());
  EXPECT_TRUE(MakeActivation(RECIPROCAL).has_reciprocal());
  EXPECT_TRUE(MakeActivation(RECIPROCAL_SQRT).has_reciprocal_sqrt());
  EXPECT_TRUE(MakeActivation(TANH).has_tanh());

  struct Clamp {
    int kind;
    const char* name;
    bool has_min;
    float min;
    bool has_max;
    float max;
  };
  // Where a presence flag is false, the 0.0f beside it is only a filler and is not compared.
  const Clamp clamps[] = {
      {RELU, "RELU", true, 0.0f, false, 0.0f},
      {RELU6, "RELU6", true, 0.0f, true, 6.0f},
      {CLAMP_TO_N1_1, "CLAMP_TO_N1_1", true, -1.0f, true, 1.0f},
      {CLAMP_POSITIVE_TO_ZERO, "CLAMP_POSITIVE_TO_ZERO", false, 0.0f, true,
       0.0f},
  };
  for (const Clamp& c : clamps) {
    // Copied by value because clamp() returns a reference into the temporary message, which is
    // gone after this statement.
    const ClampFunctionProto clamp = MakeActivation(c.kind).clamp();
    EXPECT_EQ(clamp.function_name(), c.name);
    EXPECT_EQ(clamp.has_clamp_min(), c.has_min) << c.name;
    EXPECT_EQ(clamp.has_clamp_max(), c.has_max) << c.name;
    if (c.has_min) EXPECT_EQ(clamp.clamp_min(), c.min);
    if (c.has_max) EXPECT_EQ(clamp.clamp_max(), c.max);
  }
  // The neighbours of the valid range 1 to 15 are tried on both sides.
  EXPECT_EXIT(MakeActivation(0), ExitedWithCode(1), "^Internal error");
  EXPECT_EXIT(MakeActivation(16), ExitedWithCode(1), "^Internal error");
}

// The shared message is MakeActivation's, the same object on every call, and
// a kind outside the enum stays fatal.
TEST(SharedActivationTest, SameMessageBuiltOnce) {
  for (int kind = NONE; kind <= SOFTPLUS; ++kind) {
    const FlexibleActivationFunctionProto& shared = SharedActivation(kind);
    EXPECT_EQ(shared.SerializeAsString(),
              MakeActivation(kind).SerializeAsString())
        << kind;
    // Compares addresses, since equal contents would not show that the message is shared.
    EXPECT_EQ(&SharedActivation(kind), &shared) << kind;
  }
  EXPECT_EXIT(SharedActivation(0), ExitedWithCode(1),
              "^Internal error.*activation kind out of range");
  EXPECT_EXIT(SharedActivation(16), ExitedWithCode(1),
              "^Internal error.*activation kind out of range");
}

}  // namespace
}  // namespace korvex::model
