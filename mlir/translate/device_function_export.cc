/*
 * Compiles the launches collected from a set of functions and puts the resulting bytes into the
 * module as constants. ExportToLayerModel walks the functions, compiles all models in one call,
 * then takes the entries one by one: finalizer output becomes ExecutableInfo records, optional
 * debug files are written, constant operations are created, and the records are stored under their
 * launch. The entries hold the models whose addresses are the keys to the compiled results, so
 * they must outlive the last lookup. Helpers report through absl::Status, which ExportToLayerModel
 * turns into MLIR diagnostics.
 */
#include "mlir/translate/device_function_export.h"

#include <memory>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "backend/compiled_program_view.h"
#include "backend/compiler.h"
#include "backend/executable_finalizer.h"
#include "debug/instruction_debug_writers.h"
#include "debug/instruction_exclusion.h"
#include "debug/layer_tags.h"
#include "debug/metadata_checks.h"
#include "executable/tensor_layout.h"
#include "executable/vts_executable_generated.h"
#include "executable/vts_executable_writer.h"
#include "mlir/IR/AsmState.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/graph/ir/vtg_ops.h"
#include "mlir/layer/options/debug_file_names.h"
#include "mlir/layer/options/layer_tag_registry.h"
#include "mlir/translate/launch_compile.h"
#include "support/file_io.h"
#include "support/logging.h"

