/*
 * Unrolls the tile mesh over time, models the routing of a batch of chunks on it with 0/1
 * variables, and writes the solution into the search's schedule and held set. Arcs come first: a
 * wait or move makes a variable and leaves its terms in the flow and storage lists of the nodes it
 * touches, while links already taken in the schedule leave constant weights. The node rows are
 * built from those lists, so all arcs must exist by then. The caller's state changes only once the
 * solver has a solution.
 */
#include "codegen/reshape/batch_model.h"

#include <optional>
#include <utility>
#include <vector>

#include "solver/solver.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::codegen {
namespace {

using solver::Constraint;
using solver::Solver;
using solver::Variable;

// What weighs on one tile at one timestep: variable terms (a chunk's size
// when its variable is 1) and the constant chunks of earlier batches, each
// distinct chunk once.
class StorageTerms {
 public:
  void AddVariable(const Variable* variable, int32_t size) {
    variables_.push_back({variable, size});
  }
  void AddConstant(const MovementChunk& chunk) {
    if (constants_.insert(chunk).second) constant_weight_ += chunk.size;
  }
  const std::vector<std::pair<const Variable*, int32_t>>& variables() const {
    return variables_;
  }
  int64_t constant_weight() const { return constant_weight_; }

 private:
  std::vector<std::pair<const Variable*, int32_t>> variables_;
  absl::flat_hash_set<MovementChunk> constants_;
  int64_t constant_weight_ = 0;
};

// Ties a variable to the arc it stands for, so that Solve can turn the solution back into hops.
struct HopVariable {
  const Variable* variable = nullptr;
  TileHop hop;
};

// The model of one batch over nodes (tile, timestep).
class BatchModel {
 public:
  BatchModel(const ScheduleSearchContext& context, const TileMovementMap& batch)
      : context_(context),
        batch_(FlattenMovements(batch)),
        horizon_(context.horizon),
        solver_("reshape batch"),
        flow_(NodeCount(),
              std::vector<std::vector<std::pair<const Variable*, double>>>(
                  batch_.size())),
        presence_(NodeCount()),
        departure_(NodeCount()) {}

  // Builds the model, solves it and, when it has a routing, enters it.
  int32_t Solve() {
    // Arcs join t to t + 1, so a horizon of 6 leaves room for at most five moves.
    for (int32_t t = 0; t + 1 < horizon_; ++t) {
      for (int32_t r = 0; r < kMeshColumns; ++r) {
        for (int32_t k = 0; k < kMeshColumns; ++k) {
          AddWaits(t, r, k);
          AddMoves(t, r, k, r, k - 1);
          AddMoves(t, r, k, r, k + 1);
          AddMoves(t, r, k, r - 1, k);
          AddMoves(t, r, k, r + 1, k);
        }
      }
    }
    AddNodeRows();
    KORVEX_CHECK(solver_
                     .SetParameterText(absl::StrCat(
                         "num_search_workers:", context_.num_search_workers))
                     .ok());
    solver_.SetTimeLimit(context_.time_limit);
    const solver::ResultStatus status = solver_.Solve();
    KORVEX_VLOG(3) << "Reshape batch of " << batch_.size() << " chunks over "
                   << horizon_
                   << " timesteps: " << solver::ResultStatusName(status)
                   << " with " << solver_.NumVariables() << " variables and "
                   << solver_.NumConstraints() << " rows";
    if (!solver::HasSolution(status)) return 1;
    for (const HopVariable& hop : hops_) {
      if (hop.variable->solution_value() == 0) continue;
      const TileHop& h = hop.hop;
      const int32_t from = h.from_row * kMeshColumns + h.from_column;
      const int32_t to = h.to_row * kMeshColumns + h.to_column;
      // A hop that stays on its tile is a wait and uses no link. Place never meets a taken slot:
      // AddMoves makes no variable for one, and the link row admits at most one chunk to a free
      // one.
      if (from == to) {
        context_.held->insert(h);
      } else {
        context_.schedule->Place(from, to, h.from_timestep, h.chunk);
      }
    }
    return 0;
  }

