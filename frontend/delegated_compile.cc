/*
 * Compiles every model of a request and writes the output models, statistics and status into the
 * response. Chip kind 4 goes through RunMlirPath, which compiles partitions while each model's
 * graph is being modified, unless the layer path is forced; the other kinds go through
 * LayerPathCompile. There FirstPass gathers the partitions of all models in one list,
 * BackendCompile compiles that list jointly, and SecondPass walks the models again with the hashes
 * and list positions the first pass kept. A refused layer ends a round early, and a new round
 * starts with more nodes kept on the CPU.
 */
#include "frontend/delegated_compile.h"

#include <farmhash.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "backend/backend_session.h"
#include "config/chip_config_loader.h"
#include "executable/package_builder.h"
#include "frontend/compile_delegate.h"
#include "frontend/mlir_graph_converter.h"
#include "frontend/model_interpreter.h"
#include "frontend/output_model.h"
#include "frontend/refused_layers.h"
#include "frontend/tflite_graph_converter.h"
#include "mlir/driver/subgraph_conversion.h"
#include "support/check.h"
#include "support/error_context.h"
#include "support/status_macros.h"

namespace korvex::frontend {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kModifyFailed[] =
    "Couldn't modify the graph with delegate for input model.";

// The steady clock keeps these durations from going wrong when the system time is changed during a
// compile.
absl::Duration Since(Clock::time_point start) {
  return absl::FromChrono(Clock::now() - start);
}

// Truncates toward zero: 1.9 ms is reported as 1.
int64_t Milliseconds(absl::Duration duration) {
  return absl::ToInt64Milliseconds(duration);
}

// The chip kind of request chip type 1, 2 or 3; -1 for any other.
int ChipKindOfType(int32_t chip_type) {
  switch (chip_type) {
    case 1:
      return kFirstGenerationChipKind;
    case 2:
      return 3;
    // Kind 4 is the one that takes the MLIR path unless force_layer_path is set.
    case 3:
      return 4;
    // Both callers test for a negative kind before they load a chip configuration or choose a
    // path.
    default:
      return -1;
  }
}

// Only fills in the status: the caller still has to return, and statistics or output models added
// earlier stay in the response.
void Fail(CompileResponse* response, absl::string_view message) {
  response->mutable_status()->set_code(3);
  response->mutable_status()->set_message(std::string(message));
}

// Per model, the nodes selection keeps on the CPU because the back end
// refused a layer of theirs.
using KeptNodes = std::vector<absl::flat_hash_set<int>>;

// The two-pass compile of chip kinds 0 and 3 (and 4 when forced).
class LayerPathCompile {
 public:
  // Keeps references to the request, settings and kept nodes, so they must outlive the object. One
  // object serves one round: FirstPass, then BackendCompile, then SecondPass, with refusal()
  // looked at after each of the first two.
  LayerPathCompile(const CompileRequest& request, CompileResponse* response,
                   const DelegatedCompileSettings& settings, int chip_kind,
                   const KeptNodes& kept_on_cpu)
      : request_(request),
        response_(response),
        settings_(settings),
        chip_kind_(chip_kind),
        kept_on_cpu_(kept_on_cpu) {}

  // False when the response already holds the failure.
  bool FirstPass();
  // The settings of model `i`, with field 4 set when the compile settings
  // ask for the direct translation.
  absl::StatusOr<ModelCompileSpec> SpecOf(int i) const;
  void BackendCompile();
  // Needs a BackendCompile that ended without a refusal. False means the response already holds
  // the failure.
  bool SecondPass();

  // After the first pass or BackendCompile: OK, or the refusal of a layer
  // the accelerator cannot take, which ended them early.
  const absl::Status& refusal() const { return refusal_; }
  // Adds to `kept` the selected nodes behind the refused layer; false when
  // there are none it does not hold already.
  bool KeepRefusedNodes(KeptNodes& kept) const;

  // Valid only after BackendCompile, which creates the back end.
  absl::Duration setup_duration() const { return backend_->setup_duration(); }

