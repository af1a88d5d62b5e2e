/*
 * Hands parts of a TensorFlow Lite graph to the chip through delegates whose Prepare picks the
 * supported nodes and has the graph replace their partitions by custom kernels. Three factories
 * share that path and differ in their two hooks, BeforeReplacing and KernelInit. The first pass
 * translates, hashes and transforms partitions into a list kept by the caller; the back end must
 * then have compiled that list before the second pass finds the same partitions by hash and points
 * their nodes at the packages. The MLIR road needs one pass, because it compiles inside
 * BeforeReplacing and its kernels pick up the stored bytes.
 */
#include "frontend/compile_delegate.h"

#include <farmhash.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "backend/model_export.h"
#include "config/chip_config_loader.h"
#include "frontend/delegated_compile.h"
#include "frontend/model_interpreter.h"
#include "frontend/op_support_code.h"
#include "support/check.h"
#include "support/deterministic_bytes.h"
#include "support/error_context.h"
#include "support/logging.h"
#include "support/status_macros.h"
#include "tflite/builtin_names.h"
#include "tflite/partition.h"
#include "tflite/schema_generated.h"
#include "tflite/subgraph.h"
#include "transform/model_transformer.h"

namespace korvex::frontend {
namespace {

using Clock = std::chrono::steady_clock;
using tflite::Context;
using tflite::DelegateParams;

// Fractions are cut toward zero, so 2.9 ms is reported as 2.
int64_t Milliseconds(absl::Duration duration) {
  return absl::ToInt64Milliseconds(duration);
}

// Measured on the steady clock, so setting the system's time during a compile cannot bend the
// result.
absl::Duration Since(Clock::time_point start) {
  return absl::FromChrono(Clock::now() - start);
}

// What the three kernels share: the options, the chip, the tensors whose
// values exist only at run time, and the converter.
class KernelFactory {
 public:
  // The run-time set starts with the subgraph's inputs; Prepare adds the outputs of the plan's
  // nodes. The options are kept by reference, so the caller's object must outlive the factory,
  // while the converter is owned.
  KernelFactory(const CompilerOptions* compiler_options,
                std::vector<int> subgraph_inputs, int chip_kind,
                std::unique_ptr<GraphConverter> converter)
      : compiler_options_(*CheckNotNull(compiler_options, "compiler_options")),
        chip_kind_(chip_kind),
        runtime_tensors_(subgraph_inputs.begin(), subgraph_inputs.end()),
        converter_(std::move(converter)) {
    CheckNotNull(converter_.get(), "converter");
  }
  // Virtual because DelegateDeleter destroys the concrete factories through this base type.
  virtual ~KernelFactory() = default;

  absl::Status Prepare(Context* context, tflite::Delegate* delegate);

 protected:
  // The payload of one partition's node, or null.
  virtual std::string* KernelInit(Context* context,
                                  const DelegateParams& params) = 0;
  // Whether a node owns its payload, freed with the node; a factory whose
  // payloads live elsewhere, longer than the graph, says no.
  virtual bool NodesOwnPayloads() const { return true; }
  // May leave selected nodes (node indices) on the CPU before the graph
  // replaces them.
  virtual void BeforeReplacing(Context* /*context*/,
                               tflite::Delegate* /*delegate*/,
                               std::vector<int>& /*nodes*/) {}

  // The untransformed layer graph of a partition and its hash; both passes
  // compute them alike. A partition the converter cannot translate gives
  // its status.
  absl::StatusOr<std::unique_ptr<LayerGraph>> BuildPartitionLayerGraph(
      const DelegateParams& params, Context* context);
  // The partition's inputs whose values exist only at run time, in order.
  std::vector<int> RuntimeInputs(const DelegateParams& params) const;
  absl::StatusOr<uint64_t> HashOfPartition(const DelegateParams& params,
                                           Context* context);
  // Hashes known before this application, by their partition's nodes.
  void AddKnownHashes(const PartitionHashesByNodes& hashes) {
    // Inserting leaves an entry already present for the same nodes as it is. Called from a
    // constructor, it fills the cache before the first lookup in HashOfPartition.
    hashes_.insert(hashes.begin(), hashes.end());
  }

