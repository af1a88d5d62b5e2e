#ifndef KORVEX_TILES_TENSOR_GRAPH_TENSOR_GRAPH_H_
#define KORVEX_TILES_TENSOR_GRAPH_TENSOR_GRAPH_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "loops/nests/tensor_traversal_loops.h"
#include "model/shapes/region.h"
#include "model/shapes/region_2d.h"
#include "model/shapes/tensor_distribution.h"
#include "redistribution/transforms/tensor_transform.h"

// The tile-level program of one piece of one layer: nodes (computes over
// up to four inputs, data moves through a tensor transform) that read and
// write memory objects (a region of a tensor placed in one memory of one
// tile). Graphs own their nodes and objects; operand slots only point at
// objects of the same graph. Graphs, objects and nodes draw their ids from
// three per-thread counters that start at 0 and are never reset; object id
// -1 marks an invalid object.
//
// The same classes exist over ten-dimensional relayout records for the
// relayout graphs (RelayoutGraph, RelayoutGraphObject, RelayoutGraphMove).
// Broken contracts are fatal checks.

namespace korvex::tiles {

// The next id of each kind on this thread.
int32_t NextGraphId();
int32_t NextObjectId();
int32_t NextNodeId();

using TileCoord = std::pair<int32_t, int32_t>;  // (row, column)

// "Tile[row][column]".
std::string TileCoordToString(const TileCoord& tile);

// Memory types the tile-move rules distinguish: not yet placed; a tile's
// wide memory as moves see it and as computes read it; its narrow memory.
inline constexpr int32_t kAbstractMemoryType = 1;
inline constexpr int32_t kWideMoveMemoryType = 8;
inline constexpr int32_t kWideComputeMemoryType = 9;
inline constexpr int32_t kNarrowMemoryType = 10;
inline constexpr int32_t kImmediateMemoryType = 16;

// Where an object lives.
struct MemoryLocation {
  std::optional<TileCoord> tile;
  // An index inside the tile; only together with a tile.
  std::optional<int32_t> tile_unit;
  int32_t memory_type = 0;
  int32_t address = 0;
  // Address units the object occupies; 0 or less when not given.
  int32_t size = 0;
};

// "Tile[0][1](2):MT1[64] ([64:127])".
std::string MemoryLocationToString(const MemoryLocation& location);

// Region-type traits of the two flavours.
struct TensorFlavour {
  using Region = model::Region;
  using Transform = TensorTransform;
  static constexpr int kRank = 4;
  static bool RegionValid(const Region& region);
  static bool BoxValid(const Region& region);
  static std::string RegionText(const Region& region);
  static std::string TransformText(const Transform& transform);
};
struct RelayoutFlavour {
  using Region = model::RelayoutRecord;
  using Transform = RelayoutTransform;
  static constexpr int kRank = 10;
  static bool RegionValid(const Region& region);
  static bool BoxValid(const Region& region);
  static std::string RegionText(const Region& region);
  static std::string TransformText(const Transform& transform);
};

class TensorGraphImmediate;
class TensorGraphCompute;
template <typename F>
class GraphMove;

template <typename F>
class GraphObject {
 public:
  // A fresh id from the object counter.
  GraphObject(int32_t element_size, const typename F::Region& region,
              const MemoryLocation& location,
              std::optional<int32_t> allocation_id);
  GraphObject(const GraphObject&) = delete;
  GraphObject& operator=(const GraphObject&) = delete;
  virtual ~GraphObject() = default;

  int32_t id() const { return id_; }
  // False for id -1; otherwise the region, its box and the element size
  // must be valid (fatal when not).
  bool IsValid() const;

  virtual const TensorGraphImmediate* AsImmediate() const;
  virtual bool IsImmediate() const { return false; }
  virtual int32_t ImmediateValue() const;
  // "tobj7[2] <region>(1) @ <location>", or "INVALID".
  virtual std::string ToString() const;
  // Whether the object stands for an entry of its graph's constant table;
  // no kind so far does, and asking such a kind for its entry is fatal.
  virtual bool HasConstantTableEntry() const { return false; }
  virtual int32_t ConstantTableEntryNumber() const;
  virtual void SetConstantTableEntryNumber(int32_t number);

  int32_t element_size;
  typename F::Region region;
  MemoryLocation location;
  std::optional<int32_t> allocation_id;

 protected:
  // For the objects that carry id -1 (tests of the invalid object).
  struct InvalidTag {};
  GraphObject(InvalidTag, int32_t element_size);

 private:
  int32_t id_;
};

using TensorGraphObject = GraphObject<TensorFlavour>;
using RelayoutGraphObject = GraphObject<RelayoutFlavour>;

// A 32-bit constant operand in no memory.
class TensorGraphImmediate : public TensorGraphObject {
 public:
  TensorGraphImmediate(int32_t value, int32_t element_size,
                       const model::Region& region);

