// The multiple to which a layer's output channel count must be rounded up
// so that it and every layer reading its output, directly or through layers
// that keep the channel layout, finds its channels in whole groups.

#include <cstdint>
#include <numeric>
#include <optional>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_format.h"
#include "model/build/transformation_pass.h"
#include "model/builders/activation_function.h"
#include "model/layers/layer_kinds.h"
#include "model/layers/layer_predicates.h"
#include "model/schema/data_type_width.h"
#include "support/check.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::LayerProto;
using Visited = absl::flat_hash_set<std::string>;

uint32_t Gcd(uint32_t a, uint32_t b) { return std::gcd(a, b); }

// a / gcd(a, b) * b; a for equal values.
uint32_t LeastCommonMultiple(uint32_t a, uint32_t b) {
  // Besides being a shortcut, this keeps two zeros away from a division by a gcd of zero. In the
  // other cases the larger value is divided before multiplying, which keeps the intermediate
  // small: 24 and 16 give 24 / 8 * 16 = 48.
  if (a == b) return a;
  if (a > b) return a / Gcd(a, b) * b;
  return b / Gcd(a, b) * a;
}

// Demands an exact quotient: 64 / 4 gives 16, while 64 / 3 is fatal instead of being rounded. Zero
// is tested first so that the remainder is never taken by zero.
uint32_t CheckedDivide(int32_t a, uint32_t b) {
  if (b == 0 || a % static_cast<int32_t>(b) != 0) {
    Fatal("tile configuration values do not divide");
  }
  return static_cast<uint32_t>(a) / b;
}

// These kinds hand their operands to block entrances, so a walk has to cross them through
// ArgumentCopyOf instead of following graph edges directly.
bool IsJumpOrBranch(LayerType kind) {
  return kind == k::kJumpOp || kind == k::kBranchOp;
}

// Whether the fused activation is evaluated as a function.
bool FusedActivation(const LayerProto& layer) {
  // Convolution-like and vector layers keep their activation in their parameters; for other kinds,
  // and an unset one, the layer's own activation field decides.
  const LayerType kind = KindOf(layer);
  if (kind != k::kUnset && LayerKindIsConvLikeOrVector(kind)) {
    return model::IsSplineFunctionCase(
        ParameterActivationOf(layer).function_case());
  }
  return model::IsSplineFunctionKind(layer.actv_function());
}

// Says whether a layer's own alignment must also cover the wide-row segment group. A kind not
// listed here counts as grouping, so a new kind gets the stricter alignment by default.
bool GroupsChannels(const TileArrayConfig& config, LayerType kind) {
  switch (kind) {
    case k::kUnset:
      Fatal("layer kind is unset");
    case k::kMultinomial:
    case k::kScalarOp:
    case k::kOneHot:
    case k::kReverse:
    case k::kGather:
    case k::kInterDieInput:
    case k::kInterDieOutput:
    case k::kBranchOp:
    case k::kBlockEntrance:
    case k::kJumpOp:
    case k::kArgumentCopy:
      return false;
    // For these kinds the answer depends on the configuration, not on the layer.
    case k::kConcatenation:
    case k::kInput:
    case k::kSlice:
    case k::kInterleave:
    case k::kInputShard:
      return !config.narrow_to_narrow_variant();
    default:
      return true;
  }
}

// Computes alignments for one query. It keeps references to the pass and the configuration, so it
// must not outlive either.
class ChannelAlignment {
 public:
  ChannelAlignment(const TransformationPass& pass,
                   const TileArrayConfig& config)
      : pass_(pass), config_(config) {}

  uint32_t ElementSize(const LayerProto& layer) const {
    const LayerProto* current = &layer;
    // Remembers the layers passed on the way up, so a cycle of untyped layers ends with 1 instead
    // of looping forever.
    absl::flat_hash_set<const LayerProto*> seen;
    while (!current->has_output_type()) {
      // Without exactly one input there is no single type to inherit, so the size falls back to
      // one byte.
      if (current->input_layers_size() != 1 || !seen.insert(current).second) {
        return 1;
      }
      current = &pass_.LayerProtoOf(current->input_layers(0));
    }
    return DataTypeByteWidth(current->output_type().data_type());
  }

