/*
 * Follows the addresses of tensor descriptions through a decoded program and logs the instructions
 * that compute or store them. The chunks are decoded and flattened into one list, whose indexes
 * also serve the reader table, the decoded records and the visited set. A breadth-first walk
 * starts at the marked loads and goes from each instruction to the readers of the registers it
 * writes, until a descriptor store ends that path. The resulting records are sorted and written
 * between the opening and closing of the debug event log.
 */
#include "debug/instruction_exclusion.h"

#include <algorithm>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "debug/debug_event_log.h"
#include "isa/instruction_queries.h"
#include "isa/instruction_text.h"
#include "isa/operand_visitors.h"
#include "program/program_instruction_table.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::debug {
namespace {

// A load of a tensor description's address starts a chain: an absolute
// load, or an ALU operation of opcode 15 with an immediate operand.
bool IsSeed(const isa::InstructionProto& instruction) {
  if (!instruction.has_patch() || !instruction.has_scalar_bundle()) {
    return false;
  }
  const isa::ScalarBundleProto& bundle = instruction.scalar_bundle();
  return (bundle.has_load() && bundle.load().opcode() == isa::LOAD_ABSOLUTE) ||
         (bundle.has_alu() && bundle.alu().opcode() == 15 &&
          bundle.alu().y_is_immediate());
}

int32_t PositionOf(const DecodedInstruction& record) {
  // Some decoded instructions, such as load-program and execute, take no position, so a record
  // could not name them.
  if (!record.position.has_value()) {
    Fatal("An excluded instruction has no position");
  }
  return *record.position;
}

// The instructions that read a value `index` writes, in index order.
std::vector<int32_t> Dependents(const program::ProgramInstructionTable& table,
                                const isa::InstructionProto& instruction,
                                int32_t index) {
  // Predicate and scalar registers are looked up separately, since each kind has its own readers
  // in the table.
  std::vector<int32_t> dependents;
  isa::MapInstructionOperandsWithCallbackB(
      [&](int32_t reg) {
        for (int32_t d : table.PredicateReaders(index, reg)) {
          dependents.push_back(d);
        }
      },
      instruction);
  isa::MapInstructionOperandsWithCallbackD(
      [&](int32_t reg) {
        for (int32_t d : table.ScalarReaders(index, reg)) {
          dependents.push_back(d);
        }
      },
      instruction);
  // One instruction may read several of the written registers and so be found more than once.
  // Sorting first is needed because unique drops only adjacent repeats: 7, 5, 7 becomes 5, 7.
  std::sort(dependents.begin(), dependents.end());
  dependents.erase(std::unique(dependents.begin(), dependents.end()),
                   dependents.end());
  return dependents;
}

}  // namespace

std::vector<ExclusionRecord> CollectExcludedInstructions(
    const ChipConfig& config, absl::Span<const InstructionChunk> chunks,
    absl::Span<const TensorDescription> descriptions) {
  const DecodedProgram decoded =
      DecodeProgram(DecoderContext(config), chunks, descriptions);
  // These pointers refer into `decoded`, which must stay alive and unchanged until the walk ends.
  // Entry i here and entry i of `program` are the same instruction, counted across all chunks.
  std::vector<const DecodedInstruction*> records;
  std::vector<isa::InstructionProto> program;
  for (const std::vector<DecodedInstruction>& chunk : decoded.chunks) {
    for (const DecodedInstruction& record : chunk) {
      records.push_back(&record);
      program.push_back(*record.instruction);
    }
  }
  const program::ProgramInstructionTable table(program);

  std::vector<int32_t> wave;
  // Holds every index ever queued, so the walk ends even when instructions feed each other in a
  // circle.
  absl::flat_hash_set<int32_t> visited;
  for (int32_t i = 0; i < static_cast<int32_t>(program.size()); ++i) {
    if (IsSeed(program[i])) {
      wave.push_back(i);
      visited.insert(i);
    }
  }
  std::vector<ExclusionRecord> excluded;
  while (!wave.empty()) {
    std::vector<int32_t> next;
    for (int32_t t : wave) {
      const isa::InstructionProto& instruction = program[t];
      KORVEX_VLOG(8) << "Excluding inst[" << t
                     << "]: " << isa::InstructionText(instruction);
      // Only ALU operations and descriptor stores leave records. Other instructions, such as a
      // seed that is a plain load, leave none but still lead on to their readers.
      if (instruction.has_scalar_bundle()) {
        const isa::ScalarBundleProto& bundle = instruction.scalar_bundle();
        if (bundle.has_alu()) {
          const isa::AluSlotProto& alu = bundle.alu();
          excluded.push_back(
              {PositionOf(*records[t]), kExcludedAluOperation,
               PackBytes4(2, alu.opcode(), alu.destination(),
                          isa::AluOpcodeInClassA(alu.opcode()) ? 1 : 0)});
        }
        // A bundle with both an ALU operation and such a store yields two records at the same
        // position.
        if (bundle.has_store() &&
            bundle.store().opcode() == isa::STORE_DESCRIPTOR_WORD) {
          const isa::StoreSlotProto& store = bundle.store();
          // Stays 0 for a store whose location is not an absolute address, so its record looks
          // like that of a store to absolute address 0.
          int32_t address = 0;
          if (store.location_case() == isa::StoreSlotProto::kAbsoluteAddress) {
            if (store.absolute_address() > 1) {
              Fatal(absl::StrCat("An excluded store to address ",
                                 store.absolute_address()));
            }
            address = static_cast<int32_t>(store.absolute_address());
          }
          excluded.push_back({PositionOf(*records[t]), kExcludedStore,
                              PackBytes4(1, store.opcode(), address, 3)});
          // Skips the search for readers for the whole bundle, including those of an ALU result in
          // it.
          continue;
        }
      }
      for (int32_t d : Dependents(table, instruction, t)) {
        // Marked when queued, not when processed, so an instruction reached from two members of
        // the same wave is still recorded once.
        if (visited.insert(d).second) next.push_back(d);
      }
    }
    wave = std::move(next);
  }
  return excluded;
}

void ExcludeInstructions(absl::string_view path, const ChipConfig& config,
                         bool has_parameter_caching_executable, int32_t log_tag,
                         absl::Span<const InstructionChunk> chunks,
                         absl::Span<const TensorDescription> descriptions) {
  std::vector<ExclusionRecord> records =
      CollectExcludedInstructions(config, chunks, descriptions);
  // The same inputs are collected a second time, so each record is logged twice: three records
  // become six.
  if (has_parameter_caching_executable) {
    const std::vector<ExclusionRecord> again =
        CollectExcludedInstructions(config, chunks, descriptions);
    records.insert(records.end(), again.begin(), again.end());
  }
  // The walk yields records by distance from a seed, so they need sorting before they are logged.
  std::sort(records.begin(), records.end());

  DebugLogSettings settings;
  settings.path = path;
  // Tag 1, for example, adds to the existing log, while tag 0 starts a new one.
  settings.append = log_tag > 0;
  DebugEventLog::Open(config, settings);
  const int32_t tiles =
      config.tile_config().tile_columns() * config.tile_config().tile_rows();
  // A tag of 0 or less only asks for a fresh file; as a source component,
  // which must be a byte, it counts as 0.
  const DebugSourceId source = MakeDebugSourceId(std::max(log_tag, 0), tiles);
  for (const ExclusionRecord& record : records) {
    DebugEventLog::Log(0, source, std::nullopt, record.position, record.code,
                       record.value, 0);
  }
  DebugEventLog::Close();
}

}  // namespace korvex::debug
