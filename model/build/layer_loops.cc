/*
 * Works out which layers of a list form explicit loops and in what order they run. The LayerLoops
 * constructor first builds one record per loop from the edges in the layers' loop information,
 * then pulls in layers that read a loop; afterwards its two maps are only read. ValidateLoops
 * walks a layer order against such a finished object, while CollectLoopLayers makes its own from
 * the list it is given and writes out each loop as a block. Contradictory loop information ends in
 * Fatal, whereas the two checking functions return a status.
 */
#include "model/build/layer_loops.h"

#include <algorithm>
#include <cmath>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_format.h"
#include "model/graph/layer_query_support.h"
#include "model/schema/data_type_width.h"
#include "model/shapes/index_range.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex {
namespace {

namespace k = layer_kind;

// Looked at when a LayerLoops is constructed; changing it later leaves existing objects as they
// are.
bool loop_consumer_extension_disabled = false;

constexpr int32_t kForward = 1;
constexpr int32_t kBackward = 2;

Layer* Named(const absl::flat_hash_map<std::string, Layer*>& by_name,
             const std::string& name) {
  auto it = by_name.find(name);
  if (it == by_name.end()) {
    Fatal(absl::StrFormat("loop edge names no layer: \"%s\"", name));
  }
  return it->second;
}

// Appends `start` and, before it, every input it depends on that is not yet
// a member, depth first in input order. Keeps its own stack; a layer on the
// current path is not entered twice, so a cycle outside the members ends.
void CollectLoopBody(Layer* start, std::vector<Layer*>& members,
                     absl::flat_hash_set<const Layer*>& member_set) {
  // A layer already named by an edge is a member, so nothing is collected and its inputs are not
  // explored from here.
  if (member_set.contains(start)) return;
  struct Frame {
    Layer* layer;
    size_t next;
  };
  absl::flat_hash_set<const Layer*> on_path = {start};
  std::vector<Frame> stack = {{start, 0}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const std::vector<Layer*>& inputs = frame.layer->inputs();
    if (frame.next < inputs.size()) {
      // next advances before the push, so the frame later resumes with the following input. frame
      // must not be used after push_back, which can move the stack's storage. Members stop the
      // descent, which is how carried-back inputs bound the body.
      Layer* input = inputs[frame.next++];
      if (!member_set.contains(input) && on_path.insert(input).second) {
        stack.push_back({input, 0});
      }
      continue;
    }
    Layer* done = frame.layer;
    stack.pop_back();
    on_path.erase(done);
    if (member_set.insert(done).second) members.push_back(done);
  }
}

// The tolerance is relative above magnitude 1 and a flat 2^-18 below it. Near 1000 it is about
// 0.0038, so 1000 and 1000.001 agree while 1000 and 1000.01 do not; near 0.5 it stays at about
// 0.0000038.
bool AlmostEqual(float a, float b) {
  constexpr float kEpsilon = 3.814697265625e-06f;  // 2^-18.
  if (std::isnan(a) || std::isnan(b) || std::isinf(a) || std::isinf(b)) {
    return false;
  }
  const float magnitude = std::max(std::fabs(a), std::fabs(b));
  if (magnitude <= kEpsilon) return true;
  return std::fabs(a - b) <= std::max(kEpsilon, kEpsilon * magnitude);
}

}  // namespace

void SetLoopConsumerExtensionDisabled(bool disabled) {
  loop_consumer_extension_disabled = disabled;
}

bool LoopConsumerExtensionDisabled() {
  return loop_consumer_extension_disabled;
}

absl::Status CheckBackEdgeQuantization(const Layer& source,
                                       const Layer& destination) {
  const QuantizationParams& s = source.output_quantization();
  const QuantizationParams& d = destination.output_quantization();
  // Zero points must match exactly and are compared first, so a pair that differs in both values
  // reports this one. They print in hexadecimal: 26 appears as 1a.
  if (s.zero_point != d.zero_point) {
    return absl::InternalError(absl::StrFormat(
        "Back edge layers %s -> %s have different zero_point values: %x vs "
        "%x.",
        source.name(), destination.name(), s.zero_point, d.zero_point));
  }
  // The exact comparison also lets equal infinities through, which AlmostEqual refuses.
  if (s.scale == d.scale || AlmostEqual(s.scale, d.scale)) {
    return absl::OkStatus();
  }
  return absl::InternalError(absl::StrFormat(
      "Back edge layers %s -> %s have different dequantization values: %f vs "
      "%f",
      source.name(), destination.name(), s.scale, d.scale));
}