 private:
  int32_t NodeCount() const { return horizon_ * kMeshTiles; }
  // Row by row within a timestep: on the 4 by 4 mesh, t = 1, r = 2, k = 3 gives (1 * 4 + 2) * 4 +
  // 3 = 27.
  static int32_t Node(int32_t t, int32_t r, int32_t k) {
    return (t * kMeshColumns + r) * kMeshColumns + k;
  }
  // A chunk weighs nothing on these two tiles; the storage rows bound only what is in transit.
  bool IsEndpoint(const FlatMovement& m, int32_t tile) const {
    return tile == m.source || tile == m.destination;
  }

  const Variable* NewHop(const TileHop& hop) {
    const Variable* variable = solver_.MakeIntVar(0, 1, "");
    hops_.push_back({variable, hop});
    return variable;
  }

  // Waits have no link row, so several chunks may wait on one tile as long as its storage row
  // allows. The weight counts at t + 1, where the wait ends.
  void AddWaits(int32_t t, int32_t r, int32_t k) {
    const int32_t tile = r * kMeshColumns + k;
    for (size_t m = 0; m < batch_.size(); ++m) {
      const FlatMovement& movement = batch_[m];
      const TileHop hop{r, k, t, r, k, t + 1, movement.chunk};
      StorageTerms& presence = presence_[Node(t + 1, r, k)];
      if (context_.held->contains(hop)) {
        if (!IsEndpoint(movement, tile)) presence.AddConstant(movement.chunk);
        continue;
      }
      const Variable* variable = NewHop(hop);
      flow_[Node(t, r, k)][m].push_back({variable, 1});
      flow_[Node(t + 1, r, k)][m].push_back({variable, -1});
      if (!IsEndpoint(movement, tile)) {
        presence.AddVariable(variable, movement.chunk.size);
      }
    }
  }

  // The arcs from (r, k) at t to a neighbour (r2, k2) at t + 1, when the
  // neighbour exists.
  void AddMoves(int32_t t, int32_t r, int32_t k, int32_t r2, int32_t k2) {
    // Solve asks for all four neighbours, and those past an edge are dropped here. Otherwise
    // column 3 + 1 would come out as the first tile of the next row.
    if (r2 < 0 || r2 >= kMeshColumns || k2 < 0 || k2 >= kMeshColumns) return;
    const int32_t a = r * kMeshColumns + k;
    const int32_t b = r2 * kMeshColumns + k2;
    // A move weighs on both ends at t + 1: as presence where it arrives and as departure where it
    // left. The room of a leaving chunk is therefore free only one timestep later.
    StorageTerms& departure = departure_[Node(t + 1, r, k)];
    StorageTerms& presence = presence_[Node(t + 1, r2, k2)];
    const int32_t occupant =
        context_.schedule->Slot(a, MovementSchedule::SlotOf(a, b), t);
    if (occupant >= 0) {
      // A link of an earlier batch: closed, its chunk weighs on both ends.
      const FlatMovement& earlier = context_.all_chunks->at(occupant);
      if (!IsEndpoint(earlier, a)) departure.AddConstant(earlier.chunk);
      if (!IsEndpoint(earlier, b)) presence.AddConstant(earlier.chunk);
      return;
    }
    Constraint* link = solver_.MakeRowConstraint(0, 1, "");
    for (size_t m = 0; m < batch_.size(); ++m) {
      const FlatMovement& movement = batch_[m];
      // Only the tile being left is tested. A chunk could step out of its box, but no move leaves
      // a tile out there, so the flow rows rule that step out.
      if (!InBoundingBox(movement, r, k)) continue;
      if (context_.skip_endpoint_arcs &&
          (b == movement.source || a == movement.destination)) {
        continue;
      }
      const Variable* variable =
          NewHop({r, k, t, r2, k2, t + 1, movement.chunk});
      flow_[Node(t, r, k)][m].push_back({variable, 1});
      flow_[Node(t + 1, r2, k2)][m].push_back({variable, -1});
      if (!IsEndpoint(movement, a)) {
        departure.AddVariable(variable, movement.chunk.size);
      }
      if (!IsEndpoint(movement, b)) {
        presence.AddVariable(variable, movement.chunk.size);
      }
      link->SetCoefficient(variable, 1);
    }
  }

