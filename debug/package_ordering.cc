/*
 * Takes a compiled package apart from the outside in and checks the order of memory accesses in
 * each executable it holds. A flatbuffer is verified before its fields are read, and the byte
 * spans found inside are then decoded chunk by chunk into instructions. Undecodable bytes surface
 * through a fault scope, which the decoding functions turn into a status naming the chunk. The
 * package check runs two parallel passes, decoding and then ordering, with a sequential step
 * between them that picks the error to return and keeps results in package order.
 */
#include "debug/package_ordering.h"

#include <cstdint>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "debug/decode_fault.h"
#include "debug/instruction_decoder.h"
#include "executable/executable_generated.h"
#include "executable/executable_writer.h"
#include "executable/package_generated.h"
#include "google/protobuf/arena.h"
#include "program/walk_bounds.h"
#include "support/parallel_work.h"

namespace korvex::debug {

namespace format = executable::format;

// Thread limit handed to both parallel passes of FindUnorderedAccessesInPackage.
constexpr int64_t kMostThreads = 4;

absl::StatusOr<DecodedProgram> DecodeExecutable(absl::Span<const uint8_t> bytes,
                                                InstructionDecoder& decoder) {
  // Must come before GetExecutable: flatbuffer accessors follow stored offsets without bounds
  // checks, so unverified bytes could lead reads outside the span.
  if (!executable::VerifyExecutable(bytes)) {
    return absl::InvalidArgumentError("The executable does not verify.");
  }
  const format::Executable& executable = *format::GetExecutable(bytes.data());
  DecodedProgram decoded(static_cast<int64_t>(bytes.size()));
  // A vector left out of a flatbuffer reads as null. An executable without chunks is therefore an
  // empty program, not an error.
  if (executable.instruction_bitstreams() == nullptr) return decoded;
  // The package may have been damaged since its compile.
  const DecodeFaultScope faults;
  for (const format::InstructionBitstream* chunk :
       *executable.instruction_bitstreams()) {
    if (chunk->bitstream() == nullptr) {
      return absl::InvalidArgumentError("A chunk without a bitstream.");
    }
    // The chunk's entry is appended before its decoding starts, so in the error below `size() - 1`
    // is the index of the chunk that failed: a fault in the first chunk gives size 1 and "chunk
    // 0". The partly filled program is dropped with the return.
    DecodeInstructionStream(InstructionChunk(chunk->bitstream()->data(),
                                             chunk->bitstream()->size()),
                            decoder, *decoded.arena,
                            decoded.chunks.emplace_back());
    if (!faults.status().ok()) {
      return absl::Status(faults.status().code(),
                          absl::StrCat(faults.status().message(), " (chunk ",
                                       decoded.chunks.size() - 1, ")."));
    }
  }
  return decoded;
}

namespace {

// One chunk's stream of instructions decoded straight into `out`, as
// DecodeInstructionStream reads it, without the records and the arena the
// dump keeps for each: the check reads the instructions alone. Stops at
// a fault of the enclosing fault scope.
void DecodeChunkInstructions(const flatbuffers::Vector<uint8_t>& stream,
                             InstructionDecoder& decoder,
                             std::vector<isa::InstructionProto>& out) {
  // Instructions lie back to back and their length depends on the opcode, so the start of one is
  // known only once the one before it is decoded. An empty stream leaves `out` as it was.
  const uint8_t* data = stream.data();
  const int64_t size = static_cast<int64_t>(stream.size());
  for (int64_t begin = 0; begin < size;) {
    isa::InstructionProto& instruction = out.emplace_back();
    const int32_t opcode =
        decoder.DecodeInstruction(data + begin, size - begin, instruction);
    // Asked before the opcode is used, because the step to the next instruction is computed from
    // it. The entry appended for the failed instruction is removed, so `out` keeps just those
    // decoded before the fault.
    if (DecodeFaulted()) {
      out.pop_back();
      return;
    }
    begin += decoder.EncodedBytes(opcode);
  }
}

}  // namespace

absl::StatusOr<std::vector<std::vector<isa::InstructionProto>>>
DecodeExecutableChunks(absl::Span<const uint8_t> bytes,
                       const ChipConfig& chip) {
  if (!executable::VerifyExecutable(bytes)) {
    return absl::InvalidArgumentError("The executable does not verify.");
  }
  const format::Executable& executable = *format::GetExecutable(bytes.data());
  std::vector<std::vector<isa::InstructionProto>> chunks;
  if (executable.instruction_bitstreams() == nullptr) return chunks;
  // Decoder and fault scope are local to the call, so the parallel calls made by
  // FindUnorderedAccessesInPackage do not share them.
  InstructionDecoder decoder(chip);
  // The package may have been damaged since its compile.
  const DecodeFaultScope faults;
  for (const format::InstructionBitstream* chunk :
       *executable.instruction_bitstreams()) {
    if (chunk->bitstream() == nullptr) {
      return absl::InvalidArgumentError("A chunk without a bitstream.");
    }
    DecodeChunkInstructions(*chunk->bitstream(), decoder,
                            chunks.emplace_back());
    if (!faults.status().ok()) {
      return absl::Status(faults.status().code(),
                          absl::StrCat(faults.status().message(), " (chunk ",
                                       chunks.size() - 1, ")."));
    }
  }
  return chunks;
}

absl::StatusOr<std::vector<absl::Span<const uint8_t>>> VerifiedExecutables(
    absl::Span<const uint8_t> package) {
  // A flatbuffer is read in place, its scalars where they lie: a package
  // held unaligned (as a blob of a model's custom options is) must be
  // copied first.
  if (reinterpret_cast<uintptr_t>(package.data()) % alignof(uint64_t) != 0) {
    return absl::InvalidArgumentError(
        "The package is not aligned in memory for reading.");
  }
  // This covers the outer table alone. To it the executable list is a plain vector of bytes, and
  // each executable inside that list is again just a string, which is why both get a verification
  // of their own below.
  flatbuffers::Verifier verifier(package.data(), package.size());
  if (!format::VerifyPackageBuffer(verifier)) {
    return absl::InvalidArgumentError("The package does not verify.");
  }
  const format::Package& root = *format::GetPackage(package.data());
  std::vector<absl::Span<const uint8_t>> executables;
  if (root.serialized_executables() == nullptr) return executables;
  flatbuffers::Verifier list_verifier(root.serialized_executables()->data(),
                                      root.serialized_executables()->size());
  // The null argument means that no file identifier is expected in the list's buffer.
  if (!list_verifier.VerifyBuffer<format::ExecutableList>(nullptr)) {
    return absl::InvalidArgumentError("The executable list does not verify.");
  }
  const auto& list = *flatbuffers::GetRoot<format::ExecutableList>(
      root.serialized_executables()->data());
  if (list.executables() == nullptr) return executables;
  for (const flatbuffers::String* bytes : *list.executables()) {
    const absl::Span<const uint8_t> span(
        reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
    if (!executable::VerifyExecutable(span)) {
      // Those before it have all been appended, so the current size is the place of the one that
      // failed.
      return absl::InvalidArgumentError(
          absl::StrCat("Executable ", executables.size(), " does not verify."));
    }
    // The span points into the package and nothing is copied, so the package's bytes must outlive
    // the returned list.
    executables.push_back(span);
  }
  return executables;
}

absl::StatusOr<std::vector<ExecutableOrdering>> FindUnorderedAccessesInPackage(
    absl::Span<const uint8_t> package, const ChipConfig& chip) {
  absl::StatusOr<std::vector<absl::Span<const uint8_t>>> executables =
      VerifiedExecutables(package);
  if (!executables.ok()) return executables.status();
  // Decoded side by side; the first executable in package order that does
  // not decode, or whose walks cannot be followed, is what is wrong.
  const int64_t count = static_cast<int64_t>(executables->size());
  // Sized before the threads start. Each task writes its own slot, so no lock is needed and no
  // element moves while others are being written.
  std::vector<absl::StatusOr<std::vector<std::vector<isa::InstructionProto>>>>
      decoded(static_cast<size_t>(count));
  RunOnThreads(count, kMostThreads, /*batch=*/1, [&](int64_t i) {
    decoded[i] = DecodeExecutableChunks((*executables)[i], chip);
    if (!decoded[i].ok()) return;
    // Asked here, before the ordering pass, so that a program whose walks cannot be followed never
    // reaches FindUnorderedAccesses. The error replaces the decoded instructions in the slot.
    const absl::Status followable = program::CheckWalksFollowable(*decoded[i]);
    if (!followable.ok()) {
      decoded[i] = absl::InvalidArgumentError(
          absl::StrCat("Executable ", i, ": ", followable.message()));
    }
  });
  std::vector<ExecutableOrdering> found;
  std::vector<std::vector<std::vector<isa::InstructionProto>>> programs;
  // Slots are read in package order after all tasks are done: if executables 1 and 2 both fail,
  // the error of 1 is returned, whichever thread finished first.
  for (int64_t i = 0; i < count; ++i) {
    if (!decoded[i].ok()) return decoded[i].status();
    ExecutableOrdering& result = found.emplace_back();
    result.executable = static_cast<int32_t>(i);
    result.type = static_cast<int32_t>(
        format::GetExecutable((*executables)[i].data())->executable_type());
    // Summed over the chunks, so chunks of 3 and 2 instructions count as 5.
    for (const auto& chunk : *decoded[i]) result.instructions += chunk.size();
    // Moved, not copied, as the slot is not read again. A failure returns from the loop, so
    // `programs` and `found` stay the same length and share their indices.
    programs.push_back(*std::move(decoded[i]));
  }
  // Each executable runs from its own start: they are checked side by side.
  RunOnThreads(static_cast<int64_t>(programs.size()), kMostThreads,
               /*batch=*/1, [&](int64_t i) {
                 // The place `i` goes in as the program number that the findings carry.
                 found[i].findings = program::FindUnorderedAccesses(
                     programs[i], chip, nullptr, static_cast<int32_t>(i));
               });
  return found;
}

}  // namespace korvex::debug
