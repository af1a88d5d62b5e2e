/*
 * Rebuilds the primary subgraph of a TensorFlow Lite model as an MLIR module. The bytes become a
 * model and then an interpreter, whose execution plan drives the walk: nodes are checked, implied
 * bias quantizations gathered, `main` created with its signature, and then each node turned into
 * one operation, or two for a requantizing reshape. What links the steps is `values_`, indexed by
 * tensor: arguments and node results are stored there, and `ValueOf` reads it for operands, adding
 * constants on first use. Checking and bias gathering must come first, since node import and
 * typing lean on them.
 */
#include "mlir/tfl/flatbuffer_import.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/Dialect/Quant/QuantOps.h"
#include "mlir/Dialect/Quant/QuantTypes.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/Diagnostics.h"
#include "mlir/IR/Verifier.h"
#include "mlir/tfl/builtin_ops.h"
#include "mlir/tfl/constant_values.h"
#include "mlir/tfl/implied_bias.h"
#include "mlir/tfl/reshape_shape.h"
#include "mlir/tfl/tensor_types.h"
#include "mlir/tfl/tfl_dialect.h"
#include "support/status_macros.h"
#include "tflite/builtin_names.h"
#include "tflite/flatbuffer_model.h"
#include "tflite/interpreter_builder.h"
#include "tflite/op_resolver.h"
#include "tflite/schema_generated.h"

namespace korvex::mlir_tfl {
namespace {

// The LSTM's intermediate tensors, in the order the node lists them.
constexpr const char* kLstmIntermediates[] = {
    "input_to_input_intermediate", "input_to_forget_intermediate",
    "input_to_cell_intermediate", "input_to_output_intermediate",
    "effective_hidden_scale_intermediate"};

// "node 3 (CONV_2D)", the way refusals name a node.
std::string NodeLabel(int plan_index, int32_t builtin_code) {
  const char* name = tflite::BuiltinOperatorName(builtin_code);
  // A code without a name yields an empty string, so the number itself is shown to keep the
  // message useful.
  if (*name == '\0')
    return absl::StrCat("node ", plan_index, " (builtin ", builtin_code, ")");
  return absl::StrCat("node ", plan_index, " (", name, ")");
}

// The entry-function lists join names with ","; a name holding one would
// make the lists miscount.
std::string EntryName(const std::string& name) {
  // "a,b" becomes "a_b", so a reader splitting the list at commas still finds one entry for each
  // tensor.
  return absl::StrReplaceAll(name, {{",", "_"}});
}

// Collects the message of every diagnostic MLIR reports while it lives.
class DiagnosticText {
 public:
  explicit DiagnosticText(mlir::MLIRContext* context)
      : handler_(context, [this](mlir::Diagnostic& diagnostic) {
          // Several diagnostics can arrive for one verification; they end up in one line,
          // separated by "; ".
          if (!text_.empty()) text_ += "; ";
          text_ += diagnostic.str();
          // Success marks the diagnostic as handled, so MLIR does not pass it on to other handlers
          // and it surfaces in the returned status instead.
          return mlir::success();
        }) {}
  const std::string& text() const { return text_; }

 private:
  // Declared before `handler_` on purpose: members are destroyed in reverse order, so the handler
  // is unregistered before the string its lambda writes to goes away.
  std::string text_;
  mlir::ScopedDiagnosticHandler handler_;
};

bool IsQuantized(mlir::RankedTensorType type) {
  return llvm::isa<mlir::quant::QuantizedType>(type.getElementType());
}

// Holds the state of one import. It keeps references to the model and the subgraph, so both must
// outlive it, and `Import` is the single entry point. `values_` starts with a null value for each
// tensor, which `ValueOf` takes to mean that nothing has produced the tensor yet.
class SubgraphImporter {
 public:
  SubgraphImporter(const tflite::FlatBufferModel& model,
                   const tflite::Subgraph& subgraph, mlir::MLIRContext* context)
      : model_(model),
        subgraph_(subgraph),
        context_(context),
        builder_(context),
        values_(subgraph.tensors_size()) {}

