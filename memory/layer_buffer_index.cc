/*
 * Groups a pool's buffers by layer by testing each id for every kind name as a suffix; the keys
 * are views into the pool's own ids.
 */
#include "memory/layer_buffer_index.h"

#include <algorithm>

namespace korvex {

// Ids are read back assuming a one-character separator.
static_assert(kLayerBufferIdSeparator.size() == 1);

LayerBufferIndex::LayerBufferIndex(const NarrowMemoryBufferPool& pool) {
  for (const auto& [id, entry] : pool.entries) {
    for (NarrowMemoryBufferKind kind : AllNarrowMemoryBufferKinds()) {
      const std::string& name = NarrowMemoryBufferKindName(kind);
      // Leaves at least one character before the kind name, so the subtraction below cannot wrap.
      // For "conv_one_hot", 12 - 7 - 1 puts the separator at 4.
      if (id.size() <= name.size() || id.back() != name.back()) continue;
      const size_t separator = id.size() - name.size() - 1;
      if (id[separator] != kLayerBufferIdSeparator[0] ||
          id.compare(separator + 1, name.size(), name) != 0) {
        continue;
      }
      by_layer_[absl::string_view(id).substr(0, separator)].push_back(
          Buffer{kind, &id, &entry});
    }
  }
  for (auto& [layer, buffers] : by_layer_) {
    // The pool's iteration order says nothing about kinds.
    std::sort(buffers.begin(), buffers.end(),
              [](const Buffer& a, const Buffer& b) { return a.kind < b.kind; });
  }
}

absl::Span<const LayerBufferIndex::Buffer> LayerBufferIndex::Of(
    absl::string_view layer) const {
  auto it = by_layer_.find(layer);
  if (it == by_layer_.end()) return {};
  return it->second;
}

}  // namespace korvex
