/*
 * Checks the size, the presence and the wait value of the parameter stream on a one-layer model.
 * The fixture builds a graph and a code generation context with an empty program; a test sets the
 * layer's packed bytes or the rows-sent counter, calls an emitter, then inspects the single
 * instruction it appended. Derived fixtures change just the number of parameter memory rows, which
 * moves the wait between its three regimes: bounded by the memory, by the wait's reach, or by the
 * minimum of one row.
 */
#include "codegen/layers/parameters/parameter_stream.h"

#include <memory>
#include <string>
#include <vector>

#include "codegen/core/programs.h"
#include "codegen/core/testing/context_fixture.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/index_range.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"

namespace korvex::codegen {
namespace {

using ::korvex::testing::GraphOf;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;
using testing::ContextFixture;

// The layer kind is not the sparse one, so its size is read from `parameter_layout`, the field
// SetBytes fills.
std::unique_ptr<LayerGraph> OneParameterLayer() {
  model::LayerProto in = MakeInputLayer("in", 2, 2, 4);
  ::korvex::testing::AddQuantization(in.mutable_output_type(), 1.0, 0);
  model::LayerProto fc = MakeLayer("fc", layer_kind::kIdentity, {"in"});
  ::korvex::testing::AddQuantization(fc.mutable_output_type(), 1.0, 0);
  return GraphOf({in, fc});
}

// Segment ends are inclusive: FirstOf(1) is the single index 0 to 0.
model::IndexRange FirstOf(int32_t n) {
  model::IndexRange range;
  range.segments.push_back(model::IndexSegment{false, 0, n - 1});
  return range;
}

// A layout of exactly `bytes` packed bytes: one z-out block of that many
// one-entry rows.
tiles::PackedParameterLayout LayoutOfBytes(int32_t bytes) {
  tiles::PackedParameterLayout layout;
  layout.z_out_block.z_out_elements = 1;
  layout.z_out_block.parameter_rows = bytes;
  layout.z_out_block.row_region.y = FirstOf(1);
  layout.z_out_block.row_region.x = FirstOf(1);
  layout.shape = model::DenseRegion(1, 1, 1, 1);
  return layout;
}

// Starts from the stock chip and changes one field, so differences in the wait come from the
// memory's row count alone.
ChipConfig ChipWithParameterRows(int32_t rows) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_scalar_core()->set_parameter_memory_rows(rows);
  return chip;
}

// Call SetBytes before EmitLayerParameterStream, since a layer without a layout is fatal there.
// Tests that call EmitHostToScalarCoreParameterStream directly pass the byte count themselves and
// need no layout.
class ParameterStreamTest : public ::testing::Test {
 protected:
  explicit ParameterStreamTest(
      const ChipConfig& chip = isa::testing::FirstGenerationChip())
      : graph_(OneParameterLayer()),
        f_(std::make_unique<ContextFixture>(chip, CompilerOptions(),
                                            graph_->layers())) {
    // The emitters append to the context's current program, so one has to exist before a test body
    // runs.
    AppendEmptyProgram(f_->context());
  }

  const Layer& fc() { return *graph_->FindLayer("fc"); }
  void SetBytes(int32_t bytes) {
    f_->state().Record(fc()).parameter_layout = LayoutOfBytes(bytes);
  }
  const Program& program() { return (*f_)->current_program(); }
  void SetRowsSent(int32_t rows) {
    tiles::SyncFlagDelta delta((*f_)->config());
    delta.global_counters().at(3) = rows;
    (*f_)->sync_flags().Apply(delta);
  }
  // The value the stream's one wait expects of the rows-sent counter.
  int32_t WaitValue() {
    const isa::SyncWatcherProto& watcher = program().at(0).sync_watcher();
    EXPECT_EQ(watcher.watch_sync_flags_size(), 1);
    // Global counter 3, one row per step.
    EXPECT_EQ(watcher.watch_sync_flags(0).flag().global_counter(), 3);
    EXPECT_EQ(watcher.watch_sync_flags(0).increment(), 1u);
    return watcher.watch_sync_flags(0).initial_value();
  }

  // The rows-sent value a stream waits for that may run `ahead` rows ahead
  // of the counter at 5.
  int32_t Expected(int64_t ahead) {
    // Mirrors the emitter's arithmetic, wrap included: 1 row ahead gives 5, while 8 rows ahead
    // gives -2 masked to the counter's width.
    return static_cast<int32_t>(static_cast<uint32_t>(5 + 1 - ahead) &
                                (*f_)->sync_flags().global_mask());
  }

