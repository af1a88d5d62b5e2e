// Prints every instruction of every executable that a compiled model's
// "korvex-custom-op" nodes carry, one line each, so that the programs of two
// compiler builds can be compared with diff:
//
//   korvex_program_dump model_korvex.tflite > a.txt
//
// A line is "<package>.<executable>.<chunk>.<index> op=<opcode>
// <instruction text> <memory streams> | <encoded bytes in hex>".
//
// With --ordering it prints instead what the ordering checker finds in
// each executable: every pair of accesses the programs leave unordered and
// every wait nothing releases, then one count line per executable:
//
//   korvex_program_dump --ordering model_korvex.tflite
//
// With --plans each instruction line is followed by what the checker takes
// the instruction to do: its steps with their waits and signals, and the
// memory each stretch of them touches.

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "config/chip_config_loader.h"
#include "debug/instruction_decoder.h"
#include "debug/package_ordering.h"
#include "executable/executable_generated.h"
#include "executable/package_generated.h"
#include "frontend/custom_op_options.h"
#include "frontend/model_interpreter.h"
#include "google/protobuf/arena.h"
#include "isa/instruction_text.h"
#include "isa/isa_config_from_chip.h"
#include "program/instruction_plan.h"
#include "program/walk_bounds.h"
#include "support/file_io.h"
#include "tools/program_dump/model_ordering.h"

