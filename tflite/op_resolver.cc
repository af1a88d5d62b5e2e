/*
 * Looks up operator registrations by code or name plus version, and falls back to a bare entry for
 * known builtin codes that nobody added. Added entries and fallback entries sit in separate maps,
 * and lookups return pointers into them. Since std::map never moves its elements, such a pointer
 * survives later insertions and lasts as long as the resolver.
 */
#include "tflite/op_resolver.h"

#include "tflite/schema_generated.h"

namespace korvex::tflite {

const Registration* MutableOpResolver::FindOp(int32_t builtin_code,
                                              int32_t version) const {
  auto it = builtins_.find({builtin_code, version});
  return it == builtins_.end() ? nullptr : &it->second;
}

const Registration* MutableOpResolver::FindOp(absl::string_view custom_name,
                                              int32_t version) const {
  auto it = customs_.find(std::make_pair(std::string(custom_name), version));
  return it == customs_.end() ? nullptr : &it->second;
}

void MutableOpResolver::AddBuiltin(int32_t builtin_code,
                                   const Registration& registration,
                                   int32_t min_version, int32_t max_version) {
  // Each version gets its own copy, so 1..3 stores three entries; a minimum above the maximum
  // stores none.
  for (int32_t version = min_version; version <= max_version; ++version) {
    Registration& added = builtins_[{builtin_code, version}];
    // Copy first, then stamp the identity fields, or the caller's values would overwrite the
    // key's. Adding a key again changes the entry in place, visible through pointers already
    // handed out.
    added = registration;
    added.builtin_code = builtin_code;
    added.custom_name.clear();
    added.version = version;
  }
}

void MutableOpResolver::AddCustom(absl::string_view name,
                                  const Registration& registration,
                                  int32_t version) {
  Registration& added = customs_[std::make_pair(std::string(name), version)];
  added = registration;
  added.builtin_code = static_cast<int32_t>(schema::BuiltinOperator::CUSTOM);
  added.custom_name = std::string(name);
  added.version = version;
}

const Registration* BuiltinOpResolver::FindOp(int32_t builtin_code,
                                              int32_t version) const {
  // Added registrations win over the fallback, even for CUSTOM or DELEGATE codes.
  if (const Registration* added =
          MutableOpResolver::FindOp(builtin_code, version)) {
    return added;
  }
  // CUSTOM needs a name, and DELEGATE nodes only come from delegates.
  if (builtin_code < 0 ||
      builtin_code > static_cast<int32_t>(schema::BuiltinOperator::MAX) ||
      builtin_code == static_cast<int32_t>(schema::BuiltinOperator::CUSTOM) ||
      builtin_code == static_cast<int32_t>(schema::BuiltinOperator::DELEGATE)) {
    return nullptr;
  }
  // Repeated lookups return the same entry, whose init and free stay empty.
  auto [it, inserted] = cache_.try_emplace({builtin_code, version});
  if (inserted) {
    it->second.builtin_code = builtin_code;
    it->second.version = version;
  }
  return &it->second;
}

}  // namespace korvex::tflite
