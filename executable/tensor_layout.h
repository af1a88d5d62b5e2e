#ifndef KORVEX_EXECUTABLE_TENSOR_LAYOUT_H_
#define KORVEX_EXECUTABLE_TENSOR_LAYOUT_H_

// The layout of one slice of an output in the host buffer: an inclusive
// range per dimension, outermost first, and a stride in elements per range;
// and the element size of each data type code.

#include <cstdint>
#include <string>
#include <vector>

#include "executable/executable_generated.h"

namespace korvex::executable {

struct TensorLayoutRecord {
  std::vector<format::Range> shape;
  std::vector<int32_t> stride;
};

// Dense strides: the last range 1, every earlier one the product of the
// extents after it.
TensorLayoutRecord MakeTensorLayout(std::vector<format::Range> shape);

// The elements the layout spans: extent of the first range times its
// stride. An empty shape, an empty range or strides whose blocks overlap
// are fatal.
int32_t TensorLayoutElementCount(const TensorLayoutRecord& layout);

// "shape=[0:0][0:3][0:7],stride=32/8/1".
std::string TensorLayoutToString(const TensorLayoutRecord& layout);

// Bytes of one element of data type `code`, 0 to 9; any other code is
// fatal.
int32_t BytesPerElement(int32_t code);

}  // namespace korvex::executable

#endif  // KORVEX_EXECUTABLE_TENSOR_LAYOUT_H_
