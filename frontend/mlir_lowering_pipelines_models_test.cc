// Every partition of the shared int8 models down the whole MLIR road so far:
// exported, imported, converted into vtl, marked for code generation and
// lowered through the conversion and lowering pipelines, then translated
// into a layer graph that the back end compiles into a valid executable.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "backend/compiler.h"
#include "config/default_compiler_options.h"
#include "executable/executable_generated.h"
#include "executable/executable_writer.h"
#include "frontend/compile_delegate.h"
#include "frontend/delegated_compile.h"
#include "frontend/mlir_test_partitions.h"
#include "frontend/test_graphs.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/Diagnostics.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/IR/Verifier.h"
#include "mlir/Pass/PassManager.h"
#include "mlir/driver/pass_manager.h"
#include "mlir/driver/vtl_pipelines.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/utils/translatability.h"
#include "mlir/tfl/flatbuffer_import.h"
#include "mlir/translate/layer_name_mapper.h"
#include "mlir/translate/translator.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "tflite/test_util.h"
#include "transform/model_transformer.h"

namespace korvex::frontend {
namespace {

namespace vtl = mlir::veltran_layer;

// The conversion pipeline on "main", then the lowering pipeline with the
// given truncation.
void Convert(mlir::ModuleOp module) {
  vtl::VtlPipelineOptions options;
  options.entry_function_name = "main";
  std::unique_ptr<mlir::PassManager> pm =
      vtl::CreatePassManager(module.getContext());
  ASSERT_TRUE(vtl::AddTflToVtlConversionPasses(options, *pm).ok());
  ASSERT_TRUE(mlir::succeeded(pm->run(module)));
}

void Lower(mlir::ModuleOp module, vtl::TruncationTarget target) {
  vtl::VtlPipelineOptions options;
  options.truncation_target = target;
  std::unique_ptr<mlir::PassManager> pm =
      vtl::CreatePassManager(module.getContext());
  options.AddVtlXeloLoweringPasses(*pm);
  ASSERT_TRUE(mlir::succeeded(pm->run(module)));
}

// A vtl.cwise the back end cannot run: a minimum or maximum, or operands of
// different shapes beyond a per-channel or batch-only broadcast.
std::vector<std::string> UnrunnableCwise(mlir::func::FuncOp main) {
  std::vector<std::string> found;
  main.walk([&](vtl::CwiseOp op) {
    llvm::StringRef kind = op.getOpType();
    if (kind == "MINIMUM" || kind == "MAXIMUM") found.push_back(kind.str());
    auto lhs = llvm::dyn_cast<mlir::RankedTensorType>(op.getLhs().getType());
    auto rhs = llvm::dyn_cast<mlir::RankedTensorType>(op.getRhs().getType());
    if (!lhs || !rhs || lhs.getRank() != 4 || rhs.getRank() != 4) {
      found.push_back(kind.str() + " not 4-D");
      return;
    }
    auto l = lhs.getShape();
    auto r = rhs.getShape();
    auto channels = [](llvm::ArrayRef<int64_t> small,
                       llvm::ArrayRef<int64_t> other) {
      return small[1] == 1 && small[2] == 1 &&
             (small[3] == 1 || small[3] == other[3]);
    };
    if (l != r && !channels(l, r) && !channels(r, l) &&
        l.drop_front() != r.drop_front())
      found.push_back(kind.str() + " broadcast");
  });
  return found;
}

// Transforms and compiles the graph for the command line's chip; the
// executable's bytes, or nothing when it does not verify.
std::string VerifiedExecutable(const LayerGraph& graph) {
  const ChipConfig config = test_graphs::CommandLineSettings().chip_config();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  absl::StatusOr<std::unique_ptr<LayerGraph>> transformed =
      ModelTransformer(&config, options).Transform(graph, graph.model().name());
  EXPECT_TRUE(transformed.ok()) << transformed.status();
  if (!transformed.ok()) return "";
  std::string bytes;
  // A fresh thread numbers the graphs from 0, as the compile does.
  std::thread([&] {
    backend::Compiler compiler;
    const LayerGraph* models[] = {transformed->get()};
    const CompilerOptions per_model[] = {options};
    const absl::Status compiled =
        compiler.Compile(config, per_model, models, nullptr);
    ASSERT_TRUE(compiled.ok()) << compiled;
    bytes = compiler.GetCompiledModel(transformed->get())
                .value()
                ->executable_bytes();
  }).join();
  const bool verified = executable::VerifyExecutable(absl::Span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  return verified ? bytes : "";
}

// What the host sees of an executable's inputs: each input's name, byte
// size, data type, numerics and layout kind, then each transfer that reads
// it as "name offset+size".
std::vector<std::string> HostInputs(const std::string& bytes) {
  std::vector<std::string> seen;
  if (bytes.empty()) return seen;
  const executable::format::Executable& written =
      *executable::format::GetExecutable(bytes.data());
  absl::flat_hash_set<std::string> names;
  for (const executable::format::ExecutableLayer* layer :
       *written.input_layers()) {
    names.insert(layer->name()->str());
    const executable::format::NumericsConstants* numerics = layer->numerics();
    seen.push_back(
        absl::StrCat(layer->name()->str(), " ", layer->size_bytes(),
                     " bytes, type ", layer->data_type(), ", zero point ",
                     numerics ? numerics->zero_point() : 0, ", scale ",
                     numerics ? numerics->scale() : 0.0f, ", layout ",
                     static_cast<int>(layer->layout_type())));
  }
  for (const executable::format::DmaHint* hint :
       *written.dma_hints()->hints()) {
    const executable::format::DmaDescriptorHint* dma =
        hint->value_as_DmaDescriptorHint();
    if (dma == nullptr || dma->meta() == nullptr ||
        dma->meta()->name() == nullptr ||
        !names.contains(dma->meta()->name()->str()))
      continue;
    seen.push_back(absl::StrCat(dma->meta()->name()->str(), " ", dma->offset(),
                                "+", dma->size()));
  }
  return seen;
}

// A graph's input or output layers as "name [shape] type quantization".
std::vector<std::string> Boundary(const LayerGraph& graph, bool inputs) {
  const auto& names = inputs ? graph.model().input_layer_names()
                             : graph.model().output_layer_names();
  std::vector<std::string> described;
  for (const std::string& name : names) {
    const model::TensorTypeProto& type =
        graph.LayerByName(name).layer_proto().output_type();
    std::string text = absl::StrCat(
        name, " [", absl::StrJoin(type.shape(), ","), "] ", type.data_type());
    for (const model::QuantizationProto& q : type.quantization())
      absl::StrAppend(&text, " ", q.SerializeAsString().size(), ":",
                      absl::BytesToHexString(q.SerializeAsString()));
    described.push_back(text);
  }
  return described;
}

TEST(MlirLoweringPipelinesModelsTest, SharedInt8PartitionsCompileDownTheRoad) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const std::vector<std::string> kModels = {
      "add_int8", "hello_world_int8", "micro_speech_int8", "kws_dscnn_int8",
      "anomaly_fc_int8"};
  for (const std::string& stem : kModels) {
    SCOPED_TRACE(stem);
    const std::string bytes =
        ReadWholeFile(testing::SharedDir() + "/models/" + stem + ".tflite")
            .value();
    absl::StatusOr<std::vector<std::string>> partitions =
        test_graphs::ExportedMlirPartitions(bytes);
    ASSERT_TRUE(partitions.ok()) << partitions.status();
    // The direct translation of the same model, partition by partition.
    test_graphs::Translation direct = test_graphs::TranslateAll(bytes);
    int index = 0;
    int compiled = 0;
    for (const std::string& exported : *partitions) {
      SCOPED_TRACE(absl::StrCat("partition ", index++));
      mlir::MLIRContext context;
      auto module = mlir_tfl::ImportTfliteFlatbuffer(exported, &context);
      ASSERT_TRUE(module.ok()) << module.status();

      std::vector<std::string> diagnostics;
      mlir::ScopedDiagnosticHandler handler(
          &context, [&](mlir::Diagnostic& diagnostic) {
            if (diagnostic.getSeverity() != mlir::DiagnosticSeverity::Remark)
              diagnostics.push_back(diagnostic.str());
            return mlir::success();
          });
      ASSERT_NO_FATAL_FAILURE(Convert(**module));
      for (auto function : (*module)->getOps<mlir::func::FuncOp>())
        vtl::MarkForCodegen(function);
      ASSERT_NO_FATAL_FAILURE(Lower(**module, vtl::TruncationTarget::kNone));
      EXPECT_THAT(diagnostics, ::testing::IsEmpty());

      auto main = (*module)->lookupSymbol<mlir::func::FuncOp>("main");
      ASSERT_TRUE(main);
      EXPECT_THAT(UnrunnableCwise(main), ::testing::IsEmpty());
      ASSERT_TRUE(mlir::succeeded(vtl::CheckTranslatable(main)));
      vtl::LayerNameMapper mapper;
      absl::StatusOr<std::unique_ptr<LayerGraph>> graph =
          vtl::TranslateVtlToLayerModel(main, stem, mapper);
      ASSERT_TRUE(graph.ok()) << graph.status();
      // Its inputs and outputs are the direct translation's, but for
      // micro_speech_int8's input: the reshape optimisation merges the
      // reshape that follows it into the input, which then delivers
      // [49, 40, 1] where the direct road reads [1, 1, 1960] and reshapes.
      // The host still hands over the same bytes in the same order: the
      // executables' inputs differ only in their y, x and z sizes.
      ASSERT_LT(index - 1, static_cast<int>(direct.graphs.size()));
      const LayerGraph& same = *direct.graphs[index - 1];
      if (stem == "micro_speech_int8") {
        EXPECT_NE(Boundary(**graph, true), Boundary(same, true));
      } else {
        EXPECT_EQ(Boundary(**graph, true), Boundary(same, true));
      }
      EXPECT_EQ(Boundary(**graph, false), Boundary(same, false));
      const std::string executable = VerifiedExecutable(**graph);
      EXPECT_FALSE(executable.empty());
      EXPECT_THAT(
          HostInputs(executable),
          ::testing::ElementsAreArray(HostInputs(VerifiedExecutable(same))));
      ++compiled;
    }
    EXPECT_GT(compiled, 0);
  }
}

// The f32 values inside "main" that truncation should have narrowed: all
// but bias data, what multinomials read, and the host side of its edges.
std::vector<std::string> WideFloats(mlir::func::FuncOp main) {
  std::vector<std::string> found;
  main.walk([&](mlir::Operation* op) {
    if (llvm::isa<mlir::func::FuncOp, mlir::func::ReturnOp,
                  vtl::BiasParameterOp, vtl::ConstNoneOp>(op) ||
        vtl::IsHostInputOp(op) || vtl::IsHostOutputOp(op))
      return;
    for (mlir::Value result : op->getResults()) {
      if (!mlir::getElementTypeOrSelf(result.getType()).isF32()) continue;
      if (llvm::all_of(result.getUsers(), [](mlir::Operation* user) {
            return llvm::isa<vtl::MultinomialOp>(user) ||
                   vtl::IsHostOutputOp(user);
          }))
        continue;
      found.push_back(op->getName().getStringRef().str());
    }
  });
  return found;
}

TEST(MlirLoweringPipelinesModelsTest, FloatModelsTruncateToHalf) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  for (const std::string stem : {"hello_world_float", "anomaly_fc_float_io"}) {
    SCOPED_TRACE(stem);
    const std::string bytes =
        ReadWholeFile(testing::SharedDir() + "/models/" + stem + ".tflite")
            .value();
    mlir::MLIRContext context;
    auto module = mlir_tfl::ImportTfliteFlatbuffer(bytes, &context);
    ASSERT_TRUE(module.ok()) << module.status();
    ASSERT_NO_FATAL_FAILURE(Convert(**module));
    for (auto function : (*module)->getOps<mlir::func::FuncOp>())
      vtl::MarkForCodegen(function);
    ASSERT_NO_FATAL_FAILURE(Lower(**module, vtl::TruncationTarget::kHalf));
    auto main = (*module)->lookupSymbol<mlir::func::FuncOp>("main");
    ASSERT_TRUE(main);
    EXPECT_THAT(WideFloats(main), ::testing::IsEmpty());
    EXPECT_TRUE(mlir::succeeded(mlir::verify(**module)));
  }
}

}  // namespace
}  // namespace korvex::frontend
