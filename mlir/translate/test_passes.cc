/*
 * Registers two passes for text tests of the vtl to vtg conversion. The first turns attributes
 * found on operations into executable records, keyed by the operation that carried them, and
 * passes that map with the module to ConvertHostToVtg. The map has to be filled before the
 * conversion runs, and functions marked for the model compiler are erased between the two steps.
 * The second registration hands the legalization's test pass a callback that supplies its chip
 * configuration.
 */
#include "mlir/translate/test_passes.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "config/chip_config_loader.h"
#include "executable/vts_executable_writer.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/Pass/Pass.h"
#include "mlir/Pass/PassRegistry.h"
#include "mlir/graph/ir/vtg_dialect.h"
#include "mlir/graph/ir/vtg_tensor_dialect.h"
#include "mlir/translate/executable_info.h"
#include "mlir/translate/legalize_vtl_conversion.h"
#include "mlir/translate/legalize_vtl_pass.h"

namespace mlir::veltran_graph {
namespace {

namespace vts = ::korvex::executable::vts;

// A missing key and a value that is not an integer attribute both yield the fallback, so a
// mistyped entry raises no error.
int32_t IntOr(DictionaryAttr dict, llvm::StringRef key, int32_t fallback) {
  auto attr = dict.getAs<IntegerAttr>(key);
  return attr ? static_cast<int32_t>(attr.getInt()) : fallback;
}

// A null or non-array attribute gives an empty vector, and elements that are not integers are
// dropped, so the result can be shorter than the array: [1, "a", 3] becomes {1, 3}.
std::vector<int32_t> Ints(Attribute attr) {
  std::vector<int32_t> values;
  if (auto array = llvm::dyn_cast_or_null<ArrayAttr>(attr)) {
    for (Attribute element : array)
      if (auto value = llvm::dyn_cast<IntegerAttr>(element))
        values.push_back(static_cast<int32_t>(value.getInt()));
  }
  return values;
}

// A record from its description: "kind", "chunks" (their symbols),
// "params", "scratch" (bytes), "serialized", "outputs" (link entries, one
// per launch result by default: a result sent between dies has none),
// "sizes", "shapes" and "slices" (per layer, boxes of 13 integers: batch, y, x
// and z intervals as first/last pairs, their four strides in the same order,
// the offset).
ExecutableInfo MakeRecord(Operation* launch, DictionaryAttr dict) {
  ExecutableInfo record;
  record.kind = static_cast<ExecutableKind>(IntOr(dict, "kind", 0));
  vts::VtsExecutableT executable;
  for (unsigned i = 0; i < launch->getNumOperands(); ++i) {
    auto entry = std::make_unique<vts::VtsLinkEntryT>();
    // Addresses follow position: operand 0 gets 0 and operand 2 gets 32. Outputs start at 1000, so
    // the third output gets 1032.
    entry->link_address = static_cast<int32_t>(16 * i);
    executable.inputs.push_back(std::move(entry));
  }
  const int32_t outputs =
      IntOr(dict, "outputs", static_cast<int32_t>(launch->getNumResults()));
  for (int32_t i = 0; i < outputs; ++i) {
    auto entry = std::make_unique<vts::VtsLinkEntryT>();
    entry->link_address = static_cast<int32_t>(1000 + 16 * i);
    executable.outputs.push_back(std::move(entry));
  }
  if (auto chunks = dict.getAs<ArrayAttr>("chunks")) {
    for (Attribute chunk : chunks) {
      // Code and symbol are pushed together, so both vectors keep equal length and the same index
      // refers to one chunk.
      record.instruction_chunks.push_back("code");
      record.instruction_symbols.push_back(
          llvm::cast<StringAttr>(chunk).getValue().str());
    }
  }
  // Only the presence of "params" counts; its value is not read. "scratch" below also supplies a
  // size, which is 0 if the value is no integer.
  if (dict.get("params")) {
    record.parameters = "weights";
    record.parameters_symbol = "params";
    executable.parameters = std::make_unique<vts::VtsLinkEntryT>();
    executable.parameters->link_address = 64;
  }
  if (dict.get("scratch")) {
    executable.scratch = std::make_unique<vts::VtsLinkEntryT>();
    executable.scratch->link_address = 128;
    executable.scratch->size_bytes = IntOr(dict, "scratch", 0);
  }
  if (dict.get("serialized")) {
    // The model bytes go into the executable while the symbol goes into the record, so this has to
    // happen before the executable is written.
    executable.serialized_model = {1, 2, 3};
    record.serialized_model_symbol = "model";
  }
  // The five values differ from one another, so a test can tell from the converted text which
  // field a number came from.
  executable.parameter_caching_token = 9;
  executable.instruction_memory_requirement_bytes = 10;
  executable.activation_memory_requirement_bytes = 11;
  executable.parameter_memory_requirement_bytes = 12;
  executable.scalar_memory_requirement_bytes = 13;
  // The executable is serialized here; a field of it set after this line would not reach the
  // record.
  record.executable = korvex::executable::WriteVtsExecutable(executable);
  record.output_layer_sizes = Ints(dict.get("sizes"));
  if (auto shapes = dict.getAs<ArrayAttr>("shapes"))
    for (Attribute shape : shapes) record.output_shapes.push_back(Ints(shape));
  if (auto layers = dict.getAs<ArrayAttr>("slices")) {
    for (Attribute layer : layers) {
      std::vector<korvex::model::StridedBox> boxes;
      for (Attribute box_attr : llvm::cast<ArrayAttr>(layer)) {
        std::vector<int32_t> v = Ints(box_attr);
        // The indexing below reads v[0] to v[12]. A box of another length is skipped, but its
        // layer still gets an entry, so output_slices stays aligned with the layers.
        if (v.size() != 13) continue;
        korvex::model::StridedBox box;
        // Intervals and strides batch, y, x, z, then the offset.
        for (int d = 0; d < 4; ++d) {
          // For d = 1 (y) the interval is v[2] to v[3] and the stride is v[9].
          box.intervals[d] = {v[2 * d], v[2 * d + 1]};
          box.strides[d] = v[8 + d];
        }
        box.offset = v[12];
        boxes.push_back(box);
      }
      record.output_slices.push_back(std::move(boxes));
    }
  }
  return record;
}

class LegalizeVtlConversionTestPass
    : public PassWrapper<LegalizeVtlConversionTestPass,
                         OperationPass<ModuleOp>> {
 public:
  // MLIR cannot derive a type ID from the name of a class in an anonymous namespace, so the pass
  // needs an explicit one.
  MLIR_DEFINE_EXPLICIT_INTERNAL_INLINE_TYPE_ID(LegalizeVtlConversionTestPass)

  llvm::StringRef getArgument() const final {
    return "vtl-test-legalize-vtl-conversion";
  }
  llvm::StringRef getDescription() const final {
    return "Converts the host side to vtg with hand-made executables";
  }
  void getDependentDialects(DialectRegistry& registry) const final {
    // MLIR wants the dialects a pass creates operations of to be loaded before the pass runs.
    registry.insert<VtgDialect, veltran_graph_tensor::VtgTensorDialect>();
  }
  void runOnOperation() final {
    ExecutableInfoMap executables;
    getOperation().walk([&](Operation* op) {
      auto records = op->getAttrOfType<ArrayAttr>("test.executables");
      if (!records) return;
      // Indexing creates the entry, so an operation with an empty record array is still in the
      // map, with an empty list.
      std::vector<ExecutableInfo>& list = executables[op];
      for (Attribute record : records)
        list.push_back(MakeRecord(op, llvm::cast<DictionaryAttr>(record)));
      op->removeAttr("test.executables");
    });
    // As the legalization does once its dies are compiled.
    for (auto function :
         llvm::make_early_inc_range(getOperation().getOps<func::FuncOp>())) {
      // The range has already stepped past this function when the body runs, which is what allows
      // erasing it here.
      auto codegen = function->getAttrOfType<StringAttr>("vtl.codegen");
      if (codegen && codegen.getValue() == "model_compiler") function.erase();
    }
    if (failed(ConvertHostToVtg(getOperation(), executables)))
      signalPassFailure();
  }
};

}  // namespace

void RegisterLegalizeVtlTestPasses() {
  PassRegistration<LegalizeVtlConversionTestPass>();
  // The first-generation chip stands in for the system configuration,
  // which cannot be read yet.
  RegisterLegalizeVtlTestPass([](const veltran_layer::MlirCompileOptions&)
                                  -> absl::StatusOr<korvex::ChipConfig> {
    return korvex::LoadChipConfig(korvex::kFirstGenerationChipKind);
  });
}

}  // namespace mlir::veltran_graph