namespace mlir::veltran_graph {
namespace {

using ::korvex::backend::ExecutableFinalizer;

// These strings become part of symbol names through MakeConstBytesSymbolName. The return after the
// switch is reached only by a value outside the enumeration.
absl::string_view KindName(ExecutableKind kind) {
  switch (kind) {
    case ExecutableKind::kStandAlone:
      return "STAND_ALONE";
    case ExecutableKind::kParameterCaching:
      return "PARAMETER_CACHING";
    case ExecutableKind::kExecutionOnly:
      return "EXECUTION_ONLY";
  }
  return "STAND_ALONE";
}

// Gives one view per chunk in the same order, built from the string's own pointer and length; the
// cast only changes the byte type from char to uint8_t.
std::vector<korvex::debug::InstructionChunk> ChunkViews(
    const std::vector<std::string>& chunks) {
  std::vector<korvex::debug::InstructionChunk> views;
  for (const std::string& chunk : chunks) {
    views.emplace_back(reinterpret_cast<const uint8_t*>(chunk.data()),
                       chunk.size());
  }
  return views;
}

// The debug events of the program, written in binary form and checked.
absl::Status ExportDebugEvents(const std::string& path,
                               const korvex::ChipConfig& chip,
                               const ExecutableFinalizer& finalizer) {
  std::vector<korvex::debug::CompiledProgramView::LayerTiles> layers;
  // Without a compilation the layer list stays empty, and the program view is built from the
  // instructions alone.
  if (finalizer.compilation() != nullptr) {
    layers = korvex::backend::CompilationProgramView(*finalizer.compilation())
                 .LayerTileRecords();
  }
  korvex::debug::CopiedProgramView program(finalizer.ProgramInstructions(),
                                           std::move(layers));
  veltran_layer::LayerTagRegistry registry(chip);
  if (absl::Status status = registry.CollectDebugEvents(program);
      !status.ok()) {
    return status;
  }
  const korvex::debug::metadata::DebugEvents events = registry.Export();
  // The file is written before the events are checked, so a failed check leaves it on disk.
  if (absl::Status status =
          korvex::WriteWholeFile(path, events.SerializeAsString());
      !status.ok()) {
    return status;
  }
  const korvex::debug::MetadataReport report =
      korvex::debug::CheckExecutableMetadata(
          korvex::debug::MetadataChecker{chip}, events);
  // Only the compiler's side is checked: this path has no reference model
  // to describe the tensors, so every event lacks its reference part.
  for (const int32_t category :
       {korvex::debug::kCommonMetadata, korvex::debug::kCompilerMetadata}) {
    const korvex::debug::MetadataReport errors =
        korvex::debug::FilterMetadataErrors(report, category);
    // Only the first error is returned, and common errors take precedence over compiler ones.
    if (!errors.errors.empty()) {
      return absl::InternalError(
          korvex::debug::TensorMetadataError(errors.errors.front()));
    }
  }
  return absl::OkStatus();
}

// The main record, when the program has code, then the parameter-caching
// one, when it has a caching program.
absl::StatusOr<std::vector<ExecutableInfo>> BuildRecords(
    const LaunchCompileEntry& entry, const ExecutableFinalizer& finalizer,
    const DieCompileSettings& settings) {
  std::vector<ExecutableInfo> records;
  const bool has_caching = !finalizer.caching_chunk_bytes().empty();
  // A program without main chunks yields no main record, and its debug events are not exported
  // either.
  if (!finalizer.main_chunk_bytes().empty()) {
    ExecutableInfo& record = records.emplace_back();
    record.executable = finalizer.executable_bytes();
    record.instruction_chunks = finalizer.main_chunk_bytes();
    record.parameters = finalizer.main_parameter_bytes();
    const auto& outputs = finalizer.output_records();
    // Guards the index into result_shapes below, which runs over the outputs.
    if (outputs.size() > entry.result_shapes.size()) {
      return absl::InternalError("inconsistent number of output layers");
    }
    // The answer covers the whole program, so output_slices either gets one entry per output,
    // matching output_shapes by index, or stays empty. When it is true, OutputSlices fails on any
    // output that has no slice records.
    const bool non_dense = korvex::backend::HasNonDenseOutput(finalizer);
    for (size_t i = 0; i < outputs.size(); ++i) {
      if (non_dense) {
        absl::StatusOr<std::vector<korvex::model::StridedBox>> slices =
            OutputSlices(*outputs[i]);
        if (!slices.ok()) return slices.status();
        record.output_slices.push_back(*std::move(slices));
      }
      record.output_shapes.push_back(entry.result_shapes[i]);
      record.output_layer_sizes.push_back(outputs[i]->size_bytes);
    }
    // With a caching program the main record is EXECUTION_ONLY and a PARAMETER_CACHING record
    // follows at index 1. Without one, the single record is STAND_ALONE.
    record.kind = has_caching ? ExecutableKind::kExecutionOnly
                              : ExecutableKind::kStandAlone;
    const std::string& events_path = settings.options->debug_events_file();
    if (!events_path.empty()) {
      if (absl::Status status =
              ExportDebugEvents(events_path, *settings.chip, finalizer);
          !status.ok()) {
        return status;
      }
    }
  }
  if (has_caching) {
    // This may reallocate the vector; the reference to the main record has ended with its block.
    // If there was no main record, this one sits at index 0.
    ExecutableInfo& record = records.emplace_back();
    record.executable = finalizer.caching_executable_bytes();
    record.instruction_chunks = finalizer.caching_chunk_bytes();
    record.parameters = finalizer.caching_parameter_bytes();
    record.kind = ExecutableKind::kParameterCaching;
  }
  return records;
}

absl::Status WriteDebugFiles(const LaunchCompileEntry& entry,
                             const ExecutableFinalizer& finalizer,
                             const DieCompileSettings& settings, int32_t die) {
  const veltran_layer::MlirCompileOptions& options = *settings.options;
  // The prefix is joined to the lower-cased model name with nothing between them: "out/" and "Net"
  // give "out/net". A directory prefix therefore has to bring its own separator.
  const veltran_layer::DebugOutputFiles files =
      veltran_layer::DebugOutputFileNames(
          absl::StrCat(options.prefix(),
                       absl::AsciiStrToLower(entry.model->model().name())));
  if (absl::Status status = korvex::WriteWholeFile(
          files.executable, finalizer.executable_bytes());
      !status.ok()) {
    return status;
  }
  const bool has_caching = !finalizer.caching_chunk_bytes().empty();
  if (options.write_debug_outputs()) {
    // Instruction lists have no text form yet: this fails with the
    // writer's UNIMPLEMENTED, as the driver's text outputs do.
    if (absl::Status status = korvex::debug::WriteTextProto(
            files.instructions, finalizer.ProgramInstructions());
        !status.ok()) {
      return status;
    }
  }
  // Reached only if the instruction text was not asked for or was written without error.
  if (options.write_exclude_logfile()) {
    const std::vector<korvex::debug::InstructionChunk> chunks =
        ChunkViews(finalizer.main_chunk_bytes());
    korvex::debug::ExcludeInstructions(
        files.base_name + "-exclude_logfile.txt", *settings.chip, has_caching,
        die, chunks, korvex::backend::TensorDescriptionsOfProgram(finalizer));
  }
  return absl::OkStatus();
}

// The buffers of `records`, each record's ahead of those of the records
// handled before it; names them in the records.
void CreateRecordBuffers(ModuleOp module, func::FuncOp host,
                         int32_t launch_index,
                         std::vector<ExecutableInfo>& records) {
  namespace vts = ::korvex::executable::vts;
  // A launch outside any function has no host. Its symbol names then begin with "_", and its
  // constants take the module's location.
  const std::string host_name = host ? host.getSymName().str() : "";
  const Location location = host ? host.getLoc() : module.getLoc();
  for (size_t e = 0; e < records.size(); ++e) {
    ExecutableInfo& record = records[e];
    const int32_t index = static_cast<int32_t>(e);
    OpBuilder builder(module.getContext());
    // Each record starts again at the top of the module body. Constants keep their order within a
    // record, but those of record 1 land ahead of those of record 0.
    builder.setInsertionPointToStart(module.getBody());
    for (size_t c = 0; c < record.instruction_chunks.size(); ++c) {
      std::string name =
          MakeConstBytesSymbolName(host_name, record.kind, "inst", launch_index,
                                   index, static_cast<int>(c));
      CreateConstBytes(builder, record.instruction_chunks[c], name, location);
      // Symbols are appended in chunk order, so instruction_symbols[c] names the constant made
      // from instruction_chunks[c].
      record.instruction_symbols.push_back(std::move(name));
    }
    // Empty parameters create no constant, and parameters_symbol stays as it was.
    if (!record.parameters.empty()) {
      record.parameters_symbol = MakeConstBytesSymbolName(
          host_name, record.kind, "params", launch_index, index);
      CreateConstBytes(builder, record.parameters, record.parameters_symbol,
                       location);
    }
    // The FlatBuffers accessors read record.executable in place, so that string must not change
    // while `executable` or `model` is in use.
    const vts::VtsExecutable* executable =
        vts::GetVtsExecutable(record.executable.data());
    // The field may be absent or have length 0; both leave the record without a serialized model
    // constant.
    if (executable->serialized_model() != nullptr &&
        executable->serialized_model()->size() > 0) {
      record.serialized_model_symbol = MakeConstBytesSymbolName(
          host_name, record.kind, "serialize_model", launch_index, index);
      const auto* model = executable->serialized_model();
      CreateConstBytes(
          builder,
          absl::string_view(reinterpret_cast<const char*>(model->data()),
                            model->size()),
          record.serialized_model_symbol, location);
    }
  }
}

void AddDebugInfo(const ExecutableFinalizer& finalizer, int32_t die,
                  korvex::isa::EncodedProgramGroupListProto& info) {
  // A negative die has no group to go into, so nothing is recorded for it.
  if (die < 0) return;
  while (info.groups_size() <= die) info.add_groups();
  // Groups are indexed by die. For die 2, an empty list first grows to three groups, and the
  // programs go into the last. Entries that share a die append to the same group.
  korvex::isa::EncodedProgramGroupProto& group = *info.mutable_groups(die);
  // The caching program goes ahead of the main one, and a program without instructions adds no
  // entry.
  if (finalizer.caching_instruction_records().instructions_size() > 0)
    *group.add_programs() = finalizer.caching_instruction_records();
  if (finalizer.main_instruction_records().instructions_size() > 0)
    *group.add_programs() = finalizer.main_instruction_records();
}

}  // namespace

// The back end's slice records run batch, y, x, z, as the boxes do.
absl::StatusOr<std::vector<korvex::model::StridedBox>> OutputSlices(
    const korvex::executable::ExecutableLayerRecord& record) {
  // get_if gives null when the variant holds another kind of layout, so both that case and a
  // missing slice list end in the same error.
  const auto* layout =
      std::get_if<korvex::executable::OutputLayoutRecord>(&record.layout);
  if (layout == nullptr || !layout->slices.has_value()) {
    return absl::InternalError("Inconsistent output layer info.");
  }
  const korvex::executable::SliceLayoutsRecord& slices = *layout->slices;
  // The two lists run in parallel, one byte offset per layout; the loop below indexes both with
  // `i`.
  if (slices.layouts.size() != slices.byte_offsets.size()) {
    return absl::InternalError("Inconsistent output layer info.");
  }
  const int32_t element_bytes =
      korvex::executable::BytesPerElement(record.data_type);
  std::vector<korvex::model::StridedBox> boxes;
  for (size_t i = 0; i < slices.layouts.size(); ++i) {
    const korvex::executable::TensorLayoutRecord& slice = slices.layouts[i];
    // The box has four intervals and four strides, and the inner loop reads exactly four of each,
    // so any other rank has to stop here.
    if (slice.shape.size() != 4 || slice.stride.size() != 4) {
      return absl::InternalError("Inconsistent tensor rank.");
    }
    korvex::model::StridedBox& box = boxes.emplace_back();
    for (int d = 0; d < 4; ++d) {
      box.intervals[d] = {slice.shape[d].start(), slice.shape[d].end()};
      box.strides[d] = slice.stride[d];
    }
    // The box counts its offset in elements: byte offset 64 with 4-byte elements becomes 16. An
    // element size of 0 cannot be divided by, so the byte offset is then kept as it is.
    box.offset = element_bytes > 0 ? slices.byte_offsets[i] / element_bytes
                                   : slices.byte_offsets[i];
    KORVEX_VLOG(5) << absl::StrFormat("Slice %d: %s", i,
                                      korvex::model::StridedBoxToString(box));
  }
  return boxes;
}

std::string MakeConstBytesSymbolName(absl::string_view function_name,
                                     ExecutableKind kind,
                                     absl::string_view part,
                                     int32_t launch_index,
                                     int32_t executable_index,
                                     std::optional<int32_t> chunk_index) {
  // For host "main", a stand-alone program, part "inst", launch 0, executable 0 and chunk 1, the
  // name is "main_STAND_ALONE_inst_0_0_1". Launch and executable index keep names apart within one
  // host; the chunk index is added only for parts that come in several pieces.
  std::string name = absl::StrCat(function_name, "_", KindName(kind), "_", part,
                                  "_", launch_index, "_", executable_index);
  if (chunk_index.has_value()) absl::StrAppend(&name, "_", *chunk_index);
  return name;
}

Operation* CreateConstBytes(OpBuilder& builder, absl::string_view bytes,
                            absl::string_view name, Location location) {
  // The bytes become a one-dimensional tensor of i8 whose length is their count. The blob is a
  // heap copy, so the caller's buffer need not outlive this call.
  auto type = RankedTensorType::get({static_cast<int64_t>(bytes.size())},
                                    builder.getIntegerType(8));
  // Named after the symbol, which is unique in the module, so that the
  // context seldom has to search for a free name.
  auto value = DenseResourceElementsAttr::get(
      type, llvm::StringRef(name.data(), name.size()),
      HeapAsmResourceBlob::allocateAndCopyInferAlign(
          llvm::ArrayRef<char>(bytes.data(), bytes.size())));
  auto op = builder.create<ConstBytesOp>(location, value);
  // The symbol name is set as a plain attribute after creation; it is the name the records store
  // to refer to this constant.
  op->setAttr("sym_name",
              builder.getStringAttr(llvm::StringRef(name.data(), name.size())));
  return op;
}

LogicalResult ExportToLayerModel(ModuleOp module,
                                 llvm::ArrayRef<func::FuncOp> functions,
                                 const DieCompileSettings& settings,
                                 ExecutableInfoMap& executables,
                                 OffloadCounter& counter) {
  std::vector<LaunchCompileEntry> entries;
  LaunchCompileContext context;
  context.module = module;
  context.options = settings.options;
  context.chip = settings.chip;
  context.mapper = settings.mapper;
  context.observers = settings.observers;
  context.counter = &counter;
  // The walk collects into `entries` through this pointer, over all functions, so one list covers
  // the whole export.
  context.entries = &entries;
  for (func::FuncOp function : functions) {
    context.walked = function;
    // Post-order visits nested operations before the one that holds them. The first interrupted
    // walk ends the export before anything is compiled.
    const WalkResult walked = function->walk<WalkOrder::PostOrder>(
        [&](Operation* op) { return PrepareLaunchCompile(context, op); });
    if (walked.wasInterrupted()) {
      function.emitOpError(
          "Exporting MLIR to a Veltran Model or Model transformer failed");
      return failure();
    }
  }
  // Finding nothing to compile counts as success, and no compiler is set up.
  if (entries.empty()) return success();

  // Runs after all functions are walked and before the options are copied below, so whatever it
  // changes in an entry's options reaches the compiler.
  MarkBoundaryLaunches(*settings.options, entries);

  // Parallel lists: options[i] belongs to models[i]. The models are plain pointers into the
  // entries, which must not be dropped while the compiler uses them.
  std::vector<korvex::CompilerOptions> options;
  std::vector<const korvex::LayerGraph*> models;
  for (const LaunchCompileEntry& entry : entries) {
    options.push_back(entry.options);
    models.push_back(entry.model.get());
  }
  std::optional<korvex::debug::trace::TraceConfigProto> trace;
  if (settings.trace != nullptr) trace = *settings.trace;
  korvex::backend::Compiler compiler(
      korvex::backend::MakeExecutableFinalizerFactory(std::move(trace)));
  // All models go through one call, so a failure is reported at the module and not at a single
  // launch.
  if (absl::Status status = compiler.Compile(*settings.chip, options, models,
                                             settings.statistics);
      !status.ok()) {
    emitError(module.getLoc()) << std::string(status.message());
    return failure();
  }

  for (size_t i = 0; i < entries.size(); ++i) {
    const LaunchCompileEntry& entry = entries[i];
    Operation* launch = entry.launch;
    auto host = launch->getParentOfType<func::FuncOp>();
    // The lookup uses the same model address that was passed to Compile.
    absl::StatusOr<korvex::backend::ExecutableBuilder*> builder =
        compiler.GetCompiledModel(entry.model.get());
    if (!builder.ok()) {
      launch->emitError() << std::string(builder.status().message());
      return failure();
    }
    // The factory made finalizers only.
    const auto& finalizer = static_cast<const ExecutableFinalizer&>(**builder);
    const int32_t die = entry.options.chip_id();
    absl::StatusOr<std::vector<ExecutableInfo>> records =
        BuildRecords(entry, finalizer, settings);
    // Carries a failure of either step to one report: it is OK when the records were built, and
    // may then be replaced by the result of writing the debug files. Those are written only when a
    // prefix is set.
    absl::Status status = records.status();
    if (status.ok() && !settings.options->prefix().empty())
      status = WriteDebugFiles(entry, finalizer, settings, die);
    // On failure, constants and records of entries handled earlier stay in place; nothing is
    // rolled back here.
    if (!status.ok()) {
      launch->emitError() << std::string(status.message());
      return failure();
    }
    // Has to run before the records are moved away below, because it writes the symbol names into
    // them. The entry's position serves as the launch index, which keeps the names of two launches
    // in one host apart.
    CreateRecordBuffers(module, host, static_cast<int32_t>(i), *records);
    // try_emplace leaves an entry already stored for this launch unchanged.
    executables.try_emplace(launch, *std::move(records));
    if (settings.debug_info != nullptr)
      AddDebugInfo(finalizer, die, *settings.debug_info);
  }
  return success();
}

}  // namespace mlir::veltran_graph