  const CompilerOptions& compiler_options_;
  const int chip_kind_;

 private:
  // Holds tensor indices: subgraph inputs and node outputs. A weight is neither, which is how
  // RuntimeInputs tells it apart. Complete only once Prepare has walked the execution plan.
  absl::flat_hash_set<int> runtime_tensors_;
  std::unique_ptr<GraphConverter> converter_;
  // Partitions hashed already, by their nodes.
  PartitionHashesByNodes hashes_;
};

// Matches the plain new of a std::string in KernelInit. A null payload, which the first pass
// returns for its partitions, is fine here since deleting null does nothing.
void FreeKernelPayload(Context* /*context*/, void* payload) {
  delete static_cast<std::string*>(payload);
}

// The factory dies with its delegate. The kernels' init function holds a bare pointer to that
// factory, so the delegate has to stay alive as long as the graph may still initialize one of
// them.
void DelegateDeleter(tflite::Delegate* delegate) {
  delete static_cast<KernelFactory*>(delegate->data);
  delete delegate;
}

// Takes over the factory and ties its life to the returned delegate. The pointer is stored as a
// KernelFactory*, the exact type that Prepare and DelegateDeleter cast the untyped field back to;
// storing a pointer to a derived type there would make those casts wrong in general.
tflite::OwnedDelegate MakeDelegate(std::unique_ptr<KernelFactory> factory) {
  auto* delegate = new tflite::Delegate;
  delegate->data = factory.release();
  delegate->Prepare = [](Context* context, tflite::Delegate* self) {
    return static_cast<KernelFactory*>(self->data)->Prepare(context, self);
  };
  delegate->flags = 0;
  return tflite::OwnedDelegate(delegate, &DelegateDeleter);
}

// The order matters: the run-time tensors are collected first because both hooks need them through
// RuntimeInputs, then nodes are selected, then the subclass may drop some, and only then does the
// graph change. An error at one of the steps is returned at once and leaves the later ones undone.
absl::Status KernelFactory::Prepare(Context* context,
                                    tflite::Delegate* delegate) {
  KORVEX_ASSIGN_OR_RETURN(absl::Span<const int> plan,
                          context->GetExecutionPlan());
  // A span does not own its numbers, and the replacement below rewrites the plan. The copy keeps
  // the numbering that the converter's positions refer to.
  const std::vector<int> old_plan(plan.begin(), plan.end());
  for (int index : old_plan) {
    tflite::Node* node = nullptr;
    tflite::Registration* registration = nullptr;
    KORVEX_RETURN_IF_ERROR(
        context->GetNodeAndRegistration(index, &node, &registration));
    runtime_tensors_.insert(node->outputs.begin(), node->outputs.end());
  }
  // The converter answers with positions in the plan, whereas the graph wants node indices. With
  // the plan {0, 2, 5}, position 1 means node 2. A position past the plan makes at() throw instead
  // of reading beyond the end.
  std::vector<int> positions;
  KORVEX_RETURN_IF_ERROR(converter_->SelectNodes(context, &positions));
  std::vector<int> nodes;
  nodes.reserve(positions.size());
  for (int position : positions) nodes.push_back(old_plan.at(position));
  BeforeReplacing(context, delegate, nodes);

  tflite::Registration kernel;
  // For a delegate kernel the buffer is not serialized data but a pointer to the partition's
  // DelegateParams, so the length says nothing and is ignored. The captured factory must still
  // exist when this runs.
  kernel.init = [this](Context* kernel_context, const char* buffer,
                       size_t /*length*/) -> void* {
    return KernelInit(kernel_context,
                      *reinterpret_cast<const DelegateParams*>(buffer));
  };
  // With no free function the graph drops the pointer without deleting it, as needed when the
  // payload is owned elsewhere.
  kernel.free = NodesOwnPayloads() ? &FreeKernelPayload : nullptr;
  kernel.builtin_code = 0;
  kernel.custom_name = kKorvexCustomOpName;
  kernel.version = 0;
  KORVEX_RETURN_IF_ERROR(
      context->ReplaceNodeSubsetsWithDelegateKernels(kernel, nodes, delegate));

  // Constants live inside the partition: its node reads only run-time data.
  KORVEX_ASSIGN_OR_RETURN(absl::Span<const int> new_plan,
                          context->GetExecutionPlan());
  // The plan is fetched again since the replacement put new nodes in place of the selected ones.
  for (int index : new_plan) {
    tflite::Node* node = nullptr;
    tflite::Registration* registration = nullptr;
    KORVEX_RETURN_IF_ERROR(
        context->GetNodeAndRegistration(index, &node, &registration));
    // Nodes left on the CPU keep their full input lists, because their own kernels still read the
    // constants.
    if (registration->builtin_code !=
        static_cast<int32_t>(tflite::schema::BuiltinOperator::DELEGATE)) {
      continue;
    }
    std::vector<int> inputs;
    for (int tensor : node->inputs) {
      const tflite::Tensor* t = context->tensor(tensor);
      // An index for which the context gives no tensor stays in the list; only tensors known to be
      // constant go. Inputs {4, 7, 9} with 7 constant become {4, 9}, in the same order.
      if (t != nullptr && t->is_constant()) continue;
      inputs.push_back(tensor);
    }
    node->inputs = std::move(inputs);
  }
  return absl::OkStatus();
}

absl::StatusOr<std::unique_ptr<LayerGraph>>
KernelFactory::BuildPartitionLayerGraph(const DelegateParams& params,
                                        Context* context) {
  ScopedErrorStage stage("partition translation");
  return converter_->Translate(context, params, RuntimeInputs(params));
}

// Filters the partition's inputs by the run-time set and keeps their order. If 8 is a weight, {3,
// 8, 12} gives {3, 12}. Before Prepare has filled the set, outputs of other nodes would be missing
// from the result.
std::vector<int> KernelFactory::RuntimeInputs(
    const DelegateParams& params) const {
  std::vector<int> inputs;
  for (int tensor : params.input_tensors) {
    if (runtime_tensors_.contains(tensor)) inputs.push_back(tensor);
  }
  return inputs;
}

// A miss costs a whole translation, hence the cache. The key is the exact list of nodes, so the
// same nodes grouped differently are hashed anew. A failed translation is not remembered and would
// be tried again on the next call.
absl::StatusOr<uint64_t> KernelFactory::HashOfPartition(
    const DelegateParams& params, Context* context) {
  auto it = hashes_.find(params.nodes_to_replace);
  if (it != hashes_.end()) return it->second;
  KORVEX_ASSIGN_OR_RETURN(std::unique_ptr<LayerGraph> graph,
                          BuildPartitionLayerGraph(params, context));
  const uint64_t hash = PartitionHash(*graph);
  hashes_[params.nodes_to_replace] = hash;
  return hash;
}

// The kernels made here carry no payload: the results go into objects of the caller, which must
// outlive the delegate. The refusal, its position and the hashes by nodes may be null; the model
// list and the hash index may not.
class FirstPassKernelFactory : public KernelFactory {
 public:
  FirstPassKernelFactory(const CompilerOptions* compiler_options,
                         std::vector<int> subgraph_inputs, int chip_kind,
                         std::unique_ptr<GraphConverter> converter,
                         PartitionGraphs* models,
                         PartitionHashIndex* model_hash_to_index_map,
                         absl::Status* refusal, int* refused_position,
                         PartitionHashesByNodes* hashes_by_nodes)
      : KernelFactory(compiler_options, std::move(subgraph_inputs), chip_kind,
                      std::move(converter)),
        models_(*CheckNotNull(models, "models")),
        model_hash_to_index_map_(
            *CheckNotNull(model_hash_to_index_map, "model_hash_to_index_map")),
        refusal_(refusal),
        refused_position_(refused_position),
        hashes_by_nodes_(hashes_by_nodes) {}