  const TensorGraphImmediate* AsImmediate() const override { return this; }
  bool IsImmediate() const override { return true; }
  int32_t ImmediateValue() const override { return value_; }
  // "tobj3 <region>(1) @ IMMEDIATE 0xff".
  std::string ToString() const override;

 private:
  int32_t value_;
};

// One operand slot of a node.
template <typename F>
struct GraphOperand {
  GraphObject<F>* object = nullptr;
  // The element type read or written (0..5; 3..5 floating point).
  int32_t data_type = 0;
  // How the node walks the operand.
  TensorTraversalLoops loops;
};

using NodeOperand = GraphOperand<TensorFlavour>;

// Where a node runs, set by the pipeline.
struct NodePlacement {
  int32_t kind = 0;
  std::optional<TileCoord> tile;
  std::optional<int32_t> tile_unit;
};

template <typename F>
class GraphNode {
 public:
  GraphNode(const GraphNode&) = delete;
  GraphNode& operator=(const GraphNode&) = delete;
  virtual ~GraphNode() = default;

  int32_t id() const { return id_; }

  virtual std::string Name() const = 0;
  virtual std::string ToString() const = 0;
  virtual std::string DebugString() const { return ToString(); }
  virtual bool IsMove() const { return false; }
  // A move whose data already sits where it is written.
  virtual bool IsInPlace() const { return false; }
  virtual bool IsDummyMove() const { return false; }
  virtual bool IsCompute() const { return false; }
  // Fatal unless the node is of that kind.
  virtual GraphMove<F>* AsMove();
  virtual const GraphMove<F>* AsMove() const;
  virtual TensorGraphCompute* AsCompute();
  virtual const TensorGraphCompute* AsCompute() const;

  // Whether an input (output) slot holds the object with this id.
  bool ReadsObject(int32_t object_id) const;
  bool WritesObject(int32_t object_id) const;

  std::optional<NodePlacement> placement;
  TensorTraversalLoops main_loops;
  std::vector<GraphOperand<F>> inputs;
  std::vector<GraphOperand<F>> outputs;

 protected:
  // A fresh id from the node counter and empty slots.
  GraphNode(int input_slots, int output_slots);

 private:
  int32_t id_;
};

using TensorGraphNode = GraphNode<TensorFlavour>;
using RelayoutGraphNode = GraphNode<RelayoutFlavour>;

template <typename F>
class GraphMove : public GraphNode<F> {
 public:
  GraphMove(const typename F::Transform& transform, GraphObject<F>* source,
            GraphObject<F>* destination);

  std::string Name() const override;
  // "tmov4 (identity): <source> -> <destination>\n".
  std::string ToString() const override;
  // ToString, then the reader's and the writer's loops.
  std::string DebugString() const override;
  bool IsMove() const override { return true; }
  bool IsInPlace() const override { return in_place.has_value(); }
  // An in-place move (its source and destination one allocation, the same
  // bytes) stands in the graph for the data it keeps but moves nothing.
  bool IsDummyMove() const override {
    return transform.kind == kDummyTransform || in_place.has_value();
  }
  GraphMove* AsMove() override { return this; }
  const GraphMove* AsMove() const override { return this; }
  // Marks the move in place (a dummy transform); fatal when it already is.
  void SetInPlace();

  typename F::Transform transform;
  std::optional<typename F::Transform> in_place;
};

using TensorGraphMove = GraphMove<TensorFlavour>;
using RelayoutGraphMove = GraphMove<RelayoutFlavour>;

// Filled by the lowering passes.
struct ComputeLoweringState {};

// The lowering fields of a compute node with their initial values.
struct ComputeLowering {
  int32_t setting = 3;
  ComputeLoweringState state;
  std::vector<int32_t> pending;
  bool first_flag = false;
  bool second_flag = false;
  float factor = 1.0f;
  int64_t value = 0;
  std::vector<int32_t> first_list;
  std::vector<int32_t> second_list;
  int32_t first_count = 1;
  int32_t second_count = 2;
};

// Operand slots: inputs 0 input, 1 second input, 2 parameters, 3 partial
// sums; output 0 output.
inline constexpr int kComputeInputSlot = 0;
inline constexpr int kComputeSecondInputSlot = 1;
inline constexpr int kComputeParamSlot = 2;
inline constexpr int kComputePartialSlot = 3;

class TensorGraphCompute : public TensorGraphNode {
 public:
  // The second floating-point flag needs the first.
  TensorGraphCompute(int32_t compute_type, bool floating_point,
                     bool second_floating_point,
                     const ComputeLoweringState& state);

  std::string Name() const override;
  std::string ToString() const override;
  bool IsCompute() const override { return true; }
  TensorGraphCompute* AsCompute() override { return this; }
  const TensorGraphCompute* AsCompute() const override { return this; }

  // The slot of operand role 0 input, 1 parameters, 2 partial sums, 3
  // output, 4 second input.
  NodeOperand& OperandSlotByIndex(int role);