  // Counts how many channels fill a narrow memory row, then widens that to the groups the layer
  // needs. With a 64-byte row and 4-byte elements the row holds 16 channels; if the wide group
  // comes to 32 channels, the result is their least common multiple, 32.
  uint32_t OwnAlignment(const LayerProto& layer) const {
    const uint32_t e = ElementSize(layer);
    const LayerType kind = KindOf(layer);
    uint32_t r = (kind == k::kScalarOp || kind == k::kArgumentCopy)
                     ? 1
                     : CheckedDivide(config_.narrow_memory_row_bytes(), e);
    if (GroupsChannels(config_, kind)) {
      const uint32_t b = config_.wide_memory_bytes_per_cell();
      r = LeastCommonMultiple(
          r, CheckedDivide(config_.wide_row_segment_group(), b));
      // The extra factor applies when the activation is evaluated as a function or when one
      // element fills a whole wide memory cell.
      if (FusedActivation(layer) || e == b) {
        r = LeastCommonMultiple(r, config_.tensor_op_alignment());
      }
    }
    return r;
  }

  // The alignment a consumer asks of its producer's output, following the
  // data through layers that keep the channel layout. The walk keeps its own
  // stack, so a long chain of such layers cannot exhaust the call stack.
  uint32_t OfConsumer(const LayerProto& producer, const std::string& consumer,
                      uint32_t e, Visited& visited) const {
    std::vector<Frame> stack;
    uint32_t value = 0;
    // A consumer that answers at once never reaches the stack, so the loop below can count on at
    // least one frame.
    if (Enter(producer, consumer, e, visited, stack, value)) return value;
    while (true) {
      // Enter may push onto the stack and move its storage, which leaves this reference dangling.
      // That is why the layer and element size are read before that call and Combine takes
      // stack.back() afresh.
      Frame& frame = stack.back();
      if (frame.next < frame.successors->size()) {
        std::string next = (*frame.successors)[frame.next++];
        if (IsJumpOrBranch(KindOf(*frame.layer))) {
          next = pass_.ArgumentCopyOf(*frame.producer, *frame.layer,
                                      pass_.LayerProtoOf(next));
          // An empty name means the value is not passed into that block, so the edge asks for
          // nothing.
          if (next.empty()) continue;
        }
        // A layer reachable by several routes is counted once. The test has to come before Enter,
        // which treats a repeat as fatal.
        if (visited.contains(next)) continue;
        const LayerProto& layer = *frame.layer;
        const uint32_t e_next = frame.e;
        if (Enter(layer, next, e_next, visited, stack, value)) {
          Combine(stack.back(), value);
        }
        continue;
      }
      // All successors are done. The result is taken before the pop destroys the frame, and is
      // then merged into the frame below.
      const uint32_t result = Finish(frame);
      stack.pop_back();
      if (stack.empty()) return result;
      Combine(stack.back(), result);
    }
  }

 private:
  // One layer on the current path that passes the channel layout on, with what has been gathered
  // from its consumers so far.
  struct Frame {
    // The layer whose output reaches `layer`; needed to tell which operand of a jump or branch is
    // being followed.
    const LayerProto* producer;
    const LayerProto* layer;
    uint32_t e;  // Element size handed to the layer's consumers.
    // Empty for outputs, jumps, branches and argument copies, which ask for nothing themselves.
    std::optional<uint32_t> own;
    // Least common multiple of the values merged so far; empty until there is one.
    std::optional<uint32_t> downstream;
    const std::vector<std::string>* successors;
    size_t next;
  };

  static void Combine(Frame& frame, uint32_t value) {
    frame.downstream = frame.downstream
                           ? LeastCommonMultiple(*frame.downstream, value)
                           : value;
  }