 protected:
  // Turns one partition into one entry of the model list. The position is the list's size before
  // the entry is added, so each path that records it in the hash index must also push a graph or
  // end the program. A partition that does not translate does neither and uses up no position:
  // after two good ones and a failed one, the next still gets 2.
  std::string* KernelInit(Context* context,
                          const DelegateParams& params) override {
    const int32_t position = static_cast<int32_t>(models_.size());
    absl::StatusOr<std::unique_ptr<LayerGraph>> translated =
        BuildPartitionLayerGraph(params, context);
    // Left out of the compile: the second pass keeps its nodes on the CPU.
    if (!translated.ok()) return nullptr;
    std::unique_ptr<LayerGraph> graph = *std::move(translated);
    // Hashed before any transform, as the second pass hashes it.
    const uint64_t hash = PartitionHash(*graph);
    // Equal partitions share a hash, so it maps to a list of positions in the order they were
    // made. The second pass hands them out in that same order.
    model_hash_to_index_map_[hash].push_back(position);
    if (hashes_by_nodes_ != nullptr) {
      (*hashes_by_nodes_)[params.nodes_to_replace] = hash;
    }
    // Once a partition is refused the compile runs again without its
    // operators: what the later partitions would give is not used, and a
    // refusal of theirs would be one too many.
    if (refusal_ != nullptr && !refusal_->ok()) {
      // The untransformed graph fills the slot, which keeps the position just recorded under the
      // hash valid.
      models_.push_back(std::move(graph));
      return nullptr;
    }
    const ChipConfig chip = LoadChipConfig(chip_kind_);
    const ModelTransformer transformer(&chip, compiler_options_);
    ScopedErrorStage stage("model transformation");
    absl::StatusOr<std::unique_ptr<LayerGraph>> transformed =
        transformer.Transform(*graph, graph->model().name());
    // A layer refusal is handed back only if the caller gave room for both the status and the
    // position. Other failures, and refusals without that room, end the program below.
    if (!transformed.ok() && IsLayerRefusal(transformed.status()) &&
        refusal_ != nullptr && refused_position_ != nullptr && refusal_->ok()) {
      *refusal_ = WithCurrentErrorContext(transformed.status());
      *refused_position_ = position;
      // As above, the slot is filled with the untransformed graph so that the refused position
      // names an entry of the list.
      models_.push_back(std::move(graph));
      return nullptr;
    }
    // A kernel has no error result.
    if (!transformed.ok()) FatalStatus(transformed.status());
    models_.push_back(*std::move(transformed));
    return nullptr;
  }

