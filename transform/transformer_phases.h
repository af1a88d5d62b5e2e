#ifndef KORVEX_TRANSFORM_TRANSFORMER_PHASES_H_
#define KORVEX_TRANSFORM_TRANSFORMER_PHASES_H_

// The model transformer's fixed table of phases. Each entry names the log
// title written after the phase ran, the condition under which it runs and
// the function that runs it on the current graph. A phase whose function is
// still empty is skipped without a log line; wiring a phase is filling in
// its function in StandardTransformerPhases().

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "model/graph/layer_graph.h"

namespace korvex {

// What the transformer hands every phase.
struct PhaseContext {
  const ChipConfig* config = nullptr;
  const CompilerOptions* options = nullptr;
  // Row groups times column groups of the tile grid.
  int32_t tile_group_count = 1;
  std::string model_name;
  // The memory fitter's object, kept until Transform returns: the
  // post-partition optimization reads its final state.
  std::shared_ptr<void> memory_fitter;

  bool flexible_partitioner() const {
    return options->use_flexible_partitioner();
  }
};

using PhaseCondition =
    std::function<bool(const PhaseContext&, const LayerGraph&)>;
using PhaseRunner = std::function<absl::StatusOr<std::unique_ptr<LayerGraph>>(
    PhaseContext&, const LayerGraph&)>;

struct TransformerPhase {
  int number = 0;
  std::string title;
  PhaseCondition runs_when;  // Empty: always.
  PhaseRunner run;           // Empty: not built yet, skipped silently.
};

// The sixteen phases in their order.
std::vector<TransformerPhase> StandardTransformerPhases();

// Settings the transformer derives for phases of their own Parts.
// Activation function emulation: tile configuration field 165 and not
// options field 106.
bool NativePredicatedScale(const PhaseContext& context);
// Layer emulation: not tile configuration field 116.
bool EmulateTranspose(const PhaseContext& context);
// Layer emulation, with the flexible partitioner: fields 32 x 10 / (20 x
// 129) x 5 of the tile configuration in 32-bit integers (64 for the
// embedded chip); 0 without it.
int32_t FullyConnectedSpatialLimit(const PhaseContext& context);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_TRANSFORMER_PHASES_H_
