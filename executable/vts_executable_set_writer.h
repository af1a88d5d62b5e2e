#ifndef KORVEX_EXECUTABLE_VTS_EXECUTABLE_SET_WRITER_H_
#define KORVEX_EXECUTABLE_VTS_EXECUTABLE_SET_WRITER_H_

// Packs an executable set with its vector of executables aligned to 32.
// flatc's generated Pack pads for that alignment before it writes the
// element tables, which then shift the vector off the boundary.

#include "executable/vts_executable_set_generated.h"
#include "flatbuffers/flatbuffers.h"

namespace korvex::executable {

flatbuffers::Offset<vts::VtsExecutableSet> PackExecutableSet(
    flatbuffers::FlatBufferBuilder& builder, const vts::VtsExecutableSetT& set);

}  // namespace korvex::executable

#endif  // KORVEX_EXECUTABLE_VTS_EXECUTABLE_SET_WRITER_H_
