/*
 * Takes a compiled model to the serialized bytes of a VTS executable and a statistics record for
 * it, with a second executable and record for parameter caching when the model has a caching
 * program. Build drives the order: Prepare compiles the model, the caching executable is
 * finalized, tracing is set up if it was configured, and the main executable comes last. The steps
 * hand results on through members: SetUpTracing leaves trace_setup_ for the main step, which in
 * turn fills output_descriptions_ and output_records_. The free functions at the end read the code
 * generator's records, and one of them also reads output_descriptions_, so they need a finalizer
 * whose model has been compiled.
 */
#include "backend/executable_finalizer.h"

#include <cstdint>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "backend/compiled_model_info.h"
#include "backend/program_encoding.h"
#include "codegen/core/model_code_generator.h"
#include "debug/trace_instrumenter.h"
#include "executable/tensor_layout.h"
#include "executable/vts_buffer_layout.h"
#include "executable/vts_executable_writer.h"
#include "support/check.h"
#include "support/logging.h"
#include "support/status_macros.h"

namespace korvex::backend {
namespace {

// TensorDescriptionsOfProgram writes these into the same kind field that DescriptionOf fills with
// a record's direction, so they have to differ from the direction values for a reader to tell
// regions from inputs and outputs.
constexpr int32_t kParameterRegionKind = 3;
constexpr int32_t kScratchRegionKind = 4;

using VtsExecutableT = executable::vts::VtsExecutableT;
using VtsLinkEntryT = executable::vts::VtsLinkEntryT;
using VtsExecutableType = executable::vts::ExecutableType;

// Stops the program rather than returning an error if the compilation or its code generator does
// not exist yet, so call it only after Prepare has succeeded. The context it returns is mutable
// even though the builder is const.
codegen::ModelCodeGenerator& ContextOf(const ExecutableBuilder& builder) {
  KORVEX_CHECK(builder.compilation() != nullptr);
  return *CheckNotNull(builder.compilation()->code_generator(), "context");
}

debug::TensorDescription DescriptionOf(const codegen::ModelIoRecord& record) {
  debug::TensorDescription description;
  description.buffer = record.buffer;
  description.size_bytes = static_cast<int32_t>(record.byte_size);
  description.name = record.name;
  description.kind = record.direction;
  description.value = record.thread;
  return description;
}

// Keeps the order of the records. FinalizeExecutable depends on that order when it matches output
// descriptions to output names by position.
std::vector<debug::TensorDescription> DescriptionsOf(
    const std::vector<codegen::ModelIoRecord>& records) {
  std::vector<debug::TensorDescription> descriptions;
  descriptions.reserve(records.size());
  for (const codegen::ModelIoRecord& record : records) {
    descriptions.push_back(DescriptionOf(record));
  }
  return descriptions;
}

std::unique_ptr<VtsLinkEntryT> LinkEntry(int32_t address, int32_t size,
                                         std::string name) {
  auto entry = std::make_unique<VtsLinkEntryT>();
  entry->link_address = address;
  entry->size_bytes = size;
  entry->name = std::move(name);
  return entry;
}

// Descriptions linked into an executable always have their address.
std::unique_ptr<VtsLinkEntryT> LinkEntryOf(
    const debug::TensorDescription& description) {
  // The address is dereferenced below, so a description without one has to stop here.
  // DescriptionOf copies the buffer unchecked, which makes this the point where a missing address
  // is noticed.
  if (!description.buffer.has_address()) {
    Fatal(absl::StrCat("Tensor description without an address: ",
                       description.name));
  }
  return LinkEntry(*description.buffer.byte_address, description.size_bytes,
                   description.name);
}

// A region's address; a region recorded without one is a broken contract.
absl::StatusOr<int32_t> RegionAddress(const codegen::RegionRecord& region,
                                      const char* name) {
  // A region that was never recorded comes back to the caller as a status, unlike one that was
  // recorded without an address, which ends the program.
  KORVEX_RETURN_IF_ERROR(codegen::OkOrInternalError(region.has_value()));
  if (!region->has_address()) {
    Fatal(absl::StrCat("The ", name, " region has no address"));
  }
  return *region->byte_address;
}

// The product is formed in 64 bits because a count in bits can pass the 32-bit range while the
// bytes still fit: 1048576 rows of 4096 bits are 4294967296 bits but 536870912 bytes. A remainder
// of less than 8 bits is dropped.
int32_t MemoryBytes(int32_t rows, int32_t row_bits) {
  return static_cast<int32_t>(int64_t{rows} * row_bits / 8);
}

// What both executables carry: name, chip, token, chunk count and the
// memories the chip has.
VtsExecutableT DescriptionBase(const ExecutableBuilder& builder,
                               size_t chunk_count) {
  // The chunk count is a parameter, so the program must be encoded before the description is
  // begun. Type, parameters, links and scratch are left for the caller to fill in.
  const ScalarCoreConfig& scalar = builder.config().scalar_core();
  VtsExecutableT executable;
  executable.name = builder.model().model().name();
  executable.chip = builder.config().chip_code_name();
  executable.parameter_caching_token = builder.caching_token();
  executable.num_instruction_chunks = static_cast<int32_t>(chunk_count);
  executable.instruction_memory_requirement_bytes =
      MemoryBytes(scalar.instruction_memory_words(), scalar.instruction_bits());
  executable.activation_memory_requirement_bytes = MemoryBytes(
      scalar.activation_memory_rows(), scalar.activation_memory_row_bits());
  executable.parameter_memory_requirement_bytes = MemoryBytes(
      scalar.parameter_memory_rows(), scalar.parameter_memory_row_bits());
  executable.scalar_memory_requirement_bytes =
      MemoryBytes(scalar.scalar_memory_rows(), scalar.scalar_memory_row_bits());
  return executable;
}

absl::StatusOr<std::string> WriteVerified(const VtsExecutableT& executable,
                                          bool parameter_caching) {
  // Verification comes before the return, so a caller that assigns the result to a member gets
  // either verified bytes or an error.
  std::string bytes = executable::WriteVtsExecutable(executable);
  KORVEX_RETURN_IF_ERROR(VerifyFinalizedExecutable(bytes, parameter_caching));
  return bytes;
}

std::vector<std::string> ChunkByteStrings(
    const std::vector<isa::EncodedChunk>& chunks) {
  std::vector<std::string> strings;
  strings.reserve(chunks.size());
  for (const isa::EncodedChunk& chunk : chunks) {
    strings.emplace_back(chunk.bytes.begin(), chunk.bytes.end());
  }
  return strings;
}

std::string AsString(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

void AddChunkSizes(const std::vector<std::string>& chunks,
                   ExecutableStatisticsProto& record) {
  for (const std::string& chunk : chunks) {
    record.add_chunk_sizes(static_cast<int32_t>(chunk.size()));
  }
}

void AddTensor(
    const VtsLinkEntryT& entry,
    google::protobuf::RepeatedPtrField<TensorStatisticsProto>& list) {
  TensorStatisticsProto* tensor = list.Add();
  tensor->set_name(entry.name);
  tensor->set_byte_address(entry.link_address);
}

// The record of the model's output; every output has one.
const executable::ExecutableLayerRecord& OutputRecord(
    codegen::ModelCodeGenerator& context, const std::string& name) {
  // The result refers to the entry inside the context's map, and FinalizeExecutable keeps its
  // address in output_records_. Those pointers hold as long as the context lives and the entry is
  // not erased.
  const auto found = context.slice_layouts().find(name);
  if (found == context.slice_layouts().end()) {
    Fatal(absl::StrCat("No output record of \"", name, "\""));
  }
  return found->second;
}

const executable::OutputLayoutRecord& OutputLayoutOf(
    const executable::ExecutableLayerRecord& record) {
  // get_if gives null when the variant holds another kind of layout, for instance if the record
  // found under this name is not that of an output.
  const auto* layout =
      std::get_if<executable::OutputLayoutRecord>(&record.layout);
  if (layout == nullptr) {
    Fatal(
        absl::StrCat("Output record without an output layout: ", record.name));
  }
  return *layout;
}

// The record's ranges (batch, y, x, z); a record of an output that is not
// sliced keeps only its extents, of one batch.
std::vector<executable::format::Range> ShapeOf(
    const executable::ExecutableLayerRecord& record) {
  // Ranges include their end, so a y_dim of 4 becomes {0, 3}. BuildCompiledModelInfo undoes this
  // with end - start + 1.
  if (record.shape.has_value()) return *record.shape;
  return {{0, 0},
          {0, record.y_dim - 1},
          {0, record.x_dim - 1},
          {0, record.z_dim - 1}};
}

// The output's parts in the host buffer: the record's slices, else one
// dense part of its shape at offset 0.
std::vector<executable::BufferLayoutPart> LayoutParts(
    const executable::ExecutableLayerRecord& record) {
  const int32_t element_bytes = executable::BytesPerElement(record.data_type);
  std::vector<executable::BufferLayoutPart> parts;
  // The offset given here is in elements, not bytes. Strides and ranges are copied as the layout
  // record has them, so the range ends stay inclusive.
  auto add = [&parts](const executable::TensorLayoutRecord& layout,
                      int32_t element_offset) {
    executable::BufferLayoutPart& part = parts.emplace_back();
    part.element_offset = element_offset;
    part.strides = layout.stride;
    for (const executable::format::Range& range : layout.shape) {
      part.intervals.push_back({range.start(), range.end()});
    }
  };
  const executable::OutputLayoutRecord& layout = OutputLayoutOf(record);
  // Without slices the output is described by one part whose strides are computed from its shape.
  if (!layout.slices.has_value()) {
    add(executable::MakeTensorLayout(ShapeOf(record)), 0);
    return parts;
  }
  const executable::SliceLayoutsRecord& slices = *layout.slices;
  // The loop reads both lists with the same index, so each slice needs its own offset.
  KORVEX_CHECK(slices.layouts.size() == slices.byte_offsets.size());
  for (size_t i = 0; i < slices.layouts.size(); ++i) {
    // The record counts offsets in bytes and the part counts them in elements: a slice at byte 64
    // of an output with 2-byte elements starts at element 32.
    add(slices.layouts[i], slices.byte_offsets[i] / element_bytes);
  }
  return parts;
}

// An output is dense if it has no slices, or exactly one slice that starts at byte 0 and has the
// strides MakeTensorLayout computes for its ranges. Two slices count as non-dense even if they lie
// back to back, because the number of slices is tested before any stride.
bool IsNonDense(const executable::ExecutableLayerRecord& record) {
  const executable::OutputLayoutRecord& layout = OutputLayoutOf(record);
  if (!layout.slices.has_value()) return false;
  const executable::SliceLayoutsRecord& slices = *layout.slices;
  if (slices.layouts.size() != 1) return true;
  // The emptiness test has to come first, since the second half reads element 0.
  if (slices.byte_offsets.empty() || slices.byte_offsets[0] != 0) return true;
  const executable::TensorLayoutRecord& part = slices.layouts[0];
  // Strides are compared over the four dimensions batch, y, x and z, so a layout of another rank
  // ends the program instead of being compared.
  if (part.shape.size() != 4 || part.stride.size() != 4) {
    Fatal(absl::StrCat("Output layout of ", record.name,
                       " does not hold four dimensions"));
  }
  return part.stride != executable::MakeTensorLayout(part.shape).stride;
}

}  // namespace

// An empty trace_config is what turns tracing off: Build then skips SetUpTracing, trace_setup_
// stays null, and FinalizeExecutable encodes the program without instrumenting it.
ExecutableFinalizer::ExecutableFinalizer(
    const ChipConfig& config, const LayerGraph* model,
    const CompilerOptions& options,
    std::optional<debug::trace::TraceConfigProto> trace_config,
    ModelCompilationStages stages)
    : ExecutableBuilder(config, model, options, std::move(stages)),
      trace_config_(std::move(trace_config)) {}

ExecutableFinalizer::~ExecutableFinalizer() = default;

absl::StatusOr<std::vector<ExecutableStatisticsProto>>
ExecutableFinalizer::Build(
    const executable::ParameterCachingInfo* caching_plan) {
  // Without them the code generator records no input or output.
  if (options().hib_mode() != HIB_MODE_1) {
    return absl::InvalidArgumentError(
        "The executable finalizer needs addresses in scalar memory (option "
        "35 = 1).");
  }
  // This makes the compilation that the next line dereferences, so a failure must return before
  // going on.
  KORVEX_RETURN_IF_ERROR(Prepare(caching_plan));
  const ModelCompilation& compilation = *this->compilation();
  // With prepare_regions_only no model code is generated, so the missing flag is not a refusal in
  // that mode and finalizing goes on with the program as it stands.
  if (!options().prepare_regions_only() &&
      !compilation.model_code_generated()) {
    // The refusals are asked for from the most specific to the most general. A refused layer is
    // reported first, then a refusal of the code as a whole, and the plain message is left for the
    // case where neither gives a reason.
    KORVEX_RETURN_IF_ERROR(compilation.refused_layer());
    KORVEX_RETURN_IF_ERROR(compilation.code_refusal());
    return absl::UnimplementedError("The model's code was not generated.");
  }
  // Holds one or two records. If there is a caching executable its record comes first, and the
  // main executable's record is the last in either case.
  std::vector<ExecutableStatisticsProto> records;
  if (ParameterCachingEnabled() && !CachingProgram().empty()) {
    KORVEX_ASSIGN_OR_RETURN(ExecutableStatisticsProto record,
                            FinalizeParameterCachingExecutable());
    records.push_back(std::move(record));
  }
  // Tracing is set up after the caching executable is finished and applies to the main program;
  // the caching program is encoded without instrumentation.
  if (trace_config_.has_value()) KORVEX_RETURN_IF_ERROR(SetUpTracing());
  KORVEX_ASSIGN_OR_RETURN(ExecutableStatisticsProto record,
                          FinalizeExecutable());
  records.push_back(std::move(record));
  return records;
}

absl::StatusOr<ExecutableStatisticsProto>
ExecutableFinalizer::FinalizeParameterCachingExecutable() {
  // The caching program is encoded without a context, whereas the main program passes its own
  // along when it has generated code.
  KORVEX_ASSIGN_OR_RETURN(
      EncodedProgram encoded,
      EncodeProgram(config(), options(), CachingProgram(), /*context=*/nullptr,
                    /*keep_debug_locations=*/true));
  caching_chunks_ = std::move(encoded.chunks);
  caching_instruction_records_ = std::move(encoded.instruction_records);
  caching_debug_locations_ = std::move(encoded.debug_locations);
  caching_chunk_bytes_ = ChunkByteStrings(caching_chunks_);
  // The kCached packing belongs to this executable and kStreamed to the main one. The size of
  // these bytes is used twice below, for the parameter link and for the record.
  caching_parameter_bytes_ = AsString(PackParameters(PackingMode::kCached));

  VtsExecutableT executable =
      DescriptionBase(*this, caching_chunk_bytes_.size());
  executable.type = VtsExecutableType::PARAMETER_CACHING;
  KORVEX_ASSIGN_OR_RETURN(
      const int32_t address,
      RegionAddress(ContextOf(*this).caching_parameter_region(),
                    "caching parameter"));
  // Apart from the shared description, the parameters are the one thing linked here: inputs,
  // outputs and scratch are left unset.
  executable.parameters = LinkEntry(
      address, static_cast<int32_t>(caching_parameter_bytes_.size()), "");
  KORVEX_ASSIGN_OR_RETURN(
      caching_executable_bytes_,
      WriteVerified(executable, /*parameter_caching=*/true));

  ExecutableStatisticsProto record;
  AddChunkSizes(caching_chunk_bytes_, record);
  record.set_parameter_bytes(
      static_cast<int32_t>(caching_parameter_bytes_.size()));
  return record;
}

// Finds room for two trace buffers in memory the compiled program does not use, one in the tiles'
// narrow memory and one in scalar memory, then configures tracing with them. It needs the
// compilation's memory figures, so it runs after Prepare, and before FinalizeExecutable, which
// instruments the program with the setup made here.
absl::Status ExecutableFinalizer::SetUpTracing() {
  if (!config().tile_config().architectural_register_tracing()) {
    return absl::InvalidArgumentError(
        "Tracing with architectural registers are not supported for the "
        "given config.");
  }
  KORVEX_CHECK(trace_config_.has_value());
  // A non-null trace_setup_ is what makes FinalizeExecutable instrument the program and count
  // trace buffers among the outputs.
  trace_setup_ =
      std::make_unique<debug::TraceSetup>(config(), options(), *trace_config_);
  const ModelCompilation& compilation = *this->compilation();
  codegen::ModelCodeGenerator& context = ContextOf(*this);

  // The tile buffer: the rows the options set aside past the compile's
  // narrow memory, else what the compile left free of it.
  const int32_t chip_narrow = config().tile_config().narrow_memory_bytes();
  const int32_t narrow = context.system().configured_size;
  debug::TraceBufferInfo tile;
  if (options().tile_trace_rows() > 0) {
    // Rows asked for by option go directly after the narrow memory the compile was configured
    // with. With 90000 of 100000 bytes configured, 128 rows of 64 bytes are 8192 bytes; 90000 +
    // 8192 = 98192 fits, and the buffer is {90000, 8192}. The size is 64-bit so that a large row
    // count cannot wrap around and pass the check.
    const int64_t size = int64_t{options().tile_trace_rows()} *
                         config().tile_config().narrow_memory_row_bytes();
    if (narrow + size > chip_narrow) {
      return absl::InvalidArgumentError(absl::StrFormat(
          "The tile trace buffer of %d bytes at byte %d does not fit the "
          "narrow memory of %d bytes; lower the compile's narrow memory "
          "(option 107) by the buffer.",
          size, narrow, chip_narrow));
    }
    tile = {narrow, static_cast<int32_t>(size)};
  } else {
    const tiles::TensorGraphCompiler* compiler =
        CheckNotNull(compilation.tensor_graph_compiler(), "compiler");
    // Without an option the buffer starts where the compile's narrow rows end and runs to the
    // configured size. With 100 used rows of 64 bytes and 8192 bytes configured, it starts at byte
    // 6400 and has 1792 bytes.
    const int32_t used =
        compilation.narrow_row_bytes() * compiler->narrow_rows_used();
    tile = {used, narrow - used};
  }
  KORVEX_RETURN_IF_ERROR(
      trace_setup_->SetChipTraceBuffer(debug::kTileTraceBuffer, tile));

  // The scalar buffer: from the main program's highest bottom boundary up
  // to the lowest top boundary, below which the top pool never reached.
  const int32_t row_bits = config().scalar_core().scalar_memory_row_bits();
  // The byte address and size below divide by 8, which would lose bits for a row that is not a
  // whole number of bytes.
  if (row_bits % 8 != 0) {
    Fatal(absl::StrCat("Scalar memory rows of ", row_bits,
                       " bits are not whole bytes"));
  }
  // Without a generated main program (regions only), what the allocator
  // has reached so far.
  const emit::ScalarMemoryAllocator& allocator =
      context.scalar_memory_allocator();
  const codegen::ScalarMemoryMarks marks =
      context.main_scalar_memory_marks().value_or(
          codegen::ScalarMemoryMarks{allocator.highest_bottom_boundary(),
                                     allocator.lowest_top_boundary()});
  // The top boundary is itself taken, so the free words run from first up to one below it. With
  // boundaries 100 and 900 there are 800 free words, 100 to 899.
  const int32_t first = marks.highest_bottom_boundary;
  const int32_t free_words = marks.lowest_top_boundary - first;
  if (free_words <= 0) {
    // The output staging takes every row left between the pools unless a
    // size was asked.
    return absl::InvalidArgumentError(absl::StrFormat(
        "No scalar memory is free for the scalar trace buffer: the main "
        "program's buffers hold words 0 to %d and %d to %d (a size asked "
        "with scalar_trace_words is kept free).",
        first - 1, marks.lowest_top_boundary,
        config().scalar_core().scalar_memory_rows() - 1));
  }
  // A scalar_trace_words of 0 takes the whole gap. A positive value is used as given and is
  // refused below if it exceeds the gap, never cut down to fit.
  const int32_t words = options().scalar_trace_words() > 0
                            ? options().scalar_trace_words()
                            : free_words;
  if (words > free_words) {
    return absl::InvalidArgumentError(absl::StrFormat(
        "The scalar trace buffer of %d words does not fit the %d free words "
        "of scalar memory from word %d.",
        words, free_words, first));
  }
  // The buffer is passed as byte address and byte size, while the figures above are in words. With
  // 32-bit rows, 50 words from word 100 become address 400 and size 200.
  KORVEX_RETURN_IF_ERROR(trace_setup_->SetChipTraceBuffer(
      debug::kScalarCoreTraceBuffer,
      {first * row_bits / 8, row_bits / 8 * words}));
  KORVEX_VLOG(10) << absl::StrFormat(
      "Scalar trace data can be stored in scalar memory address range [%d, "
      "%d]",
      first, first + words - 1);
  // Both buffers are set before this call, and the instrumenter is fetched after it. The
  // instrumenter may be null, so it is tested before use.
  KORVEX_RETURN_IF_ERROR(trace_setup_->ConfigureTracing());
  // Scalar-core records are written by trace stores, which only a scalar
  // core with the store opcodes' trace form can encode.
  const debug::TraceInstrumenter* instrumenter = trace_setup_->instrumenter();
  if (instrumenter != nullptr && instrumenter->has_scalar_pipelines() &&
      !config().scalar_core().store_opcode_variant()) {
    return absl::InvalidArgumentError(
        "Scalar-core tracing needs trace stores, which the given config's "
        "scalar core does not have.");
  }
  return absl::OkStatus();
}

absl::StatusOr<ExecutableStatisticsProto>
ExecutableFinalizer::FinalizeExecutable() {
  // The steps depend on each other: instrumentation extends the output descriptions, encoding
  // gives the chunk count for the description, and the links and statistics are then made from
  // those results. An early return leaves executable_bytes_ unassigned by this call, although the
  // chunk members may already be filled.
  codegen::ModelCodeGenerator& context = ContextOf(*this);
  const ModelCompilation& compilation = *this->compilation();
  const int32_t groups = context.parallelism().group_count();

  // 1. The program, traced when asked.
  output_descriptions_ = DescriptionsOf(context.output_records());
  // The list of output descriptions has to be filled before this, because InstrumentPrograms is
  // handed the same list and the count check further down expects the trace buffers in it after
  // the outputs.
  std::vector<isa::InstructionProto> traced;
  if (trace_setup_ != nullptr) {
    absl::StatusOr<std::vector<isa::InstructionProto>> instrumented =
        trace_setup_->InstrumentPrograms(ProgramInstructions(),
                                         output_descriptions_);
    // The trace configuration can ask for what the chip cannot trace (a
    // pipeline whose records overflow the buffer, a drain the chip lacks):
    // that is the caller's error, not a broken invariant.
    if (!instrumented.ok()) {
      return absl::Status(instrumented.status().code(),
                          absl::StrCat("Trace instrumentation failed: ",
                                       instrumented.status().message()));
    }
    traced = *std::move(instrumented);
  }
  // The traced copy replaces the program when there is a trace setup. In regions-only mode no
  // context is passed, as there is no generated model code for it to describe.
  KORVEX_ASSIGN_OR_RETURN(
      EncodedProgram encoded,
      EncodeProgram(config(), options(),
                    trace_setup_ != nullptr ? traced : ProgramInstructions(),
                    options().prepare_regions_only() ? nullptr : &context,
                    /*keep_debug_locations=*/true));
  main_chunks_ = std::move(encoded.chunks);
  main_instruction_records_ = std::move(encoded.instruction_records);
  main_debug_locations_ = std::move(encoded.debug_locations);
  main_chunk_bytes_ = ChunkByteStrings(main_chunks_);

  // 2 - 5. The model's description, its loops, outputs and parameters.
  VtsExecutableT executable = DescriptionBase(*this, main_chunk_bytes_.size());
  if (options().embed_compiled_model_info()) {
    const std::string info = BuildCompiledModelInfo().SerializeAsString();
    executable.serialized_model.assign(info.begin(), info.end());
  }
  // A model with loop layers ends here with an error, after its program has been encoded but
  // before any bytes are written.
  if (model().loop_layer_count() > 0) {
    return absl::UnimplementedError("Looping support is work-in-progress.");
  }
  // Cleared first so that a repeated call does not add to the earlier list. The order is that of
  // the model's output names, which the matching of descriptions below relies on.
  output_records_.clear();
  for (const std::string& name : model().model().output_layer_names()) {
    output_records_.push_back(&OutputRecord(context, name));
  }
  // Parameters in the caching executable are packed separately, so streamed_bytes_ covers just
  // what the main executable carries. It is also the size of the parameter link and the figure in
  // the record.
  main_parameter_bytes_ = AsString(PackParameters(PackingMode::kStreamed));
  streamed_bytes_ = static_cast<int32_t>(main_parameter_bytes_.size());

  // 6 - 7. The links of the inputs, then of every output's threads and of
  // the trace buffers.
  executable.type = CachingProgram().empty()
                        ? VtsExecutableType::STAND_ALONE
                        : VtsExecutableType::EXECUTION_ONLY;
  for (const codegen::ModelIoRecord& input : context.input_records()) {
    executable.inputs.push_back(LinkEntryOf(DescriptionOf(input)));
  }
  const int32_t traces =
      trace_setup_ != nullptr ? trace_setup_->added_buffer_records() : 0;
  // Each output has one description per tile group, followed by the trace buffers. Two outputs,
  // four groups and one trace buffer make 2 * 4 + 1 = 9.
  const size_t expected =
      size_t{static_cast<size_t>(groups)} * output_records_.size() +
      static_cast<size_t>(traces);
  if (output_descriptions_.size() != expected) {
    return absl::InternalError(absl::StrFormat(
        "number of outputs does not match: expected: %d, actual: %d", expected,
        output_descriptions_.size()));
  }
  size_t next = 0;
  // Descriptions are matched by position: output by output, and group by group within an output.
  // With two outputs and four groups, indices 0 to 3 belong to the first output and 4 to 7 to the
  // second. The count check above keeps next within the list.
  for (const executable::ExecutableLayerRecord* record : output_records_) {
    for (int32_t group = 0; group < groups; ++group, ++next) {
      const debug::TensorDescription& description = output_descriptions_[next];
      // One group's part of an output may be as large as the whole output but not larger.
      if (record->size_bytes < description.size_bytes) {
        return absl::InternalError("Wrong output size.");
      }
      executable.outputs.push_back(LinkEntryOf(description));
    }
  }
  // What remains after the outputs are the trace buffers. They are linked as further outputs, with
  // no output record to compare their size with.
  for (; next < output_descriptions_.size(); ++next) {
    executable.outputs.push_back(LinkEntryOf(output_descriptions_[next]));
  }

  // 8 - 11. The two regions, then the bytes.
  KORVEX_ASSIGN_OR_RETURN(
      const int32_t parameter_address,
      RegionAddress(context.parameter_region(), "parameter"));
  executable.parameters =
      LinkEntry(parameter_address, streamed_bytes_, /*name=*/"");
  KORVEX_ASSIGN_OR_RETURN(const int32_t scratch_address,
                          RegionAddress(context.scratch_region(), "scratch"));
  // The scratch size depends on the number of tile groups, so it is worked out here and not taken
  // from the region, which supplies the address.
  KORVEX_ASSIGN_OR_RETURN(const int32_t scratch_bytes,
                          ScratchRegionBytes(context, groups));
  executable.scratch = LinkEntry(scratch_address, scratch_bytes, /*name=*/"");
  KORVEX_ASSIGN_OR_RETURN(
      executable_bytes_,
      WriteVerified(executable, /*parameter_caching=*/false));

  // 12. The record.
  ExecutableStatisticsProto record;
  record.set_model_name(model().model().name());
  // The layers' counts are summed once and then multiplied by the number of tile groups: a sum of
  // 1000000 with four groups is recorded as 4000000.
  int64_t arithmetic = 0;
  int64_t comparison = 0;
  for (const Layer* layer : model().layers()) {
    arithmetic += layer->mac_count();
    comparison += layer->other_op_count();
  }
  record.set_arithmetic_operations(arithmetic * groups);
  record.set_comparison_operations(comparison * groups);
  AddChunkSizes(main_chunk_bytes_, record);
  record.set_parameter_bytes(streamed_bytes_);
  // Names and addresses are taken from the finished links, so the record agrees with the
  // executable, and its outputs include the trace buffers.
  for (const auto& input : executable.inputs) {
    AddTensor(*input, *record.mutable_inputs());
  }
  for (const auto& output : executable.outputs) {
    AddTensor(*output, *record.mutable_outputs());
  }
  const tiles::TensorGraphCompiler* compiler =
      compilation.tensor_graph_compiler();
  // Both memory figures stay unset in regions-only mode or when there is no tensor-graph compiler
  // to ask.
  if (!options().prepare_regions_only() && compiler != nullptr) {
    // Row bytes times rows used is the figure for one tile, then multiplied by the tile count: 64
    // bytes * 100 rows * 16 tiles = 102400. The leading cast keeps the whole product in 64 bits
    // until the final conversion.
    record.set_allocated_memory_bytes(static_cast<int32_t>(
        int64_t{compilation.narrow_row_bytes()} * compiler->narrow_rows_used() *
        compilation.tile_count()));
    record.set_second_allocation_size(static_cast<int32_t>(
        int64_t{compilation.tile_count()} * compiler->wide_extra_rows_used() *
        compilation.wide_row_bytes()));
  }
  record.set_scratch_size_bytes(scratch_bytes);
  return record;
}

CompiledModelInfoProto ExecutableFinalizer::BuildCompiledModelInfo() const {
  // The namespace is spelled out because this method has the same name and would otherwise hide
  // the free function.
  CompiledModelInfoProto info = backend::BuildCompiledModelInfo(
      config(), options(), model(), compilation()->compile_state());
  // Decided once for the whole model: if a single output is non-dense, each output gets a layout,
  // the dense ones included.
  const bool non_dense = HasNonDenseOutput(*this);
  codegen::ModelCodeGenerator& context = ContextOf(*this);
  for (const std::string& name : model().model().output_layer_names()) {
    const executable::ExecutableLayerRecord& record =
        OutputRecord(context, name);
    OutputTensorInfoProto* output = info.add_outputs();
    for (const executable::format::Range& range : ShapeOf(record)) {
      output->add_dims(range.end() - range.start() + 1);
    }
    if (non_dense) {
      output->set_layout(executable::WriteBufferLayout(LayoutParts(record)));
    }
    output->set_bytes_per_element(
        executable::BytesPerElement(record.data_type));
  }
  return info;
}

// The flag selects the message and has no effect on how the bytes are checked.
absl::Status VerifyFinalizedExecutable(absl::string_view bytes,
                                       bool parameter_caching) {
  if (executable::VerifyVtsExecutable(absl::Span<const uint8_t>(
          reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))) {
    return absl::OkStatus();
  }
  return absl::InternalError(
      parameter_caching ? "failed to verify parameter caching executable."
                        : "failed to verify executable.");
}

// Lists the inputs, the outputs, the parameter region and the scratch region, in that order. The
// outputs come from the finalizer and not from the context because its list also holds the trace
// buffers, so the list is complete once FinalizeExecutable has run.
std::vector<debug::TensorDescription> TensorDescriptionsOfProgram(
    const ExecutableFinalizer& finalizer) {
  codegen::ModelCodeGenerator& context = ContextOf(finalizer);
  std::vector<debug::TensorDescription> descriptions =
      DescriptionsOf(context.input_records());
  descriptions.insert(descriptions.end(),
                      finalizer.output_descriptions().begin(),
                      finalizer.output_descriptions().end());
  auto add_region = [&descriptions](const codegen::RegionRecord& region,
                                    int32_t kind) {
    // A region that was never recorded is left out instead of reported as an error. One that is
    // present gets its buffer and kind, while name and size keep their defaults.
    if (!region.has_value()) return;
    debug::TensorDescription& description = descriptions.emplace_back();
    description.buffer = *region;
    description.kind = kind;
  };
  add_region(context.parameter_region(), kParameterRegionKind);
  add_region(context.scratch_region(), kScratchRegionKind);
  return descriptions;
}

// Stops at the first non-dense output; a model without outputs gives false.
bool HasNonDenseOutput(const ExecutableFinalizer& finalizer) {
  codegen::ModelCodeGenerator& context = ContextOf(finalizer);
  for (const std::string& name :
       finalizer.model().model().output_layer_names()) {
    if (IsNonDense(OutputRecord(context, name))) return true;
  }
  return false;
}

ExecutableBuilderFactory MakeExecutableFinalizerFactory(
    std::optional<debug::trace::TraceConfigProto> trace_config) {
  // The factory owns the configuration and can be called repeatedly: each finalizer gets a copy,
  // so the captured value is still there for the next call.
  return [trace_config = std::move(trace_config)](
             const ChipConfig& config, const LayerGraph* model,
             const CompilerOptions& options)
             -> std::unique_ptr<ExecutableBuilder> {
    return std::make_unique<ExecutableFinalizer>(config, model, options,
                                                 trace_config);
  };
}

}  // namespace korvex::backend
