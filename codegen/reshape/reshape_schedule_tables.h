#ifndef KORVEX_CODEGEN_RESHAPE_RESHAPE_SCHEDULE_TABLES_H_
#define KORVEX_CODEGEN_RESHAPE_RESHAPE_SCHEDULE_TABLES_H_

// Precomputed schedules of the reshapes that flatten a 1 x y x x x z input
// into one z vector, kept in two embedded files of their own table:
// "solutions.bin", the header "FRLT", max y, max x, max z (little-endian
// uint32; max z a multiple of 4) followed by schedule streams, and
// "lookup.bin", one {uint32 offset; uint32 length} per key (y-major, then
// x, then z in steps of 4 from 4). Length 0 means no entry, 1 that the key
// has no schedule, more the stream at that offset of "solutions.bin".

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "absl/strings/string_view.h"
#include "codegen/reshape/movement_schedule.h"
#include "support/embedded_files.h"

namespace korvex {

// The reshape table; defined by the generated korvex_reshape_schedule_files
// library.
const EmbeddedFile* ReshapeScheduleFiles();

}  // namespace korvex

namespace korvex::codegen {

struct ReshapeSolutionTables {
  absl::string_view solutions;
  absl::string_view lookup;
  uint32_t max_y = 0;
  uint32_t max_x = 0;
  uint32_t max_z = 0;
};

// The two files of a table; a file of another name or a "solutions.bin"
// without the magic is fatal.
ReshapeSolutionTables LoadReshapeSolutionTables(const EmbeddedFile* table);
// The program's tables, loaded on first use.
const ReshapeSolutionTables& ReshapeSolutionFiles();

enum ReshapeLookupCode : int32_t {
  kScheduleFound = 0,
  kNoSchedule = 1,
  kScheduleNotAvailable = 2,
};

struct ReshapeLookupResult {
  int32_t code = kScheduleNotAvailable;
  std::optional<MovementSchedule> schedule;
};

// The stored schedule of the input sizes (batch, y, x, z) over `chunks`,
// the flattened inter-tile chunks its stream indexes. Not available for a
// key outside the tables, an entry outside the files or a stream that does
// not decode over `chunks`.
ReshapeLookupResult LookupReshapeSolution(
    const ReshapeSolutionTables& tables, const std::array<int32_t, 4>& key,
    const std::vector<MovementChunk>& chunks);
ReshapeLookupResult LookupReshapeSolution(
    const std::array<int32_t, 4>& key,
    const std::vector<MovementChunk>& chunks);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_RESHAPE_RESHAPE_SCHEDULE_TABLES_H_
