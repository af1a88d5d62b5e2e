#ifndef KORVEX_CODEGEN_CORE_TESTING_INSTRUCTION_STREAMS_H_
#define KORVEX_CODEGEN_CORE_TESTING_INSTRUCTION_STREAMS_H_

// One-line texts of what a generator's instructions move, for tests that
// pin the emitted fields of a small fixture: where each stream starts, its
// loops (limit, step, whether they address), where it signals, and which
// tiles run it.

#include <string>

#include "absl/strings/str_cat.h"
#include "isa/instruction.pb.h"
#include "isa/instruction_text.h"

namespace korvex::codegen::testing {

// The stream's base address and loops, then the loop index of each
// enabled producer ("signals 1").
inline std::string StreamText(const isa::TtuConfigProto& stream) {
  std::string text = isa::TraversalText(stream);
  for (const isa::TtuConfigPart6Proto& producer : stream.sync_producers()) {
    if (producer.enabled()) {
      absl::StrAppend(&text, " signals ", producer.producer_loop_index());
    }
  }
  return text;
}

// "<name> on <tiles> | <read stream> | <write stream>" of a DMA.
inline std::string DmaText(const isa::InstructionProto& instruction) {
  std::string tiles;
  for (int t = 0; t < instruction.tile_enables_size(); ++t) {
    if (instruction.tile_enables(t)) {
      absl::StrAppend(&tiles, tiles.empty() ? "" : ",", t);
    }
  }
  return absl::StrCat(instruction.name(), " on ", tiles, " | ",
                      StreamText(instruction.dma().read()), " | ",
                      StreamText(instruction.dma().write()));
}

}  // namespace korvex::codegen::testing

#endif  // KORVEX_CODEGEN_CORE_TESTING_INSTRUCTION_STREAMS_H_