 private:
  const CompileRequest& request_;
  CompileResponse* response_;
  const DelegatedCompileSettings& settings_;
  const int chip_kind_;
  // The caller's own sets, the same ones KeepRefusedNodes extends at the end of a refused round;
  // this object runs no further pass after that.
  const KeptNodes& kept_on_cpu_;
  absl::Status refusal_;
  // An index into partitions_, with meaning only while refusal_ is not OK. The initial -1 lies in
  // no model's range.
  int refused_position_ = -1;
  PartitionGraphs partitions_;
  // One index per model: a model's second pass finds only its own
  // partitions, each copy of a model given twice its own results.
  std::vector<PartitionHashIndex> model_hash_to_index_maps_;
  // Per model, the first pass's hashes by partition nodes: the second pass
  // translates only partitions it makes differently.
  std::vector<PartitionHashesByNodes> model_hashes_by_nodes_;
  // Per model, the partition-list positions its first pass added.
  std::vector<std::pair<size_t, size_t>> model_partitions_;
  // Declared after partitions_ and so destroyed before it: the back end was created from raw
  // pointers to those graphs.
  std::unique_ptr<PartitionBackend> backend_;
};

absl::StatusOr<ModelCompileSpec> LayerPathCompile::SpecOf(int i) const {
  KORVEX_ASSIGN_OR_RETURN(
      ModelCompileSpec model_spec,
      ResolveModelCompileSpec(request_, i, settings_.load_chip_config));
  // A false setting does not clear the field, so a request that asks for the direct translation
  // itself still gets it.
  if (settings_.convert_directly) model_spec.set_use_direct_converter(true);
  return model_spec;
}

// True means only that the response holds no failure. The pass may also have stopped at a refused
// layer, so the caller must look at refusal() before going on.
bool LayerPathCompile::FirstPass() {
  const CompilerOptions& options = request_.compiler_options();
  for (int i = 0; i < request_.model_contents_size(); ++i) {
    absl::StatusOr<ModelCompileSpec> model_spec = SpecOf(i);
    if (!model_spec.ok()) {
      Fail(response_, model_spec.status().message());
      return false;
    }
    absl::StatusOr<LoadedModel> loaded =
        BuildInterpreterForModelCheck(request_.model_contents(i));
    if (!loaded.ok()) {
      Fail(response_, loaded.status().message());
      return false;
    }
    tflite::Interpreter& interpreter = *loaded->interpreter;
    // Settings that name tensors the model lacks fail here, before any
    // node is judged.
    if (absl::Status names = CheckTensorNamesInModel(
            interpreter.primary_subgraph(), *model_spec);
        !names.ok()) {
      Fail(response_, names.message());
      return false;
    }
    // Together with the size after the pass this gives the model's half-open range: if the first
    // model adds 3 partitions and the second 2, the ranges are [0, 3) and [3, 5). A model with no
    // partitions gets an empty range.
    const size_t before = partitions_.size();
    // The delegate gets the addresses of this entry and the next one. Adding the next model's
    // entries can move them, so the addresses must not be used beyond this model's turn;
    // SecondPass takes them afresh.
    PartitionHashIndex& index = model_hash_to_index_maps_.emplace_back();
    PartitionHashesByNodes& hashes = model_hashes_by_nodes_.emplace_back();
    tflite::OwnedDelegate delegate = MakeFirstPassKernelFactory(
        &options, interpreter.inputs(), chip_kind_,
        MakeGraphConverter(*model_spec, options.min_runtime_version(), nullptr,
                           kept_on_cpu_[i]),
        &partitions_, &index, &refusal_, &refused_position_, &hashes);
    if (!interpreter.ModifyGraphWithDelegate(std::move(delegate)).ok()) {
      Fail(response_, kModifyFailed);
      return false;
    }
    // The reference `interpreter` dangles from here on. The second pass builds a new interpreter
    // from the same model bytes.
    loaded->interpreter.reset();
    model_partitions_.emplace_back(before, partitions_.size());
    // The models after this one are not read in this round. The range is recorded before this
    // return because KeepRefusedNodes uses it to find the model behind the refused position.
    if (!refusal_.ok()) return true;
  }
  return true;
}

void LayerPathCompile::BackendCompile() {
  // The first pass's conversions are done: in a process that compiles once,
  // their context's memory goes to the back end.
  if (settings_.leave_state_to_process_end) {
    mlir::veltran_layer::ReleaseSharedConversion();
  }
  // Keeps the order of partitions_, which lets the back end's refused position serve as an index
  // into that list.
  std::vector<LayerGraph*> graphs;
  for (const auto& graph : partitions_) graphs.push_back(graph.get());
  const std::vector<CompilerOptions> options(graphs.size(),
                                             request_.compiler_options());
  backend_ = settings_.backend(graphs, chip_kind_, options);
  CheckNotNull(backend_.get(), "backend");
  refusal_ = backend_->refusal();
  refused_position_ = backend_->refused_position();
  // Leaves the arrays in place after a refusal: KeepRefusedNodes still passes the refused
  // partition's graph to NodesOfRefusedLayer.
  if (!refusal_.ok()) return;
  // The packages carry the weights now: the second pass reads none of the
  // partitions' arrays.
  for (const auto& graph : partitions_) {
    if (graph != nullptr && graph->store() != nullptr) {
      graph->store()->ReleaseArrays();
    }
  }
}

// Finds the model whose range holds the refused position, repeats its node selection on a new
// interpreter, and adds the nodes behind the refused layer to that model's set. If the model
// cannot be loaded or selected again it returns false, which the caller treats like having nothing
// new to keep.
bool LayerPathCompile::KeepRefusedNodes(KeptNodes& kept) const {
  const int position = refused_position_;
  for (size_t i = 0; i < model_partitions_.size(); ++i) {
    // With ranges [0, 3) and [3, 5), position 3 passes over the first model, since 3 >= 3, and
    // stops at the second.
    if (position < static_cast<int>(model_partitions_[i].first) ||
        position >= static_cast<int>(model_partitions_[i].second)) {
      continue;
    }
    absl::StatusOr<ModelCompileSpec> model_spec = SpecOf(static_cast<int>(i));
    absl::StatusOr<LoadedModel> loaded =
        BuildInterpreterForModelCheck(request_.model_contents(i));
    if (!model_spec.ok() || !loaded.ok()) return false;
    tflite::Subgraph& subgraph = loaded->interpreter->primary_subgraph();
    // The selection of the passes, whose partitions the back end compiled.
    const std::unique_ptr<GraphConverter> converter = MakeGraphConverter(
        *model_spec, request_.compiler_options().min_runtime_version(), nullptr,
        kept[i]);
    std::vector<int> positions;
    if (!converter->SelectNodes(subgraph.context(), &positions).ok()) {
      return false;
    }
    std::vector<int> selected;
    // The selection yields positions in the execution plan, not node numbers: with plan 4, 7, 9,
    // positions 0 and 2 stand for nodes 4 and 9.
    for (int k : positions) selected.push_back(subgraph.execution_plan()[k]);
    bool added = false;
    for (int node :
         NodesOfRefusedLayer(subgraph, selected, ErrorLayerOf(refusal()),
                             partitions_[position].get())) {
      // The insert runs for every node, even once `added` is true, so one round keeps all the
      // nodes of the layer.
      added |= kept[i].insert(node).second;
    }
    return added;
  }
  return false;
}

bool LayerPathCompile::SecondPass() {
  const CompilerOptions& options = request_.compiler_options();
  CompileStats& stats = *response_->mutable_stats();
  for (int i = 0; i < request_.model_contents_size(); ++i) {
    // Starts at zero and sums the build times of this model's partitions, its share of the joint
    // compile.
    absl::Duration backend_time;
    for (size_t p = model_partitions_[i].first; p < model_partitions_[i].second;
         ++p) {
      const std::optional<absl::Duration> build =
          backend_->build_duration(partitions_[p].get());
      if (!build.has_value()) {
        Fail(response_, "");
        return false;
      }
      backend_time += *build;
    }
    absl::StatusOr<ModelCompileSpec> model_spec = SpecOf(i);
    if (!model_spec.ok()) {
      Fail(response_, model_spec.status().message());
      return false;
    }
    ModelStats& model_stats = *stats.add_model_stats();
    const Clock::time_point model_start = Clock::now();
    const std::string& bytes = request_.model_contents(i);
    absl::StatusOr<LoadedModel> loaded = BuildInterpreterForCompile(bytes);
    if (!loaded.ok()) {
      Fail(response_, loaded.status().message());
      return false;
    }
    // Taken over the input model's bytes, not the output's.
    model_stats.set_model_fingerprint(
        util::Fingerprint64(bytes.data(), bytes.size()));
    tflite::Interpreter& interpreter = *loaded->interpreter;
    // The same settings and kept nodes as in the first pass, so that the selection leads to
    // partitions the back end has compiled. Only this pass gives the converter an operation log;
    // the first passes null, which keeps repeated rounds out of the log.
    tflite::OwnedDelegate delegate = MakeSecondPassKernelFactory(
        &options, interpreter.inputs(), chip_kind_, &partitions_,
        &model_hash_to_index_maps_[i], backend_.get(),
        MakeGraphConverter(*model_spec, options.min_runtime_version(),
                           model_stats.mutable_operation_log(),
                           kept_on_cpu_[i]),
        &model_stats, &model_hashes_by_nodes_[i]);
    if (!interpreter.ModifyGraphWithDelegate(std::move(delegate)).ok()) {
      Fail(response_, kModifyFailed);
      return false;
    }
    absl::StatusOr<std::string> output = SerializeInterpreterModel(interpreter);
    if (!output.ok()) Fatal(std::string(output.status().message()));
    // This pass's time for the model plus its back-end share: 40 ms here with partitions built in
    // 100 and 60 ms gives 200.
    model_stats.set_compile_time_ms(
        Milliseconds(Since(model_start) + backend_time));
    response_->add_compiled_models(*std::move(output));
  }
  return true;
}

// The MLIR path compiles each partition on the spot, in one pass per
// model; a partition it cannot take stays on the CPU.
void RunMlirPath(const CompileRequest& request, CompileResponse* response,
                 const DelegatedCompileSettings& settings, int chip_kind) {
  const CompilerOptions& options = request.compiler_options();
  for (int i = 0; i < request.model_contents_size(); ++i) {
    absl::StatusOr<ModelCompileSpec> model_spec =
        ResolveModelCompileSpec(request, i, settings.load_chip_config);
    if (!model_spec.ok()) {
      Fail(response, model_spec.status().message());
      return;
    }
    ModelStats& model_stats = *response->mutable_stats()->add_model_stats();
    const Clock::time_point model_start = Clock::now();
    const std::string& bytes = request.model_contents(i);
    model_stats.set_model_fingerprint(
        util::Fingerprint64(bytes.data(), bytes.size()));
    absl::StatusOr<LoadedModel> loaded = BuildInterpreterForCompile(bytes);
    if (!loaded.ok()) {
      Fail(response, loaded.status().message());
      return;
    }
    tflite::Interpreter& interpreter = *loaded->interpreter;
    if (absl::Status names = CheckTensorNamesInModel(
            interpreter.primary_subgraph(), *model_spec);
        !names.ok()) {
      Fail(response, names.message());
      return;
    }
    OperationLog* log = model_stats.mutable_operation_log();
    // The delegate holds a pointer into model_spec, which is declared before `loaded` and so
    // outlives the interpreter.
    tflite::OwnedDelegate delegate = MakeMlirCompileKernelFactory(
        &options, interpreter.inputs(), chip_kind,
        std::make_unique<TfLiteMlirGraphConverter>(
            *model_spec, options.min_runtime_version(), log,
            absl::flat_hash_set<int>()),
        &model_spec->chip_config(), log, settings.mlir_compile);
    if (!interpreter.ModifyGraphWithDelegate(std::move(delegate)).ok()) {
      Fail(response, kModifyFailed);
      return;
    }
    absl::StatusOr<std::string> output = SerializeInterpreterModel(interpreter);
    if (!output.ok()) Fatal(std::string(output.status().message()));
    model_stats.set_compile_time_ms(Milliseconds(Since(model_start)));
    response->add_compiled_models(*std::move(output));
  }
  // Reached only when every model succeeded; the caller records the total time only for code 1.
  response->mutable_status()->set_code(1);
}

}  // namespace

