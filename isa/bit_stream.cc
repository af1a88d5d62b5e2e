/*
 * Collects fields into whole 64-bit words plus one partly filled accumulator, and reads them back
 * in two ways. Byte output emits the stored words and then the pending bits, while AppendRange
 * moves whole words where alignment allows and passes the rest through ReadBits into a packer.
 * Both treat the accumulator as the word that follows the last stored one.
 */
#include "isa/bit_stream.h"

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "support/check.h"

namespace korvex::isa {

std::vector<uint8_t> BitStream::Bytes() const {
  std::vector<uint8_t> out;
  AppendBytesTo(out);
  return out;
}

void BitStream::AppendBytesTo(std::vector<uint8_t>& out) const {
  out.reserve(out.size() + static_cast<size_t>((bit_length() + 7) / 8));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Stream bit i is bit i % 8 of byte i / 8: the words' own byte order.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(words_.data());
  out.insert(out.end(), bytes, bytes + words_.size() * sizeof(uint64_t));
#else
  // Shifting the low byte out first gives the same bytes on a host of the other byte order.
  for (uint64_t word : words_) {
    for (int i = 0; i < 8; ++i)
      out.push_back(static_cast<uint8_t>(word >> (8 * i)));
  }
#endif
  // 13 pending bits give two bytes; the top three bits of the second are zero because the
  // accumulator holds nothing above its pending bits.
  for (int i = 0; i < (pending_bits_ + 7) / 8; ++i) {
    out.push_back(static_cast<uint8_t>(accumulator_ >> (8 * i)));
  }
}

uint64_t BitStream::ReadBits(int64_t position, int width) const {
  const auto word = [this](int64_t index) {
    return index < static_cast<int64_t>(words_.size()) ? words_[index]
                                                       : accumulator_;
  };
  const int64_t index = position / 64;
  const int shift = static_cast<int>(position % 64);
  uint64_t value = word(index) >> shift;
  // The field crosses into the next word: 8 bits at position 60 take 4 from this word and 4 from
  // the next.
  if (shift != 0 && shift + width > 64)
    value |= word(index + 1) << (64 - shift);
  // Shifting a 64-bit one by 64 is undefined, so a full-width read skips the mask.
  return width == 64 ? value : value & ((uint64_t{1} << width) - 1);
}

void BitStream::AppendRange(const BitStream& source, int64_t first,
                            int64_t count) {
  KORVEX_CHECK(first >= 0 && count >= 0 &&
               first + count <= source.bit_length());
  if (pending_bits_ == 0 && first % 64 == 0) {
    // Only stored words can be copied whole. For 130 bits from bit 64 of a 202-bit source, two
    // words are copied and the last 2 bits come from its accumulator.
    const int64_t whole = std::min<int64_t>(
        count / 64, static_cast<int64_t>(source.words_.size()) - first / 64);
    if (whole > 0) {
      const auto begin = source.words_.begin() + first / 64;
      words_.insert(words_.end(), begin, begin + whole);
      first += whole * 64;
      count -= whole * 64;
    }
  }
  FieldPacker out(*this);
  while (count > 0) {
    const int width = count >= 64 ? 64 : static_cast<int>(count);
    out.AppendUnchecked(source.ReadBits(first, width), width);
    first += width;
    count -= width;
  }
}

void BitStream::FailTooWide(uint64_t value, int width) {
  Fatal(absl::StrCat("Value ", value, " does not fit a ", width,
                     "-bit instruction field"));
}

}  // namespace korvex::isa
