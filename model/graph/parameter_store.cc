/*
 * Keeps arrays, value lists and bitmaps in three separate maps, so one key may hold an entry of
 * each sort at once. Inserts take over what they are given, and finds return pointers to entries
 * that the store still owns.
 */
#include "model/graph/parameter_store.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "support/check.h"

namespace korvex {
namespace {

void CheckKey(const std::string& key) {
  if (key.empty()) Fatal("ParameterStore: empty key");
}

}  // namespace

// One counter serves all names: "a" and then "b" on a new store give "a::0" and "b::1".
std::string ParameterStore::NewKey(absl::string_view layer_name) {
  return absl::StrCat(layer_name, "::", key_counter_++);
}

void ParameterStore::InsertArray(const std::string& key, TypedArray array) {
  CheckKey(key);
  arrays_.insert_or_assign(key, std::move(array));
}

void ParameterStore::InsertValueList(const std::string& key,
                                     std::vector<int32_t> values) {
  CheckKey(key);
  value_lists_[key] = std::move(values);
}

void ParameterStore::InsertBitmap(const std::string& key,
                                  std::unique_ptr<RowBitmap> bitmap) {
  CheckKey(key);
  bitmaps_[key] = std::move(bitmap);
}

void ParameterStore::ReleaseArrays() {
  // Swapping with an empty temporary also frees the table itself; pointers from FindArray dangle
  // afterwards.
  absl::node_hash_map<std::string, TypedArray>().swap(arrays_);
}

const TypedArray* ParameterStore::FindArray(const std::string& key) const {
  auto it = arrays_.find(key);
  return it == arrays_.end() ? nullptr : &it->second;
}

const std::vector<int32_t>* ParameterStore::FindValueList(
    const std::string& key) const {
  auto it = value_lists_.find(key);
  return it == value_lists_.end() ? nullptr : &it->second;
}

const RowBitmap* ParameterStore::FindBitmap(const std::string& key) const {
  auto it = bitmaps_.find(key);
  return it == bitmaps_.end() ? nullptr : it->second.get();
}

}  // namespace korvex
