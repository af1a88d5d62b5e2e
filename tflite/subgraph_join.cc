/*
 * Merges single-subgraph models into one by working on their unpacked object tables. The first
 * model becomes the result, and each later one has its operator codes matched or appended, its
 * operators and tensors renumbered, and its subgraph added at the end. Everything happens on local
 * objects that are packed last, so a failure midway returns a status and no partial model.
 */
#include "tflite/subgraph_join.h"

#include <cstdint>
#include <memory>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_format.h"
#include "flatbuffers/flatbuffers.h"
#include "tflite/model_builder.h"
#include "tflite/schema_generated.h"

namespace korvex::tflite {
namespace {

absl::StatusOr<std::unique_ptr<schema::ModelT>> Unpacked(
    const std::string& bytes, size_t index) {
  flatbuffers::Verifier verifier(reinterpret_cast<const uint8_t*>(bytes.data()),
                                 bytes.size());
  // Verification has to come before UnPack, which follows the offsets in the bytes without
  // checking them.
  if (!schema::VerifyModelBuffer(verifier)) {
    return absl::InvalidArgumentError(
        absl::StrFormat("Model %d does not parse.", index));
  }
  std::unique_ptr<schema::ModelT> model(
      schema::GetModel(bytes.data())->UnPack());
  if (model->subgraphs.size() != 1) {
    return absl::InvalidArgumentError(
        absl::StrFormat("Model %d holds %d subgraphs, not one.", index,
                        model->subgraphs.size()));
  }
  return model;
}

// All four fields must agree, so two versions of one operator keep separate codes.
bool SameCode(const schema::OperatorCodeT& a, const schema::OperatorCodeT& b) {
  return a.builtin_code == b.builtin_code &&
         a.deprecated_builtin_code == b.deprecated_builtin_code &&
         a.custom_code == b.custom_code && a.version == b.version;
}

}  // namespace

absl::StatusOr<std::string> JoinSubgraphModels(
    const std::vector<std::string>& models) {
  if (models.empty()) {
    return absl::InvalidArgumentError("No model to join.");
  }
  absl::StatusOr<std::unique_ptr<schema::ModelT>> joined =
      Unpacked(models[0], 0);
  if (!joined.ok()) return joined.status();
  schema::ModelT& result = **joined;
  for (size_t i = 1; i < models.size(); ++i) {
    absl::StatusOr<std::unique_ptr<schema::ModelT>> part =
        Unpacked(models[i], i);
    if (!part.ok()) return part.status();
    schema::ModelT& model = **part;
    // Maps the part's code indices to the result's. If the result holds RESHAPE and ADD and the
    // part holds just ADD, codes is {1}.
    std::vector<uint32_t> codes(model.operator_codes.size());
    for (size_t c = 0; c < model.operator_codes.size(); ++c) {
      size_t found = 0;
      while (
          found < result.operator_codes.size() &&
          !SameCode(*result.operator_codes[found], *model.operator_codes[c])) {
        ++found;
      }
      if (found == result.operator_codes.size()) {
        // The moved-from entry is null now, and the loop does not come back to it. A repeat later
        // in the same part matches the copy in the result.
        result.operator_codes.push_back(std::move(model.operator_codes[c]));
      }
      codes[c] = static_cast<uint32_t>(found);
    }
    std::unique_ptr<schema::SubGraphT> subgraph =
        std::move(model.subgraphs.front());
    for (auto& op : subgraph->operators) {
      // The verifier checks the layout, not whether an index is in range, so this is checked
      // before codes is read.
      if (op->opcode_index >= codes.size()) {
        return absl::InvalidArgumentError(
            absl::StrFormat("Model %d names operator code %d of %d.", i,
                            op->opcode_index, codes.size()));
      }
      op->opcode_index = codes[op->opcode_index];
    }
    // Buffer 0 is the empty buffer of every model; the others move over,
    // once each however many tensors share them.
    std::vector<int64_t> moved(model.buffers.size(), -1);
    for (auto& tensor : subgraph->tensors) {
      if (tensor->buffer == 0) continue;
      if (tensor->buffer >= model.buffers.size()) {
        return absl::InvalidArgumentError(
            absl::StrFormat("Model %d names buffer %d of %d.", i,
                            tensor->buffer, model.buffers.size()));
      }
      // A reference, so the new index is remembered for the next tensor. With three buffers in the
      // result, the first tensor naming buffer 1 appends it as 3, and a second one naming it also
      // gets 3.
      int64_t& target = moved[tensor->buffer];
      if (target < 0) {
        result.buffers.push_back(std::move(model.buffers[tensor->buffer]));
        target = static_cast<int64_t>(result.buffers.size()) - 1;
      }
      tensor->buffer = static_cast<uint32_t>(target);
    }
    // One push per model, in list order, puts the subgraph of models[i] at index i.
    result.subgraphs.push_back(std::move(subgraph));
  }
  return PackModel(result);
}

}  // namespace korvex::tflite
