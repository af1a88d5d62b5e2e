#ifndef KORVEX_CODEGEN_MODEL_LAYER_GENERATOR_TABLE_H_
#define KORVEX_CODEGEN_MODEL_LAYER_GENERATOR_TABLE_H_

// The generators of the layer kinds, in one table. Model code generation
// hands every layer to the generator of its kind through it, and refuses a
// model before generating anything when one of its layers has no generator
// yet. A kind joins the compile by one line in BuiltLayerGenerators()
// (layer_generator_table.cc); its generator lives in codegen/layers/.
//
// Beside the kinds, the table holds the operations of other parts of the
// code generator that model code generation calls itself (parameter
// caching, the model's parameter preload, the loads of a loop's cached
// parameters, the output shards at the end of a loop's pass, preemption
// points). Each slot holds the real operation once it is built, and until
// then one that refuses with UNIMPLEMENTED; tests put recording doubles in
// both.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "executable/parameter_caching_info.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"
#include "model/layers/layer_kinds.h"

namespace korvex::codegen {

// Every kind generator: it emits the layer's code into the context's
// current program (and may open further programs) and returns a status.
using LayerCodeGenerator = std::function<absl::Status(
    ModelCodeGenerator&, const Layer&, const LayerTileInfo&)>;
// BRANCH_OP, JUMP_OP and BLOCK_ENTRANCE read no tile records.
using ControlFlowCodeGenerator =
    std::function<absl::Status(ModelCodeGenerator&, const Layer&)>;
// Whether the kind's generator covers this layer; a generator that does
// not cover every form of its kind yet says so here.
using LayerAdmission =
    std::function<bool(const ModelCodeGenerator&, const Layer&)>;

struct LayerGeneratorEntry {
  LayerCodeGenerator generate;
  // Null: every layer of the kind.
  LayerAdmission admits;
};

// The operations model code generation calls besides the kinds'
// generators.
struct ModelCodeOperations {
  // The model's parameter-caching set-up (before the first program).
  std::function<absl::Status(ModelCodeGenerator&)> plan_parameter_caching;
  // The DMA of the listed layers' parameters when all of a looping model's
  // parameters are preloaded.
  std::function<absl::Status(ModelCodeGenerator&,
                             const std::vector<const Layer*>&)>
      cached_parameter_dma;
  // One DMA named "model" of that many bytes: the streamed preload of the
  // parameters of a model without loops.
  std::function<absl::Status(ModelCodeGenerator&, int32_t)> model_parameter_dma;
  // Before a loop starts, for each of its layers whose cached parameters
  // the caching program does not load: the layer's parameter DMA, the
  // virtual channels of a layer cached in place on a mesh chip, and per
  // cached region the transfer from the ring and the caching fill.
  std::function<absl::Status(ModelCodeGenerator&, const Layer&)>
      layer_parameter_dma;
  std::function<absl::Status(ModelCodeGenerator&, const LayerTileInfo&)>
      layer_virtual_channels;
  std::function<absl::Status(ModelCodeGenerator&, const Layer&,
                             const executable::TileCachingRegion&)>
      ring_to_narrow_transfers;
  std::function<absl::Status(ModelCodeGenerator&, const Layer&,
                             const executable::TileCachingRegion&)>
      caching_fill;
  // The output shards a loop layer writes at the end of each pass.
  LayerCodeGenerator shard_batch_transfers;
  // A preemption point after the layer at `index` of the compile target.
  std::function<absl::Status(ModelCodeGenerator&, int32_t index,
                             const LayerTileInfo&)>
      preemption;
};

class LayerGeneratorTable {
 public:
  // Registers (or replaces) the kind's generator.
  void Add(LayerType kind, LayerCodeGenerator generate,
           LayerAdmission admits = nullptr);
  void AddControlFlow(LayerType kind, ControlFlowCodeGenerator generate);
  void Remove(LayerType kind) { entries_.erase(kind); }

  // Null for a kind without a generator.
  const LayerGeneratorEntry* Find(LayerType kind) const;
  // The kinds with a generator, ascending.
  std::vector<LayerType> kinds() const;

  ModelCodeOperations operations;

 private:
  std::map<LayerType, LayerGeneratorEntry> entries_;
};

// The generators and operations built so far.
const LayerGeneratorTable& BuiltLayerGenerators();
// The operations alone (the JUMP_OP generator loads a loop's parameters
// through them).
const ModelCodeOperations& BuiltModelCodeOperations();

// The kind whose generator a layer goes to: a VECTOR layer that the
// tensor-graph compiler turned into tensor graphs goes to the
// TENSOR_MOVEMENT generator, every other layer to its own kind's.
LayerType GeneratorKind(const ModelCodeGenerator& context, const Layer& layer);

// Whether the table can generate the layer: an INTERNAL_PADDING that keeps
// its bounds needs no code; any other layer needs an entry for its
// generator kind that admits it.
bool HasLayerGenerator(const LayerGeneratorTable& table,
                       const ModelCodeGenerator& context, const Layer& layer);

// The refusal of a model with a layer nothing generates yet: UNIMPLEMENTED
// "Unsupported layer %s: %s." with the layer's type and name, marked so
// that the compile can tell it from a failure.
absl::Status UnsupportedLayerRefusal(const Layer& layer);
bool IsUnsupportedLayerRefusal(const absl::Status& status);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_MODEL_LAYER_GENERATOR_TABLE_H_
