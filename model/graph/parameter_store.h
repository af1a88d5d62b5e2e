#ifndef KORVEX_MODEL_GRAPH_PARAMETER_STORE_H_
#define KORVEX_MODEL_GRAPH_PARAMETER_STORE_H_

// The table of named parameter arrays that all layers of a graph, and the
// graphs rebuilt from it, share: typed arrays, lists of 32-bit values and
// row bitmaps, each under a text key, and the counter that makes fresh keys.
// Shared by ownership, not between threads: nothing is locked. What the
// finds return stays in place while other keys are inserted: rebuilds hold
// a layer's array while they add the arrays of new layers.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/node_hash_map.h"
#include "absl/strings/string_view.h"
#include "model/shapes/typed_array.h"

namespace korvex {

class ParameterStore {
 public:
  ParameterStore() = default;
  ParameterStore(const ParameterStore&) = delete;
  ParameterStore& operator=(const ParameterStore&) = delete;

  // "<name>::<counter>", then the counter moves on.
  std::string NewKey(absl::string_view layer_name);
  int32_t key_counter() const { return key_counter_; }

  // Each insert replaces what the key held; an empty key is fatal.
  void InsertArray(const std::string& key, TypedArray array);
  void InsertValueList(const std::string& key, std::vector<int32_t> values);
  void InsertBitmap(const std::string& key, std::unique_ptr<RowBitmap> bitmap);

  // Frees every typed array, once nothing will read one again (the back
  // end has packed them): a large model's weights are not carried to the
  // end of the compile. Value lists and bitmaps stay.
  void ReleaseArrays();

  // Null when the key holds nothing of that sort.
  const TypedArray* FindArray(const std::string& key) const;
  const std::vector<int32_t>* FindValueList(const std::string& key) const;
  const RowBitmap* FindBitmap(const std::string& key) const;

 private:
  absl::node_hash_map<std::string, TypedArray> arrays_;
  absl::node_hash_map<std::string, std::vector<int32_t>> value_lists_;
  absl::flat_hash_map<std::string, std::unique_ptr<RowBitmap>> bitmaps_;
  int32_t key_counter_ = 0;
};

}  // namespace korvex

#endif  // KORVEX_MODEL_GRAPH_PARAMETER_STORE_H_
