#include "model/graph/parameter_store.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex {
namespace {

using ::testing::ElementsAre;

// A rebuild holds a layer's array and values while it stores those of the
// layers it adds: they must stay where the finds put them.
TEST(ParameterStoreTest, FoundEntriesStayInPlaceWhileOtherKeysAreInserted) {
  ParameterStore store;
  store.InsertArray("held", TypedArray(0, {3, 2, 4, 467}));
  store.InsertValueList("held", {7, 8, 9});
  const TypedArray* array = store.FindArray("held");
  const std::vector<int32_t>* values = store.FindValueList("held");
  for (int i = 0; i < 500; ++i) {
    const std::string key = store.NewKey("piece");
    store.InsertArray(key, TypedArray(0, {1, 2}));
    store.InsertValueList(key, {i});
  }
  ASSERT_EQ(store.FindArray("held"), array);
  ASSERT_EQ(store.FindValueList("held"), values);
  EXPECT_THAT(array->dims(), ElementsAre(3, 2, 4, 467));
  EXPECT_THAT(*values, ElementsAre(7, 8, 9));
}

}  // namespace
}  // namespace korvex
