/*
 * Holds the out-of-line parts of the bit reader: a range test that goes byte by byte, and the
 * failure path.
 */
#include "debug/instruction_bit_reader.h"

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "debug/decode_fault.h"

namespace korvex::debug {

bool InstructionBitReader::AnySet(int64_t first, int64_t end) const {
  for (int64_t bit = first; bit < end;) {
    const int64_t byte = bit >> 3;
    const int shift = static_cast<int>(bit & 7);
    // For [5, 18) this takes 3 bits of byte 0, 8 of byte 1 and 2 of byte 2.
    const int64_t take = std::min<int64_t>(8 - shift, end - bit);
    const uint32_t bits = (data_[byte] >> shift) & ((1u << take) - 1);
    if (bits != 0) return true;
    bit += take;
  }
  return false;
}

void InstructionBitReader::FailRead(int64_t n) {
  DecodeFault(absl::StrCat("Reading ", n, " bits at bit ", position_,
                           " of an instruction of ", end_bit_, " bits"));
  // Comes after the message, which reports the old position.
  position_ = end_bit_;
}

}  // namespace korvex::debug
