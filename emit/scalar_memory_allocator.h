#ifndef KORVEX_EMIT_SCALAR_MEMORY_ALLOCATOR_H_
#define KORVEX_EMIT_SCALAR_MEMORY_ALLOCATOR_H_

// Rows of the scalar core's data memory for named buffers while a model's
// code is generated. A bottom pool grows upward from row 0 and a top pool
// downward from the last row; the rows between them are free. Asking again
// for a name either pool holds returns the buffer made first, so generators
// share buffers by name.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "config/chip_config.pb.h"
#include "memory/liveness_analysis.h"
#include "model/layers/layer.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::emit {

using model::ScalarMemoryBuffer;

// How BufferName names a layer's buffer.
enum class ScalarBufferKind : int32_t {
  // The layer's name; a CLASSIFIER shares the buffer of its input's
  // producer.
  kOutput = 0,
  kScratch = 1,         // "<layer>::scratch"
  kParameterCache = 2,  // "<layer>::param_cache"
  // The layer's name: a classifier's parameter area, parent of its objects.
  kParameters = 3,
  kRemaining = 4,  // the layer's name: the buffer of all remaining rows
};

inline constexpr int32_t kBottomPool = 0;
inline constexpr int32_t kTopPool = 1;

class ScalarMemoryAllocator {
 public:
  // Manages the whole scalar memory (scalar_memory_rows rows).
  explicit ScalarMemoryAllocator(const ChipConfig& config);
  // Manages last_row - first_row rows (only the size is used).
  ScalarMemoryAllocator(const ChipConfig& config, int32_t first_row,
                        int32_t last_row);

  // Both pools empty, no layer liveness.
  void Reset();

  bool Contains(const std::string& name) const;
  // The pool's buffer of the name; a name neither pool holds is fatal.
  const ScalarMemoryBuffer& Find(const std::string& name) const;

  // `rows` rows in pool kBottomPool or kTopPool under `name`. A name either
  // pool holds returns a copy of its buffer, whatever `rows` says. Other
  // pool values store nothing and return a buffer without an address.
  // RESOURCE_EXHAUSTED "Scalar memory overflows when allocating %s
  // [size_in_rows=%d]." when the pools meet; the entry stays.
  absl::StatusOr<ScalarMemoryBuffer> AllocateIn(const std::string& name,
                                                int32_t rows, int32_t pool);
  // AllocateIn with the base and the reserved rows aligned to the larger of
  // the two alignments.
  absl::StatusOr<ScalarMemoryBuffer> AllocateNamed(const std::string& name,
                                                   int32_t rows, int32_t pool);
  // AllocateIn under BufferName(layer, kind).
  absl::StatusOr<ScalarMemoryBuffer> AllocateKind(const Layer& layer,
                                                  int32_t rows, int32_t pool,
                                                  ScalarBufferKind kind);
  // Carves `rows` rows of the parent (in the top pool when `pool_flag` is
  // non-zero, else the bottom pool) for a named object stored in the same
  // pool; returns its base row. A missing parent or running past the
  // parent's requested rows is fatal.
  int32_t AllocateObject(const std::string& object, const std::string& parent,
                         int32_t rows, int32_t pool_flag);
  // Removes the name and pulls its pool's boundary back to the remaining
  // buffers; objects carved from it keep their entries.
  void Release(const std::string& name);
  // The names both pools hold, ascending.
  std::vector<std::string> BufferNames() const;
  // Release of BufferName(layer, kind).
  void ReleaseScalarBuffer(const Layer& layer, ScalarBufferKind kind);
  // The free rows between the pools, rounded down to the alignment.
  int32_t AlignedFreeRows() const;
  // The same, leaving at least `reserved` rows free between the pools.
  int32_t AlignedFreeRows(int32_t reserved) const;

  static std::string BufferName(const Layer& layer, ScalarBufferKind kind);

  // Installs the liveness of the model's layers, replacing an earlier one.
  void SetLiveness(const std::vector<Layer*>& layers);
  const LivenessAnalysis* liveness() const { return liveness_.get(); }

  int32_t total_rows() const { return total_rows_; }
  int32_t row_width() const { return row_width_; }
  int32_t bottom_boundary() const { return bottom_boundary_; }
  int32_t top_boundary() const { return top_boundary_; }
  // Since the last Reset: the highest bottom boundary and the lowest top
  // boundary reached. Buffers are released as layers end, so the
  // boundaries themselves understate what a program used.
  int32_t highest_bottom_boundary() const { return highest_bottom_boundary_; }
  int32_t lowest_top_boundary() const { return lowest_top_boundary_; }

 private:
  struct Entry {
    ScalarMemoryBuffer buffer;
    int32_t objects = 0;  // rows already carved out by AllocateObject
  };
  using Pool = absl::flat_hash_map<std::string, Entry>;

  ScalarMemoryBuffer MakeBuffer(int32_t base_row, int32_t rows,
                                int32_t requested) const;
  // The alignment in rows.
  int32_t AlignmentRows() const;
  // The first of `rows` rows aligned to `alignment` in the top pool, apart
  // from every top-pool buffer and below the last row: the room above the
  // pool left by released buffers when it fits, else below the boundary.
  int32_t AllocateTop(int32_t rows, int32_t alignment);
  // AllocateIn with the base and the reserved rows aligned; `quoted` names
  // the buffer in quotes in the log.
  absl::StatusOr<ScalarMemoryBuffer> Place(const std::string& name,
                                           int32_t rows, int32_t pool,
                                           int32_t alignment, bool quoted);
  absl::Status CheckOverflow(const std::string& name, int32_t rows) const;
  const Entry* Lookup(const std::string& name) const;

  int32_t total_rows_;
  int32_t row_width_;
  std::optional<int32_t> alignment_a_;
  std::optional<int32_t> alignment_b_;
  int32_t bottom_boundary_ = 0;
  int32_t top_boundary_ = 0;
  int32_t highest_bottom_boundary_ = 0;
  int32_t lowest_top_boundary_ = 0;
  Pool bottom_;
  Pool top_;
  std::unique_ptr<LivenessAnalysis> liveness_;
};

}  // namespace korvex::emit

#endif  // KORVEX_EMIT_SCALAR_MEMORY_ALLOCATOR_H_