  absl::StatusOr<mlir::OwningOpRef<mlir::ModuleOp>> Import() {
    // Must run before `ImportNode`, which dereferences the result of `FindBuiltinOp` without
    // testing it.
    KORVEX_RETURN_IF_ERROR(CheckNodes());
    // Must run before `CreateMain`, whose signature is already typed through `TypeOf` and its
    // fallback.
    FindImpliedBiases();
    mlir::OwningOpRef<mlir::ModuleOp> module =
        mlir::ModuleOp::create(builder_.getUnknownLoc());
    KORVEX_ASSIGN_OR_RETURN(mlir::func::FuncOp main, CreateMain(*module));
    // `CreateMain` leaves the builder at the end of the module body; from here on operations
    // belong in the function's entry block.
    builder_.setInsertionPointToEnd(&main.front());
    // Following the execution plan means a node's inputs have their values before the node asks
    // for them.
    for (size_t position = 0; position < plan().size(); ++position) {
      KORVEX_RETURN_IF_ERROR(ImportNode(static_cast<int>(position)));
    }
    llvm::SmallVector<mlir::Value> results;
    // Outputs are resolved after the nodes, when their producers have filled `values_`. An output
    // that is a constant no node read gets its operation here, just before the return. Passing no
    // reader rules out the scratch case in `ValueOf`.
    for (int t : subgraph_.outputs()) {
      KORVEX_ASSIGN_OR_RETURN(mlir::Value value, ValueOf(t, std::nullopt));
      results.push_back(value);
    }
    builder_.create<mlir::func::ReturnOp>(builder_.getUnknownLoc(), results);

    // Has to exist before `verify` is called, as the messages are reported during that call and
    // are not kept by MLIR.
    DiagnosticText diagnostics(context_);
    if (mlir::failed(mlir::verify(*module))) {
      return absl::InvalidArgumentError(absl::StrCat(
          "the imported module does not verify: ", diagnostics.text()));
    }
    return module;
  }

 private:
  const std::vector<int>& plan() const { return subgraph_.execution_plan(); }
  // `position` counts along the execution plan and is not a node index; the plan maps one to the
  // other. Labels in error messages use the same position.
  const std::pair<tflite::Node, tflite::Registration>& NodeAt(
      int position) const {
    return *subgraph_.node_and_registration(plan()[position]);
  }
  const tflite::Tensor& TensorAt(int t) const { return *subgraph_.tensor(t); }

  // Refuses, before anything is built, the nodes the dialect cannot hold.
  absl::Status CheckNodes() const {
    for (size_t position = 0; position < plan().size(); ++position) {
      const auto& [node, registration] = NodeAt(static_cast<int>(position));
      const int32_t code = registration.builtin_code;
      // Tested ahead of the table lookup, so that an operator such as WHILE is refused for calling
      // subgraphs and not for being outside the subset.
      if (CallsSubgraphs(code)) {
        return absl::InvalidArgumentError(
            absl::StrCat(NodeLabel(position, code),
                         ": operators that call subgraphs are not imported"));
      }
      if (FindBuiltinOp(code, node) == nullptr) {
        return absl::InvalidArgumentError(
            absl::StrCat(NodeLabel(position, code),
                         ": the operator is outside the tfl dialect subset"));
      }
    }
    return absl::OkStatus();
  }

  // The tensor's own quantization wins whenever it can be typed; the implied one is consulted only
  // after that fails. With neither usable the caller gets an error: the fallback's when there is
  // an entry for the tensor, otherwise the first one.
  absl::StatusOr<mlir::RankedTensorType> TypeOf(int t) const {
    absl::StatusOr<mlir::RankedTensorType> type =
        TensorTypeOf(TensorAt(t), t, context_);
    if (type.ok()) return type;
    if (auto it = implied_biases_.find(t); it != implied_biases_.end()) {
      return TensorTypeOf(it->second, t, context_);
    }
    return type;
  }

  // The biases read with the quantization their operation implies, for
  // TypeOf to fall back on when their own cannot be typed.
  void FindImpliedBiases() {
    for (size_t position = 0; position < plan().size(); ++position) {
      const auto& [node, registration] = NodeAt(static_cast<int>(position));
      const int b = BiasInputIndex(registration.builtin_code);
      // A negative index means the operator has no bias. The size test covers nodes that leave the
      // trailing bias input out altogether.
      if (b < 0 || node.inputs.size() <= static_cast<size_t>(b)) continue;
      const int input = node.inputs[0], filter = node.inputs[1];
      const int bias = node.inputs[b];
      // Absent optional inputs are negative and must not reach `TensorAt`.
      if (input < 0 || filter < 0 || bias < 0) continue;
      if (std::optional<tflite::Tensor> implied = BiasWithImpliedQuantization(
              TensorAt(bias), TensorAt(input), TensorAt(filter))) {
        // `emplace` does not overwrite, so a bias shared by several nodes keeps the quantization
        // implied by the first of them in plan order.
        implied_biases_.emplace(bias, *std::move(implied));
      }
    }
  }