LayerLoops::LayerLoops(const std::vector<Layer*>& layers) {
  absl::flat_hash_map<std::string, Layer*> by_name;
  absl::flat_hash_map<const Layer*, int> position;
  for (size_t i = 0; i < layers.size(); ++i) {
    Layer* layer = layers[i];
    by_name[layer->name()] = layer;
    position[layer] = static_cast<int>(i);
    KORVEX_VLOG(10) << absl::StrFormat("%d: %s (%s)", i, layer->name(),
                                       LayerTypeToString(layer->kind()));
  }
  for (Layer* layer : layers) {
    // The first layer carrying loop information speaks for its loop. A later carrier that is
    // already a member is skipped, and no record is built from its edges.
    if (!layer->layer_proto().has_loop_info() || InLoop(layer)) continue;
    LoopRecord loop = BuildLoop(layer, by_name, position);
    loop.id = static_cast<int32_t>(loops_.size());
    Layer* header = loop.layers.front();
    for (Layer* member : loop.layers) {
      if (!header_of_.emplace(member, header).second) {
        Fatal(absl::StrFormat("\"%s\" belongs to two loops", member->name()));
      }
    }
    loops_[header] = std::move(loop);
  }
  // Second pass, run once all records exist because it asks whether a producer is in a loop. Only
  // the first input counts. Joining takes effect at once, so chains follow in list order: with in
  // -> a -> b -> out and a alone in the loop, b joins through a and out through b.
  if (!LoopConsumerExtensionDisabled()) {
    for (Layer* layer : layers) {
      if (InLoop(layer) || layer->IsSourceKind()) continue;
      if (layer->inputs().empty()) {
        Fatal(absl::StrFormat("\"%s\" has no input", layer->name()));
      }
      Layer* producer = layer->inputs()[0];
      if (!InLoop(producer)) continue;
      if (layer->kind() == k::kOutput) {
        // An OUTPUT stays outside when it shows a TOP_K result or the value a backward edge
        // carries, that is, when its producer is the source in the producer's own first backward
        // link.
        const LoopLink* back = FirstLoopLink(*producer, kBackward);
        if (producer->kind() == k::kTopK ||
            (back != nullptr && back->second == producer)) {
          continue;
        }
      } else if (layer->kind() == k::kFetch) {
        Fatal("a FETCH layer reads a loop layer");
      }
      Layer* header = header_of_.at(producer);
      // Joined layers go after the sorted members, and the last one becomes the layer at which
      // ValidateLoops closes the loop.
      loops_.at(header).layers.push_back(layer);
      header_of_[layer] = header;
    }
  }
  KORVEX_VLOG(10) << ToString();
}