 private:
  PartitionGraphs& models_;
  PartitionHashIndex& model_hash_to_index_map_;
  absl::Status* refusal_;
  int* refused_position_;
  PartitionHashesByNodes* hashes_by_nodes_;
};

// Makes no compile of its own: it recognizes partitions by hash, reads their packages from the
// back end and writes statistics. The model list, the hash index, the back end and the statistics
// are held by reference and must outlive the factory.
class SecondPassKernelFactory : public KernelFactory {
 public:
  SecondPassKernelFactory(const CompilerOptions* compiler_options,
                          std::vector<int> subgraph_inputs, int chip_kind,
                          const PartitionGraphs* models,
                          const PartitionHashIndex* model_hash_to_index_map,
                          const PartitionBackend* compiler,
                          std::unique_ptr<GraphConverter> converter,
                          ModelStats* model_stats,
                          const PartitionHashesByNodes* first_pass_hashes)
      : KernelFactory(compiler_options, std::move(subgraph_inputs), chip_kind,
                      std::move(converter)),
        models_(*CheckNotNull(models, "models")),
        model_hash_to_index_map_(
            *CheckNotNull(model_hash_to_index_map, "model_hash_to_index_map")),
        compiler_(*CheckNotNull(compiler, "compiler")),
        model_stats_(*CheckNotNull(model_stats, "model_stats")) {
    // Known hashes spare a second translation of partitions with the same nodes. Without them the
    // hash is worked out again from a fresh translation.
    if (first_pass_hashes != nullptr) AddKnownHashes(*first_pass_hashes);
  }

