/*
 * Takes apart a compiled model and checks the packages inside it, layer by layer: the model's
 * custom operators hold packages, a package holds a serialized list, and each list entry is an
 * executable with its own instruction chunks. Each flatbuffer layer is verified before its fields
 * are read, and the first failure ends the whole check with an internal error. What was read is
 * copied into the result structs, so they do not point back into the model's bytes. Along the way
 * the parameter caching tokens are zeroed in a copy of the model, which leaves that copy
 * independent of their values.
 */
#include "tests/output_packages.h"

#include <cstring>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"
#include "debug/instruction_decoder.h"
#include "executable/executable_generated.h"
#include "executable/executable_writer.h"
#include "executable/package_generated.h"
#include "frontend/custom_op_options.h"
#include "frontend/model_interpreter.h"
#include "google/protobuf/arena.h"
#include "isa/instruction_verifier.h"
#include "support/status_macros.h"

namespace korvex::testing {
namespace {

namespace format = executable::format;

const uint8_t* Bytes(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

// Decodes every chunk of `executable` into `program` and verifies each
// instruction.
absl::StatusOr<int64_t> VerifyInstructions(
    const format::Executable& executable, const ChipConfig& chip,
    std::vector<isa::InstructionProto>& program) {
  // An executable without a list of chunks counts as zero instructions, not as an error.
  if (executable.instruction_bitstreams() == nullptr) return 0;
  const isa::InstructionVerifier verifier(chip);
  debug::InstructionDecoder decoder(chip);
  int64_t count = 0;
  for (const format::InstructionBitstream* chunk :
       *executable.instruction_bitstreams()) {
    if (chunk->bitstream() == nullptr) {
      return absl::InternalError("A chunk without a bitstream.");
    }
    // The arena lasts for one chunk, so `program` takes copies of the decoded instructions.
    google::protobuf::Arena arena;
    std::vector<debug::DecodedInstruction> decoded;
    debug::DecodeInstructionStream(
        debug::InstructionChunk(chunk->bitstream()->data(),
                                chunk->bitstream()->size()),
        decoder, arena, decoded);
    for (const debug::DecodedInstruction& instruction : decoded) {
      absl::Status status = verifier.Verify(*instruction.instruction);
      if (!status.ok()) {
        // `count` runs on across chunks: if the first chunk holds 5 instructions, a failure in the
        // second instruction of the next chunk is reported as number 6, counting from 0.
        return absl::InternalError(absl::StrCat("Instruction ", count,
                                                " (opcode ", instruction.opcode,
                                                "): ", status.message()));
      }
      program.push_back(*instruction.instruction);
      ++count;
    }
  }
  return count;
}

// Checks one executable of a package that starts at `package_start` (an
// executable on its own without it).
absl::StatusOr<CheckedExecutable> CheckExecutable(absl::string_view bytes,
                                                  const uint8_t* package_start,
                                                  const ChipConfig& chip) {
  // This has to come first: the generated accessors below follow offsets in the bytes without
  // checking them.
  if (!executable::VerifyExecutable(absl::Span<const uint8_t>(
          reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))) {
    return absl::InternalError("An executable does not verify.");
  }
  const format::Executable& executable = *format::GetExecutable(bytes.data());
  CheckedExecutable checked;
  checked.executable_type = static_cast<int>(executable.executable_type());
  checked.parameter_caching_token = executable.parameter_caching_token();
  if (executable.parameters() == nullptr) {
    return absl::InternalError("An executable without its parameters.");
  }
  // The offset counts from the start of the whole package, not of this executable: parameters at
  // 8192 pass, at 8200 they leave a remainder of 8 and fail.
  if (package_start != nullptr &&
      (executable.parameters()->data() - package_start) % 4096 != 0) {
    return absl::InternalError(
        "Parameters not at a 4096-byte multiple of the package.");
  }
  checked.parameter_bytes = executable.parameters()->size();
  checked.parameters.assign(executable.parameters()->begin(),
                            executable.parameters()->end());
  const std::string chip_name =
      executable.chip_name() == nullptr ? "" : executable.chip_name()->str();
  // Parameter caching executables may carry another chip name or none. For other types a missing
  // name reads as empty and is compared like any other.
  if (checked.executable_type !=
          static_cast<int>(format::ExecutableType::PARAMETER_CACHING) &&
      chip_name != chip.chip_code_name()) {
    return absl::InternalError(absl::StrCat("Chip name ", chip_name));
  }
  KORVEX_ASSIGN_OR_RETURN(
      checked.instructions,
      VerifyInstructions(executable, chip, checked.program));
  return checked;
}

}  // namespace

absl::StatusOr<CheckedExecutable> CheckExecutableBytes(const std::string& bytes,
                                                       const ChipConfig& chip) {
  return CheckExecutable(bytes, nullptr, chip);
}

// Changes `payload` in place, but only on success and without changing its length: an error
// returns before any token is zeroed.
absl::StatusOr<CheckedPackage> CheckPackage(std::string& payload,
                                            const ChipConfig& chip) {
  // The size test guards `substr`, which throws when its start lies past the end. A flatbuffer's
  // identifier follows its 4-byte root offset, hence bytes 4 to 7.
  if (payload.size() < 8 || payload.substr(4, 4) != "VTN1") {
    return absl::InternalError("The payload is no \"VTN1\" package.");
  }
  flatbuffers::Verifier verifier(Bytes(payload), payload.size());
  if (!format::VerifyPackageBuffer(verifier)) {
    return absl::InternalError("The package does not verify.");
  }
  const format::Package& package = *format::GetPackage(payload.data());
  if (package.serialized_executables() == nullptr) {
    return absl::InternalError("A package without executables.");
  }
  const flatbuffers::Vector<uint8_t>& list_bytes =
      *package.serialized_executables();
  // The list is a flatbuffer nested in a plain byte vector, so verifying the package did not look
  // inside it. The null argument means that no file identifier is expected.
  flatbuffers::Verifier list_verifier(list_bytes.data(), list_bytes.size());
  if (!list_verifier.VerifyBuffer<format::ExecutableList>(nullptr)) {
    return absl::InternalError("The executable list does not verify.");
  }
  const auto& list =
      *flatbuffers::GetRoot<format::ExecutableList>(list_bytes.data());
  if (list.executables() == nullptr || list.executables()->size() == 0) {
    return absl::InternalError("A package without executables.");
  }
  CheckedPackage checked;
  std::vector<const uint8_t*> tokens;
  for (const flatbuffers::String* bytes : *list.executables()) {
    KORVEX_ASSIGN_OR_RETURN(
        CheckedExecutable executable,
        CheckExecutable(absl::string_view(bytes->data(), bytes->size()),
                        Bytes(payload), chip));
    checked.executables.push_back(executable);
    // The generated table hides its field lookup; a table is the same bytes.
    const auto* table = reinterpret_cast<const flatbuffers::Table*>(
        format::GetExecutable(bytes->data()));
    const uint8_t* token =
        table->GetAddressOf(format::Executable::VT_PARAMETER_CACHING_TOKEN);
    // A token left out of the table has no address and so nothing to zero. The others point
    // straight into `payload`, which must not be resized before the loop below.
    if (token != nullptr) tokens.push_back(token);
  }
  // Zeroing waits until all executables are read, so the checked results keep the real token
  // values.
  for (const uint8_t* token : tokens) {
    std::memset(&payload[token - Bytes(payload)], 0, sizeof(uint64_t));
  }
  return checked;
}

absl::StatusOr<OutputModelPackages> CheckOutputModelPackages(
    const std::string& model, const ChipConfig& chip) {
  KORVEX_ASSIGN_OR_RETURN(frontend::LoadedModel loaded,
                          frontend::BuildInterpreterForModelCheck(model));
  OutputModelPackages result;
  result.masked_model = model;
  const tflite::Interpreter& interpreter = *loaded.interpreter;
  // Packages are collected in execution order; operators other than the custom one are only
  // counted.
  for (int index : interpreter.execution_plan()) {
    const auto& [node, registration] =
        *interpreter.node_and_registration(index);
    if (registration.custom_name != frontend::kKorvexCustomOpName) {
      ++result.cpu_operators;
      continue;
    }
    std::string payload(frontend::CustomOpPayload(
        node.custom_initial_data.data(), node.custom_initial_data.size()));
    // The search must come before `CheckPackage`, which zeroes tokens in `payload`, after which
    // its bytes may no longer match the model's. Searching the masked copy also lets a second
    // operator with an identical payload find its own place, since the first has already been
    // masked.
    const size_t at = result.masked_model.find(payload);
    KORVEX_ASSIGN_OR_RETURN(CheckedPackage package,
                            CheckPackage(payload, chip));
    if (at == std::string::npos) {
      return absl::InternalError("The payload is not in the model's bytes.");
    }
    // The masked payload has the same length as the original, so nothing after it in the model
    // moves.
    result.masked_model.replace(at, payload.size(), payload);
    result.packages.push_back(std::move(package));
  }
  return result;
}

}  // namespace korvex::testing
