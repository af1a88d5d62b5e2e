#ifndef KORVEX_FRONTEND_COMPILE_DELEGATE_H_
#define KORVEX_FRONTEND_COMPILE_DELEGATE_H_

// The delegate through which the compile takes over a model's graph.
// Applying it asks the graph converter which nodes the Korvex takes, lets
// the graph replace each connected group of them (a partition) by one
// "korvex-custom-op" kernel node, and calls the kernel's init once per
// partition:
//  - in the first pass the init translates the partition into a layer
//    graph and keeps it in the runner's partition list, under the hash of
//    its untransformed model in the model's own index;
//  - in the second pass the init finds the partition's compiled package
//    by the same hash in the same index and returns it as the node's
//    payload.
// Each model has its own index, so that a partition equal to one of
// another model (or the same model given twice) still gets the package
// and figures the back end made for it; equal partitions within a model
// are told apart by their order.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "config/chip_config.pb.h"
#include "config/compile_response.pb.h"
#include "config/compiler_options.pb.h"
#include "frontend/graph_converter.h"
#include "frontend/partition_backend.h"
#include "model/graph/layer_graph.h"
#include "tflite/delegate.h"
#include "tflite/subgraph.h"

namespace korvex::frontend {

// The partitions of every model in creation order, and, for one model,
// its partitions' positions by their hash (in creation order: equal
// partitions share a hash).
using PartitionGraphs = std::vector<std::unique_ptr<LayerGraph>>;
using PartitionHashIndex = absl::flat_hash_map<uint64_t, std::vector<int32_t>>;
// One model's partition hashes by the partition's nodes, as its first pass
// computed them: its second pass, meeting the same nodes, need not
// translate them again to hash them.
using PartitionHashesByNodes = absl::flat_hash_map<std::vector<int>, uint64_t>;

// The partitions the graph makes of `nodes` (node indices of its execution
// plan) when a delegate replaces them, as their kernels receive them.
absl::StatusOr<std::vector<tflite::DelegateParams>> PartitionsOfNodes(
    const tflite::Subgraph& subgraph, absl::Span<const int> nodes);

// FarmHash Hash64 of the deterministic bytes of the graph's export with
// its constants' data apart, chained through each constant's bytes in turn
// (Hash64WithSeed), XOR 0x5b: equal partitions give equal hashes.
uint64_t PartitionHash(const LayerGraph& graph);

// `subgraph_inputs`: the primary subgraph's input tensors. Every pointer
// but the last two is required, and all must outlive the delegate (a null
// required one is fatal, naming it). `model_hash_to_index_map` is the
// model's own index, empty at first.
// A transformation that refuses a layer the accelerator cannot take
// (AsLayerRefusal) is kept in `refusal`, with the partition's position in
// `refused_position`, when both are given and no refusal is kept yet; the
// partition is then added untransformed, and so is every later one, left
// untransformed since the compile runs again. Any other failure ends the
// process. Each partition's hash is also kept in `hashes_by_nodes` when
// given.
tflite::OwnedDelegate MakeFirstPassKernelFactory(
    const CompilerOptions* compiler_options, std::vector<int> subgraph_inputs,
    int chip_kind, std::unique_ptr<GraphConverter> converter,
    PartitionGraphs* models, PartitionHashIndex* model_hash_to_index_map,
    absl::Status* refusal = nullptr, int* refused_position = nullptr,
    PartitionHashesByNodes* hashes_by_nodes = nullptr);

// Reads the index the model's first pass filled: the k-th partition of a
// hash takes the k-th position recorded under it. Also records one
// SubgraphStats per partition in `model_stats`. Until the
// back end packs partitions, a partition whose package is empty is left on
// the CPU: its nodes are not replaced and their support code 1 becomes 10
// in the model's operation log. A partition whose nodes
// `first_pass_hashes` (optional) holds takes the hash found there.
tflite::OwnedDelegate MakeSecondPassKernelFactory(
    const CompilerOptions* compiler_options, std::vector<int> subgraph_inputs,
    int chip_kind, const PartitionGraphs* models,
    const PartitionHashIndex* model_hash_to_index_map,
    const PartitionBackend* compiler, std::unique_ptr<GraphConverter> converter,
    ModelStats* model_stats,
    const PartitionHashesByNodes* first_pass_hashes = nullptr);

// Compiles one partition down the MLIR road into its graph bytes, or says
// why it cannot: MlirCompileKernel, or a test's stand-in.
using MlirPartitionCompiler = std::function<absl::StatusOr<std::string>(
    tflite::Context* context, const tflite::DelegateParams& params,
    const std::vector<int>& runtime_inputs, const ChipConfig& chip,
    const CompilerOptions& compiler_options)>;

// The MLIR road's delegate: each partition is compiled by `compile` on the
// spot (with `chip`) and its node carries the graph bytes. A partition the
// road cannot take stays on the CPU, its nodes' code 1 becoming 10 in
// `operation_log` (optional). `compiler_options`, `chip` and
// `operation_log` must outlive the delegate.
tflite::OwnedDelegate MakeMlirCompileKernelFactory(
    const CompilerOptions* compiler_options, std::vector<int> subgraph_inputs,
    int chip_kind, std::unique_ptr<GraphConverter> converter,
    const ChipConfig* chip, OperationLog* operation_log,
    MlirPartitionCompiler compile);

}  // namespace korvex::frontend

#endif  // KORVEX_FRONTEND_COMPILE_DELEGATE_H_