absl::StatusOr<ModelCompileSpec> ResolveModelCompileSpec(
    const CompileRequest& request, int model_index,
    const ChipConfigLoader& load_chip_config) {
  ModelCompileSpec model_spec;
  // A request without any settings gives every model the defaults, but one with some must cover
  // them all: with 2 entries, index 2 is an error.
  if (request.model_specs_size() > 0) {
    if (model_index < 0 || model_index >= request.model_specs_size()) {
      return absl::InvalidArgumentError(absl::StrCat(
          "The request holds settings for ", request.model_specs_size(),
          " models; model ", model_index, " has none."));
    }
    model_spec = request.model_specs(model_index);
  }
  const int chip_kind = ChipKindOfType(request.chip_type());
  if (chip_kind < 0) return absl::InternalError("Unrecognized chip type.");
  *model_spec.mutable_chip_config() = load_chip_config(chip_kind);
  return model_spec;
}

std::unique_ptr<GraphConverter> MakeGraphConverter(
    const ModelCompileSpec& model_spec, int32_t min_runtime_version,
    OperationLog* operation_log, const absl::flat_hash_set<int>& kept_on_cpu) {
  if (model_spec.use_direct_converter()) {
    auto converter = std::make_unique<TfLiteGraphConverter>(
        model_spec, min_runtime_version, operation_log);
    // Without this the direct converter would not learn of the refused nodes; the MLIR converter
    // takes them in its constructor.
    converter->KeepOnCpu(kept_on_cpu);
    return converter;
  }
  return std::make_unique<TfLiteMlirGraphConverter>(
      model_spec, min_runtime_version, operation_log, kept_on_cpu);
}