 protected:
  // The partition's position, the same each time it is asked: the next
  // one not yet handed out of those recorded under its hash (the last one
  // again past them). A partition that does not translate has none.
  absl::StatusOr<int32_t> PositionOf(const DelegateParams& params,
                                     Context* context) {
    // BeforeReplacing and KernelInit both ask for the same partition. Remembering the answer keeps
    // the second question from taking another position from the list.
    const auto known = positions_.find(params.nodes_to_replace);
    if (known != positions_.end()) return known->second;
    KORVEX_ASSIGN_OR_RETURN(const uint64_t hash,
                            HashOfPartition(params, context));
    auto it = model_hash_to_index_map_.find(hash);
    if (it == model_hash_to_index_map_.end() || it->second.empty()) {
      Fatal("The second pass met a partition the first pass did not make.");
    }
    size_t& taken = taken_[hash];
    // With positions {2, 5} under one hash, the first partition gets 2, the second 5, and a third
    // gets 5 again, as min(2, 1) picks the last entry. The list cannot be empty here, so size() -
    // 1 does not wrap around. A new hash starts with a count of 0.
    const int32_t position = it->second[std::min(taken, it->second.size() - 1)];
    ++taken;
    positions_[params.nodes_to_replace] = position;
    return position;
  }

  // Works out the partitions that the replacement would make and takes out the nodes of those
  // without a package, so that no kernel is created for them. Their operators are moved in the
  // operation log as well, which keeps the reported mapping in step with the graph.
  void BeforeReplacing(Context* context, tflite::Delegate* delegate,
                       std::vector<int>& nodes) override {
    absl::StatusOr<std::vector<DelegateParams>> partitions =
        PartitionsOfNodes(context->subgraph(), nodes);
    if (!partitions.ok()) return;  // the replacement reports it
    absl::flat_hash_set<int> unpackaged;
    for (DelegateParams& params : *partitions) {
      // PartitionsOfNodes does not set the delegate, so it is filled in before the params can
      // reach the converter.
      params.delegate = delegate;
      const absl::StatusOr<int32_t> position = PositionOf(params, context);
      if (!position.ok()) {
        KORVEX_VLOG(1) << "A partition stays on the CPU: "
                       << position.status().message();
      } else if (!compiler_.package(*position).empty()) {
        // A package that is not empty keeps the partition's nodes in the selection. Both other
        // cases, no translation and an empty package, fall through to the removal below.
        continue;
      }
      for (int node : params.nodes_to_replace) {
        unpackaged.insert(node);
        tflite::Node* n = nullptr;
        tflite::Registration* registration = nullptr;
        KORVEX_CHECK(
            context->GetNodeAndRegistration(node, &n, &registration).ok());
        ReplaceOperationStatus(support_code::kSupported,
                               support_code::kNotMapped,
                               registration->builtin_code,
                               model_stats_.mutable_operation_log(), node);
      }
    }
    // Filtering into a new list keeps the remaining nodes in their order.
    std::vector<int> kept;
    for (int node : nodes) {
      if (!unpackaged.contains(node)) kept.push_back(node);
    }
    nodes = std::move(kept);
  }

