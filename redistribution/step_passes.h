#ifndef KORVEX_REDISTRIBUTION_STEP_PASSES_H_
#define KORVEX_REDISTRIBUTION_STEP_PASSES_H_

// The passes of the redistribution optimiser, each one scan that rewrites
// the step list in place. Broken expectations are fatal checks.

#include <cstdint>

#include "config/chip_config.pb.h"
#include "redistribution/redistribution_steps.h"

namespace korvex::tiles {

// When the final copy reads a reinterpreted view and the target's z extent
// is not a whole number of narrow-memory rows: copy into a layout padded
// to whole rows (".aligned") and view it unpadded (".reinterpreted")
// before the final copy.
void LocalizeUnalignedSteps(const ChipConfig& config, int32_t element_bytes,
                            RedistributionStepList& steps);

// When a copy, a permute or reshape view and the final copy into a
// non-dense target end the list: the first copy writes the target's layout
// seen through the view, so that the final copy has nothing left to do.
void BackPropagateLayout(RedistributionStepList& steps);

// Moves duplicates and pads behind the copy that follows them, so that the
// copy carries less data.
void ReorderSteps(RedistributionStepList& steps);

// Drops identity steps that copy nothing; never the last copy of a list.
void RemoveDeadSteps(RedistributionStepList& steps);
// Turns the first identity step the chip can perform as a broadcast into a
// broadcast step.
void ConvertBroadcastSteps(const ChipConfig& config,
                           RedistributionStepList& steps);
// Inserts the scatter, broadcast or gather step before each identity step
// that changes which tile holds what.
void ExpandIdentitySteps(const ChipConfig& config, int32_t tile_memory_bytes,
                         int32_t element_bytes, RedistributionStepList& steps);
// Puts before every pad step a ".valid" copy of the data it keeps into its
// own buffer, so that the pad works in place.
void SplitPadSteps(RedistributionStepList& steps);

// Gives every step the buffer that holds its data: a fresh one per copy,
// the previous one where layouts fit together well enough, renumbered
// densely from 0 (the source data's buffer); steps sharing a buffer take
// its layout.
void AssignAllocationIds(RedistributionStepList& steps);

}  // namespace korvex::tiles

#endif  // KORVEX_REDISTRIBUTION_STEP_PASSES_H_