namespace korvex {
namespace {

namespace format = executable::format;

// The instruction's memory streams with their shortened last passes.
std::string Streams(const isa::InstructionProto& instruction) {
  std::string out;
  auto add = [&out](const char* name, bool present,
                    const isa::TtuConfigProto& stream) {
    if (!present) return;
    absl::StrAppend(&out, " ", name, " {", isa::TraversalText(stream));
    if (stream.last_iteration_loop_index() != 0) {
      absl::StrAppend(&out, " last pass of ",
                      stream.last_iteration_loop_index(), ": ",
                      stream.last_iteration_inner_limit());
    }
    out += "}";
  };
  if (instruction.has_dma()) {
    add("read", instruction.dma().has_read(), instruction.dma().read());
    add("write", instruction.dma().has_write(), instruction.dma().write());
  } else if (instruction.has_tensor_operation()) {
    const isa::TensorOperationProto& op = instruction.tensor_operation();
    add("main", op.has_main_operation(), op.main_operation());
    add("read", op.has_read(), op.read());
    add("write", op.has_memory_write(), op.memory_write());
    add("parameters", op.has_wide_memory_read_for_parameters(),
        op.wide_memory_read_for_parameters());
    add("sums", op.has_wide_memory_read_for_sums(),
        op.wide_memory_read_for_sums());
  }
  return out;
}

std::string Hex(const absl::InlinedVector<uint8_t, 16>& bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) absl::StrAppendFormat(&out, "%02x", byte);
  return out;
}

void DumpExecutable(int type, const debug::DecodedProgram& program,
                    const std::string& label,
                    const program::PlanGeometry* plans) {
  std::cout << "# " << label << " type " << type << "\n";
  for (size_t chunk_index = 0; chunk_index < program.chunks.size();
       ++chunk_index) {
    const std::vector<debug::DecodedInstruction>& decoded =
        program.chunks[chunk_index];
    for (size_t i = 0; i < decoded.size(); ++i) {
      std::cout << label << "." << chunk_index << "." << i
                << " op=" << decoded[i].opcode << " "
                << isa::InstructionText(*decoded[i].instruction)
                << Streams(*decoded[i].instruction) << " | "
                << Hex(decoded[i].bytes) << "\n";
      if (plans != nullptr &&
          !program::WalksAreFollowable(*decoded[i].instruction)) {
        std::cout << "  not planned: walks more than "
                  << program::kMostFollowedIterations << " iterations\n";
      } else if (plans != nullptr) {
        std::cout << program::PlanText(
            program::PlanInstruction(*decoded[i].instruction, *plans));
      }
    }
  }
}

// The checker's findings of every package of the model; 1 when it does
// not load, 2 when something is unordered.
int PrintOrdering(const std::string& model, const ChipConfig& chip) {
  absl::StatusOr<std::vector<PackageOrdering>> checked =
      FindUnorderedAccessesInModel(model, chip);
  if (!checked.ok()) {
    std::cerr << checked.status().message() << "\n";
    return 1;
  }
  for (const PackageOrdering& package : *checked) {
    for (const debug::ExecutableOrdering& executable : package.executables) {
      for (const program::OrderingFinding& finding : executable.findings) {
        std::cout << package.package << ": "
                  << program::OrderingFindingText(finding) << "\n";
      }
      std::cout << "# " << package.package << "." << executable.executable
                << " type " << executable.type << ": "
                << executable.instructions << " instructions, "
                << executable.findings.size() << " findings\n";
    }
  }
  return FindingCount(*checked) > 0 ? 2 : 0;
}

int Dump(const std::string& path, bool ordering, bool with_plans) {
  absl::StatusOr<std::string> model = ReadWholeFile(path);
  if (!model.ok()) {
    std::cerr << model.status().message() << "\n";
    return 1;
  }
  const ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  if (ordering) return PrintOrdering(*model, chip);
  absl::StatusOr<frontend::LoadedModel> loaded =
      frontend::BuildInterpreterForModelCheck(*model);
  if (!loaded.ok()) {
    std::cerr << loaded.status().message() << "\n";
    return 1;
  }
  debug::InstructionDecoder decoder(chip);
  const program::PlanGeometry geometry(isa::IsaConfigFromChipConfig(chip));
  const tflite::Interpreter& interpreter = *loaded->interpreter;
  int package_index = 0;
  for (int index : interpreter.execution_plan()) {
    const auto& [node, registration] =
        *interpreter.node_and_registration(index);
    if (registration.custom_name != frontend::kKorvexCustomOpName) continue;
    // Copied: the blob lies unaligned among the custom options.
    const std::string payload(frontend::CustomOpPayload(
        node.custom_initial_data.data(), node.custom_initial_data.size()));
    // A damaged package is refused before any of it is read.
    absl::StatusOr<std::vector<absl::Span<const uint8_t>>> executables =
        debug::VerifiedExecutables(absl::Span<const uint8_t>(
            reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
    if (!executables.ok()) {
      std::cerr << "Package " << package_index << ": "
                << executables.status().message() << "\n";
      return 1;
    }
    // So are its instructions, before any is printed.
    std::vector<debug::DecodedProgram> programs;
    for (size_t e = 0; e < executables->size(); ++e) {
      absl::StatusOr<debug::DecodedProgram> decoded =
          debug::DecodeExecutable((*executables)[e], decoder);
      if (!decoded.ok()) {
        std::cerr << "Package " << package_index << ", executable " << e << ": "
                  << decoded.status().message() << "\n";
        return 1;
      }
      programs.push_back(*std::move(decoded));
    }
    for (size_t e = 0; e < programs.size(); ++e) {
      const format::Executable& executable =
          *format::GetExecutable((*executables)[e].data());
      DumpExecutable(static_cast<int>(executable.executable_type()),
                     programs[e], absl::StrCat(package_index, ".", e),
                     with_plans ? &geometry : nullptr);
    }
    ++package_index;
  }
  return 0;
}

}  // namespace
}  // namespace korvex

int main(int argc, char** argv) {
  const std::string option = argc == 3 ? argv[1] : "";
  if (argc < 2 || argc > 3 ||
      (argc == 3 && option != "--ordering" && option != "--plans")) {
    std::cerr << "Usage: korvex_program_dump [--ordering | --plans] <compiled "
                 "model>\n";
    return 1;
  }
  return korvex::Dump(argv[argc - 1], option == "--ordering",
                      option == "--plans");
}
