#ifndef KORVEX_EXECUTABLE_VTS_EXECUTABLE_WRITER_H_
#define KORVEX_EXECUTABLE_VTS_EXECUTABLE_WRITER_H_

// Standalone executable bytes in the graph runtime's format: one
// VtsExecutable table as the root.

#include <cstdint>
#include <string>

#include "absl/types/span.h"
#include "executable/vts_executable_generated.h"

namespace korvex::executable {

// Packed from a builder of 1024 bytes with an alignment of 8, finished
// without an identifier.
std::string WriteVtsExecutable(const vts::VtsExecutableT& executable);

// Whether `bytes` hold a valid VtsExecutable: the FlatBuffers verifier
// with depth 64, at most 1,000,000 tables and alignment checks; a buffer
// of 4 bytes or less never does.
bool VerifyVtsExecutable(absl::Span<const uint8_t> bytes);

}  // namespace korvex::executable

#endif  // KORVEX_EXECUTABLE_VTS_EXECUTABLE_WRITER_H_
