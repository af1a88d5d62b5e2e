#ifndef KORVEX_SUPPORT_EMBEDDED_FILES_H_
#define KORVEX_SUPPORT_EMBEDDED_FILES_H_

#include <array>
#include <cstddef>
#include <string>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"

namespace korvex {

// One data file compiled into the program. Tables end with an entry whose
// name is null.
struct EmbeddedFile {
  const char* name;
  const unsigned char* data;
  size_t size;
  unsigned char md5[16];

  absl::string_view contents() const {
    return absl::string_view(reinterpret_cast<const char*>(data), size);
  }
};

// The program's table: chip configuration, model validation table, spline
// coefficients and reshape tables. Defined by the generated
// korvex_embedded_files library, which callers must link.
const EmbeddedFile* EmbeddedFiles();

// The entry named `name` in `table`, or null.
const EmbeddedFile* FindEmbeddedFile(const EmbeddedFile* table,
                                     absl::string_view name);

// The program's file named `name`; NOT_FOUND when there is none.
absl::StatusOr<const EmbeddedFile*> GetEmbeddedFile(absl::string_view name);

// Lower-case hex of an entry's MD5, as md5sum prints it.
std::string Md5Hex(const EmbeddedFile& file);

}  // namespace korvex

#endif  // KORVEX_SUPPORT_EMBEDDED_FILES_H_
