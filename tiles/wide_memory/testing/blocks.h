/*
 * Builds a buffer lifetime in one call, so tests can write their blocks as compact tables. By
 * default a block may start at any row and has no fixed base.
 */
#ifndef KORVEX_TILES_WIDE_MEMORY_TESTING_BLOCKS_H_
#define KORVEX_TILES_WIDE_MEMORY_TESTING_BLOCKS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "memory/buffer_lifetime.h"

namespace korvex::tiles::testing {

// A block of `rows` rows live over [start, end].
inline memory::BufferLifetime Block(const std::string& id, int32_t start,
                                    int32_t end, int32_t rows,
                                    int32_t alignment = 1,
                                    std::optional<int32_t> fixed = {}) {
  // Both steps are inclusive: a start of 0 and an end of 1 cover two steps.
  memory::BufferLifetime block;
  block.id = id;
  block.first_step = start;
  block.last_step = end;
  block.rows = rows;
  block.alignment = alignment;
  block.fixed_base = fixed;
  return block;
}

}  // namespace korvex::tiles::testing

#endif  // KORVEX_TILES_WIDE_MEMORY_TESTING_BLOCKS_H_