  int32_t compute_type;
  bool floating_point;
  bool second_floating_point;
  ComputeLowering lowering;
};

// The loop attribute slot of operand role 0..4 (input, param, partial,
// output, second input).
int ComputeOperandAttribute(int role);

// The object and node lists of a graph and the fields its moves use.
template <typename F>
class GraphStore {
 public:
  GraphStore(const GraphStore&) = delete;
  GraphStore& operator=(const GraphStore&) = delete;
  virtual ~GraphStore() = default;

  int32_t id() const { return id_; }
  const std::string& name() const { return name_; }
  // A merged graph's name records the graphs it absorbed.
  void AppendToName(const std::string& suffix) { name_ += suffix; }
  const std::vector<std::unique_ptr<GraphObject<F>>>& objects() const {
    return objects_;
  }
  const std::vector<std::unique_ptr<GraphNode<F>>>& nodes() const {
    return nodes_;
  }

  // Creates, registers and returns an object with the next object id.
  GraphObject<F>* AddObject(
      int32_t element_size, const typename F::Region& region,
      const MemoryLocation& location,
      std::optional<int32_t> allocation_id = std::nullopt);
  // A move with input slot 0 = source and output slot 0 = destination.
  GraphMove<F>* AddMove(const typename F::Transform& transform,
                        GraphObject<F>* source, GraphObject<F>* destination);
  // Appends and indexes; an id registered twice is fatal.
  void RegisterObject(std::unique_ptr<GraphObject<F>> object);
  void RegisterNode(std::unique_ptr<GraphNode<F>> node);
  // Through the index; a missing id or a mismatching entry is fatal.
  GraphObject<F>& ObjectById(int32_t id) const;
  GraphNode<F>& NodeById(int32_t id) const;
  bool HasObject(int32_t id) const { return object_index_.contains(id); }
  // Removes the objects no node references, keeping the order of the rest.
  void RemoveUnusedObjects();
  // Hands the objects (nodes) over, leaving the list and its index empty.
  std::vector<std::unique_ptr<GraphObject<F>>> TakeObjects();
  std::vector<std::unique_ptr<GraphNode<F>>> TakeNodes();

  // Created on first use by the move builders: 0..rank-1 and the
  // dimension names.
  std::optional<std::vector<int32_t>> dimension_order;
  std::optional<std::vector<std::string>> dimension_names;
  // The narrow-memory range of every tile reserved for staging moves that
  // pass through it.
  std::optional<model::TileGrid<model::Interval>> link_staging_ranges;

 protected:
  // Takes the next graph id and names the graph "<base>::tg<id>".
  explicit GraphStore(const std::string& base_name);

 private:
  int32_t id_;
  std::string name_;
  std::vector<std::unique_ptr<GraphObject<F>>> objects_;
  absl::flat_hash_map<int32_t, int32_t> object_index_;
  std::vector<std::unique_ptr<GraphNode<F>>> nodes_;
  absl::flat_hash_map<int32_t, int32_t> node_index_;
};

class TensorGraph : public GraphStore<TensorFlavour> {
 public:
  explicit TensorGraph(const std::string& base_name)
      : GraphStore<TensorFlavour>(base_name) {}

  TensorGraphObject* AddImmediateObject(int32_t value, int32_t element_size,
                                        const model::Region& region);
  TensorGraphCompute* AddCompute(int32_t compute_type, bool floating_point,
                                 bool second_floating_point,
                                 const ComputeLoweringState& state = {});

  // Constant-table entries the graph uses, by entry number.
  absl::flat_hash_map<int32_t, std::vector<int32_t>> constant_table;
  // Extra ordering edges from a node to each node of its set.
  absl::flat_hash_map<int32_t, absl::flat_hash_set<int32_t>> false_dependencies;
  std::set<int32_t> live_in;
  std::set<int32_t> live_out;
  // Set once the graph has been through the second lowering phase.
  bool lowered = false;
};

// The tensor graph of one data transfer (an output's road to the host, a
// redistribution between layouts). The optional members it carries are the
// store's: the dimension order and names the move builders create, and the
// staging ranges of its links; all are absent after construction.
class TransferTensorGraph : public TensorGraph {
 public:
  explicit TransferTensorGraph(const std::string& base_name)
      : TensorGraph(base_name) {}
};

class RelayoutGraph : public GraphStore<RelayoutFlavour> {
 public:
  explicit RelayoutGraph(const std::string& base_name)
      : GraphStore<RelayoutFlavour>(base_name) {}
};

// "NOT_SET" or the object's text followed by ":".
template <typename F>
std::string OperandToString(const GraphOperand<F>& operand);

// "Tensor Graph: <name>", the nodes, the constant-table entries, the
// liveness and the false dependencies.
std::string PrintTensorGraph(const TensorGraph& graph);
// The same information to the verbose log at `verbosity`.
void LogTensorGraph(const TensorGraph& graph, int verbosity);
std::set<int32_t> ConstantTableEntries(const TensorGraph& graph);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_TENSOR_GRAPH_TENSOR_GRAPH_H_
