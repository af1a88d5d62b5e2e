#ifndef KORVEX_TILES_WIDE_MEMORY_WIDE_MEMORY_PLANNER_H_
#define KORVEX_TILES_WIDE_MEMORY_WIDE_MEMORY_PLANNER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "loops/sync/parallelism.h"
#include "memory/buffer_kinds.h"
#include "memory/buffer_lifetime.h"
#include "memory/memory_buffer_pool.h"
#include "memory/narrow_memory_pools.h"
#include "model/layers/layer.h"
#include "model/shapes/tensor_layout.h"
#include "tiles/compile_state/model_compile_state.h"
#include "tiles/compile_state/narrow_memory_plan.h"

// The buffers each layer keeps in the tiles' wide memory besides its
// activations (weights, per-channel operands, partial sums, staging and
// scratch), how many rows each takes on every tile and over which time
// steps (positions in the memory planner's layer order) it must stay live.
// Each buffer is a named entry of the wide-memory pool, one buffer per tile
// with the layout code generation addresses it by, and a block the
// allocation places. The early pass plans what z-in tiling must count as
// taken (shared, spill and ring buffers); the main pass everything else.

namespace korvex::tiles {

// The layout row(p, q, c) memory(zi, x, y, zo, b, n): every interval
// [0, value - 1], the tensor slice copied from the memory part.
model::ParameterTensorLayout WideLayout(int32_t p, int32_t q, int32_t c,
                                        int32_t zi, int32_t x, int32_t y,
                                        int32_t zo, int32_t b, int32_t n);

// Pool entries: a name registered twice, or not registered when read, is
// fatal.
void AddBufferName(MemoryBufferPool& pool, const std::string& name,
                   int32_t count);
// The largest RequiredRows over the entry's tiles and threads.
int32_t MaxRows(const MemoryBufferPool& pool, const std::string& name);
// Every buffer of the entry starts at row `address`.
void AssignAddress(MemoryBufferPool& pool, const std::string& name,
                   int32_t address);

// "Memoryblock %s for layer %s time[%d:%d] #rows %d".
std::string MemoryBlockToString(const memory::BufferLifetime& block);

// A block's closed range of time steps.
struct Lifetime {
  int32_t start = 0;
  int32_t end = 0;
};

class WideMemoryPlanner {
 public:
  // Null arguments are fatal; `cells` is the compiler's z-in tiling member.
  WideMemoryPlanner(const ChipConfig* config, const Parallelism* parallelism,
                    const CompilerOptions* options, MemoryBufferPool* pool,
                    const int32_t* cells);
  WideMemoryPlanner(const WideMemoryPlanner&) = delete;
  WideMemoryPlanner& operator=(const WideMemoryPlanner&) = delete;

  // Shared zero-pad and one-hot buffers, spill buffers and ring buffers.
  void PlanEarlyBuffers(const std::vector<Layer*>& layers,
                        const NarrowMemoryPlan& planner);
  // Every other buffer, layer by layer. RESOURCE_EXHAUSTED when a pooling
  // input does not fit even in its fallback form.
  absl::Status PlanWideMemory(const std::vector<Layer*>& layers,
                              const NarrowMemoryPlan& planner,
                              const NarrowMemoryBufferPool& narrow_pool,
                              const ModelCompileState& state,
                              model::PoolingPartialSumModes& pooling_modes);

  // The layer's buffer of `kind` with one layout on every tile.
  void AddUniformBuffer(const Layer& layer, WideMemoryBufferKind kind,
                        const model::ParameterTensorLayout& layout,
                        int32_t element_kind, Lifetime lifetime);
  // A two-row buffer, unless the layer has one of that kind already.
  void AddTwoRowBuffer(const Layer& layer, WideMemoryBufferKind kind,
                       Lifetime lifetime);
  // `rows` rows of a row of cells on every tile, element kind 0, a block of
  // `rows`.
  void AddRowBuffer(const Layer& layer, WideMemoryBufferKind kind, int32_t rows,
                    Lifetime lifetime);
  // A block of the layer's buffer of `kind` (registered already).
  void AddBlock(const Layer& layer, WideMemoryBufferKind kind,
                Lifetime lifetime, int32_t rows,
                std::optional<int32_t> fixed_address = std::nullopt);

  // Rows of the blocks live at step `step`.
  int32_t UsedRowsAt(int32_t step) const;

  const std::vector<memory::BufferLifetime>& blocks() const { return blocks_; }
  MemoryBufferPool& pool() { return *pool_; }
  const MemoryBufferPool& pool() const { return *pool_; }
  const ChipConfig& config() const { return *config_; }
  const CompilerOptions& options() const { return *options_; }
  const Parallelism& parallelism() const { return *parallelism_; }
  int32_t cell_word_bytes() const { return cell_word_bytes_; }
  int32_t row_bytes() const { return row_bytes_; }
  int32_t stream_unit_bytes() const { return stream_unit_bytes_; }
  int32_t cells() const { return *cells_; }

 private:
  const ChipConfig* config_;
  int32_t cell_word_bytes_;
  int32_t row_bytes_;
  int32_t stream_unit_bytes_;
  const Parallelism* parallelism_;
  const CompilerOptions* options_;
  MemoryBufferPool* pool_;
  const int32_t* cells_;
  std::vector<memory::BufferLifetime> blocks_;
};

// The pool name of a layer's buffer: "<layer>_<kind>".
std::string WideBufferName(const Layer& layer, WideMemoryBufferKind kind);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_WIDE_MEMORY_WIDE_MEMORY_PLANNER_H_
