// Placing the narrow and wide memory blocks of a model: the skyline
// packer first, then the hybrid allocator (narrow only), then the
// integer-programming allocator, whose failure alone is reported.

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "support/check.h"
#include "support/error_context.h"
#include "support/logging.h"
#include "support/status_macros.h"
#include "tiles/compiler/tensor_graph_compiler.h"
#include "tiles/wide_memory/block_allocator.h"
#include "tiles/wide_memory/hybrid_block_allocator.h"

namespace korvex::tiles {
namespace {

// Where the rows of buffers alive at once peak, the layer owning the
// largest buffer alive then (none when no buffer names its layer).
const Layer* LayerOfLargestBufferAtPeak(
    const std::vector<memory::BufferLifetime>& blocks) {
  if (blocks.empty()) return nullptr;
  int32_t first = blocks.front().first_step, last = blocks.front().last_step;
  for (const memory::BufferLifetime& block : blocks) {
    first = std::min(first, block.first_step);
    last = std::max(last, block.last_step);
  }
  std::vector<int64_t> rows(static_cast<size_t>(last - first + 1), 0);
  for (const memory::BufferLifetime& block : blocks) {
    for (int32_t step = block.first_step; step <= block.last_step; ++step) {
      rows[static_cast<size_t>(step - first)] += block.rows;
    }
  }
  const int32_t peak =
      first + static_cast<int32_t>(std::distance(
                  rows.begin(), std::max_element(rows.begin(), rows.end())));
  const memory::BufferLifetime* largest = nullptr;
  for (const memory::BufferLifetime& block : blocks) {
    if (block.layer == nullptr || block.first_step > peak ||
        block.last_step < peak) {
      continue;
    }
    if (largest == nullptr || block.rows > largest->rows) largest = &block;
  }
  return largest == nullptr ? nullptr : largest->layer;
}

void AssignNarrowAddress(NarrowMemoryBufferPool& pool, const std::string& name,
                         int32_t address) {
  KORVEX_CHECK(pool.HasBuffer(name));
  for (auto& row : pool.entries.at(name).buffers) {
    for (auto& tile : row) {
      for (model::MemoryBuffer& buffer : tile) buffer.SetStartRow(address);
    }
  }
}

// The solver refuses blocks above its capacity: such a block fails the
// allocation before any solver is made.
absl::StatusOr<int32_t> SolvePlacement(
    const SolverAllocatorFactory& solvers, int32_t capacity, int32_t mode,
    const CompilerOptions& options,
    const std::vector<memory::BufferLifetime>& blocks,
    memory::AllocationMap* map) {
  KORVEX_RETURN_IF_ERROR(CheckBlocksFitCapacity(blocks, capacity));
  const MemoryAllocatorOptions& limits = options.memory_allocator();
  std::unique_ptr<memory::MemoryAllocator> allocator = solvers.placement(
      capacity, mode, limits.num_search_workers(), limits.time_limit_ms(),
      options.model_transformer().allocator_setting());
  for (const memory::BufferLifetime& block : blocks) {
    allocator->AddBuffer(block);
  }
  return allocator->Solve(map);
}

// The extra region is packed for a better placement only: when its knapsack
// fails, the integer program places every block, and the log says why.
void LogUnpackedExtraRegion(const absl::Status& status) {
  if (status.ok()) return;
  KORVEX_VLOG(1) << "Wide extra region not packed, every block goes to the "
                    "main placement: "
                 << status.message();
}

}  // namespace

absl::Status TensorGraphCompiler::AllocateNarrowMemory(
    const std::vector<Layer*>& layers) {
  std::vector<memory::BufferLifetime> blocks;
  for (const memory::BufferLifetime& block : planner_->buffers()) {
    if (block.rows > 0) blocks.push_back(block);
  }
  memory::AllocationMap map;
  absl::StatusOr<int32_t> used;
  {
    BlockAllocator skyline(narrow_rows_);
    for (const auto& block : blocks) skyline.AddBlock(block);
    used = skyline.Allocate(&map);
  }
  if (!used.ok()) {
    HybridBlockAllocator hybrid(narrow_rows_, services_.solvers);
    for (const auto& block : blocks) hybrid.AddBlock(block);
    used = hybrid.Allocate(&map);
  }
  if (!used.ok()) {
    used = SolvePlacement(services_.solvers, narrow_rows_, 1, *options_, blocks,
                          &map);
    if (!used.ok()) return used.status();
  }
  narrow_rows_used_ = *used;
  for (const auto& [name, address] : map) {
    AssignNarrowAddress(narrow_buffer_pool_, name, address);
  }
  const MemoryOwnership& ownership = planner_->memory_ownership_map();
  for (const Layer* layer : layers) {
    auto owner = ownership.find(layer);
    KORVEX_CHECK(owner != ownership.end());
    if (owner->second == layer) continue;
    auto address = map.find(owner->second->name());
    if (address != map.end()) {
      AssignNarrowAddress(narrow_buffer_pool_, layer->name(), address->second);
    }
  }
  return absl::OkStatus();
}

std::vector<memory::BufferLifetime> TensorGraphCompiler::UnplacedWideBlocks()
    const {
  std::vector<memory::BufferLifetime> blocks;
  for (const memory::BufferLifetime& block : wide_planner_.blocks()) {
    if (block.rows != 0 && !NamedAddress(block.id).has_value()) {
      blocks.push_back(block);
    }
  }
  return blocks;
}

absl::StatusOr<int32_t> TensorGraphCompiler::PlaceInWideExtraRegion() {
  const int32_t base = wide_rows_main_, size = wide_rows_extra_;
  const MemoryAllocatorOptions& limits = options_->memory_allocator();
  std::unique_ptr<memory::MemoryAllocator> knapsack =
      services_.solvers.knapsack(size, limits.num_search_workers(),
                                 limits.second_time_limit_ms());
  // A block fixed at a row stays for the main allocation, which places it
  // there: the instructions reading it (an SFC product's weights) name that
  // row, not the buffer's.
  for (const memory::BufferLifetime& block : wide_planner_.blocks()) {
    if (block.rows > 0 && block.rows <= size && !block.fixed_base.has_value()) {
      knapsack->AddBuffer(block);
    }
  }
  KORVEX_ASSIGN_OR_RETURN(const int32_t used,
                          knapsack->Solve(&secondary_addresses_));
  wide_extra_rows_used_ = used;
  int32_t lowest = base + size;
  for (auto& [name, address] : secondary_addresses_) {
    address += base;
    lowest = std::min(lowest, address);
  }
  // The packed blocks end exactly at the top of wide memory.
  if (used < size && !secondary_addresses_.empty()) {
    const int32_t shift = base + size - used - lowest;
    for (auto& [name, address] : secondary_addresses_) address += shift;
  }
  return used;
}

void TensorGraphCompiler::ComputeWideFreeRange() {
  int32_t first = 0, last = wide_rows_total() - 1;
  for (int pass = 0; pass < 2; ++pass) {
    for (const memory::BufferLifetime& block : wide_planner_.blocks()) {
      if (block.rows == 0) continue;
      const std::string& name =
          pass == 0 ? (block.layer != nullptr ? block.layer->name() : block.id)
                    : block.id;
      const std::optional<int32_t> address = NamedAddress(name);
      if (!address.has_value()) continue;
      if (primary_addresses_.contains(name)) {
        first = std::max(first, *address + block.rows);
      } else {
        last = std::min(last, *address - 1);
      }
    }
  }
  wide_free_rows_ = {first, last};
}

absl::Status TensorGraphCompiler::AllocateWideMemory(
    const ModelCompileState& state) {
  KORVEX_RETURN_IF_ERROR(wide_planner_.PlanWideMemory(
      planner_->layers(), *planner_, narrow_buffer_pool_, state, *layer_info_));
  primary_addresses_.clear();
  secondary_addresses_.clear();
  int32_t capacity = wide_rows_total();
  const bool extra_first =
      options_->memory_allocator().second_allocator_first();
  const bool has_extra = wide_rows_main_ > 0 && wide_rows_extra_ > 0;
  if (extra_first && has_extra) {
    absl::StatusOr<int32_t> extra = PlaceInWideExtraRegion();
    if (extra.ok() && *extra > 0) capacity -= wide_rows_extra_;
    LogUnpackedExtraRegion(extra.status());
  }
  absl::StatusOr<int32_t> used;
  {
    BlockAllocator skyline(capacity);
    for (const auto& block : UnplacedWideBlocks()) skyline.AddBlock(block);
    used = skyline.Allocate(&primary_addresses_, /*from_top=*/!extra_first);
  }
  if (used.ok()) {
    if (!extra_first) {
      wide_extra_rows_used_ = std::min(*used, wide_rows_extra_);
      wide_main_rows_used_ = std::max(*used - wide_rows_extra_, 0);
      wide_free_rows_ = {0, wide_rows_total() - *used - 1};
    } else {
      wide_main_rows_used_ = *used;
      ComputeWideFreeRange();
    }
  } else {
    if (!extra_first && has_extra) {
      // The packed blocks hold the extra region: the solver places the rest
      // in the main rows only.
      absl::StatusOr<int32_t> extra = PlaceInWideExtraRegion();
      if (extra.ok() && *extra > 0) capacity -= wide_rows_extra_;
      LogUnpackedExtraRegion(extra.status());
    }
    const std::vector<memory::BufferLifetime> blocks = UnplacedWideBlocks();
    absl::StatusOr<int32_t> rows = SolvePlacement(
        services_.solvers, capacity, 0, *options_, blocks, &primary_addresses_);
    if (rows.status().code() == absl::StatusCode::kResourceExhausted) {
      // The wide memory is too small for the buffers alive together: the
      // layer with the largest of them where they peak is refused.
      if (const Layer* layer = LayerOfLargestBufferAtPeak(blocks)) {
        return AsLayerRefusal(rows.status(), layer->name());
      }
    }
    KORVEX_RETURN_IF_ERROR(rows.status());
    wide_main_rows_used_ = *rows;
    ComputeWideFreeRange();
  }
  for (const memory::AllocationMap* addresses :
       {&primary_addresses_, &secondary_addresses_}) {
    for (const auto& [name, address] : *addresses) {
      if (wide_pool_.entries.contains(name)) {
        AssignAddress(wide_pool_, name, address);
      }
    }
  }
  return absl::OkStatus();
}

}  // namespace korvex::tiles
