/*
 * Finds a precomputed schedule for a reshape by turning its input sizes into an index. The loader
 * walks the embedded file table once and keeps views of both files plus the three bounds from the
 * header. A lookup checks the key against those bounds, reads an offset and length pair from the
 * lookup bytes, and decodes that slice of the solutions bytes over the caller's chunks. The result
 * starts out as not available, so each early return reports that unless it sets a code first.
 */
#include "codegen/reshape/reshape_schedule_tables.h"

#include <string>

#include "codegen/reshape/schedule_stream.h"
#include "support/check.h"

namespace korvex::codegen {
namespace {

constexpr absl::string_view kSolutionsName = "solutions.bin";
constexpr absl::string_view kLookupName = "lookup.bin";
constexpr absl::string_view kMagic = "FRLT";
constexpr size_t kHeaderBytes = 16;
constexpr size_t kEntryBytes = 8;

// The little-endian word at `offset`.
uint32_t ReadWord(absl::string_view bytes, size_t offset) {
  KORVEX_CHECK(offset + 4 <= bytes.size());
  uint32_t word = 0;
  // Starts at the highest byte and shifts down, so the bytes 01 00 00 00 give 1 whatever the
  // host's byte order.
  for (int i = 3; i >= 0; --i) {
    word = word << 8 | static_cast<uint8_t>(bytes[offset + i]);
  }
  return word;
}

}  // namespace

ReshapeSolutionTables LoadReshapeSolutionTables(const EmbeddedFile* table) {
  ReshapeSolutionTables tables;
  // The table ends at the entry whose name is null. A file that is absent leaves its view empty,
  // and without the solutions file the zero bounds turn away every key.
  for (const EmbeddedFile* file = table; file->name != nullptr; ++file) {
    const absl::string_view name = file->name;
    if (name == kSolutionsName) {
      tables.solutions = file->contents();
      // The size test comes first, so the three header reads below stay within the bytes.
      KORVEX_CHECK(tables.solutions.size() >= kHeaderBytes &&
                   tables.solutions.substr(0, 4) == kMagic);
      tables.max_y = ReadWord(tables.solutions, 4);
      tables.max_x = ReadWord(tables.solutions, 8);
      tables.max_z = ReadWord(tables.solutions, 12);
    } else if (name == kLookupName) {
      tables.lookup = file->contents();
    } else {
      Fatal(std::string("Unexpected reshape table file ") + file->name);
    }
  }
  return tables;
}

const ReshapeSolutionTables& ReshapeSolutionFiles() {
  // Initialized once even when threads race here, and never deleted, so the reference stays valid
  // until the process ends.
  static const ReshapeSolutionTables* tables = new ReshapeSolutionTables(
      LoadReshapeSolutionTables(ReshapeScheduleFiles()));
  return *tables;
}

ReshapeLookupResult LookupReshapeSolution(
    const ReshapeSolutionTables& tables, const std::array<int32_t, 4>& key,
    const std::vector<MovementChunk>& chunks) {
  const auto [batch, y, x, z] = key;
  ReshapeLookupResult result;
  // The lower bounds are tested before the casts: a negative size would otherwise turn into a
  // large unsigned value.
  if (batch != 1 || y < 1 || x < 1 || z < 4 ||
      static_cast<uint32_t>(y) > tables.max_y ||
      static_cast<uint32_t>(x) > tables.max_x ||
      static_cast<uint32_t>(z) > tables.max_z) {
    return result;
  }
  // Each (y, x) pair owns max_z / 4 consecutive entries. With max_x 32 and max_z 96, key (1, 1, 2,
  // 8) gives 1 + 96 * 1 / 4 = 25, the entry at byte 200.
  const int64_t index =
      int64_t{z} / 4 - 1 +
      (int64_t{tables.max_z} * ((int64_t{y} - 1) * tables.max_x + (x - 1))) / 4;
  const size_t entry = static_cast<size_t>(index) * kEntryBytes;
  if (entry + kEntryBytes > tables.lookup.size()) return result;
  const uint32_t offset = ReadWord(tables.lookup, entry);
  const uint32_t length = ReadWord(tables.lookup, entry + 4);
  if (length == 0) return result;
  if (length == 1) {
    result.code = kNoSchedule;
    return result;
  }
  // Summed in 64 bits, since offset plus length could wrap in 32 and pass the test. The offset
  // counts from the start of the file, header included.
  if (uint64_t{offset} + length > tables.solutions.size()) return result;
  absl::StatusOr<MovementSchedule> schedule =
      DecodeMovementSchedule(static_cast<int32_t>(length), chunks,
                             tables.solutions.substr(offset, length));
  if (!schedule.ok()) return result;
  result.code = kScheduleFound;
  result.schedule = *std::move(schedule);
  return result;
}

ReshapeLookupResult LookupReshapeSolution(
    const std::array<int32_t, 4>& key,
    const std::vector<MovementChunk>& chunks) {
  return LookupReshapeSolution(ReshapeSolutionFiles(), key, chunks);
}

}  // namespace korvex::codegen
