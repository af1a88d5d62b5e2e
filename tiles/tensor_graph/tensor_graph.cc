/*
 * Implements graph storage for the tensor and relayout flavours, along with node behaviour and
 * text output. Each Add method constructs an item, whose constructor draws a fresh id, then hands
 * it to RegisterObject or RegisterNode, which append it to the owning list and record its position
 * by id. List and index must change together, since lookups go from id to position to item.
 * Constructors do not check regions; IsValid does, and it runs when objects are printed, searched
 * for in slots or scanned for use.
 */
#include "tiles/tensor_graph/tensor_graph.h"

#include <algorithm>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "support/check.h"

namespace korvex::tiles {
namespace {

// The kinds count separately, so a graph, an object and a node may all have the number 0. An id
// means something only together with its kind.
struct GraphIdCounters {
  int32_t graphs = 0;
  int32_t objects = 0;
  int32_t nodes = 0;
};

GraphIdCounters& Counters() {
  // No locking is needed, but two threads hand out the same numbers. Items built on different
  // threads can therefore clash when registered in one graph, which the registration checks make
  // fatal.
  thread_local GraphIdCounters counters;
  return counters;
}

// Reports an unset box instead of stopping; GraphObject::IsValid turns a false result into a fatal
// check. One empty interval or zero stride among the four dimensions is enough.
bool BoxIntervalsSet(const model::StridedBox& box) {
  for (int p = 0; p < 4; ++p) {
    if (box.intervals[p].empty() || box.strides[p] == 0) return false;
  }
  return true;
}

}  // namespace

int32_t NextGraphId() { return Counters().graphs++; }
int32_t NextObjectId() { return Counters().objects++; }
int32_t NextNodeId() { return Counters().nodes++; }

std::string TileCoordToString(const TileCoord& tile) {
  return absl::StrFormat("Tile[%d][%d]", tile.first, tile.second);
}

std::string MemoryLocationToString(const MemoryLocation& location) {
  std::string text;
  if (location.tile.has_value()) {
    text = TileCoordToString(*location.tile);
    if (location.tile_unit.has_value()) {
      absl::StrAppendFormat(&text, "(%d)", *location.tile_unit);
    }
    text += ":";
  } else {
    // A unit index has no meaning without its tile, so this combination is fatal rather than
    // silently dropped from the text.
    KORVEX_CHECK(!location.tile_unit.has_value());
  }
  absl::StrAppendFormat(&text, "MT%d[%d]", location.memory_type,
                        location.address);
  // The printed interval includes both ends, hence the minus one: address 64 with size 64 gives 64
  // to 127. With a size of 0 or less the address stands alone.
  if (location.size >= 1) {
    absl::StrAppendFormat(
        &text, " (%s)",
        model::IntervalToString(
            {location.address, location.address + location.size - 1}));
  }
  return text;
}

// The flavour functions give both region types one set of names, so the templates below can call
// F::RegionValid and the others without knowing the rank.
bool TensorFlavour::RegionValid(const Region& region) {
  return model::RegionIsValid(region);
}

bool TensorFlavour::BoxValid(const Region& region) {
  return BoxIntervalsSet(region.box);
}

std::string TensorFlavour::RegionText(const Region& region) {
  return model::RegionToString(region);
}

std::string TensorFlavour::TransformText(const Transform& transform) {
  return TensorTransformToString(transform);
}

bool RelayoutFlavour::RegionValid(const Region& region) {
  return region.HasValidRanges();
}

bool RelayoutFlavour::BoxValid(const Region& region) {
  return model::StridedBoxNDIsSet(region.box);
}

std::string RelayoutFlavour::RegionText(const Region& region) {
  return model::Region10DToString(region);
}

std::string RelayoutFlavour::TransformText(const Transform& transform) {
  return RelayoutTransformToString(transform);
}

// Stores the region and element size unchecked; a bad value becomes fatal at the first IsValid
// call, not here.
template <typename F>
GraphObject<F>::GraphObject(int32_t element_size,
                            const typename F::Region& region,
                            const MemoryLocation& location,
                            std::optional<int32_t> allocation_id)
    : element_size(element_size),
      region(region),
      location(location),
      allocation_id(allocation_id),
      id_(NextObjectId()) {
  // The value -1 is reserved for objects built with InvalidTag, so the counter must not give it to
  // a real one.
  KORVEX_CHECK(id_ != -1);
}

// Takes nothing from the counter and leaves the region at its default, which is why IsValid must
// look at the id first.
template <typename F>
GraphObject<F>::GraphObject(InvalidTag, int32_t element_size)
    : element_size(element_size), id_(-1) {}

// Has three outcomes: false for id -1, true for a sound object, and a fatal stop for a real id
// with broken contents. Callers cannot use it to probe a doubtful region.
template <typename F>
bool GraphObject<F>::IsValid() const {
  if (id_ == -1) return false;
  KORVEX_CHECK(F::RegionValid(region));
  KORVEX_CHECK(F::BoxValid(region));
  KORVEX_CHECK(element_size > 0);
  return true;
}

// Base version for objects that are not immediates; TensorGraphImmediate overrides it. Callers
// should ask IsImmediate first, because this ends the program instead of returning null.
template <typename F>
const TensorGraphImmediate* GraphObject<F>::AsImmediate() const {
  Fatal("not an immediate object");
}

template <typename F>
int32_t GraphObject<F>::ImmediateValue() const {
  Fatal("not an immediate object");
}

template <typename F>
int32_t GraphObject<F>::ConstantTableEntryNumber() const {
  Fatal("not a constant-table object");
}

template <typename F>
void GraphObject<F>::SetConstantTableEntryNumber(int32_t) {
  Fatal("not a constant-table object");
}

// Goes through IsValid, so printing a real object with a broken region is fatal too. Without an
// allocation id the bracket is left out: "tobj7" instead of "tobj7[2]".
template <typename F>
std::string GraphObject<F>::ToString() const {
  if (!IsValid()) return "INVALID";
  std::string text = absl::StrCat("tobj", id_);
  if (allocation_id.has_value())
    absl::StrAppendFormat(&text, "[%d]", *allocation_id);
  absl::StrAppendFormat(&text, " %s(%d) @ %s", F::RegionText(region),
                        element_size, MemoryLocationToString(location));
  return text;
}

// Takes an ordinary object id and sits in the same list as placed objects, but has no tile and no
// allocation id. Its region must still be valid, because IsValid is inherited unchanged.
TensorGraphImmediate::TensorGraphImmediate(int32_t value, int32_t element_size,
                                           const model::Region& region)
    : TensorGraphObject(element_size, region,
                        MemoryLocation{std::nullopt, std::nullopt,
                                       kImmediateMemoryType, 0, 0},
                        std::nullopt),
      value_(value) {}

std::string TensorGraphImmediate::ToString() const {
  if (!IsValid()) return "INVALID";
  return absl::StrFormat("tobj%d %s(%d) @ IMMEDIATE 0x%x", id(),
                         model::RegionToString(region), element_size,
                         static_cast<uint32_t>(value_));
}

// The slots start with null objects, so code that walks inputs or outputs must expect nulls until
// the caller has filled them.
template <typename F>
GraphNode<F>::GraphNode(int input_slots, int output_slots) : id_(NextNodeId()) {
  KORVEX_CHECK(input_slots >= 0 && output_slots >= 0);
  inputs.resize(input_slots);
  outputs.resize(output_slots);
}

// GraphMove overrides this to return itself. Test IsMove before calling, as there is no null
// result.
template <typename F>
GraphMove<F>* GraphNode<F>::AsMove() {
  Fatal("not a move node");
}

template <typename F>
const GraphMove<F>* GraphNode<F>::AsMove() const {
  Fatal("not a move node");
}

template <typename F>
TensorGraphCompute* GraphNode<F>::AsCompute() {
  Fatal("not a compute node");
}

template <typename F>
const TensorGraphCompute* GraphNode<F>::AsCompute() const {
  Fatal("not a compute node");
}

namespace {

// Compares ids, not pointers, and stops at the first match, so later slots go unchecked. A slot
// holding an object with id -1 is fatal if reached, while an empty slot is skipped.
template <typename F>
bool HoldsObject(const std::vector<GraphOperand<F>>& slots, int32_t id) {
  for (const GraphOperand<F>& slot : slots) {
    if (slot.object == nullptr) continue;
    KORVEX_CHECK(slot.object->IsValid());
    if (slot.object->id() == id) return true;
  }
  return false;
}

}  // namespace

template <typename F>
bool GraphNode<F>::ReadsObject(int32_t object_id) const {
  return HoldsObject(inputs, object_id);
}

template <typename F>
bool GraphNode<F>::WritesObject(int32_t object_id) const {
  return HoldsObject(outputs, object_id);
}

template <typename F>
GraphMove<F>::GraphMove(const typename F::Transform& transform,
                        GraphObject<F>* source, GraphObject<F>* destination)
    : GraphNode<F>(1, 1), transform(transform) {
  // The explicit this-> is required because inputs and outputs belong to a base class that depends
  // on F.
  this->inputs[0].object = source;
  this->outputs[0].object = destination;
}

// Leaves transform as it was and records the dummy separately in in_place, whose presence is what
// IsInPlace and IsDummyMove test. ToString therefore still shows the original transform.
template <typename F>
void GraphMove<F>::SetInPlace() {
  KORVEX_CHECK(!in_place.has_value());
  in_place.emplace();
  in_place->kind = kDummyTransform;
}

template <typename F>
std::string GraphMove<F>::Name() const {
  return absl::StrCat("tmov", this->id());
}

template <typename F>
std::string GraphMove<F>::ToString() const {
  // The constructor accepts null ends, but printing needs both objects.
  KORVEX_CHECK(this->inputs[0].object != nullptr &&
               this->outputs[0].object != nullptr);
  return absl::StrFormat(
      "%s (%s): %s -> %s\n", Name(), F::TransformText(transform),
      this->inputs[0].object->ToString(), this->outputs[0].object->ToString());
}

template <typename F>
std::string GraphMove<F>::DebugString() const {
  // ToString already ends with a newline, so the reader's loops begin on their own line.
  return absl::StrCat(ToString(),
                      "  reader: ", this->inputs[0].loops.ToString(), "\n",
                      "  writer: ", this->outputs[0].loops.ToString(), "\n");
}

// Creates four input slots and one output slot, all empty; the caller assigns the objects
// afterwards.
TensorGraphCompute::TensorGraphCompute(int32_t compute_type,
                                       bool floating_point,
                                       bool second_floating_point,
                                       const ComputeLoweringState& state)
    : TensorGraphNode(4, 1),
      compute_type(compute_type),
      floating_point(floating_point),
      second_floating_point(second_floating_point) {
  // Of the four flag combinations, only a set second flag with a clear first one is refused.
  KORVEX_CHECK(!second_floating_point || floating_point);
  lowering.state = state;
}

std::string TensorGraphCompute::Name() const {
  return absl::StrCat("tcomp", id());
}

// Role numbers do not follow slot numbers: role 1 is input slot 2, and role 4 is input slot 1.
// Returns a reference, so the caller can fill the slot through it.
NodeOperand& TensorGraphCompute::OperandSlotByIndex(int role) {
  switch (role) {
    case 0:
      return inputs[kComputeInputSlot];
    case 1:
      return inputs[kComputeParamSlot];
    case 2:
      return inputs[kComputePartialSlot];
    case 3:
      return outputs[0];
    case 4:
      return inputs[kComputeSecondInputSlot];
  }
  Fatal("operand role outside 0..4");
}

// Uses the same role numbering as OperandSlotByIndex; a change to one switch must be matched in
// the other.
int ComputeOperandAttribute(int role) {
  switch (role) {
    case 0:
      return kInputSlot;
    case 1:
      return kParamSlot;
    case 2:
      return kPartialSlot;
    case 3:
      return kOutputSlot;
    case 4:
      return kSecondInputSlot;
  }
  Fatal("operand role outside 0..4");
}

// The name is built from id_, which works because id_ is declared before name_ and so is
// initialized first. Base "g" with id 3 gives "g::tg3".
template <typename F>
GraphStore<F>::GraphStore(const std::string& base_name)
    : id_(NextGraphId()), name_(absl::StrFormat("%s::tg%d", base_name, id_)) {}

// The returned pointer stays good when the list grows, because the vector moves the owning
// pointers and not the objects. It dangles once the object is removed or the graph is destroyed.
template <typename F>
GraphObject<F>* GraphStore<F>::AddObject(int32_t element_size,
                                         const typename F::Region& region,
                                         const MemoryLocation& location,
                                         std::optional<int32_t> allocation_id) {
  RegisterObject(std::make_unique<GraphObject<F>>(element_size, region,
                                                  location, allocation_id));
  return objects_.back().get();
}

template <typename F>
GraphMove<F>* GraphStore<F>::AddMove(const typename F::Transform& transform,
                                     GraphObject<F>* source,
                                     GraphObject<F>* destination) {
  auto move = std::make_unique<GraphMove<F>>(transform, source, destination);
  // Taken before ownership moves into the list, after which the local pointer is null. It also
  // keeps the GraphMove type, which the list does not.
  GraphMove<F>* added = move.get();
  RegisterNode(std::move(move));
  return added;
}

// The id must be read before the move empties the argument. The object keeps its id, so one
// released by TakeObjects can be registered in another graph.
template <typename F>
void GraphStore<F>::RegisterObject(std::unique_ptr<GraphObject<F>> object) {
  const int32_t id = object->id();
  objects_.push_back(std::move(object));
  KORVEX_CHECK(
      object_index_.emplace(id, static_cast<int32_t>(objects_.size() - 1))
          .second);
}

template <typename F>
void GraphStore<F>::RegisterNode(std::unique_ptr<GraphNode<F>> node) {
  const int32_t id = node->id();
  nodes_.push_back(std::move(node));
  KORVEX_CHECK(
      node_index_.emplace(id, static_cast<int32_t>(nodes_.size() - 1)).second);
}

// Although the method is const, the caller gets a mutable object, since the list owns it through a
// pointer.
template <typename F>
GraphObject<F>& GraphStore<F>::ObjectById(int32_t id) const {
  const auto it = object_index_.find(id);
  KORVEX_CHECK(it != object_index_.end());
  // The index stores positions, so a list reordered or shortened without it is caught here, either
  // as a position out of range or as a different id.
  KORVEX_CHECK(it->second >= 0 &&
               it->second < static_cast<int32_t>(objects_.size()));
  GraphObject<F>& object = *objects_[it->second];
  KORVEX_CHECK(object.id() == id);
  return object;
}

template <typename F>
GraphNode<F>& GraphStore<F>::NodeById(int32_t id) const {
  const auto it = node_index_.find(id);
  KORVEX_CHECK(it != node_index_.end());
  KORVEX_CHECK(it->second >= 0 &&
               it->second < static_cast<int32_t>(nodes_.size()));
  GraphNode<F>& node = *nodes_[it->second];
  KORVEX_CHECK(node.id() == id);
  return node;
}

// The index is emptied along with the list; otherwise HasObject would still confirm ids that have
// left. Operand slots keep pointing at the same objects, which now live only as long as the
// returned vector holds them.
template <typename F>
std::vector<std::unique_ptr<GraphObject<F>>> GraphStore<F>::TakeObjects() {
  std::vector<std::unique_ptr<GraphObject<F>>> taken = std::move(objects_);
  objects_.clear();
  object_index_.clear();
  return taken;
}

// The nodes leave with their slots still pointing at objects that this graph may own. Calling
// RemoveUnusedObjects here afterwards would find no references and destroy all of the objects.
template <typename F>
std::vector<std::unique_ptr<GraphNode<F>>> GraphStore<F>::TakeNodes() {
  std::vector<std::unique_ptr<GraphNode<F>>> taken = std::move(nodes_);
  nodes_.clear();
  node_index_.clear();
  return taken;
}

// Collects the ids in use, sets those objects aside, destroys the rest and registers the survivors
// anew. With objects 4, 5 and 6 and only 5 unused, object 6 moves from position 2 to 1. Survivors
// keep their address and id, but pointers to removed objects dangle.
template <typename F>
void GraphStore<F>::RemoveUnusedObjects() {
  absl::flat_hash_set<int32_t> referenced;
  for (const std::unique_ptr<GraphNode<F>>& node : nodes_) {
    for (const auto* slots : {&node->inputs, &node->outputs}) {
      for (const GraphOperand<F>& slot : *slots) {
        if (slot.object == nullptr) continue;
        // A node referring to an object of another graph is a programming
        // error.
        KORVEX_CHECK(slot.object->IsValid());
        KORVEX_CHECK(object_index_.contains(slot.object->id()));
        referenced.insert(slot.object->id());
      }
    }
  }
  std::vector<std::unique_ptr<GraphObject<F>>> kept;
  for (std::unique_ptr<GraphObject<F>>& object : objects_) {
    if (referenced.contains(object->id())) kept.push_back(std::move(object));
  }
  while (!objects_.empty()) objects_.pop_back();
  // Must happen before the survivors are registered again, or the duplicate-id check in
  // RegisterObject would fail on the first one.
  object_index_.clear();
  for (std::unique_ptr<GraphObject<F>>& object : kept) {
    RegisterObject(std::move(object));
  }
}

// The list holds it as a plain TensorGraphObject, and the virtual functions keep it acting as an
// immediate. AsImmediate recovers the full type.
TensorGraphObject* TensorGraph::AddImmediateObject(
    int32_t value, int32_t element_size, const model::Region& region) {
  auto immediate =
      std::make_unique<TensorGraphImmediate>(value, element_size, region);
  TensorGraphObject* added = immediate.get();
  RegisterObject(std::move(immediate));
  return added;
}

// Slots left empty are allowed: ReadsObject, WritesObject and RemoveUnusedObjects all skip them.
TensorGraphCompute* TensorGraph::AddCompute(int32_t compute_type,
                                            bool floating_point,
                                            bool second_floating_point,
                                            const ComputeLoweringState& state) {
  auto compute = std::make_unique<TensorGraphCompute>(
      compute_type, floating_point, second_floating_point, state);
  TensorGraphCompute* added = compute.get();
  RegisterNode(std::move(compute));
  return added;
}

// The template members are defined in this source file, so other files can link only against the
// instantiations listed here. A further flavour needs its own four lines.
template class GraphObject<TensorFlavour>;
template class GraphObject<RelayoutFlavour>;
template class GraphNode<TensorFlavour>;
template class GraphNode<RelayoutFlavour>;
template class GraphMove<TensorFlavour>;
template class GraphMove<RelayoutFlavour>;
template class GraphStore<TensorFlavour>;
template class GraphStore<RelayoutFlavour>;

}  // namespace korvex::tiles
