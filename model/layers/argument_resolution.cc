/*
 * Traces a value across block boundaries by matching argument names to input positions, in both
 * directions. ArgumentInputIndex is the base: it turns a name into an input slot of a branch or
 * jump, and the backward searches step from entrance to control layer to passed value with it.
 * CollectArgumentCopies does the reverse arithmetic, from slot to argument. The code relies on a
 * layer's input names and its linked inputs running in parallel, since one index is used for both.
 * State lives only in the visited sets, which belong to a single search and stop it on loops.
 */
#include "model/layers/argument_resolution.h"

#include <cstdint>
#include <string>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "model/layers/layer.h"
#include "model/layers/layer_kinds.h"
#include "support/check.h"

namespace korvex {
namespace {

bool IsKind(const Layer& layer, LayerType kind) { return layer.kind() == kind; }

bool IsBranchOrJump(const Layer& layer) {
  return IsKind(layer, layer_kind::kBranchOp) ||
         IsKind(layer, layer_kind::kJumpOp);
}

// Input name i of `layer`: the argument it reads when input i is an entrance.
const std::string& InputName(const Layer& layer, int index) {
  KORVEX_CHECK(index >= 0 && index < layer.layer_proto().input_layers_size());
  return layer.layer_proto().input_layers(index);
}

Layer* InputAt(const Layer& layer, int64_t index) {
  // The lower bound has to hold before the cast below, which would turn a negative index into a
  // huge unsigned one.
  KORVEX_CHECK(index >= 0 &&
               index < static_cast<int64_t>(layer.inputs().size()));
  return layer.inputs()[static_cast<size_t>(index)];
}

// The only input of an ARGUMENT_COPY (or of an OUTPUT layer).
Layer* OnlyInput(const Layer& layer) {
  KORVEX_CHECK(layer.inputs().size() == 1);
  return layer.inputs()[0];
}

// Whether the branch or jump `control` enters the block named `block`.
bool Targets(const Layer& control, const std::string& block) {
  if (IsKind(control, layer_kind::kJumpOp)) {
    return control.layer_proto().jump_op().target_branch() == block;
  }
  // Anything that is not a jump is read as a branch here, so the caller checks the kind first, as
  // FeedsBlockArgument does.
  const auto& branch = control.layer_proto().branch_op();
  return branch.taken_branch() == block || branch.non_taken_branch() == block;
}

}  // namespace

bool LayerIsControlOrScalarKind(const model::LayerProto& layer) {
  switch (KindOf(layer)) {
    case layer_kind::kMultinomial:
    case layer_kind::kScalarOp:
    case layer_kind::kTopK:
    case layer_kind::kBranchOp:
    case layer_kind::kBlockEntrance:
    case layer_kind::kJumpOp:
    case layer_kind::kArgumentCopy:
      return true;
    case layer_kind::kClassifier:
      return layer.classifier().op() != model::SOFTMAX_ON_TILE;
    default:
      return false;
  }
}

int32_t ArgumentIndex(const Layer& entrance, const std::string& name) {
  KORVEX_CHECK(IsKind(entrance, layer_kind::kBlockEntrance));
  const auto& arguments = entrance.layer_proto().block_entrance().arguments();
  KORVEX_CHECK(!arguments.empty());
  for (int i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == name) return i;
  }
  Fatal("Block " + entrance.name() + " has no argument " + name);
}

int32_t ArgumentInputIndex(const Layer& control, const Layer& entrance,
                           const std::string& name) {
  KORVEX_CHECK(IsBranchOrJump(control));
  KORVEX_CHECK(IsKind(entrance, layer_kind::kBlockEntrance));
  const int32_t k = ArgumentIndex(entrance, name);
  if (IsKind(control, layer_kind::kJumpOp)) {
    KORVEX_CHECK(control.layer_proto().jump_op().target_branch() ==
                 entrance.name());
    // A jump has no condition input, so argument k sits at input k.
    return k;
  }
  const auto& branch = control.layer_proto().branch_op();
  // The 1 skips the condition: the first argument of the taken target (k = 0) is input 1.
  if (branch.taken_branch() == entrance.name()) return k + 1;
  KORVEX_CHECK(branch.non_taken_branch() == entrance.name());
  // Skips the condition and all taken inputs. With 2 taken inputs, argument 1 of the other target
  // is input 1 + 2 + 1 = 4.
  return k + branch.num_taken_branch_inputs() + 1;
}

Layer* ArgumentInputLayer(const Layer& control, const Layer& entrance,
                          const std::string& name) {
  return InputAt(control, ArgumentInputIndex(control, entrance, name));
}

