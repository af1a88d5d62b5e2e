#include "isa/bit_stream.h"

#include "absl/strings/str_cat.h"
#include "support/check.h"

namespace korvex::isa {

std::vector<uint8_t> BitStream::Bytes() const {
  std::vector<uint8_t> out;
  AppendBytesTo(out);
  return out;
}

void BitStream::AppendBytesTo(std::vector<uint8_t>& out) const {
  const size_t start = out.size();
  out.resize(start + static_cast<size_t>((bit_length() + 7) / 8));
  uint8_t* byte = out.data() + start;
  for (uint64_t word : words_) {
    for (int i = 0; i < 8; ++i) *byte++ = static_cast<uint8_t>(word >> (8 * i));
  }
  for (int i = 0; i < (pending_bits_ + 7) / 8; ++i) {
    *byte++ = static_cast<uint8_t>(accumulator_ >> (8 * i));
  }
}

void BitStream::FailTooWide(uint64_t value, int width) {
  Fatal(absl::StrCat("Value ", value, " does not fit a ", width,
                     "-bit instruction field"));
}

}  // namespace korvex::isa
