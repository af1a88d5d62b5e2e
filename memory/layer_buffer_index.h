#ifndef KORVEX_MEMORY_LAYER_BUFFER_INDEX_H_
#define KORVEX_MEMORY_LAYER_BUFFER_INDEX_H_

// The buffers of a narrow-memory pool grouped by the layer name their id
// starts with: every id that reads as a layer name, "_" and a buffer
// kind's name (LayerBufferId) is listed under that name, so a layer's
// buffers are found without building and looking up an id per kind. An id
// that reads so in more than one way is listed under each name. The index
// points into the pool and is valid while the pool is unchanged.

#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "memory/buffer_kinds.h"
#include "memory/narrow_memory_pools.h"

namespace korvex {

class LayerBufferIndex {
 public:
  struct Buffer {
    NarrowMemoryBufferKind kind;
    const std::string* id;
    const NarrowMemoryBufferEntry* entry;
  };

  explicit LayerBufferIndex(const NarrowMemoryBufferPool& pool);

  // The pool's buffers LayerBufferId(layer, kind) names, by increasing kind.
  absl::Span<const Buffer> Of(absl::string_view layer) const;

 private:
  absl::flat_hash_map<absl::string_view, std::vector<Buffer>> by_layer_;
};

}  // namespace korvex

#endif  // KORVEX_MEMORY_LAYER_BUFFER_INDEX_H_