  // The payload is a string inside the back end. If the graph freed it with the node, it would
  // delete an object it did not allocate.
  bool NodesOwnPayloads() const override { return false; }

  // Adds one statistics entry for the partition and returns the address of its package. The
  // position was normally settled in BeforeReplacing, so the lookup finds it by nodes without
  // translating again.
  std::string* KernelInit(Context* context,
                          const DelegateParams& params) override {
    const Clock::time_point start = Clock::now();
    SubgraphStats& stats = *model_stats_.add_subgraphs();
    // Only partitions with a package reach here.
    const absl::StatusOr<int32_t> found = PositionOf(params, context);
    if (!found.ok()) FatalStatus(found.status());
    const int32_t position = *found;
    for (int node : params.nodes_to_replace) stats.add_node_indices(node);
    stats.set_onchip_cache_remaining_bytes(
        compiler_.cache_bytes_left(position));
    stats.set_onchip_cache_used_bytes(compiler_.cache_bytes_used(position));
    stats.set_offchip_streamed_bytes(compiler_.streamed_bytes(position));
    // The package stays the back end's, which outlives the graph: the node
    // reads it where it is, so a large one is not copied for the output.
    auto* payload = const_cast<std::string*>(&compiler_.package(position));
    if (position < 0 || position >= static_cast<int32_t>(models_.size())) {
      Fatal("A partition position past the partition list.");
    }
    // The build time is asked for by graph, not by position, so the list must still hold the
    // graphs that the first pass put there.
    const std::optional<absl::Duration> build =
        compiler_.build_duration(models_[position].get());
    if (!build.has_value()) Fatal("A partition without a build time.");
    // The total is the back end's build time plus the time spent in this method so far. A build of
    // 120 ms and 3 ms here are reported as 123 in total and 120 for the back end.
    stats.set_total_time_ms(Milliseconds(Since(start) + *build));
    stats.set_backend_time_ms(Milliseconds(*build));
    return payload;
  }

 private:
  const PartitionGraphs& models_;
  const PartitionHashIndex& model_hash_to_index_map_;
  const PartitionBackend& compiler_;
  ModelStats& model_stats_;
  // Positions handed out, by the partition's nodes, and per hash how many.
  absl::flat_hash_map<std::vector<int>, int32_t> positions_;
  absl::flat_hash_map<uint64_t, size_t> taken_;
};

// The MLIR road compiles each partition before the graph replaces it, so
// that a partition the road cannot take stays on the CPU: its nodes move
// from code 1 to code 10 in the operation log and the reason is logged.
class MlirCompileKernelFactory : public KernelFactory {
 public:
  MlirCompileKernelFactory(const CompilerOptions* compiler_options,
                           std::vector<int> subgraph_inputs, int chip_kind,
                           std::unique_ptr<GraphConverter> converter,
                           const ChipConfig* chip, OperationLog* operation_log,
                           MlirPartitionCompiler compile)
      : KernelFactory(compiler_options, std::move(subgraph_inputs), chip_kind,
                      std::move(converter)),
        chip_(*CheckNotNull(chip, "chip")),
        operation_log_(operation_log),
        compile_(std::move(compile)) {
    // Stops at construction on an empty function, rather than in the middle of preparing a graph.
    KORVEX_CHECK(compile_ != nullptr);
  }

