#ifndef KORVEX_PROGRAM_REGISTER_PICKED_TILES_H_
#define KORVEX_PROGRAM_REGISTER_PICKED_TILES_H_

// What the program shows of the tiles an instruction's mask register picks
// (`tiles_from_register`): a one-hot bitmap made by shifting 1 left by a
// register, or such a bitmap shifted left again by an immediate. Bitmaps
// of one one-hot at different shifts name different tiles, so the
// instructions they pick never share a tile.

#include <cstdint>

#include "isa/instruction.pb.h"
#include "program/program_location.h"
#include "program/register_definitions.h"

namespace korvex::program {

struct PickedTiles {
  // The chunk and index of the instruction that made the one-hot; chunk
  // -1 when the register's value is not known to be one.
  int32_t one_hot_chunk = -1;
  int32_t one_hot_index = -1;
  // How far the bitmap lies left of the one-hot: it picks the tile that
  // many places after the one-hot's.
  int32_t shift = 0;

  bool known() const { return one_hot_chunk >= 0; }
};

// The tiles `chunk`'s instruction `index` (of chunk number `chunk_number`)
// picks through its `tile_mask_register`, from the one write of each
// register on the way that reaches it.
PickedTiles PickedTilesOf(const Chunk& chunk, int32_t chunk_number,
                          const RegisterDefinitions& definitions,
                          int32_t index);

// Whether two instructions whose tiles registers pick may run on one tile.
bool MayShareTile(const PickedTiles& a, const PickedTiles& b);

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_REGISTER_PICKED_TILES_H_
