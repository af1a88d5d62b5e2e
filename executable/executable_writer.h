#ifndef KORVEX_EXECUTABLE_EXECUTABLE_WRITER_H_
#define KORVEX_EXECUTABLE_EXECUTABLE_WRITER_H_

// Writes one executable: the encoded chunks of its program, its parameter
// bytes at a multiple of 4096 from the start of the buffer, its DMA hints,
// the tensors it exchanges with the host and its sizes and identifiers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "absl/types/span.h"
#include "config/compiler_options.pb.h"
#include "executable/executable_generated.h"
#include "executable/executable_records.h"
#include "flatbuffers/flatbuffers.h"
#include "isa/program_encoder.h"

namespace korvex::executable {

// Parameter data starts at a multiple of this many bytes, and so does the
// buffer's size.
inline constexpr int32_t kParameterAlignment = 4096;

// What one executable holds. The main executable carries a serialized
// model (empty unless compiled-model information is asked for) and its
// layer lists; the parameter-caching executable carries neither.
struct ExecutableContents {
  std::string name;
  std::optional<std::string> serialized_model;
  int32_t tile_group_count = 0;
  int32_t scratch_size_bytes = 0;
  std::vector<isa::EncodedChunk> chunks;
  std::vector<uint8_t> parameters;
  DmaHintsRecord dma_hints;
  std::optional<std::vector<ExecutableLayerRecord>> input_layers;
  std::optional<std::vector<ExecutableLayerRecord>> output_layers;
  std::string chip_name;
  int32_t allocated_memory_bytes = 0;
  format::ExecutableType executable_type = format::ExecutableType::STAND_ALONE;
  uint64_t parameter_caching_token = 0;
  bool parameter_size_flag = false;
  int64_t estimated_cycles = 0;
};

// Raises the builder's minimum alignment to kParameterAlignment and pads
// until what it holds plus `size` bytes about to be written is a multiple
// of it. Because a buffer is built from its end and finished to a multiple
// of its minimum alignment, those bytes then start at a multiple of
// kParameterAlignment from the start of the finished buffer.
void PadToAlignmentBefore(flatbuffers::FlatBufferBuilder& builder, size_t size);

// The finished, verified buffer. A buffer that fails verification is a
// broken contract of the compiler (fatal).
std::string WriteExecutable(const ExecutableContents& contents);
// The same, freeing `contents.parameters` once they are copied into the
// buffer, so that large parameters are held twice at most; the rest of
// `contents` stays.
std::string WriteExecutableTakingParameters(ExecutableContents& contents);

// Whether `bytes` is a valid Executable: the FlatBuffers verifier with
// depth 64, at most 1,000,000 tables and alignment checks; a buffer of 4
// bytes or less never is.
bool VerifyExecutable(absl::Span<const uint8_t> bytes);

// Every chunk of an encoded program with its linked fields.
std::vector<isa::EncodedChunk> EncodedChunks(
    const isa::ProgramEncoder& encoder);

// The executable fields that follow from the compiler options: the product
// of the two tile-group counts, and the flag of a main executable whose
// parameters exceed the options' threshold while the flag is asked for.
int32_t TileGroupCount(const CompilerOptions& options);
bool ParameterSizeFlag(const CompilerOptions& options, int64_t parameter_bytes);

}  // namespace korvex::executable

#endif  // KORVEX_EXECUTABLE_EXECUTABLE_WRITER_H_
