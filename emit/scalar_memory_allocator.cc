#include "emit/scalar_memory_allocator.h"

#include <algorithm>
#include <limits>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "model/graph/movement_queries.h"
#include "model/layers/layer_kinds.h"
#include "model/numeric/integer_helpers.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::emit {
namespace {

int32_t EndRow(const ScalarMemoryBuffer& buffer) {
  return buffer.StartRow() + buffer.rows;
}

}  // namespace

ScalarMemoryAllocator::ScalarMemoryAllocator(const ChipConfig& config)
    : ScalarMemoryAllocator(config, 0,
                            config.scalar_core().scalar_memory_rows()) {}

ScalarMemoryAllocator::ScalarMemoryAllocator(const ChipConfig& config,
                                             int32_t first_row,
                                             int32_t last_row)
    : total_rows_(last_row - first_row),
      row_width_(config.scalar_core().scalar_memory_row_bits() / 8) {
  KORVEX_CHECK(total_rows_ >= 0 && row_width_ > 0);
  if (config.scalar_core().unified_memory()) {
    alignment_a_ = config.scalar_memory().primary_access_bits() / 8;
    alignment_b_ = config.scalar_memory().secondary_access_bits() / 8;
  }
  Reset();
}

void ScalarMemoryAllocator::Reset() {
  bottom_boundary_ = 0;
  top_boundary_ = total_rows_;
  highest_bottom_boundary_ = 0;
  lowest_top_boundary_ = total_rows_;
  bottom_.clear();
  top_.clear();
  liveness_.reset();
}

const ScalarMemoryAllocator::Entry* ScalarMemoryAllocator::Lookup(
    const std::string& name) const {
  if (auto it = bottom_.find(name); it != bottom_.end()) return &it->second;
  if (auto it = top_.find(name); it != top_.end()) return &it->second;
  return nullptr;
}

bool ScalarMemoryAllocator::Contains(const std::string& name) const {
  return Lookup(name) != nullptr;
}

const ScalarMemoryBuffer& ScalarMemoryAllocator::Find(
    const std::string& name) const {
  const Entry* entry = Lookup(name);
  if (entry == nullptr) Fatal(absl::StrCat("no scalar buffer named ", name));
  return entry->buffer;
}

ScalarMemoryBuffer ScalarMemoryAllocator::MakeBuffer(int32_t base_row,
                                                     int32_t rows,
                                                     int32_t requested) const {
  ScalarMemoryBuffer buffer(row_width_, rows, requested);
  buffer.byte_address = base_row * row_width_;
  buffer.alignment_a_bytes = alignment_a_;
  buffer.alignment_b_bytes = alignment_b_;
  return buffer;
}

int32_t ScalarMemoryAllocator::AlignmentRows() const {
  const int32_t bytes = std::max(alignment_a_.value_or(row_width_),
                                 alignment_b_.value_or(row_width_));
  KORVEX_CHECK(bytes > 0 && bytes % row_width_ == 0);
  return bytes / row_width_;
}

// The reuse position rounds up and the lowered boundary rounds down, so
// the aligned rows never reach into a neighbour or past the last row.
int32_t ScalarMemoryAllocator::AllocateTop(int32_t rows, int32_t alignment) {
  if (!top_.empty()) {
    int64_t highest_end = 0;
    for (const auto& [name, entry] : top_) {
      highest_end = std::max<int64_t>(highest_end, EndRow(entry.buffer));
    }
    const int64_t reuse =
        model::CeilDivide<int64_t>(highest_end, alignment) * alignment;
    if (total_rows_ - reuse >= rows) return static_cast<int32_t>(reuse);
  }
  top_boundary_ = static_cast<int32_t>(
      model::FloorDivide<int64_t>(int64_t{top_boundary_} - rows, alignment) *
      alignment);
  return top_boundary_;
}

absl::Status ScalarMemoryAllocator::CheckOverflow(const std::string& name,
                                                  int32_t rows) const {
  if (bottom_boundary_ > top_boundary_) {
    return absl::ResourceExhaustedError(absl::StrFormat(
        "Scalar memory overflows when allocating %s [size_in_rows=%d].", name,
        rows));
  }
  return absl::OkStatus();
}

