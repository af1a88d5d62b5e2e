/*
 * Builds the one-line text of an instruction by appending to a single string. InstructionText
 * writes the optional name, predicate and sequence number, then hands the string to AppendKind,
 * which picks a few operands by kind. Spacing is a shared agreement: an optional part ends with a
 * space so that the next can follow directly, and the kind comes last without one. An instruction
 * without a kind still gets a text, which InstructionIsTensorOp needs for its fatal message.
 * TraversalText works on its own and formats loops as a list.
 */
#include "isa/instruction_text.h"

#include <string>

#include "absl/strings/str_cat.h"

namespace korvex::isa {
namespace {

// Serves both the predicate of an instruction and the condition of a jump, told apart by the
// label. Callers append straight after the trailing space.
void AppendPredicate(const char* label, const PredicateProto& predicate,
                     std::string& out) {
  // Booleans are spelled out because StrAppend would write them as 1 or 0.
  absl::StrAppend(&out, label, " { register: ", predicate.register_(),
                  " polarity: ", predicate.polarity() ? "true" : "false",
                  " } ");
}

void AppendKind(const InstructionProto& instruction, std::string& out) {
  // The switch has no default, so a compiler that checks enum switches can point out a kind added
  // to the schema without a case here.
  switch (instruction.kind_case()) {
    case InstructionProto::kNop:
      out += "nop { }";
      return;
    case InstructionProto::kLoadProgram:
      absl::StrAppend(&out, "load_program { address: ",
                      instruction.load_program().address(),
                      " length: ", instruction.load_program().length(), " }");
      return;
    case InstructionProto::kExecute:
      absl::StrAppend(
          &out, "execute { address: ", instruction.execute().address(),
          " use_address: ",
          instruction.execute().use_address() ? "true" : "false", " }");
      return;
    case InstructionProto::kTensorOperation:
      absl::StrAppend(&out, "tensor_operation { type: ",
                      instruction.tensor_operation().operation().type(), " }");
      return;
    case InstructionProto::kDma:
      absl::StrAppend(
          &out, "dma { dma_opcode: ", instruction.dma().dma_opcode(), " }");
      return;
    case InstructionProto::kSplineCoefficients:
      // The rows are counted, not listed, which keeps the line short however many there are.
      absl::StrAppend(&out, "spline_coefficients { rows: ",
                      instruction.spline_coefficients().rows_size(), " }");
      return;
    case InstructionProto::kSyncFlagOperation:
      absl::StrAppend(&out, "sync_flag_operation { flag_value: ",
                      instruction.sync_flag_operation().flag_value(), " }");
      return;
    case InstructionProto::kTileRegisterAccess:
      absl::StrAppend(
          &out, "tile_register_access { direction: ",
          instruction.tile_register_access().direction(), " first_register: ",
          instruction.tile_register_access().first_register(), " }");
      return;
    case InstructionProto::kKind25:
      absl::StrAppend(&out, "kind_25 { mode: ", instruction.kind_25().mode(),
                      " }");
      return;
    case InstructionProto::kScalarBundle: {
      const ScalarBundleProto& bundle = instruction.scalar_bundle();
      // No space follows the brace because each slot brings a leading one. A bundle with just a
      // load of opcode 3 reads "scalar_bundle { load: 3 }", and an empty one "scalar_bundle { }".
      out += "scalar_bundle {";
      if (bundle.has_load()) {
        absl::StrAppend(&out, " load: ", bundle.load().opcode());
      }
      if (bundle.has_store()) {
        absl::StrAppend(&out, " store: ", bundle.store().opcode());
      }
      if (bundle.has_alu())
        absl::StrAppend(&out, " alu: ", bundle.alu().opcode());
      if (bundle.has_eup())
        absl::StrAppend(&out, " eup: ", bundle.eup().opcode());
      out += " }";
      return;
    }
    case InstructionProto::kGlobalSyncToken:
      absl::StrAppend(&out, "global_sync_token { counter_reset_value: ",
                      instruction.global_sync_token().counter_reset_value(),
                      " }");
      return;
    case InstructionProto::kSyncWatcher:
      absl::StrAppend(&out, "sync_watcher { queue: ",
                      instruction.sync_watcher().queue(), " }");
      return;
    case InstructionProto::kJump: {
      const JumpProto& jump = instruction.jump();
      // Here the space belongs to the brace, since AppendPredicate ends with its own: a
      // conditional jump reads "jump { condition { register: 2 polarity: true } mode: 1 target: 8
      // relative: false }".
      out += "jump { ";
      if (jump.has_condition())
        AppendPredicate("condition", jump.condition(), out);
      absl::StrAppend(&out, "mode: ", jump.mode(), " target: ", jump.target(),
                      " relative: ", jump.relative() ? "true" : "false", " }");
      return;
    }
    case InstructionProto::kLoop:
      absl::StrAppend(&out,
                      "loop { iterations: ", instruction.loop().iterations(),
                      " body_length: ", instruction.loop().body_length(), " }");
      return;
    case InstructionProto::kInfeed:
      absl::StrAppend(&out, "infeed { valid_line_size: ",
                      instruction.infeed().valid_line_size(), " }");
      return;
    case InstructionProto::kOutfeed:
      absl::StrAppend(&out, "outfeed { mode_flag: ",
                      instruction.outfeed().mode_flag(), " }");
      return;
    case InstructionProto::kKind37:
      absl::StrAppend(&out, "kind_37 { code: ", instruction.kind_37().code(),
                      " }");
      return;
    case InstructionProto::kHalt: {
      const HaltProto& halt = instruction.halt();
      absl::StrAppend(
          &out, "halt { interrupt: ", halt.interrupt() ? "true" : "false",
          " interrupt_code: ", halt.interrupt_code(),
          " program_end: ", halt.program_end() ? "true" : "false", " }");
      return;
    }
    case InstructionProto::KIND_NOT_SET:
      out += "no kind";
      return;
  }
}

}  // namespace

std::string InstructionText(const InstructionProto& instruction) {
  std::string out;
  if (instruction.has_name()) {
    absl::StrAppend(&out, "name: \"", instruction.name(), "\" ");
  }
  if (instruction.has_predicate()) {
    AppendPredicate("predicate", instruction.predicate(), out);
  }
  // Presence decides, not the value, so a sequence number set to 0 is still written.
  if (instruction.has_sequence_number()) {
    absl::StrAppend(&out, "sequence_number: ", instruction.sequence_number(),
                    " ");
  }
  AppendKind(instruction, out);
  return out;
}

std::string TraversalText(const TtuConfigProto& traversal) {
  std::string out =
      absl::StrCat("base_address: ", traversal.base_address(), " loops: [");
  // With no loops the text ends in "loops: []".
  for (int i = 0; i < traversal.loops_size(); ++i) {
    const TtuLoopProto& loop = traversal.loops(i);
    // The separator goes before every entry but the first, so none trails. Two loops read "{limit:
    // 4 step: 1 address}, {limit: 8 step: 2}", where "address" marks a loop whose computes_address
    // is set.
    absl::StrAppend(&out, i == 0 ? "" : ", ", "{limit: ", loop.limit(),
                    " step: ", loop.step(),
                    loop.computes_address() ? " address" : "", "}");
  }
  out += "]";
  return out;
}

}  // namespace korvex::isa