  // Locations carry the tensor name unchanged, commas included, unlike the names in the
  // entry-function lists.
  mlir::Location NameLocOf(int t) {
    return mlir::NameLoc::get(builder_.getStringAttr(TensorAt(t).name));
  }

  // The subgraph's inputs, then each variable tensor a node reads that is
  // no input, in the order of first reading.
  std::vector<int> ArgumentTensors() const {
    std::vector<int> arguments = subgraph_.inputs();
    std::vector<bool> listed(subgraph_.tensors_size(), false);
    // Marking the inputs first keeps a variable tensor that is also an input from becoming a
    // second argument.
    for (int t : arguments) listed[t] = true;
    for (size_t position = 0; position < plan().size(); ++position) {
      for (int t : NodeAt(static_cast<int>(position)).first.inputs) {
        // The sign test must stay in front, because it guards the indexing of `listed`. With
        // inputs x and variables h_prev and c_prev read by one node, the result is x, h_prev,
        // c_prev.
        if (t < 0 || listed[t] || !TensorAt(t).is_variable) continue;
        listed[t] = true;
        arguments.push_back(t);
      }
    }
    return arguments;
  }

  // Types the whole signature before creating anything, so an argument or output that cannot be
  // typed fails here. The names are gathered in the same loops as the types, which keeps the
  // entry-function lists in step with the arguments and results.
  absl::StatusOr<mlir::func::FuncOp> CreateMain(mlir::ModuleOp module) {
    const std::vector<int> arguments = ArgumentTensors();
    llvm::SmallVector<mlir::Type> argument_types, result_types;
    std::vector<std::string> input_names, output_names;
    for (int t : arguments) {
      KORVEX_ASSIGN_OR_RETURN(mlir::Type type, TypeOf(t));
      argument_types.push_back(type);
      input_names.push_back(EntryName(TensorAt(t).name));
    }
    for (int t : subgraph_.outputs()) {
      KORVEX_ASSIGN_OR_RETURN(mlir::Type type, TypeOf(t));
      result_types.push_back(type);
      output_names.push_back(EntryName(TensorAt(t).name));
    }
    builder_.setInsertionPointToEnd(module.getBody());
    auto main = builder_.create<mlir::func::FuncOp>(
        builder_.getUnknownLoc(), "main",
        builder_.getFunctionType(argument_types, result_types));
    main->setAttr(
        "tf.entry_function",
        builder_.getDictionaryAttr({
            builder_.getNamedAttr(
                "inputs",
                builder_.getStringAttr(absl::StrJoin(input_names, ","))),
            builder_.getNamedAttr(
                "outputs",
                builder_.getStringAttr(absl::StrJoin(output_names, ","))),
        }));
    mlir::Block* entry = main.addEntryBlock();
    // Seeds `values_`, so that `ValueOf` finds inputs and variables as if a node had produced
    // them.
    for (size_t i = 0; i < arguments.size(); ++i) {
      values_[arguments[i]] = entry->getArgument(i);
    }
    return main;
  }

