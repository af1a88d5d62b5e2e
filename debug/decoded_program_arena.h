#ifndef KORVEX_DEBUG_DECODED_PROGRAM_ARENA_H_
#define KORVEX_DEBUG_DECODED_PROGRAM_ARENA_H_

// The arena that holds a decoded program's instructions. A decoded
// instruction takes about twenty times its encoded bytes in messages, so a
// large program's result is tens of megabytes of fresh memory, touched
// once and dropped whole. Its blocks are sized from the encoded bytes:
// small programs get ordinary heap blocks, large ones whole huge-page-sized
// mappings, where a few faults each map two megabytes instead of one fault
// per page.

#include <cstdint>
#include <memory>

#include "google/protobuf/arena.h"

namespace korvex::debug {

// An arena for the instructions decoded from `encoded_bytes` bytes of
// chunks.
std::unique_ptr<google::protobuf::Arena> MakeDecodedProgramArena(
    int64_t encoded_bytes);

}  // namespace korvex::debug

#endif  // KORVEX_DEBUG_DECODED_PROGRAM_ARENA_H_