 protected:
  // Leaving a partition on the CPU may regroup the others, so the
  // partitions are made again until every one of them is compiled.
  void BeforeReplacing(Context* context, tflite::Delegate* delegate,
                       std::vector<int>& nodes) override {
    // A round that refuses something removes those nodes and goes again, so the selection shrinks
    // until a round refuses nothing. Say {0, 1} compiles and {4, 5} is refused: the next round
    // sees only {0, 1}, finds it compiled and returns. An empty selection gives no partitions and
    // also ends the loop.
    for (;;) {
      absl::StatusOr<std::vector<DelegateParams>> partitions =
          PartitionsOfNodes(context->subgraph(), nodes);
      if (!partitions.ok()) return;  // the replacement reports it
      absl::flat_hash_set<int> on_cpu;
      for (DelegateParams& params : *partitions) {
        // Compiled in an earlier round with exactly these nodes. A partition whose grouping
        // changed has another key and is compiled again.
        if (payloads_.contains(params.nodes_to_replace)) continue;
        params.delegate = delegate;
        absl::StatusOr<std::string> graph = compile_(
            context, params, RuntimeInputs(params), chip_, compiler_options_);
        if (graph.ok()) {
          payloads_[params.nodes_to_replace] = *std::move(graph);
          continue;
        }
        KeepOnCpu(context, params.nodes_to_replace, graph.status());
        // The nodes are collected and removed after the loop over the partitions, so the other
        // partitions of this round are still tried.
        on_cpu.insert(params.nodes_to_replace.begin(),
                      params.nodes_to_replace.end());
      }
      if (on_cpu.empty()) return;
      std::vector<int> kept;
      for (int node : nodes) {
        if (!on_cpu.contains(node)) kept.push_back(node);
      }
      nodes = std::move(kept);
    }
  }

  // Moves the compiled bytes into a string of the node's own, which FreeKernelPayload deletes.
  // Since the entry is erased, asking twice for one partition ends the program, unlike in the
  // second pass, where the answer can be repeated.
  std::string* KernelInit(Context* /*context*/,
                          const DelegateParams& params) override {
    auto it = payloads_.find(params.nodes_to_replace);
    if (it == payloads_.end()) {
      Fatal("The graph made a partition the MLIR compile did not see.");
    }
    // Moving instead of copying avoids holding a large compiled graph twice.
    auto* payload = new std::string(std::move(it->second));
    payloads_.erase(it);
    return payload;
  }

 private:
  // Moves `nodes` from code 1 to 10 and logs why, naming their operators.
  void KeepOnCpu(Context* context, const std::vector<int>& nodes,
                 const absl::Status& reason) {
    std::vector<std::string> names;
    for (int node : nodes) {
      tflite::Node* n = nullptr;
      tflite::Registration* registration = nullptr;
      KORVEX_CHECK(
          context->GetNodeAndRegistration(node, &n, &registration).ok());
      names.push_back(
          absl::StrCat(tflite::BuiltinOperatorName(registration->builtin_code),
                       " (node ", node, ")"));
      // The operation log is optional; without one the reason still goes to the verbose log.
      if (operation_log_ != nullptr) {
        ReplaceOperationStatus(
            support_code::kSupported, support_code::kNotMapped,
            registration->builtin_code, operation_log_, node);
      }
    }
    KORVEX_VLOG(1) << "Left on the CPU: " << absl::StrJoin(names, ", ") << ": "
                   << reason;
  }

