#ifndef KORVEX_PROGRAM_RING_BALANCE_H_
#define KORVEX_PROGRAM_RING_BALANCE_H_

// Finds ring receives that wait for lines no send puts on the ring for
// them, and lines sent that no receive takes off: a receive that walks more
// lines than were sent to its tile on its channel never finishes, and lines
// nobody takes block the ring. The wait checker replays the flags the
// transfers signal, not what they carry, so it cannot see either.
//
// Over the whole programs, per ring channel (0, 1) and receiving tile, the
// lines every send aims at the tile (a tile's wide-to-ring send, once for
// each tile it runs on; a scalar core infeed, on the channel of its ring
// flag) are added up and compared with the lines the tile's receives take
// (ring-to-wide receives, channel 0 or 1 by their opcode). The scalar core
// takes either channel with its outfeeds: its sends and receives are
// compared over both.
//
// One pass of a tile's traversal moves one line (one wide-memory row), and
// its outer-row window adds its rows once each time the window's loop
// starts. A scalar-core feed moves rows of its memory (an infeed's parameter,
// activation or scalar memory; an outfeed's scalar or activation memory)
// packed into lines of its valid line size.
//
// On a mesh chip the lines are those the ordering checker's plans count
// over each virtual channel (a narrow-to-ring send one per pass of its
// walk; a receive its passes' lines and its ring values, or its target
// count for each wide row; a channel infeed its rows packed into lines of
// its line size). The scalar core's channel receives are not modelled, so
// lines to it are not compared.

#include <cstdint>
#include <string>
#include <vector>

#include "absl/types/span.h"
#include "config/chip_config.pb.h"
#include "isa/id_manager.h"
#include "isa/instruction.pb.h"

namespace korvex::program {

struct RingMismatch {
  // The last receive of the tile on the channel (or, without one, the last
  // send to it), as an open wait names its instruction.
  int32_t program = 0;
  int32_t index = 0;
  std::string instruction;
  // 0 or 1; -1 for the scalar core, which takes both.
  int32_t channel = 0;
  // The receiving tile; (-1, -1) for the scalar core.
  int32_t row = -1;
  int32_t column = -1;
  int64_t received = 0;
  int64_t sent = 0;
};

// "<instruction> (program p, instruction i) receives <n> ring lines on
// channel c at (row, column), <m> sent" ("at the scalar core" for it).
std::string RingMismatchToString(const RingMismatch& mismatch);

// Every (channel, receiver) whose received lines differ from the lines sent
// to it, in program order.
std::vector<RingMismatch> FindRingMismatches(
    absl::Span<const std::vector<isa::InstructionProto>> programs,
    const isa::IdManager& ids, const ChipConfig& chip);

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_RING_BALANCE_H_
