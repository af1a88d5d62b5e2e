/*
 * Adapts one joint back-end session to the interface the compile runner uses. Building the adapter
 * hands all graphs and options to the session; queries by position then go straight to it, while a
 * build time is asked for by graph and first translated to a position. The base class supplies an
 * OK refusal for back ends that do not override it.
 */
#include "frontend/partition_backend.h"

#include "backend/backend_session.h"
#include "support/check.h"

namespace korvex::frontend {
namespace {

class SessionResults : public PartitionBackend {
 public:
  SessionResults(const std::vector<LayerGraph*>& graphs, int chip_kind,
                 const std::vector<CompilerOptions>& options)
      : session_(std::vector<const LayerGraph*>(graphs.begin(), graphs.end()),
                 chip_kind, options) {
    // A graph's index in `graphs` is its position in the session; a pointer listed twice keeps the
    // later index.
    for (size_t i = 0; i < graphs.size(); ++i) {
      positions_[graphs[i]] = static_cast<int>(i);
    }
  }

  const std::string& package(int position) const override {
    return session_.package(position);
  }
  int64_t cache_bytes_left(int position) const override {
    return session_.cache_bytes_left(position);
  }
  int64_t cache_bytes_used(int position) const override {
    return session_.cache_bytes_used(position);
  }
  int64_t streamed_bytes(int position) const override {
    return session_.streamed_bytes(position);
  }
  std::optional<absl::Duration> build_duration(
      const LayerGraph* graph) const override {
    // A graph that was not part of this compile gives no value rather than an error.
    auto it = positions_.find(graph);
    if (it == positions_.end()) return std::nullopt;
    return session_.build_duration(it->second);
  }
  absl::Duration setup_duration() const override {
    return session_.setup_duration();
  }
  const absl::Status& refusal() const override { return session_.refusal(); }
  int refused_position() const override { return session_.refused_model(); }

 private:
  backend::BackendSession session_;
  absl::flat_hash_map<const LayerGraph*, int> positions_;
};

}  // namespace

const absl::Status& PartitionBackend::refusal() const {
  // Allocated once and never freed, so the returned reference stays valid even while other statics
  // are destroyed at exit.
  static const absl::Status* const ok = new absl::Status();
  return *ok;
}

std::unique_ptr<PartitionBackend> CompileWithBackendSession(
    const std::vector<LayerGraph*>& graphs, int chip_kind,
    const std::vector<CompilerOptions>& options) {
  KORVEX_CHECK(options.size() == graphs.size());
  return std::make_unique<SessionResults>(graphs, chip_kind, options);
}

}  // namespace korvex::frontend
