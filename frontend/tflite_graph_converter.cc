/*
 * Chooses the nodes of a TFLite graph to hand to the compiler and turns a chosen partition into a
 * layer graph. SelectNodes walks the execution plan once, puts nodes through support checks and
 * then region rules, and records a status for them when a log is given. Translate checks the
 * partition's tensor names before passing its nodes on. Both work on the converter's one state_
 * and set its context before using it.
 */
#include "frontend/tflite_graph_converter.h"

#include <string>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "frontend/delegated_compile.h"
#include "frontend/mlir_road_support.h"
#include "frontend/op_support.h"
#include "frontend/op_support_code.h"
#include "frontend/translate/partition_translator.h"
#include "support/check.h"
#include "support/status_macros.h"
#include "tflite/schema_generated.h"

namespace korvex::frontend {
namespace {

namespace code = support_code;
using Op = tflite::schema::BuiltinOperator;

bool AnyInputIn(const tflite::Node& node, const absl::flat_hash_set<int>& set) {
  for (int t : node.inputs) {
    if (t != tflite::kOptionalTensor && set.contains(t)) return true;
  }
  return false;
}

}  // namespace

// Collecting ids in a set first counts a tensor once however many nodes share it, so a producer
// and its reader do not look like a clash. When several tensors fail, the hash set's order decides
// which one the message names.
absl::Status CheckPartitionTensorNames(const tflite::Subgraph& subgraph,
                                       const std::vector<int>& nodes) {
  absl::flat_hash_set<int> tensors;
  for (int n : nodes) {
    const auto* entry = subgraph.node_and_registration(n);
    if (entry == nullptr) continue;
    for (const std::vector<int>* list :
         {&entry->first.inputs, &entry->first.outputs}) {
      for (int t : *list) {
        if (t != tflite::kOptionalTensor) tensors.insert(t);
      }
    }
  }
  absl::flat_hash_map<std::string, int> uses;
  // Constants add to the counts but are not themselves tested: if constant 3 and computed tensor 5
  // are both called x, the count is 2 and tensor 5 fails, while two constants called x pass.
  for (int t : tensors) ++uses[subgraph.tensors()[t].name];
  for (int t : tensors) {
    const tflite::Tensor& tensor = subgraph.tensors()[t];
    if (tensor.is_constant()) continue;
    if (tensor.name.empty()) {
      return absl::InvalidArgumentError(
          absl::StrCat("Tensor ", t, " of the partition has no name."));
    }
    if (uses[tensor.name] > 1) {
      return absl::InvalidArgumentError(absl::StrCat(
          "Tensors of the partition share the name \"", tensor.name, "\"."));
    }
  }
  return absl::OkStatus();
}

// Looks through the whole subgraph, not a partition, so a misspelt name in the settings fails
// before selection instead of silently matching no tensor.
absl::Status CheckTensorNamesInModel(const tflite::Subgraph& subgraph,
                                     const ModelCompileSpec& model_spec) {
  absl::flat_hash_set<std::string> names;
  for (const tflite::Tensor& tensor : subgraph.tensors()) {
    if (!tensor.name.empty()) names.insert(tensor.name);
  }
  for (const std::string& name : model_spec.intermediate_tensors()) {
    if (!names.contains(name)) {
      return absl::InvalidArgumentError(absl::StrCat(
          "The intermediate tensor ", name, " is not in the input model."));
    }
  }
  for (const std::string& name : model_spec.input_tensors()) {
    if (!names.contains(name)) {
      return absl::InvalidArgumentError(absl::StrCat(
          "The input tensor ", name, " is not in the input model."));
    }
  }
  return absl::OkStatus();
}

// operation_log may be null, which turns recording off; otherwise SelectNodes writes to it, so it
// must still exist then.
TfLiteGraphConverter::TfLiteGraphConverter(ModelCompileSpec model_spec,
                                           int32_t min_runtime_version,
                                           OperationLog* operation_log)
    : state_(std::move(model_spec), min_runtime_version),
      operation_log_(operation_log) {}

int32_t TfLiteGraphConverter::CheckNodeSupport(
    const tflite::Node& node, const tflite::Registration& registration) const {
  return frontend::CheckNodeSupport(state_, node, registration);
}

absl::Status TfLiteGraphConverter::SelectNodes(tflite::Context* context,
                                               std::vector<int>* selected) {
  state_.set_context(context);
  KORVEX_ASSIGN_OR_RETURN(absl::Span<const int> plan,
                          context->GetExecutionPlan());
  node_list_.assign(plan.begin(), plan.end());
  state_.CollectBoundaryTensors(node_list_);
  KORVEX_RETURN_IF_ERROR(
      CheckTensorNamesInModel(context->subgraph(), state_.model_spec()));

  const ModelCompileSpec& model_spec = state_.model_spec();
  const absl::flat_hash_set<std::string> intermediate_names(
      model_spec.intermediate_tensors().begin(),
      model_spec.intermediate_tensors().end());
  const absl::flat_hash_set<std::string> input_names(
      model_spec.input_tensors().begin(), model_spec.input_tensors().end());
  const bool multiple = model_spec.enable_multiple_subgraphs();
  // Cleared only after the steps that can fail, so on an error the caller's list keeps its old
  // contents.
  selected->clear();
  // S: outputs of selected nodes. R: tensors downstream of the selected
  // region.
  absl::flat_hash_set<int> selected_outputs, downstream;
  // The MLIR conversion drops an operation none of whose results is read
  // or given out, so such a node stays on the CPU on its road.
  const absl::flat_hash_set<int> live =
      state_.direct_mode() ? absl::flat_hash_set<int>()
                           : ReadOrGivenOutTensors(state_, node_list_);
  std::string letters;
  // One forward pass is enough because the plan lists a tensor's producer before its readers, so
  // both sets are settled for a node's inputs when it is reached.
  for (size_t k = 0; k < node_list_.size(); ++k) {
    const int n = node_list_[k];
    const auto [node, registration] = state_.node(n);
    const bool quantize =
        registration->builtin_code == static_cast<int32_t>(Op::QUANTIZE);
    const int32_t node_code =
        quantize ? code::kSupported : CheckNodeSupport(*node, *registration);
    int32_t c = node_code;
    if (node_code == code::kSupported) {
      const bool fresh =
          node->inputs.empty() || !selected_outputs.contains(node->inputs[0]);
      c = CheckOpSupport(state_, *registration, *node, fresh,
                         !selected->empty());
      // From here each check runs only while c is still supported, so the first failure fixes the
      // code.
      if (c == code::kSupported && kept_on_cpu_.contains(n)) {
        c = code::kTooLarge;
      }
      // The MLIR road imports every node and tensor of the partition: a
      // node with more operands than its operation, or a tensor whose
      // type or quantization it cannot type, keeps its node on the CPU.
      if (c == code::kSupported && !state_.direct_mode() &&
          !MlirImportsItsOperands(*node, registration->builtin_code)) {
        c = code::kNotMapped;
      }
      if (c == code::kSupported && !state_.direct_mode() &&
          !MlirImportsNodeTensorTypes(state_, *node, registration->builtin_code)
               .ok()) {
        c = code::kUnsupportedDataType;
      }
      if (c == code::kSupported && !state_.direct_mode() &&
          !MlirHoldsNodeQuantization(state_, *node,
                                     registration->builtin_code)) {
        c = code::kMalformed;
      }
      if (c == code::kSupported && !state_.direct_mode() &&
          !HasLiveResult(*node, live)) {
        c = code::kTooLarge;
      }
    }
    // The letter is set before the region rules: f failed the node check, x a later check, o
    // passed both. A node refused below for its place in the graph therefore still shows o, and
    // QUANTIZE, which skips the node check, never shows f.
    letters += node_code != code::kSupported ? 'f'
               : c == code::kSupported       ? 'o'
                                             : 'x';
    bool take = c == code::kSupported;

    // A reader of a requested intermediate tensor is refused even with multiple subgraphs enabled,
    // while the tensor's producer may still be taken.
    bool reads_intermediate = false;
    for (int t : node->inputs) {
      if (t == tflite::kOptionalTensor) continue;
      if (intermediate_names.contains(state_.tensor(t).name)) {
        reads_intermediate = true;
        take = false;
        break;
      }
    }
    if (!multiple) {
      if (!reads_intermediate) {
        // One region: nothing that depends on it through the CPU joins it.
        if (c == code::kSupported) {
          // Take a chain A, B, C where only B is unsupported. A is taken and its output enters
          // both sets; B's output then enters downstream alone, so C finds its input in downstream
          // but not in selected_outputs and is refused.
          for (int t : node->inputs) {
            if (t == tflite::kOptionalTensor) continue;
            if (downstream.contains(t) && !selected_outputs.contains(t)) {
              take = false;
              break;
            }
            // When input tensors are named, a non-constant input must come from a taken node or be
            // one of them, so the region can start only at those tensors.
            if (!input_names.empty() && !state_.tensor(t).is_constant() &&
                !selected_outputs.contains(t) &&
                !input_names.contains(state_.tensor(t).name)) {
              take = false;
            }
          }
          if (take)
            downstream.insert(node->outputs.begin(), node->outputs.end());
        } else {
          take = false;
        }
      }
      // Runs for refused nodes too, which is what carries the dependency through the CPU; a single
      // downstream input is enough.
      if (AnyInputIn(*node, downstream)) {
        downstream.insert(node->outputs.begin(), node->outputs.end());
      }
    }

    if (take) {
      selected->push_back(static_cast<int>(k));
      if (!state_.partition_reference_type.has_value()) {
        state_.partition_reference_type = state_.tensor(node->outputs[0]).type;
      }
      selected_outputs.insert(node->outputs.begin(), node->outputs.end());
    } else if (c == code::kSupported) {
      // The node passed every support check but was refused by a region or intermediate-tensor
      // rule.
      c = code::kMoreThanOneSubgraph;
    }
    if (operation_log_ != nullptr) {
      RecordOperationStatus(c, registration->builtin_code, operation_log_, n);
    }
  }
  // Profile 3 leaves a leading node of a partial selection on the CPU.
  if (state_.profile_3() && selected->size() > 1 &&
      selected->size() < node_list_.size() && selected->front() == 0) {
    // With four nodes, a selection of 0, 1 and 2 becomes 1 and 2; a full selection or a lone node
    // 0 is kept. The status and letter already recorded for the dropped node stay as they are.
    selected->erase(selected->begin());
  }
  if (operation_log_ != nullptr) operation_log_->set_node_trace(letters);
  return absl::OkStatus();
}

absl::StatusOr<std::unique_ptr<LayerGraph>> TfLiteGraphConverter::Translate(
    tflite::Context* context, const tflite::DelegateParams& params,
    const std::vector<int>& input_tensors) {
  state_.set_context(CheckNotNull(context, "context"));
  KORVEX_RETURN_IF_ERROR(
      CheckPartitionTensorNames(context->subgraph(), params.nodes_to_replace));
  return TranslatePartition(state_, params.nodes_to_replace, input_tensors,
                            params.output_tensors);
}

}  // namespace korvex::frontend
