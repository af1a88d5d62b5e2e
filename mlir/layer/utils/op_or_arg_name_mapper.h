#ifndef KORVEX_MLIR_LAYER_UTILS_OP_OR_ARG_NAME_MAPPER_H_
#define KORVEX_MLIR_LAYER_UTILS_OP_OR_ARG_NAME_MAPPER_H_

// Unique names for operations and values: each gets a base name once
// (GetName), made unique by appending the separator and the next number of
// that base name.

#include <optional>
#include <string>

#include "llvm/ADT/MapVector.h"
#include "llvm/ADT/PointerUnion.h"
#include "llvm/ADT/StringMap.h"
#include "llvm/ADT/StringRef.h"
#include "mlir/IR/Location.h"
#include "mlir/IR/Operation.h"
#include "mlir/IR/Value.h"

namespace mlir::veltran_layer {

using OpOrVal = llvm::PointerUnion<Operation*, Value>;

class OpOrArgNameMapper {
 public:
  // A named operation and the location it had when it got its name.
  struct NamedOp {
    std::string name;
    Location location;
  };

  virtual ~OpOrArgNameMapper() = default;

  // The name of `op_or_val`; the first request fixes it.
  llvm::StringRef GetUniqueName(OpOrVal op_or_val);
  // `prefix` when it is unused, else `prefix`, the separator and the next
  // number of `prefix` that gives an unused name; the name counts as used.
  llvm::StringRef GetUniqueName(llvm::StringRef prefix);

  // Gives `op_or_val` the name `name` unless it has one already, and counts
  // one more use of `name`. Returns how often `name` was used before.
  int InitOpName(OpOrVal op_or_val, llvm::StringRef name);

  // The name `op_or_val` has been given, if any.
  std::optional<llvm::StringRef> FindName(OpOrVal op_or_val) const;

  // Every named operation, in the order they were named (values are left
  // out).
  std::vector<NamedOp> NamedOperations() const;

 protected:
  // Whether `name` has not been handed out yet.
  virtual bool IsUnique(llvm::StringRef name);
  // Goes between a name and the number that makes it unique.
  virtual llvm::StringRef GetSuffixSeparator() { return "."; }
  // The base name of an operation or value that has none yet.
  virtual std::string GetName(OpOrVal op_or_val) = 0;

 private:
  struct Entry {
    llvm::StringRef name;
    // Kept for operations: the operation may be gone when the names are
    // listed.
    std::optional<Location> location;
  };

  // Use count per name; its keys own the names.
  llvm::StringMap<int> name_to_count_;
  // In naming order.
  llvm::MapVector<OpOrVal, Entry> op_or_val_to_name_;
};

// Base names from locations: a NameLoc gives its name, a CallSiteLoc its
// callee's, a FusedLoc its parts' names joined by ";" (empty ones skipped).
// Without one, an operation takes its operation name, a block argument
// "arg" and its number, and another value its defining operation's name.
class OpOrArgLocNameMapper : public OpOrArgNameMapper {
 protected:
  std::string GetName(OpOrVal op_or_val) override;
};

// The name a location gives, "" for kinds that give none.
std::string GetNameFromLocation(Location location);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_UTILS_OP_OR_ARG_NAME_MAPPER_H_
