#ifndef KORVEX_MLIR_LAYER_DIES_ALLOCATION_HEAP_H_
#define KORVEX_MLIR_LAYER_DIES_ALLOCATION_HEAP_H_

// The ready heap of cost-balanced die allocation: a binary max-heap in an
// array. Its priority is not a strict order (equal operations compare true
// both ways), and standard heaps sift differently under such an order, so
// the sifts are spelled out here to fix which operation is taken next.

#include <cstddef>
#include <utility>
#include <vector>

#include "support/check.h"

namespace mlir::veltran_layer {

// `Compare(a, b)` true means b goes before a.
template <typename T, typename Compare>
class AllocationHeap {
 public:
  explicit AllocationHeap(Compare compare) : compare_(std::move(compare)) {}

  bool empty() const { return items_.empty(); }
  size_t size() const { return items_.size(); }

  // Appends `item` and lifts it past every parent that compares true
  // against it.
  void Push(T item) {
    size_t hole = items_.size();
    items_.push_back(item);
    while (hole > 0) {
      const size_t parent = (hole - 1) / 2;
      if (!compare_(items_[parent], item)) break;
      items_[hole] = items_[parent];
      hole = parent;
    }
    items_[hole] = item;
  }

  // Moves the top to the end, sifts the new top down over the rest and
  // returns the old top.
  T Pop() {
    KORVEX_CHECK(!items_.empty());
    const size_t n = items_.size();
    if (n > 1) {
      std::swap(items_[0], items_[n - 1]);
      SiftDown(n - 1);
    }
    T top = items_.back();
    items_.pop_back();
    return top;
  }

 private:
  void SiftDown(size_t m) {
    if (m < 2) return;
    size_t child = 1;
    if (2 < m && compare_(items_[1], items_[2])) child = 2;
    if (compare_(items_[child], items_[0])) return;
    T top = items_[0];
    size_t hole = 0;
    do {
      items_[hole] = items_[child];
      hole = child;
      if (2 * hole + 1 >= m) break;
      child = 2 * hole + 1;
      if (child + 1 < m && compare_(items_[child], items_[child + 1])) {
        ++child;
      }
    } while (!compare_(items_[child], top));
    items_[hole] = top;
  }

  Compare compare_;
  std::vector<T> items_;
};

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_DIES_ALLOCATION_HEAP_H_
