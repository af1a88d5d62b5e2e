#ifndef KORVEX_TFLITE_OP_RESOLVER_H_
#define KORVEX_TFLITE_OP_RESOLVER_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "absl/strings/string_view.h"
#include "tflite/node.h"

namespace korvex::tflite {

// Finds the registration of each operator code of a model.
class OpResolver {
 public:
  virtual ~OpResolver() = default;
  // Null when nothing is registered for the builtin code and version.
  virtual const Registration* FindOp(int32_t builtin_code,
                                     int32_t version) const = 0;
  // Null when nothing is registered for the custom name and version.
  virtual const Registration* FindOp(absl::string_view custom_name,
                                     int32_t version) const = 0;
};

// A resolver filled by hand.
class MutableOpResolver : public OpResolver {
 public:
  const Registration* FindOp(int32_t builtin_code,
                             int32_t version) const override;
  const Registration* FindOp(absl::string_view custom_name,
                             int32_t version) const override;

  // Registers `registration` for the builtin code at versions min..max.
  void AddBuiltin(int32_t builtin_code, const Registration& registration,
                  int32_t min_version = 1, int32_t max_version = 1);
  // Registers a custom operator by name at one version.
  void AddCustom(absl::string_view name, const Registration& registration,
                 int32_t version = 1);

 private:
  std::map<std::pair<int32_t, int32_t>, Registration> builtins_;
  std::map<std::pair<std::string, int32_t>, Registration, std::less<>> customs_;
};

// Every builtin operator of the format at every version (this layer runs no
// kernels, so any version loads; judging versions is the caller's job), plus
// whatever custom operators are added.
class BuiltinOpResolver : public MutableOpResolver {
 public:
  const Registration* FindOp(int32_t builtin_code,
                             int32_t version) const override;
  using MutableOpResolver::FindOp;

 private:
  mutable std::map<std::pair<int32_t, int32_t>, Registration> cache_;
};

}  // namespace korvex::tflite

#endif  // KORVEX_TFLITE_OP_RESOLVER_H_
