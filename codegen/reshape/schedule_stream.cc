/*
 * Packs a movement schedule into a byte stream and rebuilds it over a chunk list. Encoding walks
 * the link slots and writes one record per occupied slot; decoding checks each record and replays
 * it with Place. The stream carries chunk indices but no chunks, so the decoder needs the list in
 * the encoder's order. FitsScheduleStream gives the limits within which the encoder's masks drop
 * no bits, so it has to hold before encoding.
 */
#include "codegen/reshape/schedule_stream.h"

#include "absl/strings/str_cat.h"
#include "support/check.h"

namespace korvex::codegen {
namespace {

constexpr int32_t kRecordBytes = 3;
constexpr int32_t kMaxHorizon = 256;
constexpr int32_t kMaxChunks = 1024;

// Directions of the stream: up a row, down a row, left, right.
constexpr int32_t kRowSteps[4] = {-1, 1, 0, 0};
constexpr int32_t kColumnSteps[4] = {0, 0, -1, 1};

// The result indexes kRowSteps and kColumnSteps, so it must change together with them. From tile 6
// to tile 7 the column difference is -1, which gives 3: row step 0, column step +1.
int32_t DirectionOf(int32_t from, int32_t to) {
  const int32_t columns = TileColumn(from) - TileColumn(to);
  if (columns == -1) return 3;
  if (columns == 1) return 2;
  const int32_t rows = TileRow(from) - TileRow(to);
  if (rows == -1) return 1;
  if (rows == 1) return 0;
  Fatal(absl::StrCat("Tiles ", from, " and ", to, " are not neighbours"));
}

}  // namespace

bool FitsScheduleStream(const MovementSchedule& schedule) {
  // 1024 chunks still fit because the highest index is then 1023, the largest ten-bit value; the
  // horizon has to stop at 255.
  return schedule.horizon() < kMaxHorizon &&
         schedule.chunks().size() <= static_cast<size_t>(kMaxChunks);
}

void EncodeMovementSchedule(const MovementSchedule& schedule,
                            std::string& sink) {
  sink.push_back(static_cast<char>(schedule.horizon() & 0xff));
  for (int32_t t = 0; t < schedule.horizon(); ++t) {
    for (int32_t tile = 0; tile < kMeshTiles; ++tile) {
      for (int32_t slot : kLinkVisitOrder) {
        const int32_t c = schedule.Slot(tile, slot, t);
        if (c < 0) continue;
        const int32_t direction =
            DirectionOf(tile, MovementSchedule::NeighbourOf(tile, slot));
        // Chunk 300 leaving tile 6 (row 1, column 2) to the right at timestep 5 becomes 44, 109,
        // 5: 300 is 256 + 44, and 109 is 1 + (3 << 2) + (2 << 4) + (1 << 6).
        sink.push_back(static_cast<char>(c & 0xff));
        sink.push_back(static_cast<char>(((c >> 8) & 0x3) | direction << 2 |
                                         TileColumn(tile) << 4 |
                                         TileRow(tile) << 6));
        sink.push_back(static_cast<char>(t & 0xff));
      }
    }
  }
}

absl::StatusOr<MovementSchedule> DecodeMovementSchedule(
    int32_t length, const std::vector<MovementChunk>& chunks,
    absl::string_view source) {
  // Length 0 has to fail here because the horizon is read from byte 0 unconditionally.
  if (length < 1 || static_cast<size_t>(length) > source.size()) {
    return absl::InvalidArgumentError(absl::StrCat(
        "A schedule stream of ", length, " bytes in ", source.size()));
  }
  const auto byte = [&](int32_t i) {
    // Plain char may be signed; without the uint8_t step a byte of 200 could read as -56.
    return static_cast<int32_t>(static_cast<uint8_t>(source[i]));
  };
  MovementSchedule schedule(byte(0), chunks);
  // A length of 8 gives 7 / 3 = 2 records and leaves one byte unread.
  const int32_t records = (length - 1) / kRecordBytes;
  for (int32_t r = 0; r < records; ++r) {
    const int32_t at = 1 + r * kRecordBytes;
    const int32_t c = (byte(at + 1) & 0x3) << 8 | byte(at);
    const int32_t direction = (byte(at + 1) >> 2) & 0x3;
    const int32_t column = (byte(at + 1) >> 4) & 0x3;
    const int32_t row = (byte(at + 1) >> 6) & 0x3;
    const int32_t t = byte(at + 2);
    const int32_t to_row = row + kRowSteps[direction];
    const int32_t to_column = column + kColumnSteps[direction];
    // The bit fields can name chunks up to 1023 whatever the list holds, so this test must precede
    // chunks[c]. Row 0 with direction 0 gives to_row -1 and is refused.
    if (c >= static_cast<int32_t>(chunks.size()) || t >= schedule.horizon() ||
        to_row < 0 || to_row >= kMeshColumns || to_column < 0 ||
        to_column >= kMeshColumns) {
      return absl::InvalidArgumentError(absl::StrCat(
          "Schedule record ", r, " names chunk ", c, " at timestep ", t,
          " from tile (", row, ", ", column, ") in direction ", direction));
    }
    schedule.Place(row * kMeshColumns + column,
                   to_row * kMeshColumns + to_column, t, chunks[c]);
  }
  return schedule;
}

}  // namespace korvex::codegen
