#ifndef KORVEX_DEBUG_TESTING_ENCODER_RECORDS_H_
#define KORVEX_DEBUG_TESTING_ENCODER_RECORDS_H_

// Compares decoded chunks with what the program encoder recorded while it
// wrote them.

#include <cstdint>

#include "absl/status/status.h"
#include "absl/types/span.h"
#include "config/chip_config.pb.h"
#include "debug/instruction_decoder.h"
#include "isa/encoded_program.pb.h"
#include "isa/instruction.pb.h"

namespace korvex::debug::testing {

// What the encoder writes of an instruction and the decoder keeps of it:
// names (its own and its loops'), ids, link marks, the sequence numbers of
// scalar-core instructions, last-pass limits without a shortened loop, the
// wide-to-narrow option of other copies and the empty ring form of a ring
// receive stay behind; so do the fields of a stream whose first loop does
// not step (but its outer rows and sync producers), unused producer and
// tile-flag slots, disabled global-counter configurations and streams left
// empty.
isa::InstructionProto Encodable(isa::InstructionProto instruction);

// Decodes `chunks` (without resolving their control targets, which the
// records keep in instruction widths) and checks them against `records`,
// one by one: the same bytes, a decoded instruction that the encoder takes
// and writes to bits that decode to it again, the same encodable
// instruction, the same chunk and position. The first difference is the
// error.
absl::Status CheckChunksDecodeToRecords(
    const ChipConfig& chip, absl::Span<const InstructionChunk> chunks,
    const isa::EncodedProgramProto& records);

// How many decoded instructions of `chunks` have each opcode.
std::vector<int64_t> OpcodeCounts(const ChipConfig& chip,
                                  absl::Span<const InstructionChunk> chunks);

}  // namespace korvex::debug::testing

#endif  // KORVEX_DEBUG_TESTING_ENCODER_RECORDS_H_
