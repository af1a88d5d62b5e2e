/*
 * Gives the decimal text of enumerated values, either built on the fly or taken from a fixed
 * table.
 */
#include "config/enum_names.h"

#include "absl/strings/str_cat.h"

namespace korvex {

std::string EnumValueName(int value) { return absl::StrCat(value); }

absl::string_view ZInTilingKindName(int kind) {
  // Static storage keeps the returned views valid after the call.
  static constexpr absl::string_view kNames[] = {"0", "1", "2", "3", "4"};
  if (kind < 0 || kind > 4) return "";
  return kNames[kind];
}

}  // namespace korvex