  // The value of tensor `t`: what produced it, or its constant, made on
  // first use. `reader` is the reading node's plan position.
  absl::StatusOr<mlir::Value> ValueOf(int t, std::optional<int> reader) {
    // A tensor read by several nodes gets one operation. All operations sit in one block in
    // creation order, so the stored value precedes later readers as well.
    if (values_[t]) return values_[t];
    const tflite::Tensor& tensor = TensorAt(t);
    // The tolerance for unfilled tensors is limited to CUSTOM readers; any other reader of such a
    // tensor gets the error below.
    const bool scratch =
        !tensor.is_constant() && reader.has_value() &&
        NodeAt(*reader).second.builtin_code ==
            static_cast<int32_t>(tflite::schema::BuiltinOperator::CUSTOM);
    if (!tensor.is_constant() && !scratch) {
      std::string by = "the subgraph's outputs";
      if (reader.has_value()) {
        by = NodeLabel(*reader, NodeAt(*reader).second.builtin_code);
      }
      return absl::InvalidArgumentError(
          absl::StrCat(TensorLabel(tensor, t), ": read by ", by,
                       " but nothing provides it"));
    }
    KORVEX_ASSIGN_OR_RETURN(mlir::RankedTensorType type, TypeOf(t));
    mlir::RankedTensorType storage = type;
    auto quantized =
        llvm::dyn_cast<mlir::quant::QuantizedType>(type.getElementType());
    // The attribute holds plain integers while the result keeps the quantized type: a result of 3
    // elements quantized on i32 has a value of type tensor<3xi32>.
    if (quantized) storage = type.clone(quantized.getStorageType());
    // Scratch space of a custom operator, which nothing fills (compiled
    // models of other accelerators have it), reads as zeros.
    mlir::DenseElementsAttr value;
    if (scratch) {
      // A single element is enough here, as MLIR treats it as a splat over the whole shape.
      value = mlir::DenseElementsAttr::get(
          storage, builder_.getZeroAttr(storage.getElementType()));
    } else {
      KORVEX_ASSIGN_OR_RETURN(value, ConstantValue(tensor, t, storage));
    }
    mlir::OperationState state(
        NameLocOf(t), quantized ? "tfl.pseudo_qconst" : "tfl.pseudo_const");
    // Repeats the result type as an attribute of the quantized constant.
    if (quantized) state.addAttribute("qtype", mlir::TypeAttr::get(type));
    state.addAttribute("value", value);
    state.addTypes(type);
    // The builder stands at the end of the block and the reader is created after its operands,
    // which puts the constant ahead of its first user.
    values_[t] = builder_.create(state)->getResult(0);
    return values_[t];
  }

  // Creates a new operation on each call, so absent operands do not share one.
  mlir::Value NoValue() {
    mlir::OperationState state(builder_.getUnknownLoc(), "tfl.no_value");
    state.addAttribute("value", builder_.getUnitAttr());
    state.addTypes(builder_.getNoneType());
    return builder_.create(state)->getResult(0);
  }

  // A RESHAPE's shape operand holding `dims`: an i32 constant at the
  // output's name.
  mlir::Value ShapeConstant(const tflite::Node& node,
                            llvm::ArrayRef<int32_t> dims) {
    // A one-dimensional tensor with one element per extent: dims 1 and 8 give tensor<2xi32>
    // holding [1, 8]. The result is not recorded in `values_`, since it belongs to this node and
    // stands for no tensor of the model.
    auto type = mlir::RankedTensorType::get({static_cast<int64_t>(dims.size())},
                                            builder_.getI32Type());
    mlir::OperationState state(NameLocOf(node.outputs[0]), "tfl.pseudo_const");
    state.addAttribute("value", mlir::DenseIntElementsAttr::get(type, dims));
    state.addTypes(type);
    return builder_.create(state)->getResult(0);
  }

  // The shape operand of a RESHAPE without one: its options' new_shape.
  std::optional<mlir::Value> ReshapeShape(const tflite::Node& node) {
    const auto* new_shape =
        node.BuiltinOptionsOrDefault<tflite::schema::ReshapeOptions>()
            .new_shape();
    // Without a new_shape there is nothing to build, and `ImportNode` then fills the operand with
    // a no_value.
    if (new_shape == nullptr) return std::nullopt;
    llvm::SmallVector<int32_t> dims(new_shape->begin(), new_shape->end());
    return ShapeConstant(node, dims);
  }

  // Whether input `i` of the node is a RESHAPE's shape constant that MLIR
  // cannot type, for which the declared output's extents stand in.
  bool StandsInForShape(const tflite::Node& node, int32_t code, size_t i) {
    // Needs a real tensor index; `ImportNode` has already dealt with absent inputs. The output is
    // tested first because the replacement takes both its extents and its name from it.
    const int t = node.inputs[i];
    return !node.outputs.empty() && node.outputs[0] >= 0 &&
           IsReshapeShapeConstant(code, i, TensorAt(t)) && !TypeOf(t).ok();
  }

