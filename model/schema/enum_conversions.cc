/*
 * Maps integers between enumerations; apart from EnumIdentity, which passes its argument through,
 * a value outside a mapping's domain is fatal.
 */
#include "model/schema/enum_conversions.h"

#include "support/check.h"

namespace korvex::model {

int CheckEnumBelow6(int v) {
  KORVEX_CHECK(v >= 0 && v < 6);
  return v;
}

int EnumIdentity(int v) { return v; }

int EnumRemapSkippingTwo(int v) {
  switch (v) {
    case 0:
      return 0;
    case 1:
      return 1;
    case 3:
      return 2;
    case 4:
      return 3;
    default:
      // Fatal must not return, because no return statement follows the switch.
      Fatal("Enum value without a counterpart");
  }
}

int EnumByTable(int v) {
  KORVEX_CHECK(v >= 0 && v <= 9);
  return v == 6 || v == 7 ? 0 : v;
}

}  // namespace korvex::model
