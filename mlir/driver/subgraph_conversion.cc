#include "mlir/driver/subgraph_conversion.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "llvm/ADT/DenseMap.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/Diagnostics.h"
#include "mlir/IR/Location.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/Pass/PassInstrumentation.h"
#include "mlir/driver/pass_manager.h"
#include "mlir/driver/vtl_pipelines.h"
#include "mlir/layer/ir/vtl_dialect.h"
#include "mlir/layer/transforms/passes.h"
#include "mlir/tfl/flatbuffer_import.h"
#include "mlir/translate/layer_name_mapper.h"
#include "mlir/translate/translator.h"
#include "support/check.h"
#include "support/status_macros.h"
#include "tflite/export_subgraph.h"
#include "tflite/model_builder.h"
#include "tflite/node.h"

namespace mlir::veltran_layer {
namespace {

constexpr char kModelName[] = "model";

// The name of the first named place in a location: the importer puts each
// operation at the name of its output tensors, and passes keep it.
std::optional<std::string> NameOf(Location location) {
  if (auto named = dyn_cast<NameLoc>(location)) return named.getName().str();
  if (auto fused = dyn_cast<FusedLoc>(location)) {
    for (Location part : fused.getLocations()) {
      if (std::optional<std::string> name = NameOf(part)) return name;
    }
    return std::nullopt;
  }
  if (auto call = dyn_cast<CallSiteLoc>(location))
    return NameOf(call.getCallee());
  return std::nullopt;
}

// Keeps the first error MLIR reports while it lives, and nothing reaches
// standard error.
class FirstError {
 public:
  explicit FirstError(MLIRContext* context)
      : handler_(context, [this](Diagnostic& diagnostic) {
          if (diagnostic.getSeverity() == DiagnosticSeverity::Error &&
              !text_.has_value()) {
            text_ = diagnostic.str();
            place_ = NameOf(diagnostic.getLocation());
          }
          return success();
        }) {}

  bool reported() const { return text_.has_value(); }

  // "operation "<name>" (node <n>): <text>", as far as it is known.
  std::string Describe(const NodesByTensorName& nodes) const {
    if (!text_.has_value()) return "no operation reported an error";
    std::string described;
    if (place_.has_value()) {
      absl::StrAppend(&described, "operation \"", *place_, "\"");
      if (auto it = nodes.find(*place_); it != nodes.end())
        absl::StrAppend(&described, " (node ", it->second, ")");
      absl::StrAppend(&described, ": ");
    }
    absl::StrAppend(&described, *text_);
    return described;
  }

 private:
  std::optional<std::string> text_;
  std::optional<std::string> place_;
  ScopedDiagnosticHandler handler_;
};

// Before a pass first runs in a conversion, gives it back the state of a
// new pass object: the shared pipeline's passes live through every
// conversion, and what one of them kept from an earlier partition would
// change how it converts this one.
class EachConversionAfresh : public PassInstrumentation {
 public:
  void BeginConversion() { ++conversion_; }

  void runBeforePass(Pass* pass, Operation*) override {
    auto [it, first] = last_conversion_.try_emplace(pass, conversion_);
    if (!first && it->second == conversion_) return;
    it->second = conversion_;
    ForgetEarlierModules(*pass);
  }

 private:
  uint64_t conversion_ = 0;
  llvm::DenseMap<Pass*, uint64_t> last_conversion_;
};

// The context the conversions of the process run in, with its dialects
// loaded and its pipeline built once: loading the dialects and building
// and initializing the passes cost more than converting a small partition.
// A context never frees the attributes made in it, the constants of every
// partition among them, so one that has taken in more than
// kRenewAfterBytes of models is dropped after the conversion, and
// ReleaseSharedConversion drops it between the conversions and the back
// end; the next conversion makes it again. One function converts at a
// time, so the context runs without threads (its pass manager would copy
// the pipeline for each one); the lock keeps conversions on several
// threads apart.
class SharedConversion {
 public:
  static constexpr size_t kRenewAfterBytes = size_t{1} << 20;

  static SharedConversion& Get() {
    // Left to the process end, like the compile's other state.
    static SharedConversion* const shared = new SharedConversion;
    return *shared;
  }

  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.reset();
  }

  // Locks the conversion for the caller while it lives.
  class Use {
   public:
    explicit Use(size_t model_bytes) : shared_(Get()), lock_(shared_.mutex_) {
      if (shared_.state_ == nullptr) shared_.state_ = std::make_unique<State>();
      shared_.state_->model_bytes += model_bytes;
      shared_.state_->afresh->BeginConversion();
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    ~Use() {
      if (shared_.state_->model_bytes > kRenewAfterBytes)
        shared_.state_.reset();
    }

    MLIRContext& context() { return shared_.state_->context; }
    // The conversion pipeline, then the lowering: truncation NONE, signed
    // integers kept, no chip configuration.
    PassManager& pipeline() { return *shared_.state_->pipeline; }

   private:
    SharedConversion& shared_;
    std::lock_guard<std::mutex> lock_;
  };

