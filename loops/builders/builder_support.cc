/*
 * Computes extents, offsets and strides in 64 bits and narrows them to 32 bits only when a loop is
 * appended. The append functions all end in Append, so an out-of-range bound or step stops there
 * with a fatal check instead of wrapping.
 */
#include "loops/builders/builder_support.h"

#include <limits>

#include "support/check.h"

namespace korvex::tiles::builders_internal {

int64_t BoxExtent(const MemoryBuffer& b, int d) {
  return Extent(BoxInterval(b.allocated().box, d));
}

int64_t SliceExtent(const MemoryBuffer& b, int d) {
  return Extent(BoxInterval(b.slice().box, d));
}

int64_t Offset(const MemoryBuffer& b, int d) {
  // The first operand is widened before the subtraction so that the difference cannot overflow 32
  // bits.
  const int64_t offset = int64_t{BoxInterval(b.slice().box, d).first} -
                         BoxInterval(b.allocated().box, d).first;
  KORVEX_CHECK(offset >= 0);
  return offset;
}

int64_t Elements(const MemoryBuffer& b) { return Volume(b.slice().box); }

int64_t Bytes(const MemoryBuffer& b) { return Elements(b) * b.element_bytes; }

int64_t Exact(int64_t a, int64_t b) {
  // Zero is tested first, because a remainder by zero is undefined.
  KORVEX_CHECK(b != 0 && a % b == 0);
  return a / b;
}

int32_t Narrow(int64_t value) {
  KORVEX_CHECK(value >= std::numeric_limits<int32_t>::min() &&
               value <= std::numeric_limits<int32_t>::max());
  return static_cast<int32_t>(value);
}

int Append(LoopNest& nest, const std::string& name, int64_t begin, int64_t end,
           int64_t step, bool addressed, std::initializer_list<int> kinds) {
  NestLoop loop(name, Narrow(begin), Narrow(end), Narrow(step), addressed);
  for (int kind : kinds) loop.attributes.Set(kind);
  return nest.AddLoop(loop);
}

int AppendDefault(LoopNest& nest, const std::string& name, int64_t begin,
                  int64_t end, int64_t step, std::initializer_list<int> kinds) {
  return Append(nest, name, begin, end, step, nest.address_mode != 3, kinds);
}

int64_t DimensionStride(const MemoryBuffer& b, int d, int64_t unit) {
  // Dimension 0 gets the unit itself. With allocated extents 8 and 4 and unit 1, y gets 32.
  int64_t stride = unit;
  for (int i = 0; i < d; ++i) stride *= BoxExtent(b, i);
  return stride;
}

int AppendDimension(LoopNest& nest, const MemoryBuffer& b, int d, int64_t unit,
                    const std::string& name, bool addressed,
                    std::initializer_list<int> kinds) {
  const int64_t stride = DimensionStride(b, d, unit);
  // Offset and extent come from the slice, the stride from the allocation, so a partial slice
  // still steps over whole allocated lines.
  const int64_t begin = Offset(b, d) * stride;
  return Append(nest, name, begin, begin + SliceExtent(b, d) * stride, stride,
                addressed, kinds);
}

}  // namespace korvex::tiles::builders_internal