  static uint32_t Finish(Frame& frame) {
    if (KindOf(*frame.layer) == k::kDepthwiseConvolution) {
      if (!frame.downstream)
        Fatal("depthwise consumer without downstream value");
      // The downstream value applies to output channels, which are the input channels times the
      // multiplier. A need for 32 with multiplier 2 becomes 16 at the input, while multiplier 3
      // shares no factor with 32 and leaves it at 32. The own term already concerns the input and
      // is not divided.
      frame.downstream =
          *frame.downstream /
          Gcd(*frame.downstream,
              static_cast<uint32_t>(
                  frame.layer->depthwise_convolution().depth_multiplier()));
    }
    // A missing term counts as 1, so a path that ends in a plain output adds no constraint.
    return LeastCommonMultiple(frame.own.value_or(1),
                               frame.downstream.value_or(1));
  }

  // Visits `consumer`: either answers at once (true, `value` set) or pushes
  // a frame that passes the layout on to the consumer's own consumers.
  bool Enter(const LayerProto& producer, const std::string& consumer,
             uint32_t e, Visited& visited, std::vector<Frame>& stack,
             uint32_t& value) const {
    if (!visited.insert(consumer).second) {
      Fatal(absl::StrFormat("\"%s\" reached twice", consumer));
    }
    const LayerProto& c = pass_.LayerProtoOf(consumer);
    const LayerType kind = KindOf(c);
    if (kind == k::kScalarOp || KindOf(producer) == k::kScalarOp) {
      value = 1;
      return true;
    }
    const uint32_t a = static_cast<uint32_t>(config_.narrow_memory_row_bytes());
    std::optional<uint32_t> own;
    if (kind != k::kOutput && kind != k::kBranchOp && kind != k::kJumpOp &&
        kind != k::kArgumentCopy) {
      // One-byte elements need a full row of channels, and the walk ends here without looking at
      // later consumers.
      if (e == 1) {
        value = a;
        return true;
      }
      // When the producer is the last operand of a dynamic slice or update, it carries no
      // alignment demand.
      if ((kind == k::kDynamicSlice || kind == k::kDynamicUpdateSlice) &&
          c.input_layers_size() > 0 &&
          c.input_layers(c.input_layers_size() - 1) == producer.name()) {
        value = 1;
        return true;
      }
      // These ask for the row's byte count as a channel count whatever the element size. Vector
      // layers with operation 1 or 3 are exempt when the configuration option is on.
      if (kind == k::kClassifier ||
          (kind == k::kVector &&
           !(config_.tensor_op_option_112() &&
             (c.vector().op() == 1 || c.vector().op() == 3)))) {
        value = a;
        return true;
      }
      own = CheckedDivide(config_.narrow_memory_row_bytes(), e);
    }

    bool stops;
    // A layer that sets its own output layout shields the producer from later consumers; slices
    // and broadcasts are exceptions and pass the demand through. Among the rest, concatenations
    // stop the walk, as do transposes that move the batch dimension from first place.
    if (LayerOwnsOutputZLayout(c)) {
      stops = kind != k::kSlice && kind != k::kBroadcast;
    } else {
      stops = kind == k::kConcatenation ||
              (kind == k::kTranspose && c.transpose().permutation_size() > 0 &&
               c.transpose().permutation(0) != model::DIMENSION_BATCH);
    }
    if (stops) {
      if (!own) Fatal("a stopping consumer without own alignment");
      value = *own;
      return true;
    }

    // Jumps and branches forward the producer's data, so they keep its element size. Other layers
    // write a new output, and their consumers read elements of that size.
    Frame frame{&producer,
                &c,
                IsJumpOrBranch(kind) ? e : ElementSize(c),
                std::nullopt,
                std::nullopt,
                &pass_.name_graph().Successors(consumer),
                0};
    // Starts the downstream value with what the layer's own output needs. This also guarantees a
    // value for depthwise layers, which Finish requires.
    if (own) frame.downstream = OwnAlignment(c);
    // The own term is kept apart from the downstream value.
    frame.own = own;
    stack.push_back(frame);
    return false;
  }