absl::StatusOr<ScalarMemoryBuffer> ScalarMemoryAllocator::Place(
    const std::string& name, int32_t rows, int32_t pool, int32_t alignment,
    bool quoted) {
  if (const Entry* entry = Lookup(name)) {
    KORVEX_VLOG(3) << absl::StrFormat(
        "Reusing buffer:%s base_addr: %d, rows: %d", name,
        entry->buffer.StartRow(), entry->buffer.rows);
    return entry->buffer;
  }
  const int64_t aligned =
      model::CeilDivide<int64_t>(rows, alignment) * alignment;
  KORVEX_CHECK(aligned <= std::numeric_limits<int32_t>::max());
  const int32_t reserved = static_cast<int32_t>(aligned);
  ScalarMemoryBuffer buffer(row_width_, rows, rows);
  if (pool == kBottomPool || pool == kTopPool) {
    int32_t base;
    if (pool == kBottomPool) {
      base = model::CeilDivide(bottom_boundary_, alignment) * alignment;
      bottom_boundary_ = base + reserved;
    } else {
      base = AllocateTop(reserved, alignment);
    }
    buffer = MakeBuffer(base, reserved, rows);
    (pool == kBottomPool ? bottom_ : top_)
        .insert_or_assign(name, Entry{buffer, 0});
    highest_bottom_boundary_ =
        std::max(highest_bottom_boundary_, bottom_boundary_);
    lowest_top_boundary_ = std::min(lowest_top_boundary_, top_boundary_);
  }
  if (absl::Status status = CheckOverflow(name, rows); !status.ok()) {
    return status;
  }
  const int32_t base_row = buffer.has_address() ? buffer.StartRow() : 0;
  if (quoted) {
    KORVEX_VLOG(3) << absl::StrFormat(
        "Creating buffer: \"%s\" base_addr: %d, rows: %d", name, base_row,
        reserved);
  } else {
    KORVEX_VLOG(3) << absl::StrFormat(
        "Creating buffer:%s base_addr: %d, rows: %d", name, base_row, reserved);
  }
  return buffer;
}

absl::StatusOr<ScalarMemoryBuffer> ScalarMemoryAllocator::AllocateIn(
    const std::string& name, int32_t rows, int32_t pool) {
  return Place(name, rows, pool, /*alignment=*/1, /*quoted=*/false);
}

absl::StatusOr<ScalarMemoryBuffer> ScalarMemoryAllocator::AllocateNamed(
    const std::string& name, int32_t rows, int32_t pool) {
  return Place(name, rows, pool, AlignmentRows(), /*quoted=*/true);
}

absl::StatusOr<ScalarMemoryBuffer> ScalarMemoryAllocator::AllocateKind(
    const Layer& layer, int32_t rows, int32_t pool, ScalarBufferKind kind) {
  return AllocateIn(BufferName(layer, kind), rows, pool);
}

void ScalarMemoryAllocator::ReleaseScalarBuffer(const Layer& layer,
                                                ScalarBufferKind kind) {
  Release(BufferName(layer, kind));
}

int32_t ScalarMemoryAllocator::AllocateObject(const std::string& object,
                                              const std::string& parent,
                                              int32_t rows, int32_t pool_flag) {
  Pool& pool = pool_flag != 0 ? top_ : bottom_;
  auto it = pool.find(parent);
  if (it == pool.end()) Fatal(absl::StrCat("no scalar buffer named ", parent));
  Entry& owner = it->second;
  const ScalarMemoryBuffer part =
      model::InitPartialMemoryBuffer(owner.buffer, owner.objects, rows);
  owner.objects += rows;
  KORVEX_CHECK(owner.objects <= owner.buffer.rows);
  pool.insert_or_assign(object, Entry{part, 0});
  const int32_t base_row = part.StartRow();
  KORVEX_VLOG(3) << absl::StrFormat("Object:%s base_addr: %d, rows: %d", object,
                                    base_row, rows);
  return base_row;
}

std::vector<std::string> ScalarMemoryAllocator::BufferNames() const {
  std::vector<std::string> names;
  for (const auto& [name, entry] : bottom_) names.push_back(name);
  for (const auto& [name, entry] : top_) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

void ScalarMemoryAllocator::Release(const std::string& name) {
  if (bottom_.erase(name) > 0) {
    bottom_boundary_ = 0;
    for (const auto& [other, entry] : bottom_) {
      bottom_boundary_ = std::max(bottom_boundary_, EndRow(entry.buffer));
    }
  }
  if (top_.erase(name) > 0) {
    top_boundary_ = total_rows_;
    for (const auto& [other, entry] : top_) {
      top_boundary_ = std::min(top_boundary_, entry.buffer.StartRow());
    }
  }
}

int32_t ScalarMemoryAllocator::AlignedFreeRows() const {
  return AlignedFreeRows(0);
}

int32_t ScalarMemoryAllocator::AlignedFreeRows(int32_t reserved) const {
  const int32_t alignment = AlignmentRows();
  const int32_t free = top_boundary_ - bottom_boundary_ - reserved;
  if (free <= 0) return 0;
  return model::FloorDivide(free, alignment) * alignment;
}

std::string ScalarMemoryAllocator::BufferName(const Layer& layer,
                                              ScalarBufferKind kind) {
  switch (kind) {
    case ScalarBufferKind::kOutput:
      if (layer.kind() == layer_kind::kClassifier) {
        return FollowInputChain(layer, 0)->name();
      }
      return layer.name();
    case ScalarBufferKind::kScratch:
      return absl::StrCat(layer.name(), "::scratch");
    case ScalarBufferKind::kParameterCache:
      return absl::StrCat(layer.name(), "::param_cache");
    case ScalarBufferKind::kParameters:
    case ScalarBufferKind::kRemaining:
      return layer.name();
  }
  Fatal("unknown scalar buffer kind");
}

void ScalarMemoryAllocator::SetLiveness(const std::vector<Layer*>& layers) {
  liveness_ = std::make_unique<LivenessAnalysis>(layers);
}

}  // namespace korvex::emit
