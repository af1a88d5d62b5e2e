/*
 * Wraps the transformer's passes in functions of one signature and lists them, with their run
 * conditions, in an ordered table. A wrapper builds its pass afresh on each call, sets its
 * switches from the chip configuration and compiler options in the PhaseContext where it needs
 * them, and returns the new graph or an error status. The one thing a phase leaves in the context
 * is the memory fitter's state, stored by phase 14 and read by phase 16, so both need the same
 * context.
 */
#include "transform/transformer_phases.h"

#include <memory>
#include <utility>

#include "model/build/transformation_pass.h"
#include "support/check.h"
#include "transform/activation_function_emulation.h"
#include "transform/hardware_fitter.h"
#include "transform/layer_emulation.h"
#include "transform/memory_fitter/memory_fitter.h"
#include "transform/model_fitter.h"
#include "transform/model_optimizer.h"
#include "transform/padding/activation_padding.h"
#include "transform/padding/activation_padding_postpass.h"
#include "transform/padding/identity_convolution_bounds.h"
#include "transform/partition_preparation.h"
#include "transform/pass_runner.h"
#include "transform/post_partition_optimization.h"
#include "transform/recipes/loop_fusion.h"
#include "transform/shape_changer.h"
#include "transform/shape_optimization.h"
#include "transform/tensor_movement_generation.h"
#include "transform/transform_settings.h"

namespace korvex {
namespace {

// Common body of the three optimizer phases, which differ only in the flag: phases 1 and 12 pass
// true, while phase 15, after the memory fitter, passes false.
absl::StatusOr<std::unique_ptr<LayerGraph>> RunOptimizer(
    const PhaseContext& context, const LayerGraph& graph,
    bool remove_pass_through_layers) {
  ModelOptimizer optimizer(context.config, context.options,
                           remove_pass_through_layers);
  return optimizer.Optimize(graph);
}

absl::StatusOr<std::unique_ptr<LayerGraph>> RunModelOptimizer(
    PhaseContext& context, const LayerGraph& graph) {
  return RunOptimizer(context, graph, /*remove_pass_through_layers=*/true);
}

absl::StatusOr<std::unique_ptr<LayerGraph>> RunThirdModelOptimizer(
    PhaseContext& context, const LayerGraph& graph) {
  return RunOptimizer(context, graph, /*remove_pass_through_layers=*/false);
}

absl::StatusOr<std::unique_ptr<LayerGraph>> RunShapeChanger(
    PhaseContext&, const LayerGraph& graph) {
  ShapeChanger changer(graph);
  changer.enabled = true;
  changer.batch_size = 1;
  return RunTransformationPass(changer);
}

absl::StatusOr<std::unique_ptr<LayerGraph>> RunActivationFunctionEmulation(
    PhaseContext& context, const LayerGraph& graph) {
  ActivationFunctionEmulation emulation(graph);
  emulation.native_predicated_scale = NativePredicatedScale(context);
  return RunTransformationPass(emulation);
}

absl::StatusOr<std::unique_ptr<LayerGraph>> RunLayerEmulation(
    PhaseContext& context, const LayerGraph& graph) {
  LayerEmulation emulation(graph);
  emulation.emulate_transpose = EmulateTranspose(context);
  emulation.fully_connected_spatial_limit = FullyConnectedSpatialLimit(context);
  emulation.identity_convolution_byte_limit =
      IdentityConvolutionByteLimit(context.config->tile_config());
  return RunTransformationPass(emulation);
}

absl::StatusOr<std::unique_ptr<LayerGraph>> RunShapeOptimization(
    PhaseContext& context, const LayerGraph& graph) {
  // The context's pointers default to null and options is dereferenced here, so the caller must
  // set both before the phases run.
  ShapeOptimization optimization(graph, context.config, *context.options);
  return RunTransformationPass(optimization);
}

absl::StatusOr<std::unique_ptr<LayerGraph>> RunHardwareFitter(
    PhaseContext& context, const LayerGraph& graph) {
  return HardwareFitter(context.config, context.options).Run(graph);
}

absl::StatusOr<std::unique_ptr<LayerGraph>> RunLoopFusion(
    PhaseContext&, const LayerGraph& graph) {
  return LoopFusion().Run(graph);
}

absl::StatusOr<std::unique_ptr<LayerGraph>> RunModelFitter(
    PhaseContext&, const LayerGraph& graph) {
  ModelFitter fitter(graph);
  return RunTransformationPass(fitter);
}

// Both padding phases read the tile configuration and take option 37 as
// their broadcast flag.
absl::StatusOr<std::unique_ptr<LayerGraph>> RunActivationPadding(
    PhaseContext& context, const LayerGraph& graph) {
  ActivationPadding padding(graph, &context.config->tile_config(),
                            context.flexible_partitioner());
  return RunTransformationPass(padding);
}

absl::StatusOr<std::unique_ptr<LayerGraph>> RunActivationPaddingPostpass(
    PhaseContext& context, const LayerGraph& graph) {
  ActivationPaddingPostpass postpass(graph, &context.config->tile_config(),
                                     context.flexible_partitioner());
  return RunTransformationPass(postpass);
}

absl::StatusOr<std::unique_ptr<LayerGraph>> RunTensorMovementGeneration(
    PhaseContext& context, const LayerGraph& graph) {
  TensorMovementGeneration generation(graph, context.config);
  generation.merge_movement_chains = context.flexible_partitioner();
  generation.align_misaligned_inputs =
      context.config->chip_variant() == CHIP_VARIANT_7;
  return RunTransformationPass(generation);
}

absl::StatusOr<std::unique_ptr<LayerGraph>> RunPartitionPreparation(
    PhaseContext& context, const LayerGraph& graph) {
  PartitionPreparation preparation(graph);
  preparation.flexible = context.flexible_partitioner();
  // The configuration field that turns trimming on here also turns transpose emulation off in
  // EmulateTranspose, so a chip gets exactly one of the two.
  preparation.trim_output_depth =
      context.config->tile_config().narrow_to_narrow_variant();
  return RunTransformationPass(preparation);
}

// The memory fitter and the tile group it plans for, kept in the context
// until Transform returns.
struct MemoryFitterState {
  MemoryFitterState(const ChipConfig* config, const CompilerOptions* options)
      : parallelism(*config, options->parallelism()),
        fitter(config, &parallelism, options) {}

