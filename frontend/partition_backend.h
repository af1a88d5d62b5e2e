#ifndef KORVEX_FRONTEND_PARTITION_BACKEND_H_
#define KORVEX_FRONTEND_PARTITION_BACKEND_H_

// What the compile runner needs of the back end between its two delegate
// passes: one joint compile of every partition of every model, and per
// partition (by its position in the partition list) the package that
// becomes the "korvex-custom-op" payload, its memory figures and its build
// time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "config/compiler_options.pb.h"
#include "model/graph/layer_graph.h"

namespace korvex::frontend {

class PartitionBackend {
 public:
  virtual ~PartitionBackend() = default;

  // Empty while the back end packs nothing: such a partition stays on the
  // CPU.
  virtual const std::string& package(int position) const = 0;
  virtual int64_t cache_bytes_left(int position) const = 0;
  virtual int64_t cache_bytes_used(int position) const = 0;
  virtual int64_t streamed_bytes(int position) const = 0;
  // The build time of one partition graph; none when the back end did not
  // build it.
  virtual std::optional<absl::Duration> build_duration(
      const LayerGraph* graph) const = 0;
  // The time of the whole joint compile.
  virtual absl::Duration setup_duration() const = 0;
  // OK, or why the back end cannot take a layer of the partition at
  // `refused_position()` (AsLayerRefusal); it then packed nothing.
  virtual const absl::Status& refusal() const;
  virtual int refused_position() const { return -1; }
};

// Compiles `graphs` together for the chip kind, with one set of options per
// graph. Failures inside end the process.
using PartitionBackendFactory = std::function<std::unique_ptr<PartitionBackend>(
    const std::vector<LayerGraph*>& graphs, int chip_kind,
    const std::vector<CompilerOptions>& options)>;

// The back-end session over the graphs, each with its own options (the
// command line's parameter caching included); a graph whose code is not
// generated gets an empty package.
std::unique_ptr<PartitionBackend> CompileWithBackendSession(
    const std::vector<LayerGraph*>& graphs, int chip_kind,
    const std::vector<CompilerOptions>& options);

}  // namespace korvex::frontend

#endif  // KORVEX_FRONTEND_PARTITION_BACKEND_H_
