#ifndef KORVEX_TILES_COMPUTE_GRAPH_FULLY_CONNECTED_GRAPHS_H_
#define KORVEX_TILES_COMPUTE_GRAPH_FULLY_CONNECTED_GRAPHS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "config/chip_config.pb.h"
#include "loops/buffers/access_widths.h"
#include "loops/nests/tensor_traversal_loops.h"
#include "model/shapes/memory_buffer.h"
#include "model/shapes/region.h"
#include "tiles/compute_graph/compute_op_loops.h"

// The fully connected operations of one code generation, each distinct one
// built and lowered once. A build reads the buffers' start rows only as the
// byte addresses its objects are placed at after they are lowered, and
// those reach the result only through the operand nests' bases: every step
// after the placement keeps a traversal's base or adds to it, and the nests
// copy it. So a build is kept by all else it was built from, and a use at
// other start rows takes a copy with the bases moved by the difference of
// the addresses. A verbose log shows every build, as it always has.

namespace korvex::tiles {

class FullyConnectedGraphs {
 public:
  // Both must outlive the cache; `widths` is the chip's own table.
  FullyConnectedGraphs(const ChipConfig* config,
                       const AccessWidthTable* widths);

  // What BuildFullyConnectedComputeGraph(config, widths, ...) gives.
  ComputeOpLoops Build(const TensorTraversalLoops& loops, int32_t k, bool f,
                       const model::MemoryBuffer& input,
                       const model::TensorMemoryBuffer& parameters,
                       const model::MemoryBufferBase* partial_sums,
                       const model::MemoryBuffer& output);

  // Builds made, and uses served from an earlier build.
  int64_t built() const { return built_; }
  int64_t reused() const { return reused_; }

 private:
  // The shape of an operand buffer as a build reads it.
  struct Operand {
    int32_t data_type = 0;
    int32_t element_bytes = 0;
    int32_t required_rows = 0;
    int32_t address_row_width = 0;
    bool double_buffered = false;
    // Inputs and outputs span their slice at the origin of the layout.
    model::Region region;
  };
  struct Key {
    TensorTraversalLoops loops;
    int32_t k = 0;
    bool f = false;
    Operand input;
    Operand output;
    Operand parameters;
    std::optional<Operand> partial_sums;
  };
  // The start rows of input, output, parameters and partial sums (0
  // without them).
  using StartRows = std::array<int32_t, 4>;
  struct Entry {
    Key key;
    StartRows rows;
    ComputeOpLoops loops;
  };

  static bool SameKey(const Key& a, const Key& b);
  static size_t HashKey(const Key& key);
  ComputeOpLoops Moved(const Entry& entry, const StartRows& rows) const;

  const ChipConfig* config_;
  const AccessWidthTable* widths_;
  // Bytes of a row of narrow memory and of wide compute memory, where the
  // lowering puts activations and parameters or partial sums.
  int32_t narrow_row_bytes_;
  int32_t wide_row_bytes_;
  absl::flat_hash_map<size_t, std::vector<Entry>> entries_;
  int64_t built_ = 0;
  int64_t reused_ = 0;
};

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_COMPUTE_GRAPH_FULLY_CONNECTED_GRAPHS_H_
