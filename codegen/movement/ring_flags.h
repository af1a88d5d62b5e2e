#ifndef KORVEX_CODEGEN_MOVEMENT_RING_FLAGS_H_
#define KORVEX_CODEGEN_MOVEMENT_RING_FLAGS_H_

#include <cstdint>

// The sync flags and global counters through which the movements order
// the tiles, the ring and the scalar core (the first generation's and the
// mesh chips'), and the channel owners of the mesh movements.

namespace korvex::codegen::ring_flags {

// Per tile.
// Copies out of a wide staging or receive buffer into narrow memory.
inline constexpr int32_t kDrain = 11;
// Copies from narrow memory into the ring staging buffer.
inline constexpr int32_t kFill = 13;
// Ring receives of consumer 0 (A) and 1 (B).
inline constexpr int32_t kReceiveA = 14;
inline constexpr int32_t kReceiveB = 15;
// Sends onto the ring out of the staging buffer.
inline constexpr int32_t kSend = 16;
// Ring transfers, counted on every tile.
inline constexpr int32_t kRingToken = 17;
// Passes of the narrow-to-narrow staged copies out of (19) and into (20)
// a staging double buffer.
inline constexpr int32_t kStagedCopyOut = 19;
inline constexpr int32_t kStagedCopyIn = 20;

// Global.
// Rows of memory a arrived from the host, and sent on to the ring.
inline constexpr int32_t kMemoryAArrived = 0;
inline constexpr int32_t kMemoryASent = 2;
// Rows of memory b filled, and sent on to the ring.
inline constexpr int32_t kMemoryBFilled = 1;
inline constexpr int32_t kMemoryBSent = 3;
// Ring transfers (with kRingToken), and the other ring consumer's.
inline constexpr int32_t kRingTokens = 5;
inline constexpr int32_t kRingTokensB = 6;
// Outfeeds into scalar memory.
inline constexpr int32_t kOutfeeds = 7;

// Owners of the mesh movements' virtual channels: scatters from the
// scalar core, parameters, host input, gathers to the scalar core.
inline constexpr int32_t kScatterOwner = 1;
inline constexpr int32_t kParameterOwner = 2;
inline constexpr int32_t kHostInputOwner = 3;
inline constexpr int32_t kGatherOwner = 6;

}  // namespace korvex::codegen::ring_flags

#endif  // KORVEX_CODEGEN_MOVEMENT_RING_FLAGS_H_
