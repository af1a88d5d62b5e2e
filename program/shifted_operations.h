#ifndef KORVEX_PROGRAM_SHIFTED_OPERATIONS_H_
#define KORVEX_PROGRAM_SHIFTED_OPERATIONS_H_

// Two tensor operations that one computation issues to two banks of a tile
// may overlap: threads of equal blocks of rows, where the rows do not
// divide evenly, each compute the rows they share. Their writes to those
// rows land in either order, and that is harmless only where both compute
// the same values. This tells, for the ordering checker, whether they do.

#include <cstdint>
#include <string>

#include "isa/instruction.pb.h"

namespace korvex::program {

// The instruction without its name, sequence number, bank enables and the
// bases of its tensor operation's narrow read and write streams; empty for
// other kinds. Two operations with equal keys differ only in where they
// read and write.
std::string ShiftedOperationKey(const isa::InstructionProto& instruction);

// Whether tensor operations `a` and `b` of equal keys write the same value
// at every narrow word both write. Each pass of the outermost main loop
// that makes more than one computes its outputs from what its own share of
// every stream reads; a pass of `a` and one of `b` that write a common word
// must write the very same words, having read the very same narrow and
// parameter addresses in the same order. The partial sums a pass keeps in
// its bank's two slots start afresh at each output, so a stream of sums
// that walks no addresses may take either slot; one that walks addresses
// must take the same ones in both passes. As for one operation issued to
// two banks, each bank's non-linear unit is taken to hold the same scales
// and biases. Walks longer than a bound, and bases a register holds, are
// not compared (false).
bool ShiftedOperationsWriteSameValues(const isa::TensorOperationProto& a,
                                      const isa::TensorOperationProto& b,
                                      int64_t word_bytes);

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_SHIFTED_OPERATIONS_H_