  // Edges included, whichever way the chunk travels: from tile 0 to tile 10 the box is rows 0 to 2
  // and columns 0 to 2.
  static bool InBoundingBox(const FlatMovement& m, int32_t r, int32_t k) {
    const auto between = [](int32_t v, int32_t a, int32_t b) {
      return v >= std::min(a, b) && v <= std::max(a, b);
    };
    return between(r, TileRow(m.source), TileRow(m.destination)) &&
           between(k, TileColumn(m.source), TileColumn(m.destination));
  }

  // Per node, in (timestep, row, column) order: each chunk's flow row,
  // then the storage row.
  void AddNodeRows() {
    for (int32_t t = 0; t < horizon_; ++t) {
      for (int32_t r = 0; r < kMeshColumns; ++r) {
        for (int32_t k = 0; k < kMeshColumns; ++k) {
          const int32_t node = Node(t, r, k);
          const int32_t tile = r * kMeshColumns + k;
          for (size_t m = 0; m < batch_.size(); ++m) {
            // Hops out minus hops in: the source gives one unit at the first timestep, the
            // destination takes it at the last, and any other node passes on what it gets. A chunk
            // that arrives early has to wait at its destination.
            double balance = 0;
            if (t == 0 && tile == batch_[m].source) {
              balance = 1;
            } else if (t == horizon_ - 1 && tile == batch_[m].destination) {
              balance = -1;
            }
            Constraint* row = solver_.MakeRowConstraint(balance, balance, "");
            for (const auto& [variable, coefficient] : flow_[node][m]) {
              row->SetCoefficient(variable, coefficient);
            }
          }
          // The constant weight moves into the bounds: with capacity 8 and 4 constant elements,
          // the variable terms may add up to 4. A constant above the capacity makes the upper
          // bound negative, and the batch has no routing.
          const int64_t constant = presence_[node].constant_weight() +
                                   departure_[node].constant_weight();
          Constraint* storage = solver_.MakeRowConstraint(
              static_cast<double>(-constant),
              static_cast<double>(context_.storage_capacity - constant), "");
          for (const StorageTerms* terms :
               {&presence_[node], &departure_[node]}) {
            for (const auto& [variable, size] : terms->variables()) {
              // A variable appears at most once per node, since a move enters the departure list
              // of one tile and the presence list of another.
              storage->SetCoefficient(variable, size);
            }
          }
        }
      }
    }
  }

  const ScheduleSearchContext& context_;
  const std::vector<FlatMovement> batch_;
  // Members are initialised in declaration order, and the per-node vectors below take their sizes
  // from this and batch_, so both must stay above them.
  const int32_t horizon_;
  Solver solver_;
  std::vector<HopVariable> hops_;
  // Per node and batch chunk: +1 for hops that leave, -1 for hops that
  // arrive.
  std::vector<std::vector<std::vector<std::pair<const Variable*, double>>>>
      flow_;
  std::vector<StorageTerms> presence_;
  std::vector<StorageTerms> departure_;
};

}  // namespace

int32_t SolveReshapeBatch(const ScheduleSearchContext& context,
                          const TileMovementMap& batch) {
  // Comes before the check, so an empty batch needs no schedule or held set.
  if (batch.empty()) return 0;
  KORVEX_CHECK(context.schedule != nullptr && context.held != nullptr &&
               context.all_chunks != nullptr && context.horizon >= 1);
  return BatchModel(context, batch).Solve();
}

}  // namespace korvex::codegen
