/*
 * Exercises the compile of accelerator launches end to end on small modules written as MLIR text.
 * The free helpers splice that text together from a template, the fixture parses it and hands one
 * die's host functions to the export, and its readers then look up constants, records and
 * diagnostics. Export has to run before those readers, because they work on the module it parsed
 * and the map it filled. The name, slice and boundary tests need no module and call their
 * functions directly. The tests at the end add a file prefix so that debug files reach the
 * temporary directory.
 */
#include "mlir/translate/device_function_export.h"

#include <cstdio>
#include <string>
#include <vector>

#include "config/chip_config_loader.h"
#include "debug/debug_metadata.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/DialectResourceBlobManager.h"
#include "mlir/graph/ir/vtg_dialect.h"
#include "mlir/graph/ir/vtg_ops.h"
#include "mlir/layer/ir/vtl_test_context.h"
#include "mlir/layer/options/compile_option_defaults.h"
#include "mlir/translate/launch_compile.h"
#include "support/file_io.h"

namespace mlir::veltran_graph {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;

// RESULTS and RETURN are placeholders, not MLIR, so the text parses only after both have been
// replaced. Replaced text may use %o and %fc, which the body defines. The types have to agree:
// four inputs against a 2x1x1x4 weight give two outputs, and the bias scale 0.0625 is the input
// scale 0.5 times the weight scale 0.125.
constexpr char kDevice[] = R"(
func.func @device(%in: tensor<1x1x1x4x!quant.uniform<u8:f32, 0.5:128>>) -> RESULTS attributes {vtl.codegen = "model_compiler"} {
  %x = "vtl.input"(%in) : (tensor<1x1x1x4x!quant.uniform<u8:f32, 0.5:128>>) -> tensor<1x1x1x4x!quant.uniform<u8:f32, 0.5:128>> loc("x")
  %w = "vtl.parameter"() {value = dense<[[[[1, 2, 3, 4]]], [[[5, 6, 7, 8]]]]> : tensor<2x1x1x4xi8>} : () -> tensor<2x1x1x4x!quant.uniform<u8:f32, 0.125:128>> loc("w")
  %b = "vtl.bias_parameter"() {value = dense<[10, -10]> : tensor<2xi32>} : () -> tensor<2x!quant.uniform<i32:f32, 0.0625>> loc("b")
  %fc = "vtl.fully_connected"(%x, %w, %b) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<1x1x1x4x!quant.uniform<u8:f32, 0.5:128>>, tensor<2x1x1x4x!quant.uniform<u8:f32, 0.125:128>>, tensor<2x!quant.uniform<i32:f32, 0.0625>>) -> tensor<1x1x1x2x!quant.uniform<u8:f32, 0.25:120>> loc("fc")
  %o = "vtl.output"(%fc) : (tensor<1x1x1x2x!quant.uniform<u8:f32, 0.25:120>>) -> tensor<1x1x1x2x!quant.uniform<u8:f32, 0.25:120>> loc("o")
  RETURN
})";

// Has to stay equal to the type of %o in kDevice, since it is spliced into the device function's
// result, its return and the launch that calls it.
constexpr char kOut[] = "tensor<1x1x1x2x!quant.uniform<u8:f32, 0.25:120>>";
// Matches the argument type of @device; Host uses it for its own argument and for the launch
// operand.
constexpr char kIn[] = "tensor<1x1x1x4x!quant.uniform<u8:f32, 0.5:128>>";

