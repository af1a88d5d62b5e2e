// Jump targets and loop lengths, which the program encoder writes in
// instruction widths, counted again in decoded instructions.

#include "absl/strings/str_cat.h"
#include "debug/instruction_decoder.h"
#include "support/check.h"

namespace korvex::debug {
namespace {

// The index of the first record in [first, end) whose position is at least
// `position`, skipping records without one; -1 when none reaches it. The
// record found must start exactly there: a target inside an instruction
// is not one the encoder writes.
int64_t RecordAt(const std::vector<DecodedInstruction>& chunk, size_t first,
                 size_t end, int64_t position) {
  for (size_t i = first; i < end; ++i) {
    if (!chunk[i].position.has_value()) continue;
    if (*chunk[i].position < position) continue;
    if (*chunk[i].position != position) {
      Fatal(absl::StrCat("Position ", position,
                         " lies inside the instruction at position ",
                         *chunk[i].position));
    }
    return static_cast<int64_t>(i);
  }
  return -1;
}

// Instruction widths of a record.
int64_t Pieces(const DecodedInstruction& record, int64_t piece_bytes) {
  return static_cast<int64_t>(record.bytes.size()) / piece_bytes;
}

void ResolveJump(std::vector<DecodedInstruction>& chunk, size_t q) {
  isa::JumpProto& jump = *chunk[q].instruction->mutable_jump();
  if (jump.mode() != isa::JUMP_MODE_0) {
    Fatal("A decoded jump of mode 1 has no target to resolve");
  }
  if (!chunk[q].position.has_value()) Fatal("A decoded jump has no position");
  const int64_t target = jump.target();
  if (jump.relative()) {
    const int64_t position = *chunk[q].position + target;
    // Searching back up to the jump itself finds a target inside the
    // instruction before it.
    const int64_t found = target < 0
                              ? RecordAt(chunk, 0, q + 1, position)
                              : RecordAt(chunk, q, chunk.size(), position);
    if (found >= 0) {
      jump.set_target(static_cast<int32_t>(found - static_cast<int64_t>(q)));
    }
  } else {
    const int64_t found = RecordAt(chunk, 0, chunk.size(), target);
    if (found >= 0) jump.set_target(static_cast<int32_t>(found));
  }
}

void ResolveLoop(std::vector<DecodedInstruction>& chunk, size_t q,
                 int64_t piece_bytes) {
  if (!chunk[q].position.has_value()) Fatal("A decoded loop has no position");
  isa::LoopProto& loop = *chunk[q].instruction->mutable_loop();
  // The encoder counts the body from the instruction after the loop.
  const int64_t end =
      *chunk[q].position + Pieces(chunk[q], piece_bytes) + loop.body_length();
  // Where the instruction after each searched one starts.
  int64_t next = *chunk[q].position + Pieces(chunk[q], piece_bytes);
  for (size_t i = q + 1; i < chunk.size(); ++i) {
    if (!chunk[i].position.has_value()) {
      // A body that ends with the chunk ends at its closing execute.
      if (chunk[i].opcode == 63 && next == end) {
        loop.set_body_length(static_cast<int32_t>(i - q - 1));
        return;
      }
      Fatal("A loop body holds an instruction without a position");
    }
    const int64_t position = *chunk[i].position;
    next = position + Pieces(chunk[i], piece_bytes);
    if (position < end) continue;
    if (position != end) {
      Fatal(absl::StrCat("A loop body ends inside the instruction at ",
                         position));
    }
    loop.set_body_length(static_cast<int32_t>(i - q - 1));
    return;
  }
}

}  // namespace

void ResolveControlTargets(std::vector<std::vector<DecodedInstruction>>& chunks,
                           int32_t piece_bytes) {
  for (std::vector<DecodedInstruction>& chunk : chunks) {
    for (size_t q = 0; q < chunk.size(); ++q) {
      // Opcodes 34 and 35: jumps and loops.
      if (chunk[q].opcode == 34) {
        ResolveJump(chunk, q);
      } else if (chunk[q].opcode == 35) {
        ResolveLoop(chunk, q, piece_bytes);
      }
    }
  }
}

}  // namespace korvex::debug
