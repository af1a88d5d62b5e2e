/*
 * Holds a graph's nodes and execution plan and lets a delegate swap groups of nodes for its own
 * kernels. ModifyGraphWithDelegate calls the delegate's Prepare with the Context, which forwards
 * to the Subgraph; from there the delegate may ask for nodes to be replaced, a call refused at
 * other times. Replaced nodes stay in the node list and just leave the plan. An added node's init
 * runs at once, and the state it returns goes to free when the Subgraph is destroyed.
 */
#include "tflite/subgraph.h"

#include <cstdint>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "tflite/partition.h"
#include "tflite/schema_generated.h"

namespace korvex::tflite {

// Value-initialising an enumeration gives its zero value, so these asserts pin NONE and
// FLEXBUFFERS to zero. They need the generated header, because the forward declarations carry no
// enumerators.
static_assert(schema::BuiltinOptions{} == schema::BuiltinOptions::NONE,
              "Node::builtin_options_type defaults to NONE");
static_assert(schema::CustomOptionsFormat{} ==
                  schema::CustomOptionsFormat::FLEXBUFFERS,
              "Node::custom_options_format defaults to FLEXBUFFERS");

namespace internal {
const void* EmptyTable() {
  // A vtable of 4 bytes (no fields) followed by a table that points back at
  // it: every field reads as absent.
  alignas(8) static const uint8_t kEmptyTable[8] = {4, 0, 4, 0, 4, 0, 0, 0};
  return kEmptyTable + 4;
}
}  // namespace internal

size_t Context::tensors_size() const { return subgraph_->tensors_size(); }

Tensor* Context::tensor(int index) { return subgraph_->tensor(index); }

absl::StatusOr<absl::Span<const int>> Context::GetExecutionPlan() const {
  return absl::Span<const int>(subgraph_->execution_plan());
}

// Either output pointer may be null when the caller wants just the other one. On a bad index
// neither is written.
absl::Status Context::GetNodeAndRegistration(int node_index, Node** node,
                                             Registration** registration) {
  std::pair<Node, Registration>* entry =
      subgraph_->node_and_registration(node_index);
  if (entry == nullptr) {
    return absl::InvalidArgumentError(
        absl::StrFormat("Node %d does not exist.", node_index));
  }
  if (node != nullptr) *node = &entry->first;
  if (registration != nullptr) *registration = &entry->second;
  return absl::OkStatus();
}

absl::Status Context::ReplaceNodeSubsetsWithDelegateKernels(
    const Registration& kernel, absl::Span<const int> nodes_to_replace,
    Delegate* delegate) {
  return subgraph_->ReplaceNodeSubsetsWithDelegateKernels(
      kernel, nodes_to_replace, delegate);
}

Subgraph::Subgraph() : context_(this) {}

// Replaced nodes are visited too, as they are still in nodes_. The members are destroyed after
// this body, so the context and the delegate parameters are still there while free runs.
Subgraph::~Subgraph() {
  for (auto& [node, registration] : nodes_) {
    if (registration.free && node.user_data != nullptr) {
      registration.free(&context_, node.user_data);
    }
  }
}

Tensor* Subgraph::tensor(int index) {
  if (index < 0 || static_cast<size_t>(index) >= tensors_.size()) {
    return nullptr;
  }
  return &tensors_[index];
}

const Tensor* Subgraph::tensor(int index) const {
  return const_cast<Subgraph*>(this)->tensor(index);
}

const std::pair<Node, Registration>* Subgraph::node_and_registration(
    int node_index) const {
  return const_cast<Subgraph*>(this)->node_and_registration(node_index);
}

std::pair<Node, Registration>* Subgraph::node_and_registration(int node_index) {
  if (node_index < 0 || static_cast<size_t>(node_index) >= nodes_.size()) {
    return nullptr;
  }
  return &nodes_[node_index];
}

// The node is stored before init runs, and user_data is filled in afterwards. The references into
// the deque hold even if init adds further nodes, which a vector would not guarantee. The plan is
// left alone: the caller decides where the returned index goes.
int Subgraph::AddNodeOutsidePlan(Node node, Registration registration,
                                 const char* init_data, size_t init_data_size) {
  const int index = static_cast<int>(nodes_.size());
  nodes_.emplace_back(std::move(node), std::move(registration));
  auto& [added, added_registration] = nodes_.back();
  if (added_registration.init) {
    added.user_data =
        added_registration.init(&context_, init_data, init_data_size);
  }
  return index;
}

int Subgraph::AddNode(Node node, Registration registration,
                      const char* init_data, size_t init_data_size) {
  const int index = AddNodeOutsidePlan(std::move(node), std::move(registration),
                                       init_data, init_data_size);
  execution_plan_.push_back(index);
  return index;
}

absl::Status Subgraph::ModifyGraphWithDelegate(Delegate* delegate) {
  if (delegate == nullptr || !delegate->Prepare) {
    return absl::InvalidArgumentError("The delegate has no Prepare.");
  }
  if (in_delegate_prepare_) {
    return absl::FailedPreconditionError(
        "A delegate cannot be applied from inside another's Prepare.");
  }
  // A copy, because a replacement during Prepare overwrites execution_plan_.
  const std::vector<int> saved_plan = execution_plan_;
  in_delegate_prepare_ = true;
  absl::Status status = delegate->Prepare(&context_, delegate);
  in_delegate_prepare_ = false;
  if (!status.ok()) {
    // Kernel nodes added before the failure stay in nodes_, outside the restored plan, until the
    // destructor frees their state.
    execution_plan_ = saved_plan;
    return absl::Status(
        status.code(),
        absl::StrCat("The delegate's Prepare failed: ", status.message()));
  }
  return absl::OkStatus();
}

absl::Status Subgraph::ReplaceNodeSubsetsWithDelegateKernels(
    const Registration& kernel, absl::Span<const int> nodes_to_replace,
    Delegate* delegate) {
  if (!in_delegate_prepare_) {
    return absl::FailedPreconditionError(
        "Nodes can only be replaced while a delegate's Prepare runs.");
  }
  if (nodes_to_replace.empty()) return absl::OkStatus();
  // nodes_to_replace may be a view of execution_plan_ itself, as GetExecutionPlan hands one out,
  // so it is read here, before the plan is replaced at the end.
  absl::StatusOr<std::vector<NodeSubset>> subsets =
      PartitionGraphIntoIndependentNodeSubsets(*this, nodes_to_replace);
  if (!subsets.ok()) return subsets.status();

  // The old plan stays visible to the kernels' init calls; the new one
  // takes over once every partition has its node.
  std::vector<int> new_plan;
  // Subsets are taken in order, so the new plan follows the partitioner's order. With four nodes,
  // plan 0 1 2 3 and subsets {0}, {1, 2} to replace, {3}, the kernel becomes node 4 and the new
  // plan is 0 4 3.
  for (NodeSubset& subset : *subsets) {
    if (subset.type != NodeSubset::kTfPartition) {
      new_plan.insert(new_plan.end(), subset.nodes.begin(), subset.nodes.end());
      continue;
    }
    auto params = std::make_unique<DelegateParams>();
    params->delegate = delegate;
    params->nodes_to_replace = std::move(subset.nodes);
    params->input_tensors = std::move(subset.input_tensors);
    params->output_tensors = std::move(subset.output_tensors);
    // The raw pointer stays good when delegate_params_ grows, since the vector moves the owning
    // pointers and not the objects. The node keeps it for the life of the Subgraph.
    const DelegateParams* raw_params = params.get();
    delegate_params_.push_back(std::move(params));

    Node node;
    node.inputs = raw_params->input_tensors;
    node.outputs = raw_params->output_tensors;
    node.delegate_params = raw_params;
    node.delegate = delegate;
    Registration registration = kernel;
    registration.builtin_code =
        static_cast<int32_t>(schema::BuiltinOperator::DELEGATE);
    for (int tensor : raw_params->output_tensors) {
      tensors_[tensor].delegate = delegate;
    }
    // The kernel's init receives the DelegateParams through its init_data argument with size 0, so
    // it must cast the pointer back and not go by the size.
    new_plan.push_back(
        AddNodeOutsidePlan(std::move(node), std::move(registration),
                           reinterpret_cast<const char*>(raw_params), 0));
  }
  execution_plan_ = std::move(new_plan);
  return absl::OkStatus();
}

}  // namespace korvex::tflite
