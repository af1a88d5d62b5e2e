/*
 * Turns the parts into the schema's object types, packs them into one flatbuffer and returns its
 * bytes. Pieces and their dimensions keep the order of the input.
 */
#include "executable/vts_buffer_layout.h"

#include <memory>

#include "executable/vts_graph_generated.h"
#include "flatbuffers/flatbuffers.h"

namespace korvex::executable {

std::string WriteBufferLayout(absl::Span<const BufferLayoutPart> parts) {
  vts::VtsBufferLayoutT layout;
  for (const BufferLayoutPart& part : parts) {
    auto piece = std::make_unique<vts::VtsLayoutPieceT>();
    piece->offset = part.element_offset;
    piece->strides = part.strides;
    for (const BufferLayoutPart::Interval& interval : part.intervals) {
      auto range = std::make_unique<vts::VtsRangeT>();
      range->first = interval.first;
      // The end is stored exclusive: an interval of 0 to 3 becomes {0, 4}.
      range->second = interval.last + 1;
      piece->dimensions.push_back(std::move(range));
    }
    layout.pieces.push_back(std::move(piece));
  }
  flatbuffers::FlatBufferBuilder builder(1024);
  builder.Finish(vts::VtsBufferLayout::Pack(builder, &layout));
  // The builder frees its memory on return, so the bytes are copied out.
  return std::string(reinterpret_cast<const char*>(builder.GetBufferPointer()),
                     builder.GetSize());
}

}  // namespace korvex::executable
