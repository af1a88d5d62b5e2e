#include "mlir/layer/dies/allocation_heap.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace mlir::veltran_layer {
namespace {

struct Item {
  int key;
  int id;
};

std::vector<int> PopOrder(const std::vector<Item>& items) {
  // Smaller keys first; equal keys compare true both ways, as allocation
  // priorities do.
  auto compare = [](const Item& a, const Item& b) { return a.key >= b.key; };
  AllocationHeap<Item, decltype(compare)> heap(compare);
  for (const Item& item : items) heap.Push(item);
  std::vector<int> order;
  while (!heap.empty()) order.push_back(heap.Pop().id);
  return order;
}

TEST(AllocationHeapTest, NewlyPushedEqualItemIsTakenFirst) {
  auto equal = [](int, int) { return true; };
  AllocationHeap<int, decltype(equal)> heap(equal);
  for (int id : {0, 1, 2}) heap.Push(id);
  EXPECT_EQ(heap.Pop(), 2);
  heap.Push(3);
  EXPECT_EQ(heap.Pop(), 3);
  EXPECT_EQ(heap.Pop(), 1);
  EXPECT_EQ(heap.Pop(), 0);
  EXPECT_TRUE(heap.empty());
}

// Traced by hand through the two sifts; std::push_heap and std::pop_heap
// with the same comparison give 4 2 1 0 3 here.
TEST(AllocationHeapTest, TiesFollowTheSiftsNotAStandardHeap) {
  EXPECT_THAT(PopOrder({{1, 0}, {0, 1}, {0, 2}, {1, 3}, {0, 4}}),
              ::testing::ElementsAre(4, 1, 2, 3, 0));
}

}  // namespace
}  // namespace mlir::veltran_layer
