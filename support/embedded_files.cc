/*
 * Finds an entry by walking a table to its null-named end, and turns the 16 digest bytes into 32
 * hex digits.
 */
#include "support/embedded_files.h"

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"

namespace korvex {

const EmbeddedFile* FindEmbeddedFile(const EmbeddedFile* table,
                                     absl::string_view name) {
  // Nothing else stops the walk, so even an empty table needs that end entry.
  for (const EmbeddedFile* entry = table; entry->name != nullptr; ++entry) {
    if (name == entry->name) return entry;
  }
  return nullptr;
}

std::string Md5Hex(const EmbeddedFile& file) {
  return absl::BytesToHexString(absl::string_view(
      reinterpret_cast<const char*>(file.md5), sizeof(file.md5)));
}

}  // namespace korvex
