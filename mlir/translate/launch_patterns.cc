#include "mlir/translate/launch_patterns.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "executable/vts_executable_writer.h"
#include "llvm/ADT/SmallVector.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/SymbolTable.h"
#include "mlir/graph/ir/vtg_attributes.h"
#include "mlir/graph/ir/vtg_dialect.h"
#include "mlir/graph/ir/vtg_ops.h"
#include "mlir/graph/ir/vtg_tensor_dialect.h"
#include "mlir/graph/ir/vtg_tensor_ops.h"
#include "mlir/graph/ir/xelo_executable_attr.h"
#include "mlir/layer/ir/vtl_dialect.h"
#include "mlir/layer/utils/vtid_attributes.h"
#include "model/shapes/index_range.h"

namespace mlir::veltran_graph {
namespace {

namespace tensor_ops = ::mlir::veltran_graph_tensor;
namespace vts = ::korvex::executable::vts;

constexpr llvm::StringLiteral kLaunchName = "vtl.device_launch_func";

bool HasDeviceType(Operation* op, llvm::StringRef type) {
  auto attr = op->getAttrOfType<StringAttr>("device_type");
  return attr && attr.getValue() == type;
}

std::optional<int32_t> InstanceId(Operation* op) {
  auto attr = op->getAttrOfType<IntegerAttr>("instance_id");
  if (!attr) return std::nullopt;
  return static_cast<int32_t>(attr.getInt());
}

class FuncVtidSignaturePattern : public ConversionPattern {
 public:
  explicit FuncVtidSignaturePattern(MLIRContext* context)
      : ConversionPattern(func::FuncOp::getOperationName(), /*benefit=*/2,
                          context) {}

  LogicalResult matchAndRewrite(
      Operation* op, ArrayRef<Value>,
      ConversionPatternRewriter& rewriter) const override {
    auto function = llvm::cast<func::FuncOp>(op);
    FunctionType type = function.getFunctionType();
    std::vector<int32_t> input_ids = veltran_layer::GetInputVtids(function);
    std::vector<int32_t> output_ids = veltran_layer::GetOutputVtids(function);
    auto retype = [&](TypeRange types, const std::vector<int32_t>& ids) {
      llvm::SmallVector<Type> result(types.begin(), types.end());
      for (size_t i = 0; i < result.size() && i < ids.size(); ++i) {
        if (ids[i] >= 0)
          result[i] = VirtualTrafficType::get(op->getContext(), ids[i]);
      }
      return result;
    };
    FunctionType updated =
        FunctionType::get(op->getContext(), retype(type.getInputs(), input_ids),
                          retype(type.getResults(), output_ids));
    // The entry block's arguments take the channel types too, so that the
    // buffer signature conversion after this one finds nothing to cast.
    rewriter.modifyOpInPlace(function, [&] {
      function.setType(updated);
      if (function.isExternal()) return;
      for (auto [argument, new_type] :
           llvm::zip(function.getArguments(), updated.getInputs()))
        argument.setType(new_type);
    });
    return success();
  }
};

// The function the launch names, when it is one.
func::FuncOp Callee(Operation* launch) {
  auto symbol = launch->getAttrOfType<FlatSymbolRefAttr>("func");
  auto module = launch->getParentOfType<ModuleOp>();
  if (!symbol || !module) return {};
  return llvm::dyn_cast_or_null<func::FuncOp>(
      SymbolTable::lookupSymbolIn(module, symbol.getAttr()));
}

class DieLaunchPattern : public ConversionPattern {
 public:
  explicit DieLaunchPattern(MLIRContext* context)
      : ConversionPattern(kLaunchName, /*benefit=*/1, context) {}

