#include "codegen/layers/convolution/relayed_rows.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace korvex::codegen {
namespace {

struct Relay {
  int32_t start = 0;
  int32_t buffer_rows = 128;
  int64_t rows = 0;
};

model::ScalarMemoryBuffer BufferOf(const Relay& relay) {
  model::ScalarMemoryBuffer buffer(/*row_width=*/4, relay.buffer_rows);
  buffer.SetStartRow(relay.start);
  return buffer;
}

// Relays of P = 64 rows ahead into buffers of two halves of P rows: after
// the earlier relays' sends, may the next receive write a row one of them
// has still to take out?
TEST(RelayedRowsTest, AReceiveOverwritesOnlyRowsItMayReachBeforeTheirSend) {
  constexpr int32_t kAhead = 64;
  const struct {
    const char* name;
    std::vector<Relay> earlier;
    Relay next;
    bool overwrites;
  } cases[] = {
      {"first relay", {}, {0, 128, 64}, false},
      {"whole buffer", {{0, 128, 128}}, {0, 128, 64}, false},
      {"ends on a half", {{0, 128, 192}}, {0, 128, 64}, false},
      {"one half, P rows", {{0, 128, 64}}, {0, 128, 64}, false},
      {"36 rows left in the first half", {{0, 128, 164}}, {0, 128, 64}, true},
      {"one row", {{0, 128, 1}}, {0, 128, 64}, true},
      {"P - 1 rows", {{0, 128, 63}}, {0, 128, 64}, true},
      {"in another buffer", {{200, 128, 164}}, {0, 128, 64}, false},
      {"a short relay after a long one",
       {{0, 128, 164}, {0, 128, 36}},
       {0, 128, 64},
       true},
      {"a long relay after a short one",
       {{0, 128, 36}, {0, 128, 128}},
       {0, 128, 64},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> in_flight;
    for (const Relay& relay : c.earlier) {
      RecordRowsInFlight(in_flight, BufferOf(relay), kAhead, relay.rows);
    }
    EXPECT_LE(in_flight.size(), static_cast<size_t>(kAhead - 1));
    EXPECT_EQ(OverwritesRowsInFlight(in_flight, BufferOf(c.next), kAhead,
                                     c.next.rows),
              c.overwrites);
  }
}

// Each earlier relay received `rows` rows of which its send took out
// `sent`: does the next receive write a row no send read since?
TEST(RelayedRowsTest, AReceiveOverwritesRowsReceivedPastTheirSend) {
  const struct {
    const char* name;
    std::vector<std::pair<Relay, int64_t>> earlier;  // and its rows sent
    Relay next;
    bool overwrites;
  } cases[] = {
      {"first relay", {}, {0, 128, 64}, false},
      {"all sent", {{{0, 128, 64}, 64}}, {0, 128, 128}, false},
      {"16 rows past the send", {{{0, 128, 64}, 48}}, {0, 128, 128}, true},
      {"a receive that stops short of them",
       {{{0, 128, 64}, 48}},
       {0, 128, 48},
       false},
      {"a receive that reaches the first",
       {{{0, 128, 64}, 48}},
       {0, 128, 49},
       true},
      {"wrapped into the buffer's first rows",
       {{{0, 64, 72}, 66}},
       {0, 64, 3},
       true},
      {"in another buffer", {{{200, 128, 64}, 48}}, {0, 128, 128}, false},
      {"a buffer that starts on them",
       {{{0, 128, 64}, 48}},
       {60, 128, 1},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> unsent;
    for (const auto& [relay, sent] : c.earlier) {
      RecordRowsNeverSent(unsent, BufferOf(relay), sent, relay.rows);
    }
    EXPECT_EQ(OverwritesRowsNeverSent(unsent, BufferOf(c.next), c.next.rows),
              c.overwrites);
  }
}

}  // namespace
}  // namespace korvex::codegen
