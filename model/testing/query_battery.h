/*
 * Puts a fixed set of questions to each layer of a graph, with the loop analysis computed
 * beforehand from the same layer list and handed to the queries that take it. Answers that the
 * graph's expected form settles are checked with EXPECT. The other results are dropped, since for
 * those the call only has to return.
 */
#ifndef KORVEX_MODEL_TESTING_QUERY_BATTERY_H_
#define KORVEX_MODEL_TESTING_QUERY_BATTERY_H_

// Runs the loop analysis and every layer query over a graph without loops:
// each layer executes once, and no query may end the process on any layer.
// Shared by the tests over hand-built graphs and over the front end's graphs
// of real models.

#include "absl/container/flat_hash_set.h"
#include "config/chip_config.pb.h"
#include "gtest/gtest.h"
#include "model/graph/concat_chain_queries.h"
#include "model/graph/consumer_pattern_queries.h"
#include "model/graph/domain_queries.h"
#include "model/graph/graph_loop_analysis.h"
#include "model/graph/layer_graph.h"
#include "model/graph/layer_size_queries.h"
#include "model/graph/loop_queries.h"
#include "model/graph/movement_queries.h"
#include "model/graph/pad_value_queries.h"
#include "model/graph/source_buffer_queries.h"
#include "model/graph/vector_like_queries.h"
#include "model/layers/layer_predicates.h"

namespace korvex::testing {

// Asks more of the graph than the absence of loops: a layer with a gather consumer, a nonzero
// offset in a concat chain or a dependence on control flow fails too. The checks are EXPECTs, so a
// failing layer does not keep the later ones from being queried.
inline void ExpectLoopFreeAndEveryQueryAnswers(const LayerGraph& graph,
                                               const ChipConfig& config) {
  const SourceRowSplit split = {1, 0, 4};
  const int32_t row_bytes = config.tile_config().narrow_memory_row_bytes();
  const GraphLoopAnalysis analysis = AnalyzeGraphLoops(graph.layers());
  EXPECT_EQ(analysis.loop_count(), 0);
  for (const Layer* layer : graph.layers()) {
    SCOPED_TRACE(layer->name());
    // Relies on the analysis having a node for each layer of the list it was built from.
    const int32_t node = *analysis.NodeOf(layer);
    EXPECT_EQ(analysis.ExecutionCount(node), 1);
    EXPECT_EQ(LoopExecutionCount(*layer, analysis), std::nullopt);
    EXPECT_FALSE(FeedsLoopLatch(*layer, analysis));
    EXPECT_EQ(LoopInitialValue(*layer, analysis), nullptr);

    EXPECT_GT(FinalConcatZSize(*layer), 0);
    EXPECT_EQ(ZOffsetInConcatChain(*layer), 0);
    HasVectorLikeResult(*layer);
    IsLayoutSensitive(*layer);
    IsDataMovementOnly(*layer);
    // A new set for each layer, so that what one layer's query visited does not count as visited
    // for the next.
    absl::flat_hash_set<const Layer*> visited;
    EXPECT_FALSE(DependsOnControlFlow(*layer, visited));
    NeedsTensorOutput(*layer);
    HasScalarConsumer(*layer);
    HasTensorConsumer(*layer);
    ReshapeFeedsSlice(*layer);
    EXPECT_EQ(GatherConsumerOf(*layer), nullptr);
    IsSinglePixelPointwiseChain(*layer);
    Has16BitOrFloatData(*layer);
    if (layer->IsSourceKind()) {
      SourceZBytesUnaligned(*layer, config);
      EXPECT_GE(PowerOfTwoPackingFactor(*layer, row_bytes), 1);
      UsesPackedSourceBuffer(*layer, config, split);
    }
    PaddingValue(*layer);
    ZReductionPadValue(*layer);
    EXPECT_GT(OutputByteSize(*layer, config), 0);
    if (layer->evaluator().has_record()) {
      HasNonUniformOutputScale(*layer);
      ParameterOperandCount(*layer);
    }
    MaxOverNegativeBound(*layer, config);
    if (layer->kind() == layer_kind::kVector) MovementInputIndex(*layer);
    IsLongZReduction(*layer, config);
    InternalPaddingKeepsBounds(*layer);
  }
}

}  // namespace korvex::testing

#endif  // KORVEX_MODEL_TESTING_QUERY_BATTERY_H_
