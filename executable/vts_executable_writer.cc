/*
 * Packs an executable object into standalone bytes, and checks whether given bytes form such a
 * buffer before they are read.
 */
#include "executable/vts_executable_writer.h"

#include "flatbuffers/flatbuffers.h"

namespace korvex::executable {

std::string WriteVtsExecutable(const vts::VtsExecutableT& executable) {
  flatbuffers::FlatBufferBuilder builder(1024, nullptr, false, 8);
  builder.Finish(vts::VtsExecutable::Pack(builder, &executable));
  return std::string(reinterpret_cast<const char*>(builder.GetBufferPointer()),
                     builder.GetSize());
}

bool VerifyVtsExecutable(absl::Span<const uint8_t> bytes) {
  // A flatbuffer opens with a root offset of 4 bytes, so this few bytes leave no room for a table.
  if (bytes.size() <= 4) return false;
  flatbuffers::Verifier verifier(bytes.data(), bytes.size(),
                                 /*max_depth=*/64, /*max_tables=*/1000000,
                                 /*check_alignment=*/true);
  return verifier.VerifyBuffer<vts::VtsExecutable>(nullptr);
}

}  // namespace korvex::executable
