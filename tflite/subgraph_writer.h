#ifndef KORVEX_TFLITE_SUBGRAPH_WRITER_H_
#define KORVEX_TFLITE_SUBGRAPH_WRITER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "flatbuffers/flatbuffers.h"
#include "tflite/schema_fwd.h"
#include "tflite/subgraph.h"

namespace korvex::tflite {

// The description every written model carries.
inline constexpr char kExportedModelDescription[] = "Exported from Subgraph.";

// Writes one subgraph, as its delegates left it, as a new model with one
// subgraph: the execution plan's nodes in plan order, the tensors they use
// renumbered, constant data copied into fresh buffers after the empty buffer
// 0, identifier "TFL3", description "Exported from Subgraph.". Builtin
// options, custom options, quantization, sparsity and shape signatures are
// carried over unchanged. Metadata and signature definitions are not
// written, as tensor renumbering would break them.
class SubgraphWriter {
 public:
  // Supplies the custom options of a node whose registration names the
  // writer's custom operator; the node is written as that custom operator.
  using CustomWriter = std::function<absl::Status(
      Subgraph& subgraph, int node_index, std::vector<uint8_t>* custom_options,
      schema::CustomOptionsFormat* custom_options_format)>;

  explicit SubgraphWriter(Subgraph* subgraph) : subgraph_(*subgraph) {}

  // One writer per custom name; a second registration fails.
  absl::Status RegisterCustomWriter(const std::string& custom_name,
                                    CustomWriter writer);

  // Tensors to leave out. A tensor that a written node or the written
  // inputs and outputs still use is kept all the same.
  void SetUnusedTensors(std::set<int> unused_tensors) {
    unused_tensors_ = std::move(unused_tensors);
  }

  // Writes `execution_plan` (node indices) with these graph inputs and
  // outputs in place of the subgraph's own. Fails unless every node input is
  // a given input, a constant, a variable or the output of an earlier node,
  // and every given output is computed by a node or is a given input.
  absl::Status SetCustomInputOutput(std::vector<int> inputs,
                                    std::vector<int> outputs,
                                    std::vector<int> execution_plan);

  // Nodes that call other subgraphs by index (IF, WHILE, CALL_ONCE, CALL)
  // are written as they are, for a caller that writes the called subgraphs
  // at the same indices beside this one (JoinSubgraphModels). Without it
  // such a node fails the write.
  void KeepSubgraphCalls() { keep_subgraph_calls_ = true; }

  // The finished model bytes.
  absl::StatusOr<std::string> GetBuffer();
  // The same bytes in the builder's memory, for a reader that needs no copy.
  absl::StatusOr<flatbuffers::DetachedBuffer> GetBuiltBuffer();
  // Writes the model bytes to `path` (never a half-written file).
  absl::Status Write(const std::string& path);

 private:
  Subgraph& subgraph_;
  std::map<std::string, CustomWriter> custom_writers_;
  std::set<int> unused_tensors_;
  std::optional<std::vector<int>> inputs_;
  std::optional<std::vector<int>> outputs_;
  std::optional<std::vector<int>> execution_plan_;
  bool keep_subgraph_calls_ = false;
};

// Whether a node with builtin options of `type` calls other subgraphs (IF,
// WHILE, CALL_ONCE, CALL): a written one-subgraph model cannot hold it.
bool CallsOtherSubgraphs(schema::BuiltinOptions type);

// Whether a node of `plan` calls other subgraphs of the model.
bool PlanCallsOtherSubgraphs(const Subgraph& subgraph,
                             const std::vector<int>& plan);

// All tensor indices of `subgraph` that none of `nodes` reads or writes.
std::set<int> CollectUnusedTensors(const Subgraph& subgraph,
                                   const std::vector<int>& nodes);

}  // namespace korvex::tflite

#endif  // KORVEX_TFLITE_SUBGRAPH_WRITER_H_
