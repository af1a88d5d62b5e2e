#ifndef KORVEX_MODEL_LAYERS_ARGUMENT_RESOLUTION_H_
#define KORVEX_MODEL_LAYERS_ARGUMENT_RESOLUTION_H_

// Look-ups through the indirection of blocks. A block is entered through a
// BLOCK_ENTRANCE whose named arguments are supplied by the BRANCH_OPs and
// JUMP_OPs leading into it; inside the block, layers read an argument
// through the entrance itself (naming the argument as their input) or
// through an ARGUMENT_COPY. These functions find which layer really provides
// an argument, where it arrives at a branch or jump, and which copies read
// it. They only read the graph; a broken block structure is fatal.
//
// A branch's input 0 is its condition; inputs 1 .. n (n its taken-branch
// input count) are the taken target's arguments, the inputs after them the
// other target's. A jump's inputs are its target's arguments.

#include <cstdint>
#include <string>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "model/layers/layer.h"

namespace korvex {

// Position of the first argument of `entrance` named `name`. Fatal unless
// `entrance` is a BLOCK_ENTRANCE with at least one argument that has the
// name.
int32_t ArgumentIndex(const Layer& entrance, const std::string& name);

// The input of the BRANCH_OP or JUMP_OP `control` that carries argument
// `name` of `entrance`. Fatal when `control` does not target `entrance`.
int32_t ArgumentInputIndex(const Layer& control, const Layer& entrance,
                           const std::string& name);
// The layer at that input.
Layer* ArgumentInputLayer(const Layer& control, const Layer& entrance,
                          const std::string& name);

// The layer that really provides argument `name` of `entrance`, searched
// depth first through the control layers in input order, through enclosing
// entrances and argument copies; the first real producer wins. Entrances
// already in `visited` are not entered again (blocks may form loops), so
// the search ends; null when no producer is found.
Layer* FindArgumentSource(const Layer& entrance, const std::string& name,
                          absl::flat_hash_set<const Layer*>& visited);
// The same with a fresh visited set; finding none is fatal.
Layer* GetArgumentSource(const Layer& entrance, const std::string& name);

// MULTINOMIAL, SCALAR_OP, TOP_K, BRANCH_OP, BLOCK_ENTRANCE, JUMP_OP,
// ARGUMENT_COPY, and a CLASSIFIER that does not run on the tiles.
bool LayerIsControlOrScalarKind(const model::LayerProto& layer);

// Whether `layer`, seen through OUTPUT, OUTPUT_SHARD and ARGUMENT_COPY
// layers, is a control or scalar layer.
bool IsFedByControlOrScalarLayer(const Layer& layer);

// Whether a consumer of `layer` reads it on the scalar core, so that the
// layer's output must be copied there: consumers are taken in order, a
// BRANCH_OP or JUMP_OP ends the walk with false (it passes the value on
// itself), an INTERNAL_PADDING counts when one of its consumers is fed by
// a control or scalar layer, any other consumer when it is itself.
bool FeedsControlOrScalarConsumer(const Layer& layer);

// Whether `layer` is the value some branch or jump passes as argument
// `name` of `entrance`. An ARGUMENT_COPY `entrance` stands for the argument
// it copies.
bool FeedsBlockArgument(const Layer& layer, const Layer& entrance,
                        const std::string& name);

// Whether `input` (read under `input_name`) is `layer`, or is a block
// argument (an entrance read by name, or an argument copy) that some
// branch or jump fills with `layer`, followed through arguments that are
// themselves passed on from other blocks.
bool ResolveArgumentSource(const Layer& layer, const Layer& input,
                           const std::string& input_name);

// Whether `layer`'s only consumer is a JUMP_OP that enters a block.
bool FeedsJumpToBlockEntrance(const Layer& layer);

// The ARGUMENT_COPY layers that read `layer` after the control layer
// `control` (a BRANCH_OP or JUMP_OP) passes it into its target blocks.
// Empty when `layer` is itself a control layer.
std::vector<Layer*> CollectArgumentCopies(const Layer& layer,
                                          const Layer& control);
// The first of them, or null.
Layer* FirstArgumentCopy(const Layer& layer, const Layer& control);

// The ARGUMENT_COPY among `entrance`'s consumers that copies argument
// `name`. Every consumer up to it must be an ARGUMENT_COPY; none is fatal.
Layer* FindArgumentCopy(const Layer& entrance, const std::string& name);

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_ARGUMENT_RESOLUTION_H_
