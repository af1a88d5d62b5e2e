/*
 * Checks the custom options map from both sides: the bytes the builder writes, fixed exactly for a
 * small payload and at chosen places for larger ones, and what a reader gets back. The FlexBuffers
 * library reads the map independently of CustomOpPayload, which is then tried on good options and
 * on damaged or unsuitable ones.
 */
#include "frontend/custom_op_options.h"

#include <flatbuffers/flexbuffers.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::frontend {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The options only view `payload`, which outlives the call; the returned bytes hold their own
// copy.
std::vector<uint8_t> Options(const std::string& payload) {
  return BuildCustomOptionsFlexbuffer({0, payload, -1});
}

// `n` must not exceed the size of `bytes`.
std::vector<uint8_t> Tail(const std::vector<uint8_t>& bytes, size_t n) {
  return std::vector<uint8_t>(bytes.end() - n, bytes.end());
}

TEST(BuildCustomOptionsFlexbufferTest, ThreeBytePayloadExactly) {
  EXPECT_THAT(Options("ABC"),
              ElementsAre(0x31, 0x00, 0x34, 0x00, 0x03, 0x41, 0x42, 0x43, 0x35,
                          0x00, 0x03, 0x0b, 0x0a, 0x05, 0x03, 0x01, 0x03, 0x00,
                          0x0d, 0xff, 0x04, 0x64, 0x04, 0x06, 0x24, 0x01));
}

TEST(BuildCustomOptionsFlexbufferTest, LengthFieldGrowsWithThePayload) {
  const std::vector<uint8_t> medium = Options(std::string(300, 'x'));
  EXPECT_EQ(medium.size(), 334u);
  // The keys "1" and "4" with their terminators fill the first four bytes, so the blob's length
  // starts at offset 4: 0x012c is 300, low byte first.
  EXPECT_THAT(std::vector<uint8_t>(medium.begin() + 4, medium.begin() + 7),
              ElementsAre(0x2c, 0x01, 'x'));
  EXPECT_THAT(Tail(medium, 3), ElementsAre(0x09, 0x25, 0x01));

  const std::vector<uint8_t> large = Options(std::string(70000, 'y'));
  EXPECT_EQ(large.size(), 70058u);
  // 70000 is 0x00011170, too large for two bytes, so the length takes four and the payload starts
  // at offset 8.
  EXPECT_THAT(std::vector<uint8_t>(large.begin() + 4, large.begin() + 9),
              ElementsAre(0x70, 0x11, 0x01, 0x00, 'y'));
  EXPECT_THAT(Tail(large, 6), ElementsAre(0x06, 0x66, 0x06, 0x0f, 0x26, 0x01));
}

TEST(BuildCustomOptionsFlexbufferTest, ReadsBackAsTheThreeKeys) {
  // The second payload starts with a zero byte, so its length is given explicitly; without it the
  // string would end up empty.
  for (const std::string& payload :
       {std::string(), std::string("\0\1\2", 3), std::string(1000, 'z')}) {
    const std::vector<uint8_t> bytes = Options(payload);
    const flexbuffers::Map map = flexbuffers::GetRoot(bytes).AsMap();
    ASSERT_EQ(map.size(), 3u);
    // Key order matters because the map's lookup is a binary search.
    EXPECT_THAT(
        std::vector<std::string>({map.Keys()[0].AsKey(), map.Keys()[1].AsKey(),
                                  map.Keys()[2].AsKey()}),
        ElementsAre("1", "4", "5"));
    EXPECT_EQ(map["1"].AsInt64(), 0);
    EXPECT_EQ(map["5"].AsInt64(), -1);
    ASSERT_TRUE(map["4"].IsBlob());
    const flexbuffers::Blob blob = map["4"].AsBlob();
    EXPECT_THAT(std::vector<uint8_t>(blob.data(), blob.data() + blob.size()),
                ElementsAreArray(payload.begin(), payload.end()));
  }
}

// The payload is read back from the node's options; options damaged after
// the compile (read back from a file) give no payload instead of a read
// outside them.
TEST(CustomOpPayloadTest, ReadsThePayloadOfVerifiedOptionsOnly) {
  // A non-empty payload, because an empty result also stands for refusal.
  const std::string payload(300, 'p');
  const std::vector<uint8_t> options = Options(payload);
  EXPECT_EQ(CustomOpPayload(options.data(), options.size()), payload);

  // The blob's length, just before its bytes, made to run past the end.
  std::vector<uint8_t> overlong = options;
  const size_t start = std::search(overlong.begin(), overlong.end(),
                                   payload.begin(), payload.end()) -
                       overlong.begin();
  ASSERT_GE(start, 2u);
  // The two length bytes change from 300 to 0x7fff, or 32767, far more than the whole buffer
  // holds.
  overlong[start - 2] = 0xff;
  overlong[start - 1] = 0x7f;
  flexbuffers::Builder without_payload;
  without_payload.Map([&] { without_payload.Int("1", 0); });
  without_payload.Finish();
  flexbuffers::Builder not_a_map;
  not_a_map.Int(7);
  not_a_map.Finish();
  // Each entry is refused on its own ground. Cutting 40 bytes removes the 28 that follow the
  // payload, root included, and 12 of the payload; the maps without key "4" and the plain integer
  // are well-formed FlexBuffers and fail only the later type checks.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } kRefused[] = {
      {"cut short", std::vector<uint8_t>(options.begin(), options.end() - 40)},
      {"blob past the end", overlong},
      {"no key 4", without_payload.GetBuffer()},
      {"not a map", not_a_map.GetBuffer()},
      {"empty", {}},
  };
  for (const auto& c : kRefused) {
    EXPECT_TRUE(CustomOpPayload(c.bytes.data(), c.bytes.size()).empty())
        << c.name;
  }
}

}  // namespace
}  // namespace korvex::frontend
