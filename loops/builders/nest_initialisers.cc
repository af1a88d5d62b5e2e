#include "loops/builders/nest_initialisers.h"

#include "loops/builders/buffer_walk_builders.h"
#include "loops/builders/builder_support.h"
#include "support/check.h"

namespace korvex::tiles {

using builders_internal::Bytes;
using builders_internal::Narrow;

MarkingSplitLoopNest InitElementLoops(const MemoryBuffer& buffer,
                                      const TensorMemoryBuffer& parameters,
                                      bool access_bytes) {
  MarkingSplitLoopNest nest;
  InitNestFromBuffer(nest, buffer);
  AddElementLoops(nest, buffer, parameters, access_bytes);
  if (access_bytes) nest.SetAttribute16(buffer.row_width);
  return nest;
}

LoopNest InitFromBufferRows(const MemoryBuffer& buffer) {
  LoopNest nest;
  InitNestByRow(nest, buffer);
  AddLoopsFromBuffer(nest, buffer, 1);
  return nest;
}

RowAccessLoopNest InitDoubleBufferedSliceCopy(const TensorMemoryBuffer& source,
                                              const TensorMemoryBuffer& other,
                                              const MemoryBuffer& slice,
                                              bool xyb) {
  const bool source_lower = source.StartRow() < other.StartRow();
  const TensorMemoryBuffer& lower = source_lower ? source : other;
  const TensorMemoryBuffer& higher = source_lower ? other : source;
  RowAccessLoopNest nest = InitCopyByRow(lower);
  if (xyb) {
    AddXYBSliceLoops(nest, lower, higher, slice);
  } else {
    AddCopyDoubleBufferLoops(nest, lower, higher, Narrow(Bytes(slice)));
  }
  return nest;
}

RowAccessLoopNest InitOuterRowCopy(const TensorMemoryBuffer& source,
                                   int32_t rows_per_block) {
  RowAccessLoopNest nest = InitCopyByRow(source);
  AddOuterRowLoop(nest, source, rows_per_block);
  return nest;
}

}  // namespace korvex::tiles