  const ChipConfig& chip_;
  OperationLog* operation_log_;
  MlirPartitionCompiler compile_;
  // The graph bytes of each compiled partition, by its nodes.
  absl::flat_hash_map<std::vector<int>, std::string> payloads_;
};

}  // namespace

// Shows how the graph would group `nodes` without changing it, which lets a factory judge
// partitions before they are replaced. The delegate field is left for the caller to set.
absl::StatusOr<std::vector<DelegateParams>> PartitionsOfNodes(
    const tflite::Subgraph& subgraph, absl::Span<const int> nodes) {
  KORVEX_ASSIGN_OR_RETURN(
      std::vector<tflite::NodeSubset> subsets,
      tflite::PartitionGraphIntoIndependentNodeSubsets(subgraph, nodes));
  std::vector<DelegateParams> partitions;
  for (tflite::NodeSubset& subset : subsets) {
    // The split covers the whole graph, including the groups of nodes that were not asked for;
    // those are passed over.
    if (subset.type != tflite::NodeSubset::kTfPartition) continue;
    DelegateParams& params = partitions.emplace_back();
    params.nodes_to_replace = std::move(subset.nodes);
    params.input_tensors = std::move(subset.input_tensors);
    params.output_tensors = std::move(subset.output_tensors);
  }
  return partitions;
}

// Identifies a partition by its content, so that two translations of the same nodes can be matched
// between the passes. This needs a deterministic serialization, as equal graphs must give equal
// bytes, and a graph not yet transformed, since the first pass takes its hash at that point.
uint64_t PartitionHash(const LayerGraph& graph) {
  // The weights are hashed where the graph keeps them: a copy in the export
  // and another in its bytes would hold a large model three times.
  std::vector<absl::string_view> constants;
  // The callback gathers views while the export runs, so the list is complete when the loop below
  // reads it. The views are not used past this function.
  const std::string bytes =
      SerializeDeterministically(ExportModelWithConstantDataApart(
          graph, [&](absl::string_view data) { constants.push_back(data); }));
  uint64_t hash = util::Hash64(bytes.data(), bytes.size());
  for (absl::string_view data : constants) {
    // The hash so far seeds the next one. For constants A and B the chain is bytes, then A, then
    // B, so their order counts as well as their content. A graph without constants keeps the hash
    // of its bytes.
    hash = util::Hash64WithSeed(data.data(), data.size(), hash);
  }
  // The exclusive or with a fixed value is one-to-one, so it brings no new collisions. Both passes
  // hash through this function and therefore agree.
  return hash ^ 0x5b;
}

// The delegate keeps the output pointers, so the caller's objects must live until the graph has
// been prepared with it and it is destroyed.
tflite::OwnedDelegate MakeFirstPassKernelFactory(
    const CompilerOptions* compiler_options, std::vector<int> subgraph_inputs,
    int chip_kind, std::unique_ptr<GraphConverter> converter,
    PartitionGraphs* models, PartitionHashIndex* model_hash_to_index_map,
    absl::Status* refusal, int* refused_position,
    PartitionHashesByNodes* hashes_by_nodes) {
  return MakeDelegate(std::make_unique<FirstPassKernelFactory>(
      compiler_options, std::move(subgraph_inputs), chip_kind,
      std::move(converter), models, model_hash_to_index_map, refusal,
      refused_position, hashes_by_nodes));
}

// `models` and the hash index must be those the first pass filled, and `compiler` must already
// hold the results for them: packages are looked up by position as soon as Prepare runs.
tflite::OwnedDelegate MakeSecondPassKernelFactory(
    const CompilerOptions* compiler_options, std::vector<int> subgraph_inputs,
    int chip_kind, const PartitionGraphs* models,
    const PartitionHashIndex* model_hash_to_index_map,
    const PartitionBackend* compiler, std::unique_ptr<GraphConverter> converter,
    ModelStats* model_stats, const PartitionHashesByNodes* first_pass_hashes) {
  return MakeDelegate(std::make_unique<SecondPassKernelFactory>(
      compiler_options, std::move(subgraph_inputs), chip_kind, models,
      model_hash_to_index_map, compiler, std::move(converter), model_stats,
      first_pass_hashes));
}

// `chip` must not be null and has to outlive the delegate, which keeps a reference to it.
// `operation_log` may be null.
tflite::OwnedDelegate MakeMlirCompileKernelFactory(
    const CompilerOptions* compiler_options, std::vector<int> subgraph_inputs,
    int chip_kind, std::unique_ptr<GraphConverter> converter,
    const ChipConfig* chip, OperationLog* operation_log,
    MlirPartitionCompiler compile) {
  return MakeDelegate(std::make_unique<MlirCompileKernelFactory>(
      compiler_options, std::move(subgraph_inputs), chip_kind,
      std::move(converter), chip, operation_log, std::move(compile)));
}

}  // namespace korvex::frontend
