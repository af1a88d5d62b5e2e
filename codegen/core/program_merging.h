#ifndef KORVEX_CODEGEN_CORE_PROGRAM_MERGING_H_
#define KORVEX_CODEGEN_CORE_PROGRAM_MERGING_H_

// Folding programs of a model into the ones before them. A generator that
// writes one temporary program per thread folds them back; and once a
// model's code is complete, the programs between a layer loop's entry and
// its back edge become one program, since the back edge jumps within a
// program. Broken contracts are fatal.

#include <cstdint>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "codegen/core/model_code_generator.h"

namespace korvex::codegen {

// Appends each of the last T programs (T threads) to the program T places
// before it and drops them: the j-th of the last T goes to the j-th of the
// T before them. More than 2T programs are needed.
void MergeThreadPrograms(ModelCodeGenerator& context);

// The first program index of each group of programs 0 .. n - 1 that no loop
// edge may split: every edge (back-edge program, entry program) spans a
// closed interval; intervals that overlap or touch at one index form one
// group, and every program outside them is a group of its own.
std::vector<int32_t> LoopProgramGroupStarts(
    int32_t n,
    const absl::flat_hash_map<int32_t, absl::flat_hash_set<int32_t>>& edges);

// Rewrites the programs into one per group, each the concatenation of its
// group's programs in order. The starts must be strictly increasing, begin
// a non-empty list and stay below the program count.
void MergeProgramGroups(const std::vector<int32_t>& starts,
                        std::vector<Program>* programs);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_CORE_PROGRAM_MERGING_H_
