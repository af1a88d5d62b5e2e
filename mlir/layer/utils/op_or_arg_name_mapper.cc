/*
 * Hands out names that are unique within one mapper and remembers who got which. `name_to_count_`
 * owns the text and counts uses, while the entries of `op_or_val_to_name_` only refer to its keys.
 * A request for an object looks there first, then takes a base name from `GetName` and passes it
 * to the prefix overload, which finds a free name and counts it.
 */
#include "mlir/layer/utils/op_or_arg_name_mapper.h"

#include <vector>

#include "llvm/ADT/SmallString.h"
#include "llvm/ADT/StringExtras.h"
#include "mlir/IR/BuiltinAttributes.h"

namespace mlir::veltran_layer {

llvm::StringRef OpOrArgNameMapper::GetUniqueName(OpOrVal op_or_val) {
  auto found = op_or_val_to_name_.find(op_or_val);
  if (found != op_or_val_to_name_.end()) return found->second.name;
  // GetName may itself ask for names, which would move the entries.
  llvm::StringRef name = GetUniqueName(GetName(op_or_val));
  Entry entry{name, std::nullopt};
  if (auto* op = llvm::dyn_cast<Operation*>(op_or_val))
    entry.location = op->getLoc();
  op_or_val_to_name_.insert({op_or_val, entry});
  return name;
}

llvm::StringRef OpOrArgNameMapper::GetUniqueName(llvm::StringRef prefix) {
  if (IsUnique(prefix)) {
    auto inserted = name_to_count_.try_emplace(prefix, 0);
    ++inserted.first->second;
    // Returns the map's own key, not `prefix`, which may be a temporary. StringMap allocates its
    // entries separately, so the key stays put when the table grows.
    return inserted.first->first();
  }
  // The reference stays valid across the insertion below for the same reason. With "n" used once,
  // the first name tried is "n.1".
  int& next = name_to_count_[prefix];
  llvm::SmallString<64> probe(prefix);
  probe.append(GetSuffixSeparator());
  const size_t stem = probe.size();
  while (true) {
    // Cuts the probe back to the prefix and separator, so a new number replaces the last one.
    probe.resize(stem);
    // Advances even when the probe is taken, so a later request does not try that number again.
    probe.append(std::to_string(next++));
    if (!IsUnique(probe)) continue;
    auto inserted = name_to_count_.try_emplace(probe, 1);
    if (inserted.second) return inserted.first->first();
  }
}

int OpOrArgNameMapper::InitOpName(OpOrVal op_or_val, llvm::StringRef name) {
  auto counted = name_to_count_.try_emplace(name, 0);
  // Taken from the map, since the caller's text may not outlive the call.
  llvm::StringRef stored = counted.first->first();
  if (!op_or_val_to_name_.count(op_or_val)) {
    Entry entry{stored, std::nullopt};
    if (auto* op = llvm::dyn_cast<Operation*>(op_or_val))
      entry.location = op->getLoc();
    op_or_val_to_name_.insert({op_or_val, entry});
  }
  // Counted even if the object kept an earlier name. No suffix is added here, so two objects may
  // share a name.
  return counted.first->second++;
}

std::optional<llvm::StringRef> OpOrArgNameMapper::FindName(
    OpOrVal op_or_val) const {
  auto found = op_or_val_to_name_.find(op_or_val);
  if (found == op_or_val_to_name_.end()) return std::nullopt;
  return found->second.name;
}

std::vector<OpOrArgNameMapper::NamedOp> OpOrArgNameMapper::NamedOperations()
    const {
  std::vector<NamedOp> named;
  for (const auto& [op_or_val, entry] : op_or_val_to_name_)
    if (entry.location)
      named.push_back(NamedOp{entry.name.str(), *entry.location});
  return named;
}

bool OpOrArgNameMapper::IsUnique(llvm::StringRef name) {
  auto found = name_to_count_.find(name);
  // An entry with count zero does not make the name taken.
  return found == name_to_count_.end() || found->second == 0;
}

std::string GetNameFromLocation(Location location) {
  if (auto name = llvm::dyn_cast<NameLoc>(location))
    return name.getName().str();
  if (auto call = llvm::dyn_cast<CallSiteLoc>(location))
    return GetNameFromLocation(call.getCallee());
  if (auto fused = llvm::dyn_cast<FusedLoc>(location)) {
    std::vector<std::string> parts;
    for (Location part : fused.getLocations()) {
      // Nested fused locations are flattened by the recursion: "x", a file position and "y" give
      // "x;y".
      std::string text = GetNameFromLocation(part);
      if (!text.empty()) parts.push_back(std::move(text));
    }
    return llvm::join(parts, ";");
  }
  // File positions and unknown locations end here; `GetName` takes the empty string as the sign to
  // fall back.
  return "";
}

std::string OpOrArgLocNameMapper::GetName(OpOrVal op_or_val) {
  if (auto* op = llvm::dyn_cast<Operation*>(op_or_val)) {
    std::string name = GetNameFromLocation(op->getLoc());
    if (!name.empty()) return name;
    return op->getName().getStringRef().str();
  }
  auto value = llvm::cast<Value>(op_or_val);
  std::string name = GetNameFromLocation(value.getLoc());
  if (!name.empty()) return name;
  if (auto argument = llvm::dyn_cast<BlockArgument>(value))
    return "arg" + std::to_string(argument.getArgNumber());
  // A value that is not a block argument is an operation result, so it has a defining operation.
  return value.getDefiningOp()->getName().getStringRef().str();
}

}  // namespace mlir::veltran_layer