// Pads the node list with zeros up to the index: node 3 in an empty log makes four entries, and
// the last gets the code. A second call for the same node would count it twice;
// ReplaceOperationStatus is the way to change a code.
void RecordOperationStatus(int32_t support_code, int32_t builtin_code,
                           OperationLog* log, int node_index) {
  auto& counts =
      *(*log->mutable_operator_counts())[builtin_code].mutable_counts();
  ++counts[support_code];
  while (log->node_codes_size() <= node_index) log->add_node_codes(0);
  log->set_node_codes(node_index, support_code);
}

void ReplaceOperationStatus(int32_t from, int32_t to, int32_t builtin_code,
                            OperationLog* log, int node_index) {
  auto& counts =
      *(*log->mutable_operator_counts())[builtin_code].mutable_counts();
  auto it = counts.find(from);
  // The operation must already be recorded under `from`, both in the operator's counts and at its
  // node; otherwise the two would drift apart.
  KORVEX_CHECK(it != counts.end() && it->second > 0);
  KORVEX_CHECK(node_index < log->node_codes_size() &&
               log->node_codes(node_index) == from);
  // Drops a code whose count reaches zero: one operation moved from 5 to 2 leaves only an entry
  // for 2. Erasing before the increment also keeps the count right when `from` equals `to`.
  if (--it->second == 0) counts.erase(it);
  ++counts[to];
  log->set_node_codes(node_index, to);
}

