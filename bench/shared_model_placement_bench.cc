// The placement of the buffers the memory planner gives for the real models
// beside the checkout: the lowest placement by the integer program within
// the memory fitter's 5 s, the fitter's own any-fitting placement started
// from a quick one, and the first-fit baseline, with the rows each uses and
// its fragmentation (used - peak) / peak.

#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "benchmark/benchmark.h"
#include "config/chip_config_loader.h"
#include "frontend/compile_delegate.h"
#include "frontend/tflite_graph_converter.h"
#include "memory/first_fit_placement.h"
#include "memory/ilp_memory_allocator.h"
#include "memory/testing/planner_harness.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "tflite/flatbuffer_model.h"
#include "tflite/interpreter_builder.h"
#include "tflite/op_resolver.h"

namespace korvex::frontend {
namespace {

// The benchmark's first argument indexes this list, so the range 0 to 4 in the registration must
// follow its length. Each entry is a file name without the .tflite ending.
const char* const kModels[] = {"kws_dscnn_int8", "anomaly_fc_int8",
                               "micro_speech_int8", "add_int8",
                               "hello_world_int8"};

// The planned buffers of at least one row of the model's one partition.
absl::StatusOr<std::vector<memory::BufferLifetime>> PlannedBuffers(
    const std::string& stem, int32_t* capacity) {
  // A checkout without the shared folder is reported as a status, which the benchmark turns into a
  // skipped run with this message.
  if (testing::SharedDir().empty()) {
    return absl::NotFoundError("no shared folder beside the checkout");
  }
  absl::StatusOr<std::string> bytes =
      ReadWholeFile(testing::SharedDir() + "/models/" + stem + ".tflite");
  if (!bytes.ok()) return bytes.status();
  tflite::BuiltinOpResolver resolver;
  auto model = tflite::FlatBufferModel::VerifyAndBuildFromBuffer(*bytes);
  if (!model.ok()) return model.status();
  auto interpreter = tflite::InterpreterBuilder(**model, resolver).Build();
  if (!interpreter.ok()) return interpreter.status();
  tflite::Subgraph& subgraph = (*interpreter)->primary_subgraph();
  ModelCompileSpec model_spec;
  model_spec.set_use_direct_converter(true);
  TfLiteGraphConverter converter(model_spec, 13);
  std::vector<int> selected;
  absl::Status status = converter.SelectNodes(subgraph.context(), &selected);
  if (!status.ok()) return status;
  absl::StatusOr<std::vector<tflite::DelegateParams>> partitions =
      PartitionsOfNodes(subgraph, selected);
  if (!partitions.ok()) return partitions.status();
  // Only the first partition is translated below. Several would leave part of the model
  // unmeasured, and none would make that index invalid.
  if (partitions->size() != 1) {
    return absl::FailedPreconditionError("not one partition");
  }
  const std::unique_ptr<LayerGraph> graph =
      converter
          .Translate(subgraph.context(), (*partitions)[0], subgraph.inputs())
          .value();
  korvex::testing::PlannerHarness planner;
  planner.Run(*graph);
  *capacity = planner->narrow_memory_rows();
  // Copies the buffers out, because the planner is a local that ends with this function. Buffers
  // of zero rows take no space and are left out.
  std::vector<memory::BufferLifetime> buffers;
  for (const memory::BufferLifetime& buffer : planner->buffers()) {
    if (buffer.rows > 0) buffers.push_back(buffer);
  }
  return buffers;
}

// Adds up the rows of all buffers live at each step and returns the largest sum, which no
// placement without overlaps can go below. For example, 3 rows over steps 0 to 1 and 2 rows over
// steps 1 to 2 give 3, 5, 2, so the peak is 5.
int32_t PeakRows(const std::vector<memory::BufferLifetime>& buffers) {
  int32_t last = 0;
  for (const memory::BufferLifetime& b : buffers) {
    last = std::max(last, b.last_step);
  }
  // Lifetimes include their last step, hence one entry more than its index. With no buffers this
  // is a single zero and the peak is 0.
  std::vector<int32_t> rows(last + 1, 0);
  for (const memory::BufferLifetime& b : buffers) {
    for (int32_t s = b.first_step; s <= b.last_step; ++s) rows[s] += b.rows;
  }
  return rows.empty() ? 0 : *std::max_element(rows.begin(), rows.end());
}

// Args: model index; 0 lowest placement, 1 the fitter's, 2 first fit.
void BM_SharedModelPlacement(benchmark::State& state) {
  const std::string stem = kModels[state.range(0)];
  const int64_t variant = state.range(1);
  // Filled in by PlannedBuffers only when it succeeds, so it is used after the status check, as
  // the solver's capacity.
  int32_t capacity = 0;
  const absl::StatusOr<std::vector<memory::BufferLifetime>> buffers =
      PlannedBuffers(stem, &capacity);
  if (!buffers.ok()) {
    state.SkipWithError(buffers.status().ToString().c_str());
    return;
  }
  int32_t used = 0;
  for (auto _ : state) {
    memory::AllocationMap map;
    // First fit needs no solver: it returns the rows used directly, and the rest of the loop body
    // is skipped.
    if (variant == 2) {
      used = memory::FirstFitPlacement(*buffers, &map);
      continue;
    }
    // A new allocator for each iteration, so no buffers or starting placement carry over from an
    // earlier solve. The flag separates variant 1, which may stop at any placement that fits, from
    // variant 0; 5000 is the 5 s limit in milliseconds.
    memory::IlpMemoryAllocator allocator(
        capacity,
        variant == 1 ? memory::IlpMemoryAllocator::kAnyFittingPlacement : 0, 1,
        5000, 0);
    for (const memory::BufferLifetime& buffer : *buffers) {
      allocator.AddBuffer(buffer);
    }
    // Only variant 1 starts from a first-fit placement. It is computed inside the loop, so its
    // time counts towards this variant.
    if (variant == 1) {
      memory::AllocationMap start;
      memory::FirstFitPlacement(*buffers, &start);
      allocator.SetStartingPlacement(start);
    }
    const absl::StatusOr<int32_t> solved = allocator.Solve(&map);
    // Returning here leaves the counters unset, so a failed solve shows no row figures.
    if (!solved.ok()) {
      state.SkipWithError(solved.status().ToString().c_str());
      return;
    }
    used = *solved;
  }
  // Computed after the loop and therefore not timed; it depends only on the buffers and is the
  // same for all three variants of a model.
  const int32_t peak = PeakRows(*buffers);
  state.SetLabel(stem);
  state.counters["buffers"] = static_cast<double>(buffers->size());
  state.counters["peak_rows"] = peak;
  state.counters["used_rows"] = used;
  // Extra rows relative to the peak: 120 used over a peak of 100 gives 0.2, and 0 means the
  // placement reaches the lower bound. A peak of 0 is handled apart to avoid dividing by zero.
  state.counters["fragmentation"] =
      peak == 0 ? 0.0 : static_cast<double>(used - peak) / peak;
}
// Five models by three variants make 15 runs. Each runs its loop once, since a single solve can
// take seconds, and reports wall-clock time.
BENCHMARK(BM_SharedModelPlacement)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1, 2}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvex::frontend
