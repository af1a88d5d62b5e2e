#ifndef KORVEX_ISA_TESTING_FIRST_GENERATION_H_
#define KORVEX_ISA_TESTING_FIRST_GENERATION_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "config/chip_config.pb.h"
#include "isa/instruction_format.h"

namespace korvex::isa::testing {

// The embedded first-generation chip configuration.
const ChipConfig& FirstGenerationChip();
// Its instruction format.
std::shared_ptr<const InstructionFormat> FirstGenerationFormat();
// The format of the first generation with `edit` applied to its chip
// configuration.
template <typename Edit>
std::shared_ptr<const InstructionFormat> EditedFormat(Edit edit);

// Reads `width` bits starting at stream bit `position` (fields are written
// least significant bit first).
uint64_t ReadBits(const std::vector<uint8_t>& bytes, int64_t position,
                  int width);

std::shared_ptr<const InstructionFormat> FormatOf(const ChipConfig& chip);

template <typename Edit>
std::shared_ptr<const InstructionFormat> EditedFormat(Edit edit) {
  ChipConfig chip = FirstGenerationChip();
  edit(chip);
  return FormatOf(chip);
}

}  // namespace korvex::isa::testing

#endif  // KORVEX_ISA_TESTING_FIRST_GENERATION_H_
