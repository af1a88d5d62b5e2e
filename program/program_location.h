#ifndef KORVEX_PROGRAM_PROGRAM_LOCATION_H_
#define KORVEX_PROGRAM_PROGRAM_LOCATION_H_

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/types/span.h"
#include "isa/instruction.pb.h"

// Positions in a span of chunks: the instruction lists of one program, run
// one after the other, chunk 0 first.

namespace korvex::program {

using Chunk = std::vector<isa::InstructionProto>;
using ChunkSpan = absl::Span<Chunk>;
using ConstChunkSpan = absl::Span<const Chunk>;
// A chunk read where its instructions already live (an encoder's chunks
// point into the program), so that reading it copies no instruction.
using PointerChunk = std::vector<const isa::InstructionProto*>;
using ConstPointerChunkSpan = absl::Span<const PointerChunk>;

struct ProgramLocation {
  int32_t chunk_index = 0;
  int32_t inst_index = 0;

  friend bool operator<(const ProgramLocation& a, const ProgramLocation& b) {
    return std::tie(a.chunk_index, a.inst_index) <
           std::tie(b.chunk_index, b.inst_index);
  }
  friend bool operator>(const ProgramLocation& a, const ProgramLocation& b) {
    return b < a;
  }
  friend bool operator<=(const ProgramLocation& a, const ProgramLocation& b) {
    return !(b < a);
  }
  friend bool operator>=(const ProgramLocation& a, const ProgramLocation& b) {
    return !(a < b);
  }
  friend bool operator==(const ProgramLocation& a, const ProgramLocation& b) {
    return a.chunk_index == b.chunk_index && a.inst_index == b.inst_index;
  }
  friend bool operator!=(const ProgramLocation& a, const ProgramLocation& b) {
    return !(a == b);
  }
  template <typename H>
  friend H AbslHashValue(H h, const ProgramLocation& location) {
    return H::combine(std::move(h), location.chunk_index, location.inst_index);
  }
};

// "Location{chunk_index %d, inst_index %d}".
std::string ToString(const ProgramLocation& location);

// The following instruction of the location's chunk, else the first
// instruction of the next chunk that is not empty; none after the last
// instruction of the program.
std::optional<ProgramLocation> NextLocation(ConstChunkSpan chunks,
                                            const ProgramLocation& location);

// The instruction at a location; a location outside its chunk is fatal.
const isa::InstructionProto& InstructionAt(ConstChunkSpan chunks,
                                           const ProgramLocation& location);
const isa::InstructionProto& InstructionAt(ConstPointerChunkSpan chunks,
                                           const ProgramLocation& location);
isa::InstructionProto& MutableInstructionAt(ChunkSpan chunks,
                                            const ProgramLocation& location);

// Whether `predicate` holds at some location from `from` to `to`, both
// included, tried in order up to the first that holds. `from` must be
// inside its chunk.
template <typename Predicate>
bool AnyLocation(ConstChunkSpan chunks, const ProgramLocation& from,
                 const ProgramLocation& to, Predicate predicate) {
  InstructionAt(chunks, from);
  for (std::optional<ProgramLocation> location = from;
       location.has_value() && *location <= to;
       location = NextLocation(chunks, *location)) {
    if (predicate(*location)) return true;
  }
  return false;
}

// Calls `visit` for every location from `from` to `to`, both included, in
// order.
template <typename Visit>
void ForEachLocation(ConstChunkSpan chunks, const ProgramLocation& from,
                     const ProgramLocation& to, Visit visit) {
  AnyLocation(chunks, from, to, [&](const ProgramLocation& location) {
    visit(location);
    return false;
  });
}

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_PROGRAM_LOCATION_H_
