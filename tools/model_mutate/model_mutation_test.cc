/*
 * Checks MutateModel against a built demo classifier: repeatability, variety of the mutants, and
 * refusal of bytes that are no model.
 */
#include "tools/model_mutate/model_mutation.h"

#include <set>
#include <string>

#include "gtest/gtest.h"
#include "tflite/demo_model.h"

namespace korvex::model_mutate {
namespace {

TEST(ModelMutationTest, ASeedGivesOneMutantAndMostMutantsLoad) {
  const std::string model = tflite::BuildDemoImageClassifier();
  std::set<std::string> mutants;
  int loading = 0;
  for (uint64_t seed = 0; seed < 40; ++seed) {
    absl::StatusOr<Mutant> first = MutateModel(model, seed);
    // A second call with the same seed must rebuild the mutant from scratch, bytes and text alike.
    absl::StatusOr<Mutant> again = MutateModel(model, seed);
    ASSERT_TRUE(first.ok()) << first.status();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(first->bytes, again->bytes) << "seed " << seed;
    EXPECT_EQ(first->description, again->description);
    EXPECT_FALSE(first->description.empty()) << "seed " << seed;
    mutants.insert(first->bytes);
    loading += first->loads;
  }
  // Leaves room for a few seeds that happen to meet the same mutant.
  EXPECT_GT(mutants.size(), 35u);
  EXPECT_GT(loading, 30);
}

TEST(ModelMutationTest, RefusesAModelThatDoesNotParse) {
  EXPECT_FALSE(MutateModel("not a model", 1).ok());
}

}  // namespace
}  // namespace korvex::model_mutate
