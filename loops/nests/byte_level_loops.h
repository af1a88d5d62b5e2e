#ifndef KORVEX_LOOPS_NESTS_BYTE_LEVEL_LOOPS_H_
#define KORVEX_LOOPS_NESTS_BYTE_LEVEL_LOOPS_H_

#include <cstdint>

#include "loops/nests/tensor_traversal_loops.h"
#include "model/shapes/region.h"
#include "model/shapes/region_2d.h"

namespace korvex::tiles {

// Turns loops that count tensor elements through tensor attribute `slot`
// into loops that count bytes of an object laid out by `box` with
// `element_bytes` bytes an element: the box's offset and first indices go
// into the base (or into the loop that walks a dimension one to one), each
// addressed loop is scaled by its attribute and the dimension's stride and
// loses the attribute (one that did not increment gets "no_increment"). With
// `add_byte_loop` the innermost loop then walks the bytes of an element, or
// a new innermost ".byte" loop does.
//
// Broken contracts are fatal: a slot outside 21..29, an addressed loop
// without the attribute or with a dimension beyond the box, a loop whose
// range the divisor does not divide, an empty nest with `add_byte_loop`.
void AddByteLevelLoop(const model::StridedBox& box, int32_t element_bytes,
                      bool add_byte_loop, int slot,
                      TensorTraversalLoops& loops);
// The same over the ten dimensions of a relayout box (dimension d is entry
// 9 - d).
void AddByteLevelLoop(const model::StridedBoxND& box, int32_t element_bytes,
                      bool add_byte_loop, int slot,
                      TensorTraversalLoops& loops);

}  // namespace korvex::tiles

#endif  // KORVEX_LOOPS_NESTS_BYTE_LEVEL_LOOPS_H_
