#include <set>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "support/logging.h"
#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::tiles {
namespace {

struct SlotText {
  const NodeOperand* operand;
  const char* inline_label;
  const char* line_label;
};

std::vector<SlotText> Slots(const TensorGraphCompute& node) {
  return {{&node.inputs[kComputeInputSlot], ", in ", "  input: "},
          {&node.inputs[kComputeSecondInputSlot], ", second_in ",
           "  second_input: "},
          {&node.inputs[kComputeParamSlot], ", param ", "  param: "},
          {&node.inputs[kComputePartialSlot], ", partial ", "  partial: "},
          {&node.outputs[0], ", output ", "  output: "}};
}

std::string LivenessLine(const TensorGraph& graph) {
  return absl::StrFormat("Liveness: in [%s], out [%s]",
                         absl::StrJoin(graph.live_in, " "),
                         absl::StrJoin(graph.live_out, " "));
}

}  // namespace

template <typename F>
std::string OperandToString(const GraphOperand<F>& operand) {
  if (operand.object == nullptr) return "NOT_SET";
  return absl::StrFormat("%s:%s", operand.object->ToString(), "");
}

template std::string OperandToString(const GraphOperand<TensorFlavour>&);
template std::string OperandToString(const GraphOperand<RelayoutFlavour>&);

std::string TensorGraphCompute::ToString() const {
  std::string type = absl::StrCat("COMPUTE_TYPE_", compute_type);
  if (floating_point) type += "(FP)";
  std::string text = absl::StrFormat("%s: %s", Name(), type);
  const std::vector<SlotText> slots = Slots(*this);
  for (const SlotText& slot : slots) {
    if (slot.operand->object == nullptr) continue;
    absl::StrAppend(&text, slot.inline_label, OperandToString(*slot.operand));
  }
  text += "\n";
  absl::StrAppendFormat(&text, "  main: %s", main_loops.ToString());
  for (const SlotText& slot : slots) {
    if (slot.operand->object == nullptr) continue;
    absl::StrAppend(&text, slot.line_label, slot.operand->loops.ToString());
  }
  return text;
}

std::set<int32_t> ConstantTableEntries(const TensorGraph& graph) {
  std::set<int32_t> entries;
  for (const auto& [entry, payload] : graph.constant_table) {
    entries.insert(entry);
  }
  return entries;
}

std::string PrintTensorGraph(const TensorGraph& graph) {
  std::string text = absl::StrFormat("Tensor Graph: %s\n\n", graph.name());
  for (const auto& node : graph.nodes()) {
    absl::StrAppendFormat(&text, "%s\n", node->ToString());
  }
  for (int32_t entry : ConstantTableEntries(graph)) {
    absl::StrAppendFormat(&text, "Constant table entry: %d\n", entry);
  }
  absl::StrAppend(&text, LivenessLine(graph), "\n", "False dependencies:\n");
  for (const auto& node : graph.nodes()) {
    const auto it = graph.false_dependencies.find(node->id());
    if (it == graph.false_dependencies.end()) continue;
    absl::StrAppendFormat(&text, "  %s ->", node->Name());
    for (int32_t id : it->second) {
      absl::StrAppendFormat(&text, "  %s", graph.NodeById(id).Name());
    }
    text += "\n";
  }
  text += "\n";
  return text;
}

void LogTensorGraph(const TensorGraph& graph, int verbosity) {
  if (!VerboseEnabled(verbosity)) return;
  for (const auto& node : graph.nodes()) {
    KORVEX_VLOG(verbosity) << node->DebugString();
  }
  for (int32_t entry : ConstantTableEntries(graph)) {
    KORVEX_VLOG(verbosity) << "Constant table entry: " << entry;
  }
  KORVEX_VLOG(verbosity) << LivenessLine(graph);
  std::string dependencies = "False dependencies:\n";
  for (const auto& node : graph.nodes()) {
    const auto it = graph.false_dependencies.find(node->id());
    if (it == graph.false_dependencies.end()) continue;
    absl::StrAppendFormat(&dependencies, "  %s ->", node->Name());
    const std::set<int32_t> ordered(it->second.begin(), it->second.end());
    for (int32_t id : ordered) {
      absl::StrAppendFormat(&dependencies, "  %s", graph.NodeById(id).Name());
    }
    dependencies += "\n";
  }
  KORVEX_VLOG(verbosity) << dependencies;
}

}  // namespace korvex::tiles