void RunDelegatedCompile(const CompileRequest& request,
                         CompileResponse* response) {
  RunDelegatedCompileWithSettings(request, response,
                                  DelegatedCompileSettings());
}

void RunDelegatedCompileInEndingProcess(const CompileRequest& request,
                                        CompileResponse* response) {
  DelegatedCompileSettings settings;
  settings.leave_state_to_process_end = true;
  RunDelegatedCompileWithSettings(request, response, settings);
}

void RunDelegatedCompileWithSettings(const CompileRequest& request,
                                     CompileResponse* response,
                                     const DelegatedCompileSettings& settings) {
  // Covers refused rounds too, so the total can exceed the sum of the models' own times.
  const Clock::time_point start = Clock::now();
  const std::string build_text = executable::CompilerBuildText();
  if (!build_text.empty())
    response->mutable_stats()->set_build_label(build_text);
  const int chip_kind = ChipKindOfType(request.chip_type());
  if (chip_kind < 0) {
    Fail(response, "Unrecognized chip type.");
    return;
  }
  if (chip_kind == 4 && !settings.force_layer_path) {
    RunMlirPath(request, response, settings, chip_kind);
    if (response->status().code() == 1) {
      response->mutable_stats()->set_total_time_ms(Milliseconds(Since(start)));
    }
    return;
  }
  // A layer the back end refuses puts its operators on the CPU, and the
  // models compile again without them; each round keeps one more node
  // there, so the rounds end.
  KeptNodes kept(request.model_contents_size());
  // Declared outside the loop because the successful round's object still has to run SecondPass.
  std::unique_ptr<LayerPathCompile> compile;
  for (;;) {
    compile = std::make_unique<LayerPathCompile>(request, response, settings,
                                                 chip_kind, kept);
    if (!compile->FirstPass()) return;
    if (compile->refusal().ok()) compile->BackendCompile();
    if (compile->refusal().ok()) break;
    // Reached after a refusal from either step. If no new node can be kept, another round would
    // meet the same refusal, so the compile ends here.
    if (!compile->KeepRefusedNodes(kept)) FatalStatus(compile->refusal());
  }
  if (!compile->SecondPass()) return;
  response->mutable_status()->set_code(1);
  CompileStats& stats = *response->mutable_stats();
  stats.set_total_time_ms(Milliseconds(Since(start)));
  stats.set_backend_prepare_time_ms(Milliseconds(compile->setup_duration()));
  // Freeing it would take a few per cent of the compile.
  if (settings.leave_state_to_process_end) (void)compile.release();
}

}  // namespace korvex::frontend
