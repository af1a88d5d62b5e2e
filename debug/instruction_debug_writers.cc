/*
 * Writes a program to disk either as raw chunk bytes, ending the process on failure, or as one
 * text-format list, returning the status to the caller.
 */
#include "debug/instruction_debug_writers.h"

#include "absl/strings/str_cat.h"
#include "config/text_format.h"
#include "isa/encoded_program.pb.h"
#include "support/check.h"
#include "support/file_io.h"

namespace korvex::debug {

void WriteInstructionChunks(const std::string& path,
                            absl::Span<const InstructionChunk> chunks) {
  std::string bytes;
  for (const InstructionChunk& chunk : chunks) {
    bytes.append(chunk.begin(), chunk.end());
  }
  // Joining first means a single write; empty chunks add nothing.
  const absl::Status status = WriteWholeFile(path, bytes);
  if (!status.ok()) {
    Fatal(absl::StrCat("Cannot write the instruction chunks: ",
                       status.ToString()));
  }
}

absl::Status WriteTextProto(absl::string_view path,
                            absl::Span<const isa::InstructionProto> program) {
  isa::EncodedProgramProto list;
  for (const isa::InstructionProto& instruction : program) {
    *list.add_instructions()->mutable_instruction() = instruction;
  }
  // The qualifier is needed: inside this namespace the plain name finds the function being
  // defined.
  return korvex::WriteTextProto(path, list);
}

}  // namespace korvex::debug