  LogicalResult matchAndRewrite(
      Operation* launch, ArrayRef<Value> operands,
      ConversionPatternRewriter& rewriter) const override {
    if (!HasDeviceType(launch, "DIE")) return failure();
    func::FuncOp callee = Callee(launch);
    std::optional<int32_t> instance = InstanceId(launch);
    auto symbol = launch->getAttrOfType<FlatSymbolRefAttr>("func");
    if (!callee || !instance || *instance < 0 || !symbol)
      return launch->emitOpError("launches no function of the module");
    const unsigned results = launch->getNumResults();
    unsigned with_id = 0;
    for (unsigned i = 0; i < results; ++i)
      if (veltran_layer::GetOutputVtidAt(callee, i)) ++with_id;
    if (with_id != 0 && with_id != results)
      return emitError(launch->getLoc(),
                       "only partial outputs are through inter die.");
    if (with_id == 0) {
      auto offload = rewriter.create<tensor_ops::SingleChipOffloadOp>(
          launch->getLoc(), launch->getResultTypes(), operands, *instance,
          symbol.getValue());
      rewriter.replaceOp(launch, offload->getResults());
      rewriter.create<tensor_ops::BarrierOp>(launch->getLoc(), TypeRange{},
                                             ValueRange{},
                                             ArrayRef<NamedAttribute>{});
      return success();
    }
    auto host = launch->getParentOfType<func::FuncOp>();
    auto map = host ? host->getAttrOfType<ArrayAttr>("vtid_map") : ArrayAttr();
    if (!map) return failure();
    if (map.size() % 2 != 0)
      return launch->emitOpError("has a host vtid_map of odd length");
    llvm::SmallVector<Type> types;
    for (Value result : launch->getResults()) {
      absl::flat_hash_set<int32_t> receivers;
      bool all_launches = true;
      for (Operation* user : result.getUsers()) {
        std::optional<int32_t> id =
            user->getName().getStringRef() == kLaunchName ? InstanceId(user)
                                                          : std::nullopt;
        if (!id) {
          all_launches = false;
          break;
        }
        receivers.insert(*id);
      }
      std::optional<int32_t> vtid;
      for (size_t p = 0; all_launches && p + 1 < map.size() && !vtid; p += 2) {
        auto id = llvm::dyn_cast<IntegerAttr>(map[p]);
        auto pair = llvm::dyn_cast<ArrayAttr>(map[p + 1]);
        if (!id || !pair || pair.size() != 2) continue;
        auto sender = llvm::dyn_cast<IntegerAttr>(pair[0]);
        auto listed = llvm::dyn_cast<ArrayAttr>(pair[1]);
        if (!sender || !listed || sender.getInt() != *instance) continue;
        absl::flat_hash_set<int32_t> expected;
        bool well_formed = true;
        for (Attribute receiver : listed) {
          auto value = llvm::dyn_cast<IntegerAttr>(receiver);
          if (!value) {
            well_formed = false;
            break;
          }
          expected.insert(static_cast<int32_t>(value.getInt()));
        }
        if (well_formed && expected == receivers && id.getInt() >= 0)
          vtid = static_cast<int32_t>(id.getInt());
      }
      if (!vtid)
        return launch->emitOpError("failed to find correct vtid for output");
      types.push_back(VirtualTrafficType::get(launch->getContext(), *vtid));
    }
    auto offload = rewriter.create<tensor_ops::SingleChipOffloadOp>(
        launch->getLoc(), types, operands, *instance, symbol.getValue());
    rewriter.replaceOp(launch, offload->getResults());
    return success();
  }
};

IntegerAttr I32(Builder& builder, int32_t value) {
  return builder.getI32IntegerAttr(value);
}

// The description of one record's executable; null when the bytes are no
// executable with inputs and outputs.
XeloExecutableAttr MakeExecutableAttr(const ExecutableInfo& record,
                                      Builder& builder) {
  const auto* bytes =
      reinterpret_cast<const uint8_t*>(record.executable.data());
  if (!korvex::executable::VerifyVtsExecutable(
          absl::Span<const uint8_t>(bytes, record.executable.size())))
    return {};
  const vts::VtsExecutable* executable = vts::GetVtsExecutable(bytes);
  if (!executable->inputs() || !executable->outputs()) return {};
  MLIRContext* context = builder.getContext();
  llvm::SmallVector<Attribute> instructions;
  const size_t n = std::min(record.instruction_chunks.size(),
                            record.instruction_symbols.size());
  for (size_t c = 0; c < n; ++c)
    instructions.push_back(
        FlatSymbolRefAttr::get(context, record.instruction_symbols[c]));
  auto addresses = [&](const auto* entries) {
    llvm::SmallVector<Attribute> result;
    for (const vts::VtsLinkEntry* entry : *entries)
      result.push_back(I32(builder, entry->link_address()));
    return builder.getArrayAttr(result);
  };
  FlatSymbolRefAttr parameters;
  if (!record.parameters.empty())
    parameters = FlatSymbolRefAttr::get(context, record.parameters_symbol);
  IntegerAttr scratch_size;
  IntegerAttr scratch_address;
  if (executable->scratch() && executable->scratch()->size_bytes() > 0) {
    scratch_size = I32(builder, executable->scratch()->size_bytes());
    scratch_address = I32(builder, executable->scratch()->link_address());
  }
  FlatSymbolRefAttr serialized;
  if (executable->serialized_model() &&
      executable->serialized_model()->size() > 0)
    serialized =
        FlatSymbolRefAttr::get(context, record.serialized_model_symbol);
  return XeloExecutableAttr::get(
      builder.getArrayAttr(instructions), parameters, scratch_size,
      addresses(executable->inputs()), addresses(executable->outputs()),
      I32(builder, executable->parameters()
                       ? executable->parameters()->link_address()
                       : 0),
      scratch_address,
      builder.getIntegerAttr(builder.getIntegerType(64, /*isSigned=*/false),
                             executable->parameter_caching_token()),
      I32(builder, executable->instruction_memory_requirement_bytes()),
      I32(builder, executable->activation_memory_requirement_bytes()),
      I32(builder, executable->parameter_memory_requirement_bytes()),
      I32(builder, executable->scalar_memory_requirement_bytes()), serialized,
      context);
}

// The boxes' layouts. Their dimensions run from the innermost outwards (z,
// x, y, batch: the box's last dimension first), as the host reads them
// against the result's dimensions from its last one; box dimensions
// beyond the result's rank are dropped when they span one index.
FailureOr<ArrayAttr> SubTensorLayouts(
    Operation* launch, const std::vector<korvex::model::StridedBox>& boxes,
    const std::vector<int32_t>& shape, Builder& builder) {
  std::array<korvex::model::Interval, 4> hull = {
      korvex::model::kEmptyInterval, korvex::model::kEmptyInterval,
      korvex::model::kEmptyInterval, korvex::model::kEmptyInterval};
  for (const korvex::model::StridedBox& box : boxes) {
    for (int d = 0; d < 4; ++d) {
      if (box.intervals[d].empty()) continue;
      hull[d] = hull[d].empty()
                    ? box.intervals[d]
                    : korvex::model::IntervalHull(hull[d], box.intervals[d]);
    }
  }
  MLIRContext* context = builder.getContext();
  llvm::SmallVector<Attribute> layouts;
  for (const korvex::model::StridedBox& box : boxes) {
    llvm::SmallVector<Attribute> strides;
    llvm::SmallVector<Attribute> dimensions;
    size_t p = 0;
    for (int d = 3; d >= 0; --d) {
      const bool spans = hull[d].first != hull[d].last;
      if (p < shape.size()) {
        if (shape[shape.size() - 1 - p] == 1 || spans) {
          strides.push_back(I32(builder, box.strides[d]));
          dimensions.push_back(RangeAttr::get(context, box.intervals[d].first,
                                              box.intervals[d].last + 1));
          ++p;
        }
      } else if (spans) {
        return emitError(launch->getLoc(),
                         "Extra dimension has more than one element.");
      }
    }
    layouts.push_back(SubTensorLayout::get(
        I32(builder, box.offset), builder.getArrayAttr(strides),
        builder.getArrayAttr(dimensions), context));
  }
  return builder.getArrayAttr(layouts);
}

bool BoxesOverlap(const korvex::model::StridedBox& a,
                  const korvex::model::StridedBox& b) {
  for (int d = 0; d < 4; ++d) {
    if (!korvex::model::IntervalOverlaps(a.intervals[d], b.intervals[d]))
      return false;
  }
  return true;
}

// The boxes of each data-parallel copy of an output layer. Every copy
// writes the whole result, so a box belongs to the copy that counts the
// earlier boxes overlapping it: the first box of a region is copy 0's,
// the next copy 1's, and so on. Without overlaps all copies share the
// boxes. Fails when the boxes do not split into `copies` groups.
FailureOr<std::vector<std::vector<korvex::model::StridedBox>>> BoxesPerCopy(
    const std::vector<korvex::model::StridedBox>& boxes, int64_t copies) {
  std::vector<std::vector<korvex::model::StridedBox>> groups(1);
  for (size_t i = 0; i < boxes.size(); ++i) {
    size_t copy = 0;
    for (size_t e = 0; e < i; ++e) {
      if (BoxesOverlap(boxes[e], boxes[i])) ++copy;
    }
    if (copy >= static_cast<size_t>(copies)) return failure();
    if (copy >= groups.size()) groups.resize(copy + 1);
    groups[copy].push_back(boxes[i]);
  }
  if (groups.size() == 1) {
    groups.resize(copies, groups.front());
  } else if (groups.size() != static_cast<size_t>(copies)) {
    return failure();
  }
  return groups;
}

class XeloLaunchPattern : public ConversionPattern {
 public:
  XeloLaunchPattern(MLIRContext* context, const ExecutableInfoMap* executables)
      : ConversionPattern(kLaunchName, /*benefit=*/1, context),
        executables_(executables) {}

