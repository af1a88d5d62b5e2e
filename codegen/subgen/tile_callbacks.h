#ifndef KORVEX_CODEGEN_SUBGEN_TILE_CALLBACKS_H_
#define KORVEX_CODEGEN_SUBGEN_TILE_CALLBACKS_H_

// How layer generators tell the movement generators, tile by tile, which
// buffer a transfer reads or writes: a callback from a tile's record (or
// its position) to a buffer, returned by value. An empty interval in the
// returned buffer's slice means the tile takes no part.

#include <cstdint>
#include <functional>

#include "memory/tile_info.h"
#include "model/shapes/memory_buffer.h"
#include "support/check.h"

namespace korvex::codegen {

using TileBufferCallback = std::function<model::MemoryBuffer(const TileInfo&)>;

// Whether a buffer a callback returned leaves its tile out: an empty
// interval in its slice.
inline bool SliceEmpty(const model::MemoryBuffer& buffer) {
  return buffer.slice().box.empty();
}
// The bytes its slice holds.
inline int32_t SliceBytes(const model::MemoryBuffer& buffer) {
  return static_cast<int32_t>(model::Volume(buffer.slice().box) *
                              buffer.element_bytes);
}

// A callback the caller must give (fatal when empty).
template <typename Callback>
const Callback& Required(const Callback& callback) {
  KORVEX_CHECK(callback != nullptr);
  return callback;
}

// The tile's own output buffer.
TileBufferCallback OwnBufferCallback();
// The tile's "host_input_single_buffer"; a tile without one is fatal.
TileBufferCallback InputBufferCallback();

// The narrow buffer of `kind` on the tile; a tile without one is fatal.
const model::MemoryBuffer& NarrowBuffer(const TileInfo& tile,
                                        NarrowMemoryBufferKind kind);
// The first wide buffer of `kind` on the tile; a tile without one is fatal.
const model::TensorMemoryBuffer& WideBuffer(const TileInfo& tile,
                                            WideMemoryBufferKind kind);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_SUBGEN_TILE_CALLBACKS_H_
