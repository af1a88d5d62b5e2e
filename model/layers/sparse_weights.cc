#include "model/layers/sparse_weights.h"

#include <cstdint>

#include "support/check.h"

namespace korvex {
namespace {

int64_t CeilDivide(int64_t a, int64_t b) { return (a + b - 1) / b; }

}  // namespace

int32_t ScaledCeilSplit(int32_t count, int32_t element_size,
                        int32_t chunk_bytes, int32_t max_chunks) {
  KORVEX_CHECK(count > 0 && element_size > 0 && chunk_bytes > 0 &&
               max_chunks > 0);
  const int64_t bytes = static_cast<int64_t>(count) * element_size;
  const int64_t chunks = CeilDivide(bytes, chunk_bytes);
  const int64_t groups = CeilDivide(chunks, max_chunks);
  const int64_t per_group = chunk_bytes * CeilDivide(chunks, groups);
  KORVEX_CHECK(per_group % element_size == 0);
  return static_cast<int32_t>(per_group / element_size);
}

}  // namespace korvex