  // Declaration order matters: members are constructed top to bottom, and the fitter's constructor
  // receives the address of parallelism. With the fitter first, that address would belong to an
  // object not yet built.
  Parallelism parallelism;
  MemoryFitter fitter;
};

absl::StatusOr<std::unique_ptr<LayerGraph>> RunMemoryFitter(
    PhaseContext& context, const LayerGraph& graph) {
  auto state =
      std::make_shared<MemoryFitterState>(context.config, context.options);
  // Stored before planning, so the context holds the state even when Plan fails. The
  // shared_ptr<void> still destroys a MemoryFitterState, because the deleter is fixed when
  // make_shared creates the object.
  context.memory_fitter = state;
  return state->fitter.Plan(graph);
}

absl::StatusOr<std::unique_ptr<LayerGraph>> RunPostPartitionOptimization(
    PhaseContext& context, const LayerGraph& graph) {
  // A void pointer carries no type, so the cast is right only while RunMemoryFitter stores a
  // MemoryFitterState there; change both together. The check catches a context on which phase 14
  // has not run.
  auto* state = static_cast<MemoryFitterState*>(
      CheckNotNull(context.memory_fitter.get(), "memory_fitter"));
  const OutputDistributions distributions =
      BuildOutputDistributions(state->fitter, graph);
  PostPartitionOptimization optimization(graph, distributions);
  return RunPassOrDie(optimization);
}

bool MoreThanOneTileGroup(const PhaseContext& context, const LayerGraph&) {
  return context.tile_group_count > 1;
}

// Reads the switch and the loop count on each call, not when the table is built, so a later change
// of the setting still counts. A single loop has no partner to fuse with, hence the minimum of 2.
bool LoopsToFuse(const PhaseContext&, const LayerGraph& graph) {
  return !LoopFusionDisabled() && graph.loop_layer_count() >= 2;
}

bool FlexiblePartitioner(const PhaseContext& context, const LayerGraph&) {
  return context.flexible_partitioner();
}

}  // namespace

// List position is the running order, and the numbers repeat it. A nullptr condition becomes an
// empty std::function, which stands for always. Phase 14 must stay ahead of phase 16, which needs
// its fitter.
std::vector<TransformerPhase> StandardTransformerPhases() {
  std::vector<TransformerPhase> phases = {
      {1, "After model optimizer:", nullptr, RunModelOptimizer},
      {2, "After shape changer:", MoreThanOneTileGroup, RunShapeChanger},
      {3, "After activation function emulation:", nullptr,
       RunActivationFunctionEmulation},
      {4, "After layer emulation:", nullptr, RunLayerEmulation},
      {5, "After shape optimization:", nullptr, RunShapeOptimization},
      {6, "After hardware fitter:", nullptr, RunHardwareFitter},
      {7, "After loop fusion:", LoopsToFuse, RunLoopFusion},
      {8, "After model fitter:", nullptr, RunModelFitter},
      {9, "After activation padding:", nullptr, RunActivationPadding},
      {10, "After activation padding postpass:", nullptr,
       RunActivationPaddingPostpass},
      {11, "After tensor movement generation:", nullptr,
       RunTensorMovementGeneration},
      {12, "After second model optimizer:", nullptr, RunModelOptimizer},
      {13, "After partition preparation:", nullptr, RunPartitionPreparation},
      {14, "After memory fitter:", nullptr, RunMemoryFitter},
      {15, "After third model optimizer:", nullptr, RunThirdModelOptimizer},
      {16, "After post partition optimization:", FlexiblePartitioner,
       RunPostPartitionOptimization},
  };
  return phases;
}

bool NativePredicatedScale(const PhaseContext& context) {
  return context.config->tile_config().tensor_op_option_165() &&
         !context.options->flag_106();
}

bool EmulateTranspose(const PhaseContext& context) {
  return !context.config->tile_config().narrow_to_narrow_variant();
}

int32_t FullyConnectedSpatialLimit(const PhaseContext& context) {
  if (!context.flexible_partitioner()) return 0;
  const TileArrayConfig& tile = context.config->tile_config();
  const int32_t divisor =
      tile.narrow_memory_row_bytes() * tile.narrow_wide_parallelism();
  // Either factor being zero would make the division below undefined. Without the flexible
  // partitioner the function has already returned 0, so such a configuration goes unnoticed there.
  if (divisor == 0) Fatal("tile configuration without a narrow row");
  // Evaluated left to right in integers, so the quotient is truncated before the thread factor
  // applies. With 100 bytes per cell, 3 cells, a divisor of 40 and 2 threads, 300 / 40 gives 7 and
  // the limit is 14; multiplying by the threads first would give 600 / 40 = 15.
  return tile.wide_memory_bytes_per_cell() * tile.cells_per_tile() / divisor *
         tile.threads_per_tile();
}

}  // namespace korvex
