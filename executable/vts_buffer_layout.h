#ifndef KORVEX_EXECUTABLE_VTS_BUFFER_LAYOUT_H_
#define KORVEX_EXECUTABLE_VTS_BUFFER_LAYOUT_H_

// The layout bytes of an output: its memory pieces as a small flatbuffer
// whose root is the graph schema's VtsBufferLayout.

#include <cstdint>
#include <string>
#include <vector>

#include "absl/types/span.h"

namespace korvex::executable {

// One memory piece of an output. Intervals are inclusive, one per
// dimension; the writer stores them as {first, last + 1}.
struct BufferLayoutPart {
  struct Interval {
    int32_t first = 0;
    int32_t last = 0;
  };
  // The piece's address divided by the element size.
  int32_t element_offset = 0;
  std::vector<int32_t> strides;
  std::vector<Interval> intervals;
};

// Finished without identifier and without forced defaults, so an offset of
// 0 is not stored.
std::string WriteBufferLayout(absl::Span<const BufferLayoutPart> parts);

}  // namespace korvex::executable

#endif  // KORVEX_EXECUTABLE_VTS_BUFFER_LAYOUT_H_
