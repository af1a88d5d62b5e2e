#ifndef KORVEX_MODEL_SCHEMA_ENUM_CONVERSIONS_H_
#define KORVEX_MODEL_SCHEMA_ENUM_CONVERSIONS_H_

namespace korvex::model {

// Conversions between enumerations whose values coincide.

// v for 0 <= v < 6 (the six-valued enumerations); anything else is a fatal
// check.
int CheckEnumBelow6(int v);

// v unchanged, for pairs of enumerations with the same values.
int EnumIdentity(int v);

// From an enumeration of 0 .. 5 that skips 2 and 5: 0 -> 0, 1 -> 1, 3 -> 2,
// 4 -> 3; 2, 5 and anything else are a fatal check.
int EnumRemapSkippingTwo(int v);

// The data type 0 .. 9: 0 .. 5, 8 and 9 map to themselves, 6 and 7 to 0.
// Other values are a fatal check.
int EnumByTable(int v);

}  // namespace korvex::model

#endif  // KORVEX_MODEL_SCHEMA_ENUM_CONVERSIONS_H_