 private:
  struct State {
    State() : context(MLIRContext::Threading::DISABLED) {
      // The constructor leaves the context's uniquers locking and keeping
      // per-thread caches for threads that never come; this call tells
      // them, and every attribute and type is then made without either.
      context.disableMultithreading();
      pipeline = CreatePassManager(&context);
      VtlPipelineOptions conversion;
      conversion.entry_function_name = "main";
      KORVEX_CHECK(AddTflToVtlConversionPasses(conversion, *pipeline).ok());
      const VtlPipelineOptions lowering;
      lowering.AddVtlXeloLoweringPasses(*pipeline);
      auto instrumentation = std::make_unique<EachConversionAfresh>();
      afresh = instrumentation.get();
      pipeline->addInstrumentation(std::move(instrumentation));
    }

    MLIRContext context;
    std::unique_ptr<PassManager> pipeline;
    // Owned by the pipeline.
    EachConversionAfresh* afresh = nullptr;
    // The bytes of the models imported into the context.
    size_t model_bytes = 0;
  };

  std::mutex mutex_;
  std::unique_ptr<State> state_;
};

// The conversion of ConvertTflModelToLayerGraph. With `imported_from` (the
// buffer `flatbuffer` views) the buffer is freed once imported: the module
// holds its own copy of every constant.
absl::StatusOr<std::unique_ptr<korvex::LayerGraph>> ConvertModel(
    absl::string_view flatbuffer, const NodesByTensorName& nodes,
    flatbuffers::DetachedBuffer* imported_from) {
  SharedConversion::Use shared(flatbuffer.size());
  MLIRContext& context = shared.context();
  FirstError error(&context);
  absl::StatusOr<OwningOpRef<ModuleOp>> module =
      korvex::mlir_tfl::ImportTfliteFlatbuffer(flatbuffer, &context);
  if (imported_from != nullptr) *imported_from = flatbuffers::DetachedBuffer();
  if (!module.ok()) {
    return absl::InvalidArgumentError(
        absl::StrCat("Input model could not be imported to MLIR: ",
                     module.status().message()));
  }
  auto main = (*module)->lookupSymbol<func::FuncOp>("main");
  if (!main) {
    return absl::InvalidArgumentError("cannot find entry function 'main'");
  }
  // Without the mark the lowering's function passes would skip it.
  MarkForCodegen(main);

  if (failed(shared.pipeline().run(**module))) {
    return absl::UnknownError(absl::StrCat(
        "MLIR TFL -> VTL Conversion failed: ", error.Describe(nodes)));
  }
  LayerNameMapper mapper;
  absl::StatusOr<std::unique_ptr<korvex::LayerGraph>> graph =
      TranslateVtlToLayerModel(main, kModelName, mapper);
  if (!graph.ok()) {
    std::string message = absl::StrCat(
        "Translation into a layer model failed: ", graph.status().message());
    if (error.reported())
      absl::StrAppend(&message, ": ", error.Describe(nodes));
    return absl::Status(graph.status().code(), message);
  }
  return graph;
}

}  // namespace

absl::StatusOr<std::unique_ptr<korvex::LayerGraph>> ConvertTflModelToLayerGraph(
    absl::string_view flatbuffer, const NodesByTensorName& nodes) {
  return ConvertModel(flatbuffer, nodes, /*imported_from=*/nullptr);
}

void ReleaseSharedConversion() { SharedConversion::Get().Release(); }

absl::StatusOr<std::unique_ptr<korvex::LayerGraph>> ConvertSubgraphToVtl(
    korvex::tflite::Context* context,
    const korvex::tflite::DelegateParams& params,
    const std::vector<int>& input_tensors) {
  KORVEX_ASSIGN_OR_RETURN(flatbuffers::DetachedBuffer flatbuffer,
                          korvex::tflite::ExportSubgraphToBuiltFlatbuffer(
                              context, params, input_tensors));
  NodesByTensorName nodes;
  for (int index : params.nodes_to_replace) {
    korvex::tflite::Node* node = nullptr;
    korvex::tflite::Registration* registration = nullptr;
    KORVEX_RETURN_IF_ERROR(
        context->GetNodeAndRegistration(index, &node, &registration));
    for (int output : node->outputs) {
      const korvex::tflite::Tensor* tensor = context->tensor(output);
      if (tensor != nullptr) nodes.emplace(tensor->name, index);
    }
  }
  return ConvertModel(korvex::tflite::BytesOf(flatbuffer), nodes, &flatbuffer);
}

}  // namespace mlir::veltran_layer
