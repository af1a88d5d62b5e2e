/*
 * Packs each executable as its own table, then writes the aligned vector of their offsets and the
 * set table that refers to it.
 */
#include "executable/vts_executable_set_writer.h"

#include <vector>

namespace korvex::executable {

flatbuffers::Offset<vts::VtsExecutableSet> PackExecutableSet(
    flatbuffers::FlatBufferBuilder& builder,
    const vts::VtsExecutableSetT& set) {
  std::vector<flatbuffers::Offset<vts::VtsExecutable>> executables;
  executables.reserve(set.executables.size());
  for (const auto& executable : set.executables) {
    // FlatBuffers can't nest the building of a table inside a vector, so all tables are finished
    // before the vector starts.
    executables.push_back(vts::VtsExecutable::Pack(builder, executable.get()));
  }
  // Padding goes in once every element table is written.
  builder.ForceVectorAlignment(
      executables.size(), sizeof(flatbuffers::Offset<vts::VtsExecutable>), 32);
  auto vector = builder.CreateVector(executables);
  return vts::CreateVtsExecutableSet(builder, set.reserved0, vector);
}

}  // namespace korvex::executable
