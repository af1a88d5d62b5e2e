#include "debug/package_ordering.h"

#include "absl/status/status.h"
#include "debug/instruction_decoder.h"
#include "executable/executable_generated.h"
#include "executable/executable_writer.h"
#include "executable/package_generated.h"
#include "google/protobuf/arena.h"

namespace korvex::debug {

namespace format = executable::format;

absl::StatusOr<std::vector<std::vector<isa::InstructionProto>>>
DecodeExecutableChunks(absl::Span<const uint8_t> bytes,
                       const ChipConfig& chip) {
  if (!executable::VerifyExecutable(bytes)) {
    return absl::InvalidArgumentError("The executable does not verify.");
  }
  const format::Executable& executable = *format::GetExecutable(bytes.data());
  std::vector<std::vector<isa::InstructionProto>> chunks;
  if (executable.instruction_bitstreams() == nullptr) return chunks;
  InstructionDecoder decoder(chip);
  for (const format::InstructionBitstream* chunk :
       *executable.instruction_bitstreams()) {
    if (chunk->bitstream() == nullptr) {
      return absl::InvalidArgumentError("A chunk without a bitstream.");
    }
    google::protobuf::Arena arena;
    std::vector<DecodedInstruction> decoded;
    DecodeInstructionStream(InstructionChunk(chunk->bitstream()->data(),
                                             chunk->bitstream()->size()),
                            decoder, arena, decoded);
    std::vector<isa::InstructionProto>& out = chunks.emplace_back();
    out.reserve(decoded.size());
    for (const DecodedInstruction& instruction : decoded) {
      out.push_back(*instruction.instruction);
    }
  }
  return chunks;
}

absl::StatusOr<std::vector<ExecutableOrdering>> FindUnorderedAccessesInPackage(
    absl::Span<const uint8_t> package, const ChipConfig& chip) {
  flatbuffers::Verifier verifier(package.data(), package.size());
  if (!format::VerifyPackageBuffer(verifier)) {
    return absl::InvalidArgumentError("The package does not verify.");
  }
  const format::Package& root = *format::GetPackage(package.data());
  std::vector<ExecutableOrdering> found;
  if (root.serialized_executables() == nullptr) return found;
  flatbuffers::Verifier list_verifier(root.serialized_executables()->data(),
                                      root.serialized_executables()->size());
  if (!list_verifier.VerifyBuffer<format::ExecutableList>(nullptr)) {
    return absl::InvalidArgumentError("The executable list does not verify.");
  }
  const auto& list = *flatbuffers::GetRoot<format::ExecutableList>(
      root.serialized_executables()->data());
  if (list.executables() == nullptr) return found;
  int32_t index = 0;
  for (const flatbuffers::String* bytes : *list.executables()) {
    const absl::Span<const uint8_t> span(
        reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
    absl::StatusOr<std::vector<std::vector<isa::InstructionProto>>> chunks =
        DecodeExecutableChunks(span, chip);
    if (!chunks.ok()) return chunks.status();
    ExecutableOrdering& result = found.emplace_back();
    result.executable = index;
    result.type = static_cast<int32_t>(
        format::GetExecutable(bytes->data())->executable_type());
    for (const auto& chunk : *chunks) result.instructions += chunk.size();
    result.findings =
        program::FindUnorderedAccesses(*chunks, chip, nullptr, index);
    ++index;
  }
  return found;
}

}  // namespace korvex::debug
