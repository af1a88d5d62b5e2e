/*
 * Keeps the caching plan in two hash maps keyed by the address of a layer or model, and draws the
 * token that each plan receives on construction. Queries go through a lookup that turns a missing
 * entry into an error status, apart from the in-place query, which answers false. Because the keys
 * are addresses, a layer or model must stay where it is for as long as its entry is in use. Tokens
 * come from per-thread counters that are refilled from one process-wide state.
 */
#include "executable/parameter_caching_info.h"

#include <farmhash.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>

#include "absl/strings/str_format.h"

namespace korvex::executable {
namespace {

absl::Status NoLayerEntry(const Layer& layer) {
  return absl::InvalidArgumentError(
      absl::StrFormat("Layer %s does not have parameter cached", layer.name()));
}

absl::Status LayerExists(const Layer& layer) {
  return absl::InvalidArgumentError(absl::StrFormat(
      "Cannot add parameter caching info for layer %s: info already exists",
      layer.name()));
}

// The splitmix64 finalizer.
uint64_t Mix64(uint64_t x) {
  // Each step can be undone (a xor with its own shift, a product with an odd constant), so
  // different inputs give different outputs.
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The process-wide part of the token generator, guarded by its mutex.
struct TokenSeed {
  std::mutex mutex;
  bool started = false;
  bool fixed_clock = false;
  uint64_t state = 0;
  // Bumped by the testing hook so that every thread reseeds.
  uint64_t generation = 0;

  // Stirred into the state at every reseed step. With the fixed clock it adds 0, so the sequence
  // depends on the seed alone.
  uint64_t Clock() const {
    if (fixed_clock) return 0;
    return static_cast<uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
  }
};

TokenSeed& Seed() {
  // Allocated once and not destroyed, so threads still drawing tokens during program exit find it
  // intact.
  static TokenSeed* const seed = new TokenSeed();
  return *seed;
}

// One thread's draws between reseeds.
struct ThreadTokens {
  uint64_t prefix = 0;
  uint32_t counter = 0;
  uint32_t step = 1;
  // Zero makes a new thread reseed at its first draw.
  int32_t left = 0;
  uint64_t generation = 0;
};

void Reseed(ThreadTokens& tokens) {
  TokenSeed& seed = Seed();
  std::lock_guard<std::mutex> lock(seed.mutex);
  // Runs once per process, and not at all after the testing hook, which sets `started` itself.
  // Host name, time and process id together set different processes apart.
  if (!seed.started) {
    char host[256] = {};
    // Passing one byte less than the size keeps the last byte zero, so a cut-off name still ends
    // inside the array.
    gethostname(host, sizeof(host) - 1);
    const uint64_t key =
        static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count()) +
        static_cast<uint64_t>(getpid());
    seed.state = util::Hash64WithSeed(host, strnlen(host, sizeof(host)), key);
    seed.started = true;
  }
  // Advances the shared state twice: the first result gives the prefix and the starting counter,
  // the second the step. The state stays changed, so the next thread to reseed continues from
  // there.
  seed.state = Mix64(seed.state + seed.Clock());
  const uint64_t first = seed.state;
  seed.state = Mix64(seed.state + seed.Clock());
  const uint64_t second = seed.state;
  // Splits the number at bit 12: 0x123456789ABCDEF0 gives prefix 0x123456789ABCD000 and counter
  // 0xEF0.
  tokens.prefix = first & ~uint64_t{0xFFF};
  tokens.counter = static_cast<uint32_t>(first & 0xFFF);
  // Low bits 0x004 give step 5. An odd step has no factor in common with 4096, so the counter
  // passes through all 4096 values before it repeats one, which is why `left` is 4096.
  tokens.step = static_cast<uint32_t>(second & 0xFFE) | 1;
  tokens.left = 4096;
  tokens.generation = seed.generation;
}

}  // namespace

std::string TileCoordToString(const TileCoord& tile) {
  return absl::StrFormat("Tile[%d][%d]", tile.row, tile.column);
}

std::string TileCachingRegionToString(const TileCachingRegion& region) {
  return absl::StrFormat("%s: address_range: [%d, %d], rows: %d %s %s",
                         TileCoordToString(region.tile), region.rows.first,
                         region.rows.last, region.rows.size(),
                         region.dynamic ? "(dynamic)" : "(static)",
                         region.in_place ? "(in_place_use)" : "");
}

uint64_t DrawParameterCachingToken() {
  thread_local ThreadTokens tokens;
  if (tokens.left == 0 || tokens.generation != Seed().generation) {
    Reseed(tokens);
  }
  --tokens.left;
  // Steps before use, so the starting value comes out last, on draw 4096. The mask wraps the
  // counter: 0xFFF with step 5 becomes 0x004, and the prefix is not touched.
  tokens.counter = (tokens.counter + tokens.step) & 0xFFF;
  return tokens.prefix | tokens.counter;
}

void SeedParameterCachingTokensForTesting(uint64_t seed) {
  TokenSeed& tokens = Seed();
  std::lock_guard<std::mutex> lock(tokens.mutex);
  // Marks the state as started so that the next reseed keeps this seed instead of hashing the host
  // name over it.
  tokens.started = true;
  tokens.fixed_clock = true;
  tokens.state = seed;
  ++tokens.generation;
}

ParameterCachingInfo::ParameterCachingInfo(const isa::IdManager& ids,
                                           bool wide_memory_caching)
    : tile_rows_(ids.rows()),
      tile_columns_(ids.columns()),
      tile_ids_(ids.ring_ids()),
      wide_memory_caching_(wide_memory_caching),
      parameter_caching_token_(DrawParameterCachingToken()) {}

absl::StatusOr<const LayerCachingEntry*> ParameterCachingInfo::FindLayer(
    const Layer& layer) const {
  const auto found = layers_.find(&layer);
  if (found == layers_.end()) return NoLayerEntry(layer);
  // Points into the flat hash map, which moves its elements when it grows, so the pointer must not
  // be kept across an added layer.
  return &found->second;
}

absl::StatusOr<bool> ParameterCachingInfo::IsDynamic(const Layer& layer) const {
  absl::StatusOr<const LayerCachingEntry*> entry = FindLayer(layer);
  if (!entry.ok()) return entry.status();
  // The planner adds no entry without regions; one without reads as static.
  const std::vector<TileCachingRegion>& regions = (*entry)->tile_regions;
  // The first region answers for the whole layer, so a layer's regions must agree on this flag;
  // IsInPlace relies on the same for its own.
  return !regions.empty() && regions.front().dynamic != 0;
}

bool ParameterCachingInfo::IsInPlace(const Layer& layer) const {
  const auto found = layers_.find(&layer);
  if (found == layers_.end()) return false;
  const std::vector<TileCachingRegion>& regions = found->second.tile_regions;
  return !regions.empty() && regions.front().in_place;
}

absl::StatusOr<const std::vector<TileCachingRegion>*>
ParameterCachingInfo::LayerRegion(const Layer& layer) const {
  absl::StatusOr<const LayerCachingEntry*> entry = FindLayer(layer);
  if (!entry.ok()) return entry.status();
  return &(*entry)->tile_regions;
}

absl::StatusOr<const TileCachingRegion*> ParameterCachingInfo::TileRegion(
    const Layer& layer, TileCoord tile) const {
  absl::StatusOr<const LayerCachingEntry*> entry = FindLayer(layer);
  if (!entry.ok()) return entry.status();
  for (const TileCachingRegion& region : (*entry)->tile_regions) {
    if (region.tile.row == tile.row && region.tile.column == tile.column) {
      return &region;
    }
  }
  return absl::InvalidArgumentError(
      absl::StrFormat("Layer %s does not have parameter cached at %s",
                      layer.name(), TileCoordToString(tile)));
}

absl::StatusOr<int32_t> ParameterCachingInfo::RowsPerZOutBlock(
    const Layer& layer, TileCoord tile) const {
  absl::StatusOr<const LayerCachingEntry*> entry = FindLayer(layer);
  if (!entry.ok()) return entry.status();
  const std::vector<int32_t>& rows = (*entry)->rows_per_z_out_block;
  // Row-major position: with 8 columns, tile [2][3] is element 19.
  const int64_t index = int64_t{tile.row} * tile_columns_ + tile.column;
  // A negative position is no element either.
  if (index < 0 || index >= static_cast<int64_t>(rows.size())) {
    return absl::InternalError(absl::StrFormat(
        "num_rows_per_z_out_block not properly set for %s", layer.name()));
  }
  return rows[index];
}

absl::StatusOr<const ModelCachingEntry*> ParameterCachingInfo::FindModel(
    const LayerGraph& model) const {
  const auto found = models_.find(&model);
  if (found == models_.end()) {
    return absl::InvalidArgumentError(absl::StrFormat(
        "Model %s does not have parameter cached", model.model().name()));
  }
  return &found->second;
}

absl::Status ParameterCachingInfo::AddLayerByKey(const Layer* layer,
                                                 LayerCachingEntry entry) {
  // Inserts an empty entry only when the key is new, so a refused call leaves the existing entry
  // as it was.
  const auto [it, added] = layers_.try_emplace(layer);
  if (!added) return LayerExists(*layer);
  it->second = std::move(entry);
  return absl::OkStatus();
}

absl::Status ParameterCachingInfo::AddLayer(const Layer& layer,
                                            LayerCachingEntry entry) {
  return AddLayerByKey(&layer, std::move(entry));
}

absl::Status ParameterCachingInfo::UpdateMemoryRegions(
    const Layer& layer, std::vector<TileCachingRegion> regions) {
  const auto found = layers_.find(&layer);
  if (found == layers_.end()) {
    return absl::InvalidArgumentError(absl::StrFormat(
        "Cannot update memory regions of layer %s: no parameter cached",
        layer.name()));
  }
  found->second.tile_regions = std::move(regions);
  return absl::OkStatus();
}

absl::Status ParameterCachingInfo::CopyLayerFrom(const Layer& source,
                                                 const Layer& target) {
  absl::StatusOr<const LayerCachingEntry*> entry = FindLayer(source);
  if (!entry.ok()) return entry.status();
  // The entry is copied into the by-value parameter before the map is touched. Inserting by
  // reference could read a source that the growing map has just moved.
  return AddLayerByKey(&target, **entry);
}

absl::Status ParameterCachingInfo::MergeFrom(ParameterCachingInfo* other,
                                             bool take_model_information) {
  if (other == nullptr) {
    return absl::InvalidArgumentError(
        "Parameter caching info to merge from is not provided");
  }
  // Each entry is erased from `other` once it has moved, so every layer is in exactly one plan
  // when a duplicate stops the loop. Entries moved before that stay here.
  while (!other->layers_.empty()) {
    const auto next = other->layers_.begin();
    if (layers_.contains(next->first)) return LayerExists(*next->first);
    layers_.emplace(next->first, std::move(next->second));
    other->layers_.erase(next);
  }
  // Reached only after all layers have moved, so a duplicate layer leaves the models and row
  // counters of both plans as they were.
  if (take_model_information) {
    models_ = std::move(other->models_);
    // A moved-from map has unspecified contents, so it is emptied explicitly.
    other->models_.clear();
    capacity_rows_ = other->capacity_rows_;
    requested_rows_ = other->requested_rows_;
    allocated_rows_ = other->allocated_rows_;
  }
  return absl::OkStatus();
}

void ParameterCachingInfo::SetModel(const LayerGraph& model,
                                    ModelCachingEntry entry) {
  // Overwrites an earlier entry for the same model, whereas adding a layer twice is an error.
  models_[&model] = entry;
}

}  // namespace korvex::executable
