/*
 * Steps through the instructions of a chunked program and looks them up by position. Lookups check
 * both indices before touching a chunk, and the mutable lookup goes through the const one, so it
 * has the same checks. NextLocation checks only the chunk index and hides empty chunks from its
 * callers.
 */
#include "program/program_location.h"

#include "absl/strings/str_format.h"
#include "support/check.h"

namespace korvex::program {

std::string ToString(const ProgramLocation& location) {
  return absl::StrFormat("Location{chunk_index %d, inst_index %d}",
                         location.chunk_index, location.inst_index);
}

std::optional<ProgramLocation> NextLocation(ConstChunkSpan chunks,
                                            const ProgramLocation& location) {
  const int32_t count = static_cast<int32_t>(chunks.size());
  KORVEX_CHECK(location.chunk_index >= 0 && location.chunk_index < count);
  if (location.inst_index + 1 <
      static_cast<int32_t>(chunks[location.chunk_index].size())) {
    return ProgramLocation{location.chunk_index, location.inst_index + 1};
  }
  // Skips empty chunks, so a returned location has an instruction. With chunk sizes 2, 0 and 1,
  // the location after {0, 1} is {2, 0}.
  for (int32_t c = location.chunk_index + 1; c < count; ++c) {
    if (!chunks[c].empty()) return ProgramLocation{c, 0};
  }
  return std::nullopt;
}

const isa::InstructionProto& InstructionAt(ConstChunkSpan chunks,
                                           const ProgramLocation& location) {
  KORVEX_CHECK(location.chunk_index >= 0 &&
               location.chunk_index < static_cast<int32_t>(chunks.size()));
  const Chunk& chunk = chunks[location.chunk_index];
  KORVEX_CHECK(location.inst_index >= 0 &&
               location.inst_index < static_cast<int32_t>(chunk.size()));
  return chunk[location.inst_index];
}

const isa::InstructionProto& InstructionAt(ConstPointerChunkSpan chunks,
                                           const ProgramLocation& location) {
  KORVEX_CHECK(location.chunk_index >= 0 &&
               location.chunk_index < static_cast<int32_t>(chunks.size()));
  const PointerChunk& chunk = chunks[location.chunk_index];
  KORVEX_CHECK(location.inst_index >= 0 &&
               location.inst_index < static_cast<int32_t>(chunk.size()));
  // The reference is to the instruction where it lives, not to the pointer chunk, so it stays
  // valid only as long as that instruction does.
  return *chunk[location.inst_index];
}

isa::InstructionProto& MutableInstructionAt(ChunkSpan chunks,
                                            const ProgramLocation& location) {
  // Casting const away is sound here because the caller's span already gives mutable access to its
  // chunks; the const span is made only to reuse the checked lookup.
  return const_cast<isa::InstructionProto&>(
      InstructionAt(ConstChunkSpan(chunks), location));
}

}  // namespace korvex::program
