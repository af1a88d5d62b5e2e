#ifndef KORVEX_CODEGEN_SUBGEN_MOVEMENT_STATUS_H_
#define KORVEX_CODEGEN_SUBGEN_MOVEMENT_STATUS_H_

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"

namespace korvex::codegen {

// A movement's own refusal, its text after the layer's name (the operation
// name the caller passes) so that the compile's message says where it
// failed.
inline absl::Status LayerStatus(absl::StatusCode code, absl::string_view layer,
                                absl::string_view text) {
  if (layer.empty()) return absl::Status(code, text);
  return absl::Status(code, absl::StrCat(layer, ": ", text));
}

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_SUBGEN_MOVEMENT_STATUS_H_
