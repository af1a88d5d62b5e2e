#ifndef KORVEX_TRANSFORM_PASS_RUNNER_H_
#define KORVEX_TRANSFORM_PASS_RUNNER_H_

#include <memory>

#include "absl/status/statusor.h"
#include "model/build/transformation_pass.h"
#include "model/graph/layer_graph.h"

namespace korvex {

// Runs a phase whose failure is a broken invariant: Run, then Finalize. A
// failed Run ends the process (fatal check "Attempting to fetch value
// instead of handling error " and the status text).
std::unique_ptr<LayerGraph> RunPassOrDie(TransformationPass& pass);

// The graph of a rewrite whose failure is a broken invariant; a failure
// ends the process as in RunPassOrDie.
std::unique_ptr<LayerGraph> GraphOrDie(
    absl::StatusOr<std::unique_ptr<LayerGraph>> graph);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_PASS_RUNNER_H_