LoopRecord LayerLoops::BuildLoop(
    Layer* header, const absl::flat_hash_map<std::string, Layer*>& by_name,
    const absl::flat_hash_map<const Layer*, int>& position) const {
  LoopRecord loop;
  std::vector<Layer*> body_ends;
  bool has_backward_edge = false;
  for (const model::LoopEdgeProto& edge :
       header->layer_proto().loop_info().edges()) {
    if (edge.direction() != kForward && edge.direction() != kBackward) {
      continue;
    }
    Layer* first = Named(by_name, edge.target_layer());
    Layer* second = edge.source_layer().empty()
                        ? nullptr
                        : Named(by_name, edge.source_layer());
    loop.layers.push_back(first);
    if (edge.direction() == kForward) {
      // The last forward edge decides: counts of 2 and then 5 give 5. With backward edges alone
      // the count stays 0.
      loop.iterations = edge.iterations();
      if (second != nullptr) loop.input_layers.push_back(second);
    } else {
      has_backward_edge = true;
      // The target of a backward edge goes into both lists. As a member it stops the walk in
      // CollectLoopBody; as an input it is taken out of the members afterwards.
      loop.input_layers.push_back(first);
      if (second == nullptr) Fatal("backward loop edge without its source");
      body_ends.push_back(second);
    }
    // Forward edges that name a source are held to the same quantization rule as backward ones.
    if (second != nullptr) {
      const absl::Status status = CheckBackEdgeQuantization(*second, *first);
      if (!status.ok()) Fatal(std::string(status.message()));
    }
  }
  // Nothing is carried back, so the body ends at the layer that holds the loop information.
  if (!has_backward_edge) body_ends.push_back(header);

  absl::flat_hash_set<const Layer*> member_set(loop.layers.begin(),
                                               loop.layers.end());
  for (Layer* end : body_ends) CollectLoopBody(end, loop.layers, member_set);

  const absl::flat_hash_set<const Layer*> inputs(loop.input_layers.begin(),
                                                 loop.input_layers.end());
  loop.layers.erase(
      std::remove_if(loop.layers.begin(), loop.layers.end(),
                     [&](Layer* layer) { return inputs.contains(layer); }),
      loop.layers.end());
  if (loop.layers.empty()) Fatal("a loop whose members are all inputs");

  auto position_of = [&](const Layer* layer) {
    auto it = position.find(layer);
    if (it == position.end()) Fatal("loop member outside the layer list");
    return it->second;
  };
  // Positions are unique per layer, so the order is fully determined.
  std::sort(loop.layers.begin(), loop.layers.end(),
            [&](const Layer* a, const Layer* b) {
              return position_of(a) < position_of(b);
            });

  // Sorting can put a CONCATENATION ahead of the layer that an edge names. The first member that
  // is the target of its own link then moves to the front and the rest keep their order: c, h, e
  // becomes h, c, e. If no member qualifies, the CONCATENATION stays header.
  if (loop.layers.front()->kind() == k::kConcatenation) {
    for (auto it = loop.layers.begin(); it != loop.layers.end(); ++it) {
      const LoopLink* forward = FirstLoopLink(**it, kForward);
      const LoopLink* backward = FirstLoopLink(**it, kBackward);
      if ((forward != nullptr && forward->first == *it) ||
          (backward != nullptr && backward->first == *it)) {
        std::rotate(loop.layers.begin(), it, it + 1);
        break;
      }
    }
  }
  return loop;
}

Layer* LayerLoops::HeaderOf(const Layer* layer) const {
  auto it = header_of_.find(layer);
  if (it == header_of_.end()) {
    Fatal(absl::StrFormat("\"%s\" is in no loop", layer->name()));
  }
  return it->second;
}

const LoopRecord& LayerLoops::LoopOf(const Layer* layer) const {
  return loops_.at(HeaderOf(layer));
}

Layer* LayerLoops::LargestLoopInput() const {
  // Loops in their numbered order, so that a tie always goes the same way.
  std::vector<const LoopRecord*> ordered;
  for (const auto& [header, loop] : loops_) ordered.push_back(&loop);
  std::sort(
      ordered.begin(), ordered.end(),
      [](const LoopRecord* a, const LoopRecord* b) { return a->id < b->id; });
  Layer* largest = nullptr;
  int64_t largest_bytes = 0;
  for (const LoopRecord* loop : ordered) {
    for (Layer* input : loop->input_layers) {
      // Only inputs that are themselves loop members compete, so the result is null when all
      // inputs come from outside the loops. Bytes decide, not elements: 8 one-byte values lose to
      // 4 four-byte values, 8 against 16.
      if (!InLoop(input)) continue;
      const model::Region& region = input->output_region();
      const int64_t bytes =
          RangeSize(region.y) * RangeSize(region.x) * RangeSize(region.z) *
          DataTypeByteWidth(input->layer_proto().output_type().data_type());
      if (largest == nullptr || bytes > largest_bytes) {
        largest = input;
        largest_bytes = bytes;
      }
    }
  }
  return largest;
}