  LogicalResult matchAndRewrite(
      Operation* launch, ArrayRef<Value> operands,
      ConversionPatternRewriter& rewriter) const override {
    if (!HasDeviceType(launch, "XELO")) return failure();
    auto found = executables_->find(launch);
    if (found == executables_->end()) return failure();
    const std::vector<ExecutableInfo>& records = found->second;
    auto host = launch->getParentOfType<func::FuncOp>();
    if (!host) return failure();
    XeloExecutableAttr slots[3];
    for (const ExecutableInfo& record : records) {
      if (record.executable.empty()) return failure();
      const int kind = static_cast<int>(record.kind);
      if (kind < 0 || kind > 2) return failure();
      XeloExecutableAttr attr = MakeExecutableAttr(record, rewriter);
      if (!attr)
        return launch->emitOpError("has an executable that is no ")
               << "VtsExecutable with inputs and outputs";
      slots[kind] = attr;
    }
    rewriter.setInsertionPoint(launch);
    const bool trace = launch->hasAttr("has_extra_trace_output");
    UnitAttr trace_attr = trace ? rewriter.getUnitAttr() : UnitAttr();
    const bool data_parallel =
        llvm::any_of(records, [](const ExecutableInfo& record) {
          return !record.output_slices.empty();
        });
    llvm::SmallVector<Type> result_types = ResultTypes(launch, host);
    if (!data_parallel) {
      auto offload = rewriter.create<tensor_ops::XeloOffloadOp>(
          launch->getLoc(), result_types, operands, slots[0], slots[1],
          slots[2], trace_attr);
      rewriter.replaceOp(launch, offload->getResults());
      rewriter.create<BarrierOp>(launch->getLoc(), TypeRange{}, ValueRange{},
                                 ArrayRef<NamedAttribute>{});
      return success();
    }
    return RewriteDataParallel(launch, operands, records, result_types, slots,
                               trace_attr, rewriter);
  }

