/*
 * Checks the schedule stream codec and the table lookup built on it. The stream tests round-trip
 * schedules and feed in malformed bytes. The table tests then query the embedded files by key, and
 * a tiny hand-built table whose entries point outside its bytes. The embedded expectations are
 * tied to the table's contents, so regenerating the table with other bounds or schedules means
 * updating them.
 */
#include "codegen/reshape/reshape_schedule_tables.h"

#include <string>
#include <vector>

#include "codegen/reshape/schedule_stream.h"
#include "gtest/gtest.h"

namespace korvex::codegen {
namespace {

MovementChunk Chunk(int32_t first, int32_t last) {
  return MovementChunk({{first, last}});
}

// 06 00 28 01 00 18 02: horizon 6, chunk 0 from tile 2 to tile 1 at
// timestep 1 and from tile 1 to tile 0 at timestep 2.
const std::string kStream("\x06\x00\x28\x01\x00\x18\x02", 7);

TEST(ScheduleStreamTest, DecodesAndEncodesTheSameBytes) {
  const std::vector<MovementChunk> chunks = {Chunk(0, 3)};
  const absl::StatusOr<MovementSchedule> schedule =
      DecodeMovementSchedule(7, chunks, kStream);
  ASSERT_TRUE(schedule.ok()) << schedule.status();
  EXPECT_EQ(schedule->horizon(), 6);
  EXPECT_EQ(schedule->occupied(), 2);
  // Slot takes the tile a chunk leaves, the direction and the timestep, and gives the chunk's
  // index in the list. Direction 0 is the move one tile to the left, here from 2 to 1.
  EXPECT_EQ(schedule->Slot(2, 0, 1), 0);
  EXPECT_EQ(schedule->Slot(1, 0, 2), 0);
  std::string encoded;
  EncodeMovementSchedule(*schedule, encoded);
  EXPECT_EQ(encoded, kStream);

  // Every direction and chunk indices above 255 and 511, round trip.
  std::vector<MovementChunk> many;
  // Disjoint ranges of four elements, so each chunk is distinct: many[299] covers 1196 to 1199.
  for (int32_t i = 0; i < 600; ++i) many.push_back(Chunk(4 * i, 4 * i + 3));
  MovementSchedule moves(12, many);
  // On the 4 x 4 mesh these go up, down, left, right and right. Index 256 has a zero low byte and
  // 599 needs more than nine bits, so an index cut short would come back as another chunk.
  // Timestep 11 is the last one of horizon 12.
  moves.Place(5, 1, 0, many[299]);
  moves.Place(5, 9, 3, many[7]);
  moves.Place(15, 14, 11, many[0]);
  moves.Place(12, 13, 11, many[256]);
  moves.Place(8, 9, 6, many[599]);
  std::string bytes;
  EncodeMovementSchedule(moves, bytes);
  const absl::StatusOr<MovementSchedule> back =
      DecodeMovementSchedule(static_cast<int32_t>(bytes.size()), many, bytes);
  ASSERT_TRUE(back.ok()) << back.status();
  // Encoding the decoded schedule again compares all of its moves at once through their bytes.
  std::string again;
  EncodeMovementSchedule(*back, again);
  EXPECT_EQ(again, bytes);
  EXPECT_EQ(back->Slot(12, 1, 11), 256);
  EXPECT_EQ(back->Slot(8, 1, 6), 599);

  // A schedule without moves is just its horizon byte.
  std::string empty;
  EncodeMovementSchedule(MovementSchedule(6, chunks), empty);
  EXPECT_EQ(empty, std::string("\x06", 1));
}

// The stream is one horizon byte and two moves of three bytes. The eighth byte is within the given
// length but too short to make a third move.
TEST(ScheduleStreamTest, TrailingBytesAreIgnored) {
  const absl::StatusOr<MovementSchedule> schedule =
      DecodeMovementSchedule(8, {Chunk(0, 3)}, kStream + '\x7f');
  ASSERT_TRUE(schedule.ok());
  EXPECT_EQ(schedule->occupied(), 2);
}

TEST(ScheduleStreamTest, StreamsBeyondTheirChunksOrMeshAreRefused) {
  const std::vector<MovementChunk> one = {Chunk(0, 3)};
  struct Case {
    std::string what;
    std::string bytes;
    int32_t length;
  };
  // The literals contain zero bytes, so each passes its size explicitly; otherwise the string
  // would end at the first zero. Timestep 6 is already too late for horizon 6, as timesteps count
  // from 0.
  const std::vector<Case> cases = {
      {"a chunk past the list", std::string("\x06\x01\x28\x01", 4), 4},
      {"a timestep past the horizon", std::string("\x06\x00\x28\x06", 4), 4},
      // Tile 0 going up a row, and tile 3 going right.
      {"a move off the top", std::string("\x06\x00\x00\x01", 4), 4},
      {"a move off the right", std::string("\x06\x00\x3c\x01", 4), 4},
      {"a length past the bytes", kStream, 10},
      {"no horizon", "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeMovementSchedule(c.length, one, c.bytes).status().code(),
              absl::StatusCode::kInvalidArgument)
        << c.what;
  }
}

TEST(ReshapeScheduleTablesTest, TheEmbeddedTablesAnswerByKey) {
  const ReshapeSolutionTables& tables = ReshapeSolutionFiles();
  EXPECT_EQ(tables.max_y, 32u);
  EXPECT_EQ(tables.max_x, 32u);
  EXPECT_EQ(tables.max_z, 96u);
  // 32 * 32 (y, x) pairs times 96 / 4 z steps times 8 bytes per entry.
  EXPECT_EQ(tables.lookup.size(), 196608u);
  const std::vector<MovementChunk> one = {Chunk(0, 3)};
  struct Case {
    std::array<int32_t, 4> key;
    int32_t code;
  };
  // Batch 2, y 33 and z 100 fail the bounds test. Key (1, 4, 4, 8) is within the bounds, so its
  // answer comes from what is stored at index 1 + 24 * 99 = 2377.
  for (const Case& c :
       std::vector<Case>{{{1, 1, 1, 4}, kNoSchedule},
                         {{1, 1, 1, 96}, kNoSchedule},
                         {{1, 4, 32, 96}, kNoSchedule},
                         {{2, 4, 4, 8}, kScheduleNotAvailable},
                         {{1, 33, 1, 4}, kScheduleNotAvailable},
                         {{1, 1, 1, 100}, kScheduleNotAvailable},
                         {{1, 4, 4, 8}, kScheduleNotAvailable},
                         {{1, 1, 2, 8}, kScheduleFound}}) {
    EXPECT_EQ(LookupReshapeSolution(c.key, one).code, c.code)
        << c.key[0] << " " << c.key[1] << " " << c.key[2] << " " << c.key[3];
  }
  const ReshapeLookupResult found = LookupReshapeSolution({1, 1, 2, 4}, one);
  // Must stop the test on failure, because the schedule is dereferenced next.
  ASSERT_EQ(found.code, kScheduleFound);
  EXPECT_EQ(found.schedule->horizon(), 6);
  EXPECT_EQ(found.schedule->Slot(2, 0, 1), 0);
  // A stream over a list without its chunk does not decode: not available.
  EXPECT_EQ(LookupReshapeSolution({1, 1, 2, 4}, {}).code,
            kScheduleNotAvailable);
}

// Sets the bounds by hand instead of loading, so the views refer to the local strings, which have
// to outlive the lookups. The entry says offset 12 and length 7, which ends at 19 while the
// solutions have 16 bytes.
TEST(ReshapeScheduleTablesTest, EntriesOutsideTheFilesAreNotAvailable) {
  // One key, its entry pointing past the end of "solutions.bin".
  const std::string solutions("FRLT\x01\0\0\0\x01\0\0\0\x04\0\0\0", 16);
  const std::string lookup("\x0c\0\0\0\x07\0\0\0", 8);
  ReshapeSolutionTables tables;
  tables.solutions = solutions;
  tables.lookup = lookup;
  tables.max_y = tables.max_x = 1;
  tables.max_z = 4;
  EXPECT_EQ(LookupReshapeSolution(tables, {1, 1, 1, 4}, {Chunk(0, 3)}).code,
            kScheduleNotAvailable);
  // A lookup shorter than the bounds say.
  tables.max_z = 8;
  // z 8 selects index 1, bytes 8 to 15, but the lookup holds only the 8 bytes of index 0.
  EXPECT_EQ(LookupReshapeSolution(tables, {1, 1, 1, 8}, {Chunk(0, 3)}).code,
            kScheduleNotAvailable);
}

}  // namespace
}  // namespace korvex::codegen