std::string LoopToString(const LoopRecord& loop) {
  std::string text =
      absl::StrFormat("Loop header: %s, Iteration count: %d, Layers (%d): ",
                      loop.layers.empty() ? "" : loop.layers.front()->name(),
                      loop.iterations, loop.layers.size());
  for (const Layer* layer : loop.layers) {
    absl::StrAppendFormat(&text, "%s, ", layer->name());
  }
  text += " Input layers: ";
  for (const Layer* layer : loop.input_layers) {
    absl::StrAppendFormat(&text, "%s, ", layer->name());
  }
  return text;
}

std::string LayerLoops::ToString() const {
  std::string text;
  for (const auto& [header, loop] : loops_) {
    text += "\n" + LoopToString(loop);
  }
  return text;
}

absl::Status ValidateLoops(const std::vector<Layer*>& layers,
                           const LayerLoops& loops) {
  if (loops.num_loops() == 0) return absl::OkStatus();
  if (layers.empty()) {
    return absl::InternalError("Inconsistent number of loops.");
  }
  const Layer* open = nullptr;  // The header of the open loop.
  int headers_seen = 0;
  for (const Layer* layer : layers) {
    // A CONCATENATION may belong to a loop and yet stand before its header, as the rotation in
    // BuildLoop allows. It is passed over while no loop is open.
    if (!loops.InLoop(layer) || (open == nullptr && !loops.IsHeader(layer) &&
                                 layer->kind() == k::kConcatenation)) {
      if (open != nullptr) {
        return absl::InternalError(
            absl::StrFormat("Non-loop layer inside a loop: %s", layer->name()));
      }
      continue;
    }
    const Layer* header = loops.HeaderOf(layer);
    if (loops.IsHeader(layer)) {
      if (open != nullptr) {
        return absl::InternalError("Nested looping is not allowed.");
      }
      ++headers_seen;
      open = layer;
    } else if (open == nullptr) {
      return absl::InternalError(absl::StrFormat(
          "Layer is placed after the last loop layer: %s", layer->name()));
    } else if (header != open) {
      return absl::InternalError(absl::StrFormat(
          "Layer belongs to a different loop: %s", layer->name()));
    }
    // The record's last member closes the loop, so a header that is alone in its loop opens and
    // closes it in one step.
    if (loops.LoopOf(layer).layers.back() == layer) open = nullptr;
  }
  if (headers_seen != loops.num_loops()) {
    return absl::InternalError("Inconsistent number of loops.");
  }
  return absl::OkStatus();
}

std::vector<Layer*> CollectLoopLayers(const std::vector<Layer*>& layers) {
  const LayerLoops loops(layers);
  if (loops.num_loops() == 0) return layers;
  std::vector<Layer*> result;
  absl::flat_hash_set<const Layer*> placed;
  auto all_inputs_placed = [&](const Layer* layer) {
    for (const Layer* input : layer->inputs()) {
      if (!placed.contains(input)) return false;
    }
    return true;
  };
  auto place = [&](Layer* layer) {
    if (placed.insert(layer).second) result.push_back(layer);
  };
  for (Layer* layer : layers) {
    if (placed.contains(layer)) continue;
    if (!loops.InLoop(layer)) {
      if (!all_inputs_placed(layer)) {
        Fatal(absl::StrFormat("\"%s\" comes before its inputs", layer->name()));
      }
      place(layer);
      continue;
    }
    const LoopRecord& loop = loops.LoopOf(layer);
    bool ready = true;
    for (Layer* input : loop.input_layers) {
      if (placed.contains(input)) continue;
      // An input may be moved ahead of its place in the list once its own inputs are placed.
      // Otherwise the whole loop waits, and its next member in the list tries again.
      if (!all_inputs_placed(input)) {
        ready = false;
        break;
      }
      place(input);
    }
    if (!ready) continue;
    for (Layer* member : loop.layers) place(member);
  }
  // A loop that never became ready leaves its members out, and the count shows it.
  if (result.size() != layers.size()) Fatal("loop regrouping lost layers");
  return result;
}

}  // namespace korvex
