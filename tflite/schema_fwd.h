#ifndef KORVEX_TFLITE_SCHEMA_FWD_H_
#define KORVEX_TFLITE_SCHEMA_FWD_H_

// The generated schema types that headers name without reading them: tables
// by pointer or reference, enumerations by value. The generated header
// ("tflite/schema_generated.h", 1 MB) is for the files that read them; an
// underlying type here that differs from schema.fbs is a compile error
// wherever both are seen.

#include <cstdint>

namespace korvex::tflite::schema {

struct Buffer;
struct Model;
struct Operator;
struct OperatorCode;
struct SubGraph;
struct Tensor;

enum class BuiltinOptions : uint8_t;
enum class CustomOptionsFormat : int8_t;
enum class TensorType : int8_t;

template <typename T>
struct BuiltinOptionsTraits;

}  // namespace korvex::tflite::schema

#endif  // KORVEX_TFLITE_SCHEMA_FWD_H_
