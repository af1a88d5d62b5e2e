/*
 * Serializes an ExecutableContents into one FlatBuffers buffer and derives a few of its fields
 * from the encoder and the compiler options. FlatBuffers cannot nest the building of objects, so
 * Write creates chunks, layers, parameters, strings and hints first and the root table, which only
 * holds their offsets, last. Both public writers go through Write and differ only in whether the
 * caller's parameter vector is released after the copy. The finished bytes must pass
 * VerifyExecutable before they are returned.
 */
#include "executable/executable_writer.h"

#include <utility>

#include "executable/string_buffer_allocator.h"
#include "flatbuffers/flatbuffers.h"
#include "support/check.h"

namespace korvex::executable {
namespace {

using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;

Offset<flatbuffers::Vector<Offset<format::ExecutableLayer>>> CreateLayerVector(
    FlatBufferBuilder& builder,
    const std::optional<std::vector<ExecutableLayerRecord>>& records) {
  // A null offset leaves the field out of the table, so a reader gets nullptr. A list that is
  // present but empty goes on to write a vector of length zero, which readers can tell apart.
  if (!records.has_value()) return 0;
  std::vector<Offset<format::ExecutableLayer>> tables;
  tables.reserve(records->size());
  for (const ExecutableLayerRecord& record : *records) {
    tables.push_back(BuildExecutableLayerTable(builder, record));
  }
  return builder.CreateVector(tables);
}

// Room for everything the executable holds, so that the builder allocates
// once instead of doubling (and copying) its way up from a kilobyte to the
// size of the parameters. A builder writes from the end of its buffer
// down, so room it does not use is never touched.
size_t ExpectedExecutableBytes(const ExecutableContents& contents) {
  // Two alignments: the parameters' and the finished buffer's.
  size_t bytes = 4096 + 2 * kParameterAlignment + contents.parameters.size() +
                 contents.name.size() + contents.chip_name.size() +
                 64 * contents.dma_hints.hints.size();
  if (contents.serialized_model.has_value()) {
    bytes += contents.serialized_model->size();
  }
  // This is an estimate, not a limit: a builder that runs out of room still grows, at the cost of
  // a copy.
  for (const isa::EncodedChunk& chunk : contents.chunks) {
    bytes += 64 + chunk.bytes.size() + 64 * chunk.field_offsets.size();
  }
  for (const auto* layers : {&contents.input_layers, &contents.output_layers}) {
    if (layers->has_value()) bytes += 512 * (*layers)->size();
  }
  return bytes;
}

}  // namespace

// With 100 bytes held and 10000 to come, 2188 bytes of padding bring the total to 12288, which is
// 3 x 4096. Without the raised minimum alignment, Finish would not round the whole buffer to 4096,
// and the distance from its start would be off.
void PadToAlignmentBefore(FlatBufferBuilder& builder, size_t size) {
  builder.TrackMinAlign(kParameterAlignment);
  builder.Pad(
      flatbuffers::PaddingBytes(builder.GetSize() + size, kParameterAlignment));
}

namespace {

// WriteExecutable; frees `*parameters_to_free` (the contents' own) once
// copied.
std::string Write(const ExecutableContents& contents,
                  std::vector<uint8_t>* parameters_to_free) {
  // Declared before the builder so that it is destroyed after it; the builder keeps a pointer to
  // it.
  StringBufferAllocator allocator;
  FlatBufferBuilder builder(ExpectedExecutableBytes(contents), &allocator);

  std::vector<Offset<format::InstructionBitstream>> chunks;
  chunks.reserve(contents.chunks.size());
  for (const isa::EncodedChunk& chunk : contents.chunks) {
    const auto bitstream = builder.CreateVector(chunk.bytes);
    const auto field_offsets =
        CreateFieldOffsetVector(builder, chunk.field_offsets);
    chunks.push_back(
        format::CreateInstructionBitstream(builder, bitstream, field_offsets));
  }
  const auto input_layers = CreateLayerVector(builder, contents.input_layers);
  const auto output_layers = CreateLayerVector(builder, contents.output_layers);

  // Nothing may be created between this call and the parameter vector, or the padding no longer
  // fits. The vector's length is written after its elements, at a lower address, so the alignment
  // falls on the data itself.
  PadToAlignmentBefore(builder, contents.parameters.size());
  const auto parameters = builder.CreateVector(contents.parameters);
  if (parameters_to_free != nullptr) {
    // Swapping with an empty temporary gives the memory back, which clear() would not. The vector
    // is the one `contents` refers to, so contents.parameters reads as empty from here on.
    std::vector<uint8_t>().swap(*parameters_to_free);
  }

  const auto name = builder.CreateString(contents.name);
  Offset<flatbuffers::Vector<uint8_t>> serialized_model;
  // Without a model the offset stays null and the field is absent; an empty model still yields a
  // vector of length zero.
  if (contents.serialized_model.has_value()) {
    serialized_model = builder.CreateVector(
        reinterpret_cast<const uint8_t*>(contents.serialized_model->data()),
        contents.serialized_model->size());
  }
  const auto bitstreams = builder.CreateVector(chunks);
  const auto dma_hints = CreateDmaHintsTable(builder, contents.dma_hints);
  const auto chip_name = builder.CreateString(contents.chip_name);
  const Offset<format::Executable> root = format::CreateExecutable(
      builder, /*reserved_0=*/0, name, serialized_model,
      contents.tile_group_count, contents.scratch_size_bytes, bitstreams,
      parameters, dma_hints, input_layers, output_layers, chip_name,
      /*reserved_11=*/0, contents.allocated_memory_bytes,
      contents.executable_type, contents.parameter_caching_token,
      contents.parameter_size_flag, contents.estimated_cycles);
  builder.Finish(root);

  std::string bytes = allocator.TakeFinished(builder);
  if (!VerifyExecutable(absl::Span<const uint8_t>(
          reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))) {
    Fatal("The written executable does not verify");
  }
  return bytes;
}

}  // namespace

std::string WriteExecutable(const ExecutableContents& contents) {
  return Write(contents, /*parameters_to_free=*/nullptr);
}

std::string WriteExecutableTakingParameters(ExecutableContents& contents) {
  return Write(contents, &contents.parameters);
}

bool VerifyExecutable(absl::Span<const uint8_t> bytes) {
  // The first four bytes are the root offset, so a buffer this short has no room for a table.
  if (bytes.size() <= 4) return false;
  flatbuffers::Verifier verifier(bytes.data(), bytes.size(),
                                 /*max_depth=*/64, /*max_tables=*/1000000,
                                 /*check_alignment=*/true);
  return format::VerifyExecutableBuffer(verifier);
}

std::vector<isa::EncodedChunk> EncodedChunks(
    const isa::ProgramEncoder& encoder) {
  std::vector<isa::EncodedChunk> chunks;
  chunks.reserve(encoder.chunk_count());
  for (int32_t c = 0; c < encoder.chunk_count(); ++c) {
    chunks.push_back(std::move(*encoder.ChunkWords(c)));
  }
  return chunks;
}

int32_t TileGroupCount(const CompilerOptions& options) {
  return options.parallelism().row_groups() *
         options.parallelism().column_groups();
}

bool ParameterSizeFlag(const CompilerOptions& options,
                       int64_t parameter_bytes) {
  const ExecutableFlagOptions& flags = options.executable_flags();
  // The comparison is strict: with a threshold of 100, 100 bytes give false and 101 give true.
  return flags.streamed_flag() &&
         parameter_bytes > flags.streamed_flag_threshold_bytes();
}

}  // namespace korvex::executable