  // Works in the order operands, result types, attributes, operation, since the later parts depend
  // on the earlier ones. The operation is created last, after the constants it reads.
  absl::Status ImportNode(int position) {
    const auto& [node, registration] = NodeAt(position);
    const int32_t code = registration.builtin_code;
    const BuiltinOp& op = *FindBuiltinOp(code, node);
    const std::string label = NodeLabel(position, code);
    const auto builtin = static_cast<tflite::schema::BuiltinOperator>(code);

    // Too many inputs are an error, whereas too few are filled up below. Variadic operators skip
    // both the limit and the filling.
    if (op.operands != kVariadic &&
        node.inputs.size() > static_cast<size_t>(op.operands)) {
      return absl::InvalidArgumentError(absl::StrCat(
          label, ": ", node.inputs.size(), " inputs, more than the ",
          op.operands, " operands of ", op.name));
    }
    if (op.results != kVariadic &&
        node.outputs.size() > static_cast<size_t>(op.results)) {
      return absl::InvalidArgumentError(absl::StrCat(
          label, ": ", node.outputs.size(), " outputs, more than the ",
          op.results, " results of ", op.name));
    }

    llvm::SmallVector<mlir::Value> operands;
    for (size_t i = 0; i < node.inputs.size(); ++i) {
      const int t = node.inputs[i];
      if (t == tflite::kOptionalTensor) {
        operands.push_back(NoValue());
        continue;
      }
      if (StandsInForShape(node, code, i)) {
        operands.push_back(ShapeConstant(node, TensorAt(node.outputs[0]).dims));
        continue;
      }
      KORVEX_ASSIGN_OR_RETURN(mlir::Value value, ValueOf(t, position));
      operands.push_back(value);
    }
    // Only the data input is present, so the shape built here lands in operand position 1, ahead
    // of any filling.
    if (builtin == tflite::schema::BuiltinOperator::RESHAPE &&
        node.inputs.size() == 1 && !node.outputs.empty()) {
      if (std::optional<mlir::Value> shape = ReshapeShape(node)) {
        operands.push_back(*shape);
      }
    }
    // Trailing operands the model leaves out become no_value: an LSTM with 20 inputs gets four
    // more to reach 24.
    while (op.operands != kVariadic &&
           operands.size() < static_cast<size_t>(op.operands)) {
      operands.push_back(NoValue());
    }

    llvm::SmallVector<mlir::Type> result_types;
    llvm::SmallVector<mlir::Location> locations;
    for (int t : node.outputs) {
      KORVEX_ASSIGN_OR_RETURN(mlir::Type type, TypeOf(t));
      result_types.push_back(type);
      locations.push_back(NameLocOf(t));
    }
    // Results the node does not write get the none type. A basic LSTM with two outputs has four
    // results, the last two of type none.
    while (op.results != kVariadic &&
           result_types.size() < static_cast<size_t>(op.results)) {
      result_types.push_back(builder_.getNoneType());
    }

    mlir::NamedAttrList attributes;
    // Adds what the node's options provide; the switch below adds what needs the result types, the
    // model or the registration.
    op.add_attributes(node, builder_, attributes);
    switch (builtin) {
      case tflite::schema::BuiltinOperator::QUANTIZE:
        if (!result_types.empty()) {
          attributes.append("qtype", mlir::TypeAttr::get(result_types[0]));
        }
        break;
      case tflite::schema::BuiltinOperator::CUSTOM: {
        absl::Span<const uint8_t> bytes = model_.CustomOptions(*node.source);
        attributes.append("custom_code",
                          builder_.getStringAttr(registration.custom_name));
        // The explicit length keeps zero bytes inside the options, which a plain C string would
        // cut short.
        attributes.append(
            "custom_option",
            builder_.getStringAttr(llvm::StringRef(
                reinterpret_cast<const char*>(bytes.data()), bytes.size())));
        break;
      }
      case tflite::schema::BuiltinOperator::LSTM:
        // The operand count tells the full LSTM from the basic one, which shares the builtin code
        // but has no intermediates to record.
        if (op.operands == 24) {
          KORVEX_RETURN_IF_ERROR(AddIntermediates(node, attributes));
        }
        break;
      default:
        break;
    }

    mlir::Location location = locations.empty()
                                  ? builder_.getUnknownLoc()
                                  : builder_.getFusedLoc(locations);
    if (locations.size() == 1) location = locations[0];
    // A reshape between two quantizations reshapes within the input's,
    // then requantizes into the output's, as its kernel does.
    std::optional<mlir::Type> requantized;
    if (builtin == tflite::schema::BuiltinOperator::RESHAPE &&
        node.outputs.size() == 1 && !operands.empty()) {
      auto input =
          llvm::dyn_cast<mlir::RankedTensorType>(operands[0].getType());
      auto output = llvm::dyn_cast<mlir::RankedTensorType>(result_types[0]);
      // Element types carry scale and zero point, so comparing them finds a change of quantization
      // even when both sides store i8. Absent or unquantized operands fail the tests before it.
      if (input && output && IsQuantized(input) && IsQuantized(output) &&
          input.getElementType() != output.getElementType()) {
        requantized = output;
        // Keeps the output's shape but the input's quantization: 1x2x4 at scale 0.5 reshaped to
        // 1x8 at scale 0.25 first gives 1x8 at 0.5.
        result_types[0] = output.clone(input.getElementType());
        location = mlir::NameLoc::get(builder_.getStringAttr(
            TensorAt(node.outputs[0]).name + "/reshaped"));
      }
    }
    mlir::OperationState state(location, op.name);
    state.addOperands(operands);
    state.addTypes(result_types);
    state.addAttributes(attributes);
    mlir::Operation* created = builder_.create(state);
    // Covers the outputs the node declares; the none-typed filler results belong to no tensor.
    for (size_t i = 0; i < node.outputs.size(); ++i) {
      values_[node.outputs[i]] = created->getResult(i);
    }
    if (requantized.has_value()) {
      mlir::OperationState quantize(NameLocOf(node.outputs[0]), "tfl.quantize");
      quantize.addOperands(created->getResult(0));
      quantize.addTypes(*requantized);
      quantize.addAttribute("qtype", mlir::TypeAttr::get(*requantized));
      // Replaces the reshape's result stored just above, so later readers see the value in the
      // output's own quantization.
      values_[node.outputs[0]] = builder_.create(quantize)->getResult(0);
    }
    return absl::OkStatus();
  }