  const TransformationPass& pass_;
  const TileArrayConfig& config_;
};

}  // namespace

// Starts from the layer's own alignment and widens it by what each consumer asks for, so the
// result is a multiple of every term.
uint32_t TransformationPass::ChannelAlignmentOf(
    const std::string& name, const TileArrayConfig& config) const {
  const ChannelAlignment alignment(*this, config);
  const LayerProto& layer = LayerProtoOf(name);
  uint32_t r = alignment.OwnAlignment(layer);
  if (KindOf(layer) == layer_kind::kRescaling) {
    const std::vector<std::string>& predecessors = graph_.Predecessors(name);
    if (predecessors.size() != 1) Fatal("rescaling without one predecessor");
    const LayerProto& source = LayerProtoOf(predecessors[0]);
    // When a rescaling layer narrows its elements, its consumers are not consulted and its own
    // alignment stands. Both types must be declared on the layers themselves for this to apply.
    if (layer.has_output_type() && source.has_output_type() &&
        alignment.ElementSize(source) > alignment.ElementSize(layer)) {
      return r;
    }
  }
  const uint32_t e = alignment.ElementSize(layer);
  // Shared by all successors, so a layer already reached through one of them is not walked again
  // from another.
  Visited visited;
  for (const std::string& successor : graph_.Successors(name)) {
    if (visited.contains(successor)) continue;
    r = LeastCommonMultiple(r,
                            alignment.OfConsumer(layer, successor, e, visited));
  }
  return r;
}

// Turns the producer's operand position at the jump into an argument position of the block, then
// finds the copy layer that reads that argument. Returns an empty string if the value does not
// enter this block or no copy reads it.
std::string TransformationPass::ArgumentCopyOf(
    const LayerProto& producer, const LayerProto& jump,
    const LayerProto& entrance) const {
  const LayerType kind = KindOf(jump);
  if (!IsJumpOrBranch(kind) || KindOf(entrance) != layer_kind::kBlockEntrance) {
    Fatal("ArgumentCopyOf: not a jump into a block entrance");
  }
  // Starts one past the last operand, which stands for "not found". If the producer appears more
  // than once, its first position is used.
  int k = jump.input_layers_size();
  for (int i = 0; i < jump.input_layers_size(); ++i) {
    if (jump.input_layers(i) == producer.name()) {
      k = i;
      break;
    }
  }
  if (kind == layer_kind::kJumpOp) {
    if (jump.jump_op().target_branch() != entrance.name()) {
      Fatal("jump does not enter that block");
    }
  } else if (jump.branch_op().taken_branch() == entrance.name()) {
    // Operand 0 of a branch is not a block argument, so operand 1 becomes argument 0.
    k -= 1;
  } else if (jump.branch_op().non_taken_branch() == entrance.name()) {
    // The taken block's operands come first. With two of them, operand 3 becomes argument 0 here,
    // while operand 1 becomes -2 and is rejected below.
    k -= jump.branch_op().num_taken_branch_inputs() + 1;
  } else {
    Fatal("branch does not enter that block");
  }
  const auto& arguments = entrance.block_entrance().arguments();
  // Also rejects an operand meant for the other block: with two taken arguments, operand 3 maps to
  // 2 in the taken block, which is out of range.
  if (k < 0 || k >= arguments.size()) return "";
  for (const std::string& successor : graph_.Successors(entrance.name())) {
    const LayerProto& copy = LayerProtoOf(successor);
    if (KindOf(copy) != layer_kind::kArgumentCopy) {
      Fatal("a block entrance feeds a layer other than an argument copy");
    }
    if (copy.input_layers_size() > 0 && copy.input_layers(0) == arguments[k]) {
      return successor;
    }
  }
  return "";
}

}  // namespace korvex