Layer* FindArgumentSource(const Layer& entrance, const std::string& name,
                          absl::flat_hash_set<const Layer*>& visited) {
  KORVEX_CHECK(IsKind(entrance, layer_kind::kBlockEntrance));
  // Marked before its inputs are walked, so a back edge that leads here again returns null instead
  // of recursing without end.
  if (!visited.insert(&entrance).second) return nullptr;
  for (const Layer* control : entrance.inputs()) {
    // Computed anew for each control layer, because the same argument can arrive at different
    // positions in different branches and jumps.
    const int32_t i = ArgumentInputIndex(*control, entrance, name);
    Layer* source = InputAt(*control, i);
    Layer* found = nullptr;
    if (IsKind(*source, layer_kind::kBlockEntrance)) {
      // An entrance stands for several arguments, so the layer alone does not say which one is
      // meant; the control layer's input name at the same index does, and the search goes on under
      // that name.
      found = FindArgumentSource(*source, InputName(*control, i), visited);
    } else if (IsKind(*source, layer_kind::kArgumentCopy)) {
      found = FindArgumentSource(*OnlyInput(*source), InputName(*source, 0),
                                 visited);
    } else {
      return source;
    }
    // Null means this path found no producer, for instance because it only led back round a loop,
    // so the next control layer is tried. If a back edge passing a copy of v comes first, it
    // yields null and the jump from outside then supplies the value.
    if (found != nullptr) return found;
  }
  return nullptr;
}

Layer* GetArgumentSource(const Layer& entrance, const std::string& name) {
  absl::flat_hash_set<const Layer*> visited;
  return KORVEX_CHECK_NOTNULL(FindArgumentSource(entrance, name, visited));
}

bool IsFedByControlOrScalarLayer(const Layer& layer) {
  const Layer* current = &layer;
  while (true) {
    if (IsKind(*current, layer_kind::kOutput) ||
        IsKind(*current, layer_kind::kOutputShard)) {
      current = OnlyInput(*current);
    } else if (IsKind(*current, layer_kind::kArgumentCopy)) {
      const Layer* entrance = OnlyInput(*current);
      KORVEX_CHECK(IsKind(*entrance, layer_kind::kBlockEntrance));
      // The result is neither an entrance nor a copy, so the next pass either classifies it or
      // steps back through an output.
      current = GetArgumentSource(*entrance, InputName(*current, 0));
    } else {
      return LayerIsControlOrScalarKind(current->layer_proto());
    }
  }
}

bool FeedsControlOrScalarConsumer(const Layer& layer) {
  for (const Layer* consumer : layer.outputs()) {
    if (IsKind(*consumer, layer_kind::kBranchOp) ||
        IsKind(*consumer, layer_kind::kJumpOp)) {
      return false;
    }
    if (IsKind(*consumer, layer_kind::kInternalPadding)) {
      for (const Layer* next : consumer->outputs()) {
        // Looks one padding deep: a second padding directly behind the first is classified by its
        // own kind and does not count.
        if (IsFedByControlOrScalarLayer(*next)) return true;
      }
      continue;
    }
    // An output consumer is traced back to its only input, which is `layer` itself. So an output
    // of a convolution gives false, and an output of a scalar layer gives true.
    if (IsFedByControlOrScalarLayer(*consumer)) return true;
  }
  return false;
}

bool FeedsBlockArgument(const Layer& layer, const Layer& entrance,
                        const std::string& name) {
  if (IsKind(layer, layer_kind::kArgumentCopy)) return false;
  const Layer* block = &entrance;
  const std::string* argument = &name;
  if (IsKind(entrance, layer_kind::kArgumentCopy)) {
    block = OnlyInput(entrance);
    argument = &InputName(entrance, 0);
  }
  if (!IsKind(*block, layer_kind::kBlockEntrance)) return false;
  for (const Layer* consumer : layer.outputs()) {
    // Entrances take their inputs from branches and jumps, so a plain value linked straight to one
    // is a broken graph.
    KORVEX_CHECK(!IsKind(*consumer, layer_kind::kBlockEntrance));
    // Targets must be tested before the look-up below, which is fatal for a control layer that
    // does not enter the block.
    if (!IsBranchOrJump(*consumer) || !Targets(*consumer, block->name())) {
      continue;
    }
    if (ArgumentInputLayer(*consumer, *block, *argument) == &layer) {
      return true;
    }
  }
  return false;
}

