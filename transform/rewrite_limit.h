#ifndef KORVEX_TRANSFORM_REWRITE_LIMIT_H_
#define KORVEX_TRANSFORM_REWRITE_LIMIT_H_

#include <cstdint>

namespace korvex {

// How many rewrites a rule loop may apply to a graph of `layer_count`
// layers before it is taken to cycle. Each rewrite touches a few layers, so
// a loop that needs more than this many has stopped making progress.
inline int64_t RewriteLimit(int64_t layer_count) {
  return 64 * (layer_count + 16);
}

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_REWRITE_LIMIT_H_