  // Declared before `f_`, whose constructor reads the graph's layers; the reverse order of
  // destruction also lets the context go first.
  std::unique_ptr<LayerGraph> graph_;
  std::unique_ptr<ContextFixture> f_;
};

TEST_F(ParameterStreamTest, StreamsWholeParameterRows) {
  // The byte counts in the cases below assume this row size.
  ASSERT_EQ((*f_)->parameter_row_bytes(), 64);
  struct Case {
    int32_t packed;
    int32_t streamed;
  };
  // One size that rounds up to two rows, one already exact, and one far below a single row.
  for (const Case& c : {Case{100, 128}, Case{128, 128}, Case{1, 64}}) {
    SCOPED_TRACE(c.packed);
    (*f_)->current_program().clear();
    SetBytes(c.packed);
    const absl::StatusOr<int32_t> bytes =
        EmitLayerParameterStream(f_->context(), fc());
    ASSERT_TRUE(bytes.ok()) << bytes.status();
    EXPECT_EQ(*bytes, c.streamed);
    ASSERT_EQ(program().size(), 1u);
    EXPECT_TRUE(program()[0].has_sync_watcher());
    EXPECT_EQ(program()[0].id().kind(), 1);
    EXPECT_TRUE(f_->Encode().ok()) << f_->Encode();
    // The stream carries every row of the rounded size.
    const std::string emitted = program()[0].SerializeAsString();
    (*f_)->current_program().clear();
    // Emitting the rounded size directly must give the same bytes as the layer's own stream; both
    // runs see the same counter values.
    ASSERT_TRUE(
        EmitHostToScalarCoreParameterStream(f_->context(), c.streamed).ok());
    EXPECT_EQ(emitted, program()[0].SerializeAsString());
  }
}

// The caller still gets the rounded size, 128 for 100 packed bytes, although no instruction is
// appended.
TEST_F(ParameterStreamTest, PreloadedLayerIsSizedButNotStreamed) {
  SetBytes(100);
  (*f_)->preloaded_layer_names().insert("fc");
  const absl::StatusOr<int32_t> bytes =
      EmitLayerParameterStream(f_->context(), fc());
  ASSERT_TRUE(bytes.ok()) << bytes.status();
  EXPECT_EQ(*bytes, 128);
  EXPECT_TRUE(program().empty());
}

// Zero bytes make zero rows, which is rejected before anything is emitted.
TEST_F(ParameterStreamTest, NoParameterBytesIsAnInternalError) {
  SetBytes(0);
  const absl::StatusOr<int32_t> bytes =
      EmitLayerParameterStream(f_->context(), fc());
  EXPECT_EQ(bytes.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(bytes.status().message(), "Compiler internal error.");
  EXPECT_TRUE(program().empty());
}

TEST_F(ParameterStreamTest, WaitsAsFarAheadAsTheMemoryAllows) {
  SetRowsSent(5);
  ASSERT_TRUE(EmitHostToScalarCoreParameterStream(f_->context(), 64).ok());
  // The memory's rows less those of one group but one.
  EXPECT_EQ(WaitValue(),
            Expected(2048 - (*f_)->parallelism().group_tile_rows() + 1));
  EXPECT_TRUE(f_->Encode().ok()) << f_->Encode();
}

// With about a million rows, the memory's own bound exceeds the reach of a wait, so the clamp to
// the half mask decides.
class LargeParameterMemoryTest : public ParameterStreamTest {
 protected:
  LargeParameterMemoryTest()
      : ParameterStreamTest(ChipWithParameterRows(1 << 20)) {}
};

TEST_F(LargeParameterMemoryTest, NeverBeyondAWaitsReach) {
  SetRowsSent(5);
  ASSERT_TRUE(EmitHostToScalarCoreParameterStream(f_->context(), 64).ok());
  EXPECT_EQ(WaitValue(), Expected((*f_)->sync_flags().global_half_mask()));
}

class SmallParameterMemoryTest : public ParameterStreamTest {
 protected:
  SmallParameterMemoryTest() : ParameterStreamTest(ChipWithParameterRows(2)) {}
};

TEST_F(SmallParameterMemoryTest, NoMoreRowsThanAGroupWaitsOneAhead) {
  // With a group of 2 rows the bound is 2 - 2 + 1 = 1, and larger groups are lifted to 1. A group
  // of one row would allow 2 rows ahead and a wait for 4.
  ASSERT_GE((*f_)->parallelism().group_tile_rows(), 2);
  SetRowsSent(5);
  ASSERT_TRUE(EmitHostToScalarCoreParameterStream(f_->context(), 64).ok());
  // One row ahead of counter 5: 5 + 1 - 1.
  EXPECT_EQ(WaitValue(), 5);
}

}  // namespace
}  // namespace korvex::codegen
