#ifndef KORVEX_DEBUG_INSTRUCTION_DEBUG_WRITERS_H_
#define KORVEX_DEBUG_INSTRUCTION_DEBUG_WRITERS_H_

// Dumps of a compiled program for debugging.

#include <string>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "debug/instruction_decoder.h"
#include "isa/instruction.pb.h"

namespace korvex::debug {

// The chunks' bytes, joined without separators, as one file at `path`. A
// write that fails is fatal.
void WriteInstructionChunks(const std::string& path,
                            absl::Span<const InstructionChunk> chunks);

// The instructions as one list message in text format: always
// UNIMPLEMENTED, as the messages have no text format (see
// config/text_format.h); treating that as fatal is the caller's choice.
absl::Status WriteTextProto(absl::string_view path,
                            absl::Span<const isa::InstructionProto> program);

}  // namespace korvex::debug

#endif  // KORVEX_DEBUG_INSTRUCTION_DEBUG_WRITERS_H_
