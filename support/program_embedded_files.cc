// Lookup in the program's own table; kept apart so that binaries which never
// read it need not link the generated table.
#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "support/embedded_files.h"

namespace korvex {

absl::StatusOr<const EmbeddedFile*> GetEmbeddedFile(absl::string_view name) {
  const EmbeddedFile* file = FindEmbeddedFile(EmbeddedFiles(), name);
  if (file == nullptr) {
    return absl::NotFoundError(absl::StrCat("No embedded file named ", name));
  }
  return file;
}

}  // namespace korvex
