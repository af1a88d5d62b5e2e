#include "driver/carried_inputs.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace korvex::driver {
namespace {

using Lists = std::vector<std::vector<std::string>>;

TEST(CutTensorNameNoteTest, NamesATensorNameThatTheListsCutAtItsColons) {
  const std::vector<std::string> names = {"in", "StatefulPartitionedCall:0",
                                          "a:b:c", "x:"};
  const std::string kCut =
      "The tensor StatefulPartitionedCall:0 of m.tflite holds ':', which "
      "separates the lists of intermediate_tensors: it cannot be named there.";
  const struct {
    Lists lists;
    std::string note;
  } kCases[] = {
      {{{"StatefulPartitionedCall"}, {"0"}}, kCut},
      // Among other names of the lists.
      {{{"in", "StatefulPartitionedCall"}, {"0", "in"}}, kCut},
      {{{"y"}, {"StatefulPartitionedCall"}, {"0"}}, kCut},
      // Cut twice: the list between holds the middle fragment alone.
      {{{"a"}, {"b"}, {"c"}},
       "The tensor a:b:c of m.tflite holds ':', which separates the lists of "
       "intermediate_tensors: it cannot be named there."},
      {{{"a"}, {"b", "in"}, {"c"}}, ""},
      // An empty last fragment leaves its list empty.
      {{{"x"}, {}},
       "The tensor x: of m.tflite holds ':', which separates the lists of "
       "intermediate_tensors: it cannot be named there."},
      // Pieces that are not at the lists' edges, or not in order.
      {{{"StatefulPartitionedCall", "in"}, {"0"}}, ""},
      {{{"0"}, {"StatefulPartitionedCall"}}, ""},
      {{{"StatefulPartitionedCall"}}, ""},
      {{{"in"}, {"in"}}, ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(CutTensorNameNote(c.lists, names, "m.tflite"), c.note)
        << ::testing::PrintToString(c.lists);
  }
}

}  // namespace
}  // namespace korvex::driver
