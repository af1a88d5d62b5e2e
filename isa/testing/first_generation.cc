/*
 * Provides the first-generation chip configuration and its format, each built once on first use,
 * plus a bit reader for encoded streams.
 */
#include "isa/testing/first_generation.h"

#include "config/chip_config_loader.h"
#include "isa/isa_config_from_chip.h"

namespace korvex::isa::testing {

const ChipConfig& FirstGenerationChip() {
  // The heap object is never destroyed, so the reference stays valid even during static
  // destruction.
  static const ChipConfig* const chip =
      new ChipConfig(LoadChipConfig(kFirstGenerationChipKind));
  return *chip;
}

std::shared_ptr<const InstructionFormat> FormatOf(const ChipConfig& chip) {
  return std::make_shared<InstructionFormat>(IsaConfigFromChipConfig(chip));
}

std::shared_ptr<const InstructionFormat> FirstGenerationFormat() {
  static const auto* const format =
      new std::shared_ptr<const InstructionFormat>(
          FormatOf(FirstGenerationChip()));
  return *format;
}

// Position 6 with width 4 takes bits 6 and 7 of byte 0, then bits 0 and 1 of byte 1. Width must
// not exceed 64.
uint64_t ReadBits(const std::vector<uint8_t>& bytes, int64_t position,
                  int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) {
    const int64_t bit = position + i;
    const uint64_t set = (bytes.at(bit / 8) >> (bit % 8)) & 1;
    value |= set << i;
  }
  return value;
}

}  // namespace korvex::isa::testing
