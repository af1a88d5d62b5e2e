#ifndef KORVEX_CODEGEN_RESHAPE_SCHEDULE_STREAM_H_
#define KORVEX_CODEGEN_RESHAPE_SCHEDULE_STREAM_H_

// The compact byte stream of a schedule, in which the embedded tables and
// the schedule cache keep schedules: the horizon (one byte), then three
// bytes per occupied link (timesteps ascending, tiles 0 to 15, each tile's
// links in the order +1, -1, -4, +4):
//   byte 0: bits 0-7 of the chunk index;
//   byte 1: bits 0-1 bits 8-9 of the chunk index, bits 2-3 the direction
//           (0 up a row, 1 down a row, 2 left, 3 right), bits 4-5 the
//           column and bits 6-7 the row of the tile the chunk leaves;
//   byte 2: the timestep.
// Chunk indices are positions in the list the stream is decoded over.

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "codegen/reshape/movement_schedule.h"

namespace korvex::codegen {

// Whether the stream can hold the schedule: horizon below 256, chunk
// indices below 1024.
bool FitsScheduleStream(const MovementSchedule& schedule);

// Appends the schedule's stream to `sink`. A slot whose neighbour is not a
// mesh neighbour is fatal.
void EncodeMovementSchedule(const MovementSchedule& schedule,
                            std::string& sink);

// The schedule of the first `length` bytes of `source` over `chunks`; one
// or two bytes after the last whole record are ignored. INVALID_ARGUMENT
// for a stream shorter than `length` or without a horizon, and for a
// record that names a chunk past the list, a timestep past the horizon or
// a move off the mesh.
absl::StatusOr<MovementSchedule> DecodeMovementSchedule(
    int32_t length, const std::vector<MovementChunk>& chunks,
    absl::string_view source);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_RESHAPE_SCHEDULE_STREAM_H_
