#include "frontend/partition_backend.h"

#include "absl/container/flat_hash_set.h"
#include "support/check.h"

namespace korvex::frontend {
namespace {

class EmptyPackages : public PartitionBackend {
 public:
  explicit EmptyPackages(const std::vector<LayerGraph*>& graphs)
      : graphs_(graphs.begin(), graphs.end()) {}

  const std::string& package(int /*position*/) const override {
    return empty_;
  }
  int64_t cache_bytes_left(int /*position*/) const override { return 0; }
  int64_t cache_bytes_used(int /*position*/) const override { return 0; }
  int64_t streamed_bytes(int /*position*/) const override { return 0; }
  std::optional<absl::Duration> build_duration(
      const LayerGraph* graph) const override {
    if (!graphs_.contains(graph)) return std::nullopt;
    return absl::ZeroDuration();
  }
  absl::Duration setup_duration() const override {
    return absl::ZeroDuration();
  }

 private:
  const std::string empty_;
  absl::flat_hash_set<const LayerGraph*> graphs_;
};

}  // namespace

std::unique_ptr<PartitionBackend> CompileWithoutPackages(
    const std::vector<LayerGraph*>& graphs, int /*chip_kind*/,
    const std::vector<CompilerOptions>& options) {
  KORVEX_CHECK(options.size() == graphs.size());
  return std::make_unique<EmptyPackages>(graphs);
}

}  // namespace korvex::frontend