namespace {

// Unlike FindArgumentSource, this tries every path and compares each layer on the way before
// looking through it. If two jumps pass a and b as the same argument, both a and b match, and
// `layer` may also be a copy or an entrance in the middle of the chain.
bool ResolvesTo(const Layer& layer, const Layer& input,
                const std::string& input_name,
                absl::flat_hash_set<const Layer*>& visited) {
  if (&input == &layer) return true;
  const Layer* entrance = &input;
  const std::string* argument = &input_name;
  if (IsKind(input, layer_kind::kArgumentCopy)) {
    entrance = OnlyInput(input);
    argument = &InputName(input, 0);
  }
  // An ordinary layer other than `layer` ends this path; the caller's loop goes on with the next
  // control layer.
  if (!IsKind(*entrance, layer_kind::kBlockEntrance)) return false;
  // Blocks may form loops.
  if (!visited.insert(entrance).second) return false;
  for (const Layer* control : entrance->inputs()) {
    const int32_t i = ArgumentInputIndex(*control, *entrance, *argument);
    if (ResolvesTo(layer, *InputAt(*control, i), InputName(*control, i),
                   visited)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool ResolveArgumentSource(const Layer& layer, const Layer& input,
                           const std::string& input_name) {
  absl::flat_hash_set<const Layer*> visited;
  return ResolvesTo(layer, input, input_name, visited);
}

bool FeedsJumpToBlockEntrance(const Layer& layer) {
  // Also guards the index below, as a layer without consumers returns here.
  if (layer.outputs().size() != 1) return false;
  const Layer* jump = layer.outputs()[0];
  if (!IsKind(*jump, layer_kind::kJumpOp)) return false;
  KORVEX_CHECK(jump->outputs().size() == 1);
  return IsKind(*jump->outputs()[0], layer_kind::kBlockEntrance);
}

std::vector<Layer*> CollectArgumentCopies(const Layer& layer,
                                          const Layer& control) {
  std::vector<Layer*> copies;
  const bool layer_is_control =
      IsBranchOrJump(layer) || IsKind(layer, layer_kind::kBlockEntrance);
  // Returns before `control` is checked, so a control `layer` gives an empty result whatever
  // `control` is.
  if (layer_is_control) return copies;
  KORVEX_CHECK(IsBranchOrJump(control) ||
               IsKind(control, layer_kind::kBlockEntrance));

  std::vector<int32_t> positions;
  const auto& input_names = control.layer_proto().input_layers();
  for (int i = 0; i < input_names.size(); ++i) {
    // Matched by name, and every match is kept, since one layer can be passed at several inputs.
    if (input_names[i] == layer.name()) positions.push_back(i);
  }

  for (const Layer* block : control.outputs()) {
    const bool is_entrance = IsKind(*block, layer_kind::kBlockEntrance);
    const auto& arguments = block->layer_proto().block_entrance().arguments();
    // A target that is not an entrance counts as having no arguments, so no position can fall
    // inside it.
    const int32_t argument_count = is_entrance ? arguments.size() : 0;
    bool selected = false;
    for (int32_t position : positions) {
      // Undoes the offsets of ArgumentInputIndex. With 2 taken inputs, position 2 is argument 2 -
      // 1 = 1 of the taken target, but 2 - 3 = -1 for the other.
      int32_t t = position;
      if (IsKind(control, layer_kind::kBranchOp)) {
        const auto& branch = control.layer_proto().branch_op();
        if (block->name() == branch.taken_branch()) {
          t -= 1;
        } else {
          KORVEX_CHECK(block->name() == branch.non_taken_branch());
          t -= branch.num_taken_branch_inputs() + 1;
        }
      } else if (IsKind(control, layer_kind::kJumpOp)) {
        KORVEX_CHECK(block->name() ==
                     control.layer_proto().jump_op().target_branch());
      }
      // Negative for the condition or for inputs of an earlier target, too large for inputs of a
      // later one; neither belongs to this block.
      if (t < 0 || t >= argument_count) continue;
      for (Layer* reader : block->outputs()) {
        // Layers that read the argument directly from the entrance are passed over, whereas
        // FindArgumentCopy treats one it meets as fatal.
        if (IsKind(*reader, layer_kind::kArgumentCopy) &&
            InputName(*reader, 0) == arguments[t]) {
          copies.push_back(reader);
        }
      }
      selected = true;
      break;
    }
    // The targets are visited in argument order; a block that receives
    // none of the positions ends the walk.
    if (!selected) break;
  }
  return copies;
}

Layer* FirstArgumentCopy(const Layer& layer, const Layer& control) {
  const std::vector<Layer*> copies = CollectArgumentCopies(layer, control);
  return copies.empty() ? nullptr : copies.front();
}

Layer* FindArgumentCopy(const Layer& entrance, const std::string& name) {
  for (Layer* consumer : entrance.outputs()) {
    KORVEX_CHECK(IsKind(*consumer, layer_kind::kArgumentCopy));
    if (InputName(*consumer, 0) == name) return consumer;
  }
  Fatal("Block " + entrance.name() + " has no copy of argument " + name);
}

}  // namespace korvex
