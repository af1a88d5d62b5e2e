/*
 * Gives operations and arguments the names used for layers and keeps a record of which location
 * each name came from. Names listed in the tf.entry_function attribute are put into a mapper
 * first, inputs before outputs, so that the edges of the function keep them. Functions without the
 * attribute or without a body are left as they are, and a list of the wrong length or a name
 * already in use is an error.
 */
#include "mlir/translate/layer_name_mapper.h"

#include "absl/strings/str_format.h"
#include "config/text_format.h"
#include "llvm/Support/raw_ostream.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/utils/entry_function_names.h"

namespace mlir::veltran_layer {
namespace {

std::string Printed(Location location) {
  std::string text;
  llvm::raw_string_ostream stream(text);
  location.print(stream);
  return text;
}

// The named list of "tf.entry_function", absent when either is missing.
std::optional<llvm::SmallVector<llvm::StringRef>> EntryFunctionNames(
    func::FuncOp function, llvm::StringRef list) {
  auto entry = function->getAttrOfType<DictionaryAttr>(kEntryFunctionAttr);
  if (!entry) return std::nullopt;
  auto names = entry.getAs<StringAttr>(list);
  if (!names) return std::nullopt;
  return SplitEntryFunctionNames(names.getValue());
}

// The names for `count` edges: an empty list names none. (Splitting it
// gives one empty name, and the graph legalization leaves "outputs" empty
// once results have become arguments.)
llvm::SmallVector<llvm::StringRef> NamesOfEdges(
    llvm::SmallVector<llvm::StringRef> names, size_t count) {
  if (count == 0 && names.size() == 1 && names.front().empty()) return {};
  return names;
}

absl::Status AlreadyMapped(llvm::StringRef name) {
  return absl::InternalError(
      absl::StrFormat("Name %s is already mapped.", name.str()));
}

}  // namespace

// Entries are appended to mappings_ without clearing it, so a second call adds the named
// operations again.
void LayerNameMapper::ExportMappings() {
  for (const NamedOp& named : NamedOperations()) {
    LayerNameMapping* mapping = mappings_.add_entries();
    mapping->set_layer_name(named.name);
    mapping->set_location(Printed(named.location));
  }
}

std::string LayerNameMapper::GetName(OpOrVal op_or_val) {
  return ReplaceNameSeparators(OpOrArgLocNameMapper::GetName(op_or_val));
}

// For example, "a::b.c#d" becomes "a_b_c_d". A single colon is kept.
std::string ReplaceNameSeparators(llvm::StringRef name) {
  std::string replaced;
  replaced.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '.' || name[i] == '#') {
      replaced.push_back('_');
    } else if (name.substr(i).starts_with("::")) {
      replaced.push_back('_');
      // Skips the second colon, so that "::" yields one underscore and not two.
      ++i;
    } else {
      replaced.push_back(name[i]);
    }
  }
  return replaced;
}

absl::Status MapEntryFunctionInputNames(OpOrArgNameMapper& mapper,
                                        func::FuncOp function) {
  auto names = EntryFunctionNames(function, kEntryFunctionInputs);
  if (!names || function.getBody().empty()) return absl::OkStatus();
  unsigned count = function.getFunctionType().getNumInputs();
  names = NamesOfEdges(std::move(*names), count);
  // Names are matched to arguments by position, so a shorter list would be read past its end
  // below.
  if (names->size() != count)
    return absl::InternalError(absl::StrFormat(
        "function has %d argument(s) but tf.entry_func.inputs contains %d "
        "name(s)",
        count, names->size()));
  for (BlockArgument argument : function.getBody().front().getArguments()) {
    llvm::StringRef name = (*names)[argument.getArgNumber()];
    // A result above zero means that the name was already taken.
    if (mapper.InitOpName(argument, name) > 0) return AlreadyMapped(name);
    // When an input operation is the argument's only user, it shares the argument's name. The
    // result is not checked there, because the argument has just taken that name.
    if (!argument.hasOneUse()) continue;
    Operation* user = *argument.user_begin();
    if (llvm::isa<InputOp, InterDieInputOp>(user))
      mapper.InitOpName(user, name);
  }
  return absl::OkStatus();
}

absl::Status MapEntryFunctionOutputNames(OpOrArgNameMapper& mapper,
                                         func::FuncOp function) {
  auto names = EntryFunctionNames(function, kEntryFunctionOutputs);
  if (!names || function.getBody().empty() ||
      function.getBody().front().empty())
    return absl::OkStatus();
  // The last operation of the first block is its terminator, and its operands are the returned
  // values.
  OperandRange returned = function.getBody().front().back().getOperands();
  names = NamesOfEdges(std::move(*names), returned.size());
  if (names->size() != returned.size())
    return absl::InternalError(absl::StrFormat(
        "function returns %d values but tf.entry_func.outputs contains %d "
        "names",
        returned.size(), names->size()));
  for (auto [index, value] : llvm::enumerate(returned)) {
    llvm::StringRef name = (*names)[index];
    if (mapper.InitOpName(value, name) > 0) return AlreadyMapped(name);
    // The value has just taken the name, so its defining operation must be exactly the second
    // holder, and any count other than 1 is a clash. A returned block argument has no defining
    // operation and skips this step.
    if (Operation* op = value.getDefiningOp())
      if (mapper.InitOpName(op, name) != 1) return AlreadyMapped(name);
  }
  return absl::OkStatus();
}

// An error in the inputs ends the call before any output is named. Names already entered stay in
// the mapper.
absl::Status InitEntryFunctionNames(OpOrArgNameMapper& mapper,
                                    func::FuncOp function) {
  if (absl::Status status = MapEntryFunctionInputNames(mapper, function);
      !status.ok())
    return status;
  return MapEntryFunctionOutputNames(mapper, function);
}

absl::Status WriteTextProtoFile(const google::protobuf::MessageLite& message,
                                absl::string_view file_name) {
  return korvex::WriteTextProto(file_name, message);
}

}  // namespace mlir::veltran_layer
