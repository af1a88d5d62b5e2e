#ifndef KORVEX_CONFIG_ENUM_NAMES_H_
#define KORVEX_CONFIG_ENUM_NAMES_H_

#include <string>

#include "absl/strings/string_view.h"

namespace korvex {

// Enumerated values of the configuration and option schemas print as their
// decimal numbers.
std::string EnumValueName(int value);

// "0" to "4" for the z-in tiling kinds, an empty text for any other value.
absl::string_view ZInTilingKindName(int kind);

}  // namespace korvex

#endif  // KORVEX_CONFIG_ENUM_NAMES_H_
