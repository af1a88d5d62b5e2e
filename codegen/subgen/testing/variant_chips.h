#ifndef KORVEX_CODEGEN_SUBGEN_TESTING_VARIANT_CHIPS_H_
#define KORVEX_CODEGEN_SUBGEN_TESTING_VARIANT_CHIPS_H_

// Copies of the embedded chip that choose the other sub-generator
// variants, for tests of those variants.

#include "config/chip_config.pb.h"
#include "isa/testing/first_generation.h"

namespace korvex::codegen::testing {

// Unsigned comparisons and the integer multiply: opcodes 33 and 37 need a
// sixth opcode bit.
inline ChipConfig NativeArithmeticChip() {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_scalar_core()->set_unsigned_generator_variant(true);
  chip.mutable_scalar_core()->set_aux_generator_variant(true);
  chip.mutable_scalar_core()->set_alu_opcode_bits(6);
  return chip;
}

}  // namespace korvex::codegen::testing

#endif  // KORVEX_CODEGEN_SUBGEN_TESTING_VARIANT_CHIPS_H_
