#ifndef KORVEX_MEMORY_LIVENESS_ANALYSIS_H_
#define KORVEX_MEMORY_LIVENESS_ANALYSIS_H_

// Which values are live on entry to and exit from every layer of an ordered
// layer list run as a program (with blocks, jumps and branches). A value is
// a layer's output (named like the layer) or a block argument (named like
// the argument). From the liveness follow, per layer, the last layer at
// whose entry one of its values is still needed, and the groups of
// block-argument values that can share one memory location (coalescing).
// Everything is computed at construction; the object is read-only after.
//
// A list without blocks runs straight through: there each value is live
// on at most two runs of layers, kept as their ends, where sets of values
// per layer would take layers * values bits.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "model/graph/bit_set.h"
#include "model/graph/graph_loop_analysis.h"
#include "model/layers/layer.h"

namespace korvex {

class LivenessAnalysis {
 public:
  struct Value {
    const Layer* producer = nullptr;
    std::string name;
  };
  struct Coalescing {
    int32_t target = 0;
    bool valid = false;
  };

  // The layers are borrowed and must outlive the analysis. A name given to
  // two values, or an input name that names no value, is fatal.
  explicit LivenessAnalysis(const std::vector<Layer*>& layers);

  const GraphLoopAnalysis& graph() const { return graph_; }
  // The node of a layer of the list; fatal for any other layer.
  int32_t NodeOf(const Layer& layer) const;
  Layer* LayerAt(int32_t node) const { return graph_.LayerAt(node); }

  // Whether value `value` is live on entry to, or on exit from, `node`.
  bool IsLiveIn(int32_t node, int32_t value) const;
  bool IsLiveOut(int32_t node, int32_t value) const;
  // The values live on entry to, or exit from, `node`, in time linear in
  // the values: for tests and logs.
  BitSet LiveIn(int32_t node) const;
  BitSet LiveOut(int32_t node) const;
  // The last node at whose entry a value produced by `node` is live, or the
  // node itself.
  int32_t LastLiveIn(int32_t node) const { return last_live_in_.at(node); }

  int32_t value_count() const { return static_cast<int32_t>(values_.size()); }
  std::optional<int32_t> ValueIndex(const std::string& name) const;
  const Value& value(int32_t index) const { return values_.at(index); }
  const Coalescing& coalescing(int32_t index) const {
    return coalescing_.at(index);
  }

 private:
  void NumberValues();
  void ComputeLiveness();
  void ComputeStraightLiveness();
  void ComputeLastLiveIn();
  void CoalesceValues();
  void AddValue(const Layer* producer, const std::string& name);
  int32_t RequiredValue(const std::string& name) const;
  bool ValuesInterfere(int32_t a, int32_t b) const;
  bool SetInterferes(const BitSet& set) const;
  BitSet IncomingArgumentValues(const Layer& entrance, int32_t argument) const;

  // The runs of a value of a list without blocks: live on entry to the
  // layers up to `before_end` (its last reader up to its producer) and to
  // those after its producer up to `after_end` (its last later reader); -1
  // where it has no such reader.
  struct LiveRuns {
    int32_t producer = 0;
    int32_t before_end = -1;
    int32_t after_end = -1;
  };

  GraphLoopAnalysis graph_;
  // Whether the list has no BLOCK_ENTRANCE: then `runs_` holds the
  // liveness, else the sets of `live_in_` and `live_out_`.
  bool straight_ = true;
  std::vector<LiveRuns> runs_;
  std::vector<BitSet> live_in_;
  std::vector<BitSet> live_out_;
  std::vector<int32_t> last_live_in_;
  absl::flat_hash_map<std::string, int32_t> value_index_;
  std::vector<Value> values_;
  std::vector<Coalescing> coalescing_;
};

}  // namespace korvex

#endif  // KORVEX_MEMORY_LIVENESS_ANALYSIS_H_