// Replaces every occurrence from left to right, matching case, so RETURN does not touch a
// lower-case return. `from` must not be empty, as an empty string is found at every position and
// the loop would not end.
std::string Replace(std::string text, const std::string& from,
                    const std::string& to) {
  // The search resumes behind the inserted text. Replacing "attributes {" by "attributes
  // {output_vtids = [-1, 3], " puts the searched text back in, and a search from `at` itself would
  // find it again without end.
  for (size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The device function returning its output.
std::string Device() {
  return Replace(Replace(kDevice, "RESULTS", kOut), "RETURN",
                 std::string("return %o : ") + kOut);
}

// A host function on `die` launching the device function `launches` times.
std::string Host(const std::string& name, int die, int launches = 1) {
  // The vtg.die_id written here is what Export selects functions by; the device function carries
  // none.
  std::string text = "func.func @" + name + "(%a: " + kIn +
                     ") attributes {vtg.die_id = " + std::to_string(die) +
                     " : i32} {\n";
  // The loop index makes the result names distinct (%r0, %r1), as SSA names must be within a
  // function. With `launches` zero the function keeps its die but has an empty body apart from the
  // return.
  for (int i = 0; i < launches; ++i) {
    text += std::string("  %r") + std::to_string(i) +
            " = \"vtl.device_launch_func\"(%a) {device_type = \"XELO\", "
            "instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = "
            "@device} : (" +
            kIn + ") -> " + kOut + "\n";
  }
  return text + "  return\n}\n";
}

// State that outlives a single Export call: the executable map and the counter are passed by
// reference and are not reset between calls. A test that exports more than once clears what it is
// about to check.
class DeviceFunctionExportTest : public ::testing::Test {
 protected:
  DeviceFunctionExportTest() {
    // MLIR can build a registered operation only when its dialect is loaded in the context, and
    // the export creates vtg.const_bytes operations.
    context_.context()->loadDialect<VtgDialect>();
    options_ = veltran_layer::MakeDefaultMlirCompileOptions();
    options_.set_compiler_option_1(true);
    // No debug files unless a test asks for them.
    options_.set_prefix("");
    // Only addresses are stored, so a test can still change options_ after construction and the
    // export sees the change. The trace and observers stay null in these tests; statistics and
    // debug_info are null until a test points them at a message of its own.
    settings_.options = &options_;
    settings_.chip = &chip_;
    settings_.mapper = &mapper_;
  }

  // Parses `text` and exports the functions of die `die`.
  LogicalResult Export(const std::string& text, int32_t die = 0) {
    // Assigning module_ destroys the module of an earlier call. The keys of executables_ are
    // operations of that module, so a second call in one test should start from a cleared map.
    module_ = context_.Parse(text);
    // EXPECT reports the text that did not parse but carries on, hence the separate early return
    // before the module is dereferenced.
    EXPECT_TRUE(module_) << text;
    if (!module_) return failure();
    std::vector<func::FuncOp> functions;
    // Walks the module body in order, which gives the export its functions in module order.
    // Functions without the attribute are passed over, so the device function is reached only
    // through the launches that name it.
    for (func::FuncOp function : module_->getOps<func::FuncOp>()) {
      auto attr = function->getAttrOfType<IntegerAttr>("vtg.die_id");
      if (attr && attr.getInt() == die) functions.push_back(function);
    }
    return ExportToLayerModel(*module_, functions, settings_, executables_,
                              counter_);
  }

  // Lists the names in block order, so tests can check where the export inserted its buffers as
  // well as which ones it made.
  std::vector<std::string> Symbols() {
    std::vector<std::string> names;
    for (auto op : module_->getOps<ConstBytesOp>())
      names.push_back(op->getAttrOfType<StringAttr>("sym_name").str());
    return names;
  }

  // Gives an empty string for a symbol that does not exist, the same as for an empty buffer, so a
  // test of presence has to expect bytes or look in Symbols.
  std::string BytesOf(const std::string& symbol) {
    auto op = module_->lookupSymbol<ConstBytesOp>(symbol);
    if (!op) return "";
    auto value = llvm::cast<DenseResourceElementsAttr>(op->getAttr("value"));
    llvm::ArrayRef<char> data = value.getRawHandle().getBlob()->getData();
    // Built from pointer and size, because the buffers are binary and may hold zero bytes.
    return std::string(data.data(), data.size());
  }

  // `index` counts the launches inside `host` alone, from zero, unlike the number in the symbol
  // names, which runs over the whole die. The reference points into executables_ and lasts only
  // while that entry does.
  const std::vector<ExecutableInfo>& RecordsOfLaunch(const std::string& host,
                                                     int index = 0) {
    auto function = module_->lookupSymbol<func::FuncOp>(host);
    int seen = 0;
    Operation* launch = nullptr;
    function.walk([&](Operation* op) {
      // The name is compared first, so `seen` advances on launches only. For index 1, the first
      // launch compares 0 and raises `seen` to 1, and the second one matches.
      if (op->getName().getStringRef() == "vtl.device_launch_func" &&
          seen++ == index)
        launch = op;
    });
    // Static because the function returns a reference, which would dangle if it named a local.
    static const std::vector<ExecutableInfo> kNone;
    auto found = executables_.find(launch);
    return found == executables_.end() ? kNone : found->second;
  }

  // Declared ahead of module_ so that it is destroyed after it; a module must not outlive its
  // context.
  veltran_layer::VtlTestContext context_;
  OwningOpRef<ModuleOp> module_;
  veltran_layer::MlirCompileOptions options_;
  korvex::ChipConfig chip_ =
      korvex::LoadChipConfig(korvex::kFirstGenerationChipKind);
  veltran_layer::LayerNameMapper mapper_;
  DieCompileSettings settings_;
  ExecutableInfoMap executables_;
  OffloadCounter counter_;
};

// The chunk is left out by absence, not by value: chunk 0 still adds a third number, while a call
// without a chunk ends after the launch and executable numbers.
TEST(ConstBytesSymbolNameTest, JoinsItsParts) {
  EXPECT_EQ(MakeConstBytesSymbolName("main", ExecutableKind::kStandAlone,
                                     "inst", 0, 0, 0),
            "main_STAND_ALONE_inst_0_0_0");
  EXPECT_EQ(MakeConstBytesSymbolName("f", ExecutableKind::kParameterCaching,
                                     "params", 3, 1),
            "f_PARAMETER_CACHING_params_3_1");
  EXPECT_EQ(MakeConstBytesSymbolName("f", ExecutableKind::kExecutionOnly,
                                     "serialize_model", 12, 0),
            "f_EXECUTION_ONLY_serialize_model_12_0");
}

// A slice record of b, y, x, z ranges and their strides.
korvex::executable::TensorLayoutRecord Slice(
    std::vector<korvex::executable::format::Range> ranges,
    std::vector<int32_t> strides) {
  return korvex::executable::TensorLayoutRecord{std::move(ranges),
                                                std::move(strides)};
}

// Boxes keep the slices' batch, y, x, z order; offsets count 4-byte
// elements.
TEST(OutputSlicesTest, BoxesFollowTheSlicesInElements) {
  using korvex::executable::format::Range;
  korvex::executable::ExecutableLayerRecord record;
  record.data_type = 2;
  korvex::executable::SliceLayoutsRecord slices;
  // Ranges include both ends, so the first slice covers 2 x 3 x 4 = 24 elements. The second covers
  // row 2 with three of the four z positions that its x stride of 4 steps over.
  slices.layouts = {Slice({{0, 0}, {0, 1}, {0, 2}, {0, 3}}, {24, 12, 4, 1}),
                    Slice({{0, 0}, {2, 2}, {0, 2}, {0, 2}}, {12, 12, 4, 1})};
  // Byte 96 is element 96 / 4 = 24, directly behind the first slice, which is the o=24 expected of
  // the second box.
  slices.byte_offsets = {0, 96};
  korvex::executable::OutputLayoutRecord layout;
  layout.slices = slices;
  record.layout = layout;
  absl::StatusOr<std::vector<korvex::model::StridedBox>> boxes =
      OutputSlices(record);
  ASSERT_TRUE(boxes.ok()) << boxes.status();
  ASSERT_EQ(boxes->size(), 2u);
  EXPECT_EQ(korvex::model::StridedBoxToString((*boxes)[0]),
            "i=[0:0][0:1][0:2][0:3],s=24/12/4/1,o=0");
  EXPECT_EQ(korvex::model::StridedBoxToString((*boxes)[1]),
            "i=[0:0][2:2][0:2][0:2],s=12/12/4/1,o=24");

  // Two slices with a single offset. The record holds copies, so each change to `slices` has to be
  // assigned through `layout` into `record` again.
  slices.byte_offsets = {0};
  layout.slices = slices;
  record.layout = layout;
  EXPECT_EQ(OutputSlices(record).status().message(),
            "Inconsistent output layer info.");
  // The offsets are made complete again first, so that the slice left with three dimensions is the
  // only thing to refuse.
  slices.byte_offsets = {0, 96};
  slices.layouts[1].shape.pop_back();
  layout.slices = slices;
  record.layout = layout;
  EXPECT_EQ(OutputSlices(record).status().message(),
            "Inconsistent tensor rank.");
  // A layout without slices gets the same message as one with a missing offset.
  record.layout = korvex::executable::OutputLayoutRecord{};
  EXPECT_EQ(OutputSlices(record).status().message(),
            "Inconsistent output layer info.");
}

TEST(MarkBoundaryLaunchesTest, FirstBeginsAndLastEnds) {
  veltran_layer::MlirCompileOptions options;
  options.set_boundary_executable_value(7);
  std::vector<LaunchCompileEntry> one(1);
  MarkBoundaryLaunches(options, one);
  // A boundary value alone marks nothing; the separate option has to be switched on as well.
  EXPECT_FALSE(one[0].options.has_begin_program_value());
  options.set_set_boundary_executable_option(true);
  MarkBoundaryLaunches(options, one);
  // A lone launch is both first and last and so gets both values. With three, the value is split
  // between the outer two and the middle one gets neither.
  EXPECT_EQ(one[0].options.begin_program_value(), 7);
  EXPECT_EQ(one[0].options.halt_interrupt_value(), 7);
  std::vector<LaunchCompileEntry> three(3);
  MarkBoundaryLaunches(options, three);
  EXPECT_EQ(three[0].options.begin_program_value(), 7);
  EXPECT_FALSE(three[0].options.has_halt_interrupt_value());
  EXPECT_FALSE(three[1].options.has_begin_program_value());
  EXPECT_FALSE(three[1].options.has_halt_interrupt_value());
  EXPECT_FALSE(three[2].options.has_begin_program_value());
  EXPECT_EQ(three[2].options.halt_interrupt_value(), 7);
}

TEST_F(DeviceFunctionExportTest, RecordsAndBuffersOfOneLaunch) {
  korvex::CompileStatisticsProto statistics;
  settings_.statistics = &statistics;
  // The records are read only if the export succeeded; on failure the collected diagnostics are
  // printed.
  ASSERT_TRUE(succeeded(Export(Host("main", 0) + Device())))
      << testing::PrintToString(context_.messages());
  const std::vector<ExecutableInfo>& records = RecordsOfLaunch("main");
  ASSERT_THAT(records, SizeIs(1));
  const ExecutableInfo& record = records[0];
  EXPECT_EQ(record.kind, ExecutableKind::kStandAlone);
  // The names start with the host function, not with the device function it launches. The
  // instruction buffer has a chunk number, the other two have none.
  EXPECT_THAT(record.instruction_symbols,
              ElementsAre("main_STAND_ALONE_inst_0_0_0"));
  EXPECT_EQ(record.parameters_symbol, "main_STAND_ALONE_params_0_0");
  EXPECT_EQ(record.serialized_model_symbol,
            "main_STAND_ALONE_serialize_model_0_0");
  EXPECT_THAT(record.output_shapes, ElementsAre(ElementsAre(1, 1, 1, 2)));
  ASSERT_THAT(record.output_layer_sizes, SizeIs(1));
  EXPECT_GT(record.output_layer_sizes[0], 0);
  EXPECT_TRUE(record.output_slices.empty());
  // The buffers in creation order, at the top of the module.
  EXPECT_THAT(Symbols(), ElementsAre("main_STAND_ALONE_inst_0_0_0",
                                     "main_STAND_ALONE_params_0_0",
                                     "main_STAND_ALONE_serialize_model_0_0"));
  // The text began with @main, so a constant in front shows that the buffers were inserted ahead
  // of the existing functions.
  EXPECT_TRUE(llvm::isa<ConstBytesOp>(module_->getBody()->front()));
  ASSERT_THAT(record.instruction_chunks, SizeIs(1));
  // The bytes exist twice, in the record and in the module constant its symbol names, and the two
  // must agree.
  EXPECT_EQ(BytesOf("main_STAND_ALONE_inst_0_0_0"),
            record.instruction_chunks[0]);
  EXPECT_EQ(BytesOf("main_STAND_ALONE_params_0_0"), record.parameters);
  EXPECT_FALSE(BytesOf("main_STAND_ALONE_serialize_model_0_0").empty());
  // The device function is left for the pass to erase.
  EXPECT_TRUE(module_->lookupSymbol("device"));
  EXPECT_THAT(statistics.executables(), SizeIs(1));
}

TEST_F(DeviceFunctionExportTest, LaunchIndexCountsOverTheDie) {
  ASSERT_TRUE(
      succeeded(Export(Host("first", 1) + Host("second", 1, 2) + Device(), 1)));
  // The launch number continues from function to function: @first holds launch 0, and @second
  // continues with 1 and 2 instead of starting at 0 again.
  EXPECT_THAT(RecordsOfLaunch("first")[0].instruction_symbols,
              ElementsAre("first_STAND_ALONE_inst_0_0_0"));
  EXPECT_THAT(RecordsOfLaunch("second", 0)[0].instruction_symbols,
              ElementsAre("second_STAND_ALONE_inst_1_0_0"));
  EXPECT_THAT(RecordsOfLaunch("second", 1)[0].instruction_symbols,
              ElementsAre("second_STAND_ALONE_inst_2_0_0"));
  // Each record's buffers go ahead of those made before.
  EXPECT_EQ(Symbols().front(), "second_STAND_ALONE_inst_2_0_0");
  // Launch 2 was inserted last and so leads, but within one launch the creation order holds. That
  // leaves the serialized model of launch 0 at the very end.
  EXPECT_EQ(Symbols().back(), "first_STAND_ALONE_serialize_model_0_0");
  // The counter is indexed by die, and all three launches belong to die 1.
  EXPECT_EQ(counter_[1], 3);
}

TEST_F(DeviceFunctionExportTest, DieWithoutAcceleratorLaunchesCompilesNothing) {
  // The host function is still handed over, but has no launch in it. The device function alone
  // causes no compile.
  ASSERT_TRUE(succeeded(Export(Host("main", 0, 0) + Device())));
  EXPECT_TRUE(executables_.empty());
  EXPECT_TRUE(Symbols().empty());
}

TEST_F(DeviceFunctionExportTest, RefusedTranslationFailsTheWalk) {
  // Returns its argument directly, with no vtl operation in between. The text itself parses, so
  // the failure comes from the export and not from the early return in Export.
  const std::string device = R"(
func.func @device(%in: tensor<4xi8>) -> tensor<4xi8> attributes {vtl.codegen = "model_compiler"} {
  return %in : tensor<4xi8>
})";
  EXPECT_TRUE(failed(Export(R"(
func.func @main(%a: tensor<4xi8>) attributes {vtg.die_id = 0 : i32} {
  %0 = "vtl.device_launch_func"(%a) {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @device} : (tensor<4xi8>) -> tensor<4xi8>
  return
})" + device)));
  EXPECT_THAT(context_.messages(),
              testing::Contains(HasSubstr(
                  "Exporting MLIR to a Veltran Model or Model transformer "
                  "failed")));
  EXPECT_TRUE(executables_.empty());
}

// Output layers that do not match the function's results fail the launch
// with a status; neither reaches the back end's fatal checks.
TEST_F(DeviceFunctionExportTest, OutputLayersOtherThanTheResultsAreRefused) {
  // MLIR wants parentheses around a list of two result types but none around the types of a
  // return, which is why they are added at the places of use.
  const std::string two = std::string(kOut) + ", " + kOut;
  // `launch_results` repeats the device function's result types, and `results` is their number,
  // needed for the "%r:N" form.
  struct Case {
    std::string device;
    std::string launch_results;
    int results;
    std::string message;
  };
  const Case cases[] = {
      // A host output the function does not return: an output layer the
      // model would not list.
      {Replace(Replace(kDevice, "RESULTS", kOut), "RETURN",
               std::string("%o2 = \"vtl.output\"(%fc) : (") + kOut + ") -> " +
                   kOut + " loc(\"o2\")\n  return %o : " + kOut),
       kOut, 1, "is a host output the function does not return"},
      // A host output returned only at a position sent to another die:
      // the model would not list it.
      {Replace(Replace(Replace(kDevice, "RESULTS", "(" + two + ")"), "RETURN",
                       std::string("%o2 = \"vtl.output\"(%fc) : (") + kOut +
                           ") -> " + kOut +
                           " loc(\"o2\")\n  return %o, %o2 : " + two),
               "attributes {", "attributes {output_vtids = [-1, 3], "),
       "(" + two + ")", 2,
       "is a host output the function returns only to another die"},
      // One output returned twice: two listed outputs of one layer, which
      // the finalizer refuses.
      {Replace(Replace(kDevice, "RESULTS", "(" + two + ")"), "RETURN",
               "return %o, %o : " + two),
       "(" + two + ")", 2, "number of outputs does not match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    executables_.clear();
    // Otherwise a diagnostic of the previous case could satisfy the check of this one.
    context_.messages().clear();
    // Built by hand because Host writes launches with a single result; "%r:2" names a group of
    // two.
    const std::string host =
        std::string("func.func @main(%a: ") + kIn +
        ") attributes {vtg.die_id = 0 : i32} {\n  %r:" +
        std::to_string(c.results) +
        " = \"vtl.device_launch_func\"(%a) {device_type = \"XELO\", "
        "instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = "
        "@device} : (" +
        kIn + ") -> " + c.launch_results + "\n  return\n}\n";
    EXPECT_TRUE(failed(Export(host + c.device)));
    EXPECT_THAT(context_.messages(), testing::Contains(HasSubstr(c.message)));
    EXPECT_TRUE(executables_.empty());
  }
}

TEST_F(DeviceFunctionExportTest, DebugInfoFillsTheEntryOfItsDie) {
  // The prefix is empty here. With a prefix set, the same option makes the launch fail, as
  // InstructionTextFailsTheLaunch shows.
  options_.set_write_debug_outputs(true);
  korvex::isa::EncodedProgramGroupListProto info;
  settings_.debug_info = &info;
  ASSERT_TRUE(succeeded(Export(Host("main", 2) + Device(), 2)))
      << testing::PrintToString(context_.messages());
  // The list is indexed by die, so filling die 2 makes three groups, of which the first two stay
  // empty.
  ASSERT_THAT(info.groups(), SizeIs(3));
  EXPECT_THAT(info.groups(0).programs(), SizeIs(0));
  EXPECT_THAT(info.groups(1).programs(), SizeIs(0));
  ASSERT_THAT(info.groups(2).programs(), SizeIs(1));
  EXPECT_GT(info.groups(2).programs(0).instructions_size(), 0);
}

class DebugFilesTest : public DeviceFunctionExportTest {
 protected:
  DebugFilesTest() {
    // Ends in a partial file name, not in a directory: the files are named by appending to it
    // directly.
    prefix_ = ::testing::TempDir() + "/legalize_vtl_debug_";
    options_.set_prefix(prefix_);
    // Shows up in lower case in the file names, as in "net-executable.bin".
    options_.set_model_name("Net");
  }
  std::string prefix_;
};

TEST_F(DebugFilesTest, ExecutableExclusionLogAndDebugEventsAreWritten) {
  options_.set_write_exclude_logfile(true);
  options_.set_debug_events_file(prefix_ + "events.pb");
  // Removes what an earlier run may have left, so that finding the file below shows that this
  // export wrote it. A failed removal just means there was none.
  std::remove((prefix_ + "net-exclude_logfile.txt").c_str());
  ASSERT_TRUE(succeeded(Export(Host("main", 0) + Device())))
      << testing::PrintToString(context_.messages());
  absl::StatusOr<std::string> executable =
      korvex::ReadWholeFile(prefix_ + "net-executable.bin");
  ASSERT_TRUE(executable.ok()) << executable.status();
  EXPECT_EQ(*executable, RecordsOfLaunch("main")[0].executable);
  EXPECT_TRUE(korvex::ReadWholeFile(prefix_ + "net-exclude_logfile.txt").ok());
  absl::StatusOr<std::string> events =
      korvex::ReadWholeFile(prefix_ + "events.pb");
  ASSERT_TRUE(events.ok()) << events.status();
  korvex::debug::metadata::DebugEvents parsed;
  EXPECT_TRUE(parsed.ParseFromString(*events));
}

TEST_F(DebugFilesTest, InstructionTextFailsTheLaunch) {
  options_.set_write_debug_outputs(true);
  EXPECT_TRUE(failed(Export(Host("main", 0) + Device())));
  EXPECT_THAT(
      context_.messages(),
      testing::Contains(HasSubstr("Text-format messages are not supported")))
      << testing::PrintToString(context_.messages());
  // A launch that fails on its debug output must leave neither a record nor a constant behind.
  EXPECT_TRUE(executables_.empty());
  EXPECT_TRUE(Symbols().empty());
}

}  // namespace
}  // namespace mlir::veltran_graph
