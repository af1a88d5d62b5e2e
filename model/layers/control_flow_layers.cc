#include "model/layers/control_flow_layers.h"

#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "model/shapes/region.h"
#include "support/check.h"

namespace korvex {
namespace {

namespace k = layer_kind;

void CheckConsumersAreBlockEntrances(const Layer& layer) {
  for (const Layer* consumer : layer.outputs()) {
    if (consumer->kind() != k::kBlockEntrance) {
      Fatal(absl::StrFormat("\"%s\" feeds \"%s\", which is no block entrance",
                            layer.name(), consumer->name()));
    }
  }
}

// Inputs [first, last) of `producer` that it passes to `entrance`.
std::pair<int, int> ArgumentSlice(const Layer& producer,
                                  const std::string& entrance) {
  const model::LayerProto& proto = producer.layer_proto();
  if (producer.kind() == k::kJumpOp &&
      proto.jump_op().target_branch() == entrance) {
    return {0, static_cast<int>(producer.inputs().size())};
  }
  if (producer.kind() == k::kBranchOp) {
    const model::BranchOpLayerParameters& branch = proto.branch_op();
    if (branch.taken_branch() == entrance) {
      return {1, branch.num_taken_branch_inputs() + 1};
    }
    if (branch.non_taken_branch() == entrance) {
      return {branch.num_taken_branch_inputs() + 1, proto.input_layers_size()};
    }
  }
  Fatal(absl::StrFormat("\"%s\" passes nothing to \"%s\"", producer.name(),
                        entrance));
}

}  // namespace

std::string BranchOpLayer::ParametersToString() const {
  const model::BranchOpLayerParameters& p = layer_proto().branch_op();
  return absl::StrFormat(
      "condition: \"%s\", taken_branch: \"%s\", non_taken_branch: \"%s\", "
      "#taken_branch_inputs: %d, %s",
      p.condition(), p.taken_branch(), p.non_taken_branch(),
      p.num_taken_branch_inputs(), ShapesToString());
}

void BranchOpLayer::Prepare() {
  if (kind() != k::kBranchOp) Fatal("not a BRANCH_OP");
  const model::BranchOpLayerParameters& p = layer_proto().branch_op();
  if (!(p.num_taken_branch_inputs() < layer_proto().input_layers_size())) {
    Fatal(absl::StrFormat("BRANCH_OP \"%s\" passes more inputs than it has",
                          name()));
  }
  if (p.condition().empty() || p.condition() != layer_proto().input_layers(0)) {
    Fatal(absl::StrFormat("BRANCH_OP \"%s\": the condition is not input 0",
                          name()));
  }
  if (p.taken_branch().empty() || p.non_taken_branch().empty()) {
    Fatal(absl::StrFormat("BRANCH_OP \"%s\" lacks a branch", name()));
  }
  const int32_t type = inputs()[0]->layer_proto().output_type().data_type();
  if (type < 0 || type >= 6) Fatal("Data type out of range");
  if (input_quantization().empty()) Fatal("BRANCH_OP without records");
  const QuantizationParams& condition = input_quantization()[0];
  if (type != 0 || !(condition.scale == 1.0f) || condition.zero_point != 0) {
    Fatal(absl::StrFormat(
        "BRANCH_OP \"%s\": the condition is not an unscaled 8-bit tensor",
        name()));
  }
  CheckConsumersAreBlockEntrances(*this);
}

std::string JumpOpLayer::ParametersToString() const {
  return absl::StrFormat("target_branch: \"%s\", %s",
                         layer_proto().jump_op().target_branch(),
                         ShapesToString());
}

void JumpOpLayer::Prepare() {
  if (kind() != k::kJumpOp) Fatal("not a JUMP_OP");
  if (layer_proto().jump_op().target_branch().empty()) {
    Fatal(absl::StrFormat("JUMP_OP \"%s\" has no target", name()));
  }
  CheckConsumersAreBlockEntrances(*this);
}

std::string BlockEntranceLayer::ParametersToString() const {
  return absl::StrFormat(
      "arguments: %s, %s",
      absl::StrJoin(layer_proto().block_entrance().arguments(), ", "),
      ShapesToString());
}

void BlockEntranceLayer::ComputeInputQuantization() {
  if (!input_quantization().empty()) Fatal("block records set twice");
  const auto& arguments = layer_proto().block_entrance().arguments();
  if (arguments.empty()) return;
  const Layer* producer = nullptr;
  for (const Layer* input : inputs()) {
    if (!input->input_quantization().empty()) {
      producer = input;
      break;
    }
  }
  if (producer == nullptr) {
    Fatal(absl::StrFormat("no producer of \"%s\" has records", name()));
  }
  const auto [first, last] = ArgumentSlice(*producer, name());
  std::vector<QuantizationParams>& records = mutable_input_quantization();
  for (int i = first; i < last; ++i) {
    if (i >= static_cast<int>(producer->input_quantization().size())) {
      Fatal("argument beyond the producer's records");
    }
    records.push_back(producer->input_quantization()[i]);
  }
  if (static_cast<int>(records.size()) != arguments.size()) {
    Fatal(absl::StrFormat("\"%s\" receives %d values for %d arguments", name(),
                          records.size(), arguments.size()));
  }
  for (int i = first; i < last; ++i) {
    const model::Region& region = producer->InputShape(i);
    if (!model::RegionIsValid(region)) Fatal("invalid argument region");
    argument_regions_.push_back(region);
  }
}

void BlockEntranceLayer::Prepare() {
  if (kind() != k::kBlockEntrance) Fatal("not a BLOCK_ENTRANCE");
  if (layer_proto().input_layers_size() == 0) {
    Fatal(absl::StrFormat("BLOCK_ENTRANCE \"%s\" has no producer", name()));
  }
  const int arguments = layer_proto().block_entrance().arguments_size();
  for (const Layer* input : inputs()) {
    if (input->kind() != k::kBranchOp && input->kind() != k::kJumpOp) {
      Fatal(absl::StrFormat("\"%s\" feeds block entrance \"%s\"", input->name(),
                            name()));
    }
    const auto [first, last] = ArgumentSlice(*input, name());
    if (last - first != arguments) {
      Fatal(absl::StrFormat("\"%s\" passes %d values to %d arguments",
                            input->name(), last - first, arguments));
    }
  }
}

const model::Region& BlockEntranceLayer::ArgumentShape(
    const std::string& name) const {
  const auto& arguments = layer_proto().block_entrance().arguments();
  for (int i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != name) continue;
    if (i >= static_cast<int>(argument_regions_.size())) {
      Fatal("argument region not known yet");
    }
    return argument_regions_[i];
  }
  Fatal(absl::StrFormat("\"%s\" is no argument of \"%s\"", name, this->name()));
}

}  // namespace korvex