  absl::Status AddIntermediates(const tflite::Node& node,
                                mlir::NamedAttrList& attributes) {
    // Bounded by both lists: a node with fewer intermediates sets fewer attributes, and surplus
    // ones have no name and are ignored.
    const size_t count =
        std::min(node.intermediates.size(), std::size(kLstmIntermediates));
    for (size_t i = 0; i < count; ++i) {
      const int t = node.intermediates[i];
      // The loop goes on without adding an attribute, so the following intermediates keep their
      // own names.
      if (t < 0) continue;
      KORVEX_ASSIGN_OR_RETURN(mlir::Type type, TypeOf(t));
      attributes.append(kLstmIntermediates[i], mlir::TypeAttr::get(type));
    }
    return absl::OkStatus();
  }

  const tflite::FlatBufferModel& model_;
  const tflite::Subgraph& subgraph_;
  mlir::MLIRContext* context_;
  mlir::OpBuilder builder_;
  // The value of each tensor once it exists.
  std::vector<mlir::Value> values_;
  // Copies of bias tensors with the implied quantization in place of their own, keyed by tensor
  // index.
  absl::flat_hash_map<int, tflite::Tensor> implied_biases_;
};

}  // namespace

absl::StatusOr<mlir::OwningOpRef<mlir::ModuleOp>> ImportTfliteFlatbuffer(
    absl::string_view bytes, mlir::MLIRContext* context) {
  // The dialects must be loaded before the importer creates their types and operations in this
  // context.
  context->loadDialect<mlir::tfl::TflDialect, mlir::func::FuncDialect,
                       mlir::quant::QuantizationDialect>();
  KORVEX_ASSIGN_OR_RETURN(
      std::unique_ptr<tflite::FlatBufferModel> model,
      tflite::FlatBufferModel::VerifyAndBuildFromBuffer(bytes));
  tflite::BuiltinOpResolver resolver;
  KORVEX_ASSIGN_OR_RETURN(std::unique_ptr<tflite::Interpreter> interpreter,
                          tflite::InterpreterBuilder(*model, resolver).Build());
  if (interpreter->subgraphs_size() == 0) {
    return absl::InvalidArgumentError("the model has no subgraph");
  }
  // `model` and `interpreter` are locals that live until `Import` returns, which satisfies the
  // importer's references. The module's attributes are stored in `context` and do not point into
  // the model.
  return SubgraphImporter(*model, interpreter->primary_subgraph(), context)
      .Import();
}

}  // namespace korvex::mlir_tfl