 private:
  // A result returned into a virtual-traffic output argument of the host
  // takes that channel's type.
  static llvm::SmallVector<Type> ResultTypes(Operation* launch,
                                             func::FuncOp host) {
    llvm::SmallVector<Type> types(launch->getResultTypes());
    std::optional<unsigned> base;
    for (unsigned i = 0; i < host.getNumArguments(); ++i) {
      if (host.getArgAttr(i, "vtg.is_output")) {
        base = i;
        break;
      }
    }
    if (!base) return types;
    for (auto [index, result] : llvm::enumerate(launch->getResults())) {
      for (OpOperand& use : result.getUses()) {
        if (!llvm::isa<func::ReturnOp>(use.getOwner())) continue;
        const unsigned argument = *base + use.getOperandNumber();
        if (argument >= host.getNumArguments()) break;
        Type type = host.getArgument(argument).getType();
        if (!llvm::isa<VirtualTrafficType>(type)) break;
        types[index] = type;
      }
    }
    return types;
  }

  static LogicalResult RewriteDataParallel(
      Operation* launch, ArrayRef<Value> operands,
      const std::vector<ExecutableInfo>& records,
      llvm::ArrayRef<Type> result_types, XeloExecutableAttr* slots,
      UnitAttr trace_attr, ConversionPatternRewriter& rewriter) {
    auto copies_attr =
        launch->getAttrOfType<IntegerAttr>("num_data_parallelisms");
    const int64_t copies = copies_attr ? copies_attr.getInt() : 1;
    const unsigned results = launch->getNumResults();
    if (trace_attr && results < 2)
      return launch->emitOpError("has trace outputs but fewer than two ")
             << "results";
    llvm::SmallVector<Type> offload_types;
    for (const ExecutableInfo& record : records) {
      for (int32_t size : record.output_layer_sizes) {
        if (size == 0) continue;
        Type bytes = RankedTensorType::get(
            {size}, rewriter.getIntegerType(8, /*isSigned=*/false));
        offload_types.append(copies, bytes);
      }
    }
    if (trace_attr) {
      offload_types.push_back(launch->getResult(results - 2).getType());
      offload_types.push_back(launch->getResult(results - 1).getType());
    }
    auto offload = rewriter.create<tensor_ops::XeloOffloadOp>(
        launch->getLoc(), offload_types, operands, slots[0], slots[1], slots[2],
        trace_attr);
    rewriter.create<BarrierOp>(launch->getLoc(), TypeRange{}, ValueRange{},
                               ArrayRef<NamedAttribute>{});
    llvm::SmallVector<Value> values;
    const int64_t n =
        static_cast<int64_t>(result_types.size()) - (trace_attr ? 2 : 0);
    for (const ExecutableInfo& record : records) {
      if (record.output_slices.empty()) continue;
      const int64_t k = static_cast<int64_t>(record.output_slices.size());
      const int64_t per = n / k;
      if (per * k != n)
        return emitError(launch->getLoc(),
                         "CreateRelayoutOperation error: results size "
                         "mismatched on data parallelism.");
      for (int64_t j = 0; j < k; ++j) {
        const std::vector<int32_t> empty;
        const std::vector<int32_t>& shape =
            j < static_cast<int64_t>(record.output_shapes.size())
                ? record.output_shapes[j]
                : empty;
        FailureOr<std::vector<std::vector<korvex::model::StridedBox>>> copies =
            BoxesPerCopy(record.output_slices[j], per);
        if (failed(copies))
          return emitError(launch->getLoc(), "the output slices of layer ")
                 << j << " do not split into " << per
                 << " data-parallel copies";
        for (int64_t q = 0; q < per; ++q) {
          const int64_t i = j * per + q;
          if (i >= offload->getNumResults())
            return launch->emitOpError("has more results than its ")
                   << "executables' output layers";
          FailureOr<ArrayAttr> layouts =
              SubTensorLayouts(launch, (*copies)[q], shape, rewriter);
          if (failed(layouts)) return failure();
          Value piece = offload->getResult(i);
          values.push_back(rewriter.create<tensor_ops::RelayoutOp>(
              piece.getLoc(), result_types[i], piece, *layouts));
        }
      }
    }
    if (trace_attr) {
      values.push_back(offload->getResult(offload->getNumResults() - 2));
      values.push_back(offload->getResult(offload->getNumResults() - 1));
    }
    if (values.size() != results)
      return launch->emitOpError("has ")
             << results << " results but its relayouts make " << values.size();
    rewriter.replaceOp(launch, values);
    return success();
  }

  const ExecutableInfoMap* executables_;
};

}  // namespace

void AddLegalizeVtlTarget(ConversionTarget& target) {
  target.addLegalOp<ModuleOp>();
  target.addDynamicallyLegalOp<func::FuncOp>([](func::FuncOp function) {
    FunctionType type = function.getFunctionType();
    return type.getNumResults() == 0 &&
           llvm::all_of(type.getInputs(), [](Type input) {
             return llvm::isa<BaseMemRefType, VirtualTrafficType>(input);
           });
  });
  target.addDynamicallyLegalOp<func::ReturnOp>(
      [](func::ReturnOp op) { return op.getNumOperands() == 0; });
  target.addIllegalDialect<veltran_layer::VtlDialect,
                           tensor_ops::VtgTensorDialect>();
  target.addLegalDialect<VtgDialect>();
}

void PopulateLaunchPatterns(MLIRContext* context,
                            const ExecutableInfoMap* executables,
                            RewritePatternSet& patterns) {
  patterns.add<FuncVtidSignaturePattern, DieLaunchPattern>(context);
  patterns.add<XeloLaunchPattern>(context, executables);
}

}  // namespace mlir::veltran_graph
