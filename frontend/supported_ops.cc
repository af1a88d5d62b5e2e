/*
 * Answers which builtin operator codes have a mapping at all from one constant table, searched for
 * a single code or handed out whole as a span.
 */
#include "frontend/supported_ops.h"

#include <algorithm>
#include <iterator>

namespace korvex::frontend {
namespace {

// Must stay ascending, or the binary search misses codes that are listed.
constexpr int32_t kSupported[] = {
    0,  1,  2,  3,  4,  9,  11, 14, 16, 17, 18, 19,  20,  21,  22, 23, 25,
    26, 28, 34, 39, 40, 41, 43, 45, 49, 50, 54, 55,  57,  61,  64, 65, 67,
    69, 70, 73, 74, 76, 82, 83, 89, 93, 97, 99, 101, 106, 114, 126};
static_assert(std::size(kSupported) == 49);

}  // namespace

bool IsSupportedBuiltinOp(int32_t builtin_code) {
  return std::binary_search(std::begin(kSupported), std::end(kSupported),
                            builtin_code);
}

absl::Span<const int32_t> SupportedBuiltinOps() { return kSupported; }

}  // namespace korvex::frontend
