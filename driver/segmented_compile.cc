/*
 * Splits one model into pipeline segments and compiles them one after another. The options are
 * checked first, then the model is read, verified, turned into a graph and partitioned, and each
 * part is built and prepared in memory. A second loop then writes each segment file just before
 * compiling it. Failures up to the end of preparation therefore leave no segment file, while a
 * failed compile stops the loop with the earlier files in place.
 */
#include "driver/segmented_compile.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "driver/compile_models.h"
#include "driver/console.h"
#include "driver/model_partitioner.h"
#include "driver/output_names.h"
#include "driver/segment_model.h"
#include "driver/whole_file.h"
#include "frontend/delegated_compile.h"
#include "support/out_of_memory.h"
#include "support/termination_cleanup.h"
#include "tflite/flatbuffer_model.h"

namespace korvex::driver {
namespace {

// Below this many bytes per segment (counted twice) pipelining costs more
// than it gains.
constexpr uint64_t kSegmentBytesThreshold = 6291456;

// Returns the exit status, so that callers can report and leave in one statement.
int FailSegmentation(const std::string& path, int segment_count,
                     const absl::Status& status) {
  PrintLine(stderr, absl::StrCat("Cannot split ", path, " into ", segment_count,
                                 " segments: ", status.message()));
  return 1;
}

}  // namespace

// Integer division rounds down on both sides. For 10000000 bytes in 4 segments, 20000000 / 4 =
// 5000000 is below the threshold, and 10000000 / 6291456 + 1 recommends 2. With two or more
// segments the recommendation is always lower than `segment_count`. The count must not be zero, as
// it is a divisor.
std::string SegmentSizeAdvice(uint64_t model_bytes, int segment_count) {
  if (2 * model_bytes / static_cast<uint64_t>(segment_count) >=
      kSegmentBytesThreshold) {
    return "";
  }
  return absl::StrCat(
      "Warning: For the given model, you're creating more segments"
      "than is necessary, which can increase inference latency."
      "We instead recommend num_segments = ",
      model_bytes / kSegmentBytesThreshold + 1);
}

int RunSegmentedCompile(const CommandLineOptions& options,
                        DelegatedCompile compile) {
  const int segment_count = options.num_segments;
  if (options.model_paths.size() > 1) {
    PrintLine(stderr, "Only one input model is supported if num_segments > 1.");
    return 1;
  }
  if (!options.intermediate_tensors.empty()) {
    PrintLine(stderr,
              "intermediate_tensors must be empty if num_segments > 1.");
    return 1;
  }
  // Comes after both option checks, so a run refused by them prints no version.
  PrintVersion();
  // Needs at least one model path; the check above rules out just the case of several.
  const std::string& path = options.model_paths.front();
  const std::string bytes =
      ReadWholeFileOrExit(path, tflite::kMaxModelFileBytes);
  const std::string advice = SegmentSizeAdvice(bytes.size(), segment_count);
  if (!advice.empty()) PrintLine(stderr, advice);

  // Every segment is built and checked before the first is written, so that
  // a refused run writes nothing.
  struct Segment {
    // Also the name under which the segment is prepared, before a file of that name is written.
    std::string path;
    std::vector<std::string> bytes;  // one model
    PreparedCompile compile;
  };
  std::vector<Segment> prepared;
  {
    // This block limits the lifetime of the loaded model, the graph and the partitioner. Only
    // `prepared` carries results on to the compile loop.
    ScopedRunStep step("segmentation");

    // The model is verified like every other input before anything reads it.
    absl::StatusOr<std::unique_ptr<tflite::FlatBufferModel>> model =
        tflite::FlatBufferModel::VerifyAndBuildFromBuffer(bytes);
    if (!model.ok()) {
      return FailSegmentation(path, segment_count, model.status());
    }
    absl::StatusOr<SegmentationGraph> graph = SegmentationGraphOf(**model);
    if (!graph.ok()) {
      return FailSegmentation(path, segment_count, graph.status());
    }
    // The partitioner is given a pointer to the graph, so the graph is declared first and outlives
    // it.
    ParameterCountBasedPartitioner partitioner(&*graph);
    absl::StatusOr<std::vector<ModelSegment>> segments =
        partitioner.Partition(segment_count);
    if (!segments.ok()) {
      return FailSegmentation(path, segment_count, segments.status());
    }

    // Indexing by `segment_count` relies on a successful Partition returning that many segments,
    // in pipeline order.
    for (int j = 0; j < segment_count; ++j) {
      const ModelSegment& segment = (*segments)[j];
      absl::StatusOr<std::string> segment_bytes =
          BuildSegmentModel(**model, segment.operators,
                            std::vector<int32_t>(segment.input_tensors.begin(),
                                                 segment.input_tensors.end()),
                            std::vector<int32_t>(segment.output_tensors.begin(),
                                                 segment.output_tensors.end()));
      if (!segment_bytes.ok()) {
        return FailSegmentation(path, segment_count, segment_bytes.status());
      }
      Segment next;
      next.path = SegmentModelPath(options.out_dir, path, j, segment_count);
      // PrepareCompile takes a pointer to a list of model bytes, parallel to its list of paths.
      // The bytes have to be handed over because the segment's file is not written until the
      // second loop.
      next.bytes = {*std::move(segment_bytes)};
      std::optional<PreparedCompile> checked = PrepareCompile(
          {next.path}, {}, options.out_dir, options.min_runtime_version,
          /*allocator_switch=*/false, options.enable_multiple_subgraphs,
          &next.bytes);
      // No message is added here, unlike the other failures in this block.
      if (!checked.has_value()) return 1;
      next.compile = *std::move(checked);
      prepared.push_back(std::move(next));
    }
  }

  // A run ended by a termination signal leaves no segment file; one whose
  // compile fails keeps those written.
  std::vector<RemovedOnTermination> segment_files;
  int status = 0;
  for (int j = 0; j < segment_count; ++j) {
    const Segment& segment = prepared[j];
    {
      // The file and its removal on termination come together.
      TerminationSignalsBlocked blocked;
      WriteWholeFileOrExit(segment.path, segment.bytes.front());
      // The vector lives outside the loop, so the entry for segment 0 still exists while later
      // segments compile.
      segment_files.emplace_back(segment.path);
    }
    // With three segments, only j = 2 is told that it ends the run. The earlier ones must return
    // here so that the loop can go on.
    const bool last = j + 1 == segment_count;
    status = RunPreparedCompile(segment.compile, options.show_operations,
                                compile, /*ends_the_run=*/last);
    // A signal passed on to a child that still succeeded ends the run
    // before the next segment.
    if (const int signal_number = ForwardedTerminationSignal();
        signal_number != 0 && !last) {
      EndByTerminationSignal(signal_number);
    }
    // Each file is written at the top of its own pass, so stopping here means later segments are
    // never written.
    if (status != 0) break;
  }
  // Any nonzero compile status becomes 1.
  return status != 0 ? 1 : 0;
}

// Uses the real delegated compile; the overload above lets a caller supply another one.
int RunSegmentedCompile(const CommandLineOptions& options) {
  return RunSegmentedCompile(options,
                             frontend::RunDelegatedCompileInEndingProcess);
}

}  // namespace korvex::driver
