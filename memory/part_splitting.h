#ifndef KORVEX_MEMORY_PART_SPLITTING_H_
#define KORVEX_MEMORY_PART_SPLITTING_H_

// Ways of cutting a count into the shares of a number of parts, as the
// planner hands rows, columns and channels out to tiles.

#include <cstdint>
#include <vector>

namespace korvex {

// floor(total / parts) each; the remainder one by one in bit-reversed order
// of the part index (for 4 parts 0, 2, 1, 3).
std::vector<int32_t> SplitIntoLog2AlignedParts(int32_t total, int32_t parts);

// per = granule x ceil(total / (parts x granule)) to the first
// floor(total / per) parts, total mod per added to the next (at most the
// last), the rest 0. A total of 0 gives all zeros.
std::vector<int32_t> SplitEvenlyWithRemainder(int32_t total, int32_t parts,
                                              int32_t granule);

// granule x floor(total / (parts x granule)) each; the whole granules left
// go one each to parts 0, 1, ...; the last fraction to the last part, or,
// when the base share is 0, to the part after the whole granules.
std::vector<int32_t> SplitIntoAlignedParts(int32_t total, int32_t parts,
                                           int32_t granule);

}  // namespace korvex

#endif  // KORVEX_MEMORY_PART_SPLITTING_H_
