#ifndef KORVEX_EMIT_TYPED_OPERAND_H_
#define KORVEX_EMIT_TYPED_OPERAND_H_

// The extra operand of a tensor operation (cached parameters with bias,
// fully connected and sparse layers, broadcasts, scalar operations,
// reductions, matrix products) as its generator describes it: its per-tile
// values and its scalar keep their element types. Before the operation is
// emitted the operand becomes uniform, every value a 32-bit pattern: the
// integers as they are, the float forms packed into their bits.
//
// A typed operand is one of 24 forms: two record layouts (the second adds
// a layout index and the caller's layout record), integer or float per-tile
// values, and six scalar types.

#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "model/numeric/float_bits.h"
#include "support/check.h"

namespace korvex::emit {

// Yields an operand's per-tile values, already as 32-bit patterns.
using OperandValuesCallback = std::function<std::vector<uint32_t>()>;

// The six scalar types.
struct SignedScalar {
  int32_t value = 0;
};
struct SecondSignedScalar {
  int32_t value = 0;
};
struct UnsignedScalar {
  uint32_t value = 0;
};
struct BFloat16Parts {
  uint8_t sign = 0;
  uint8_t exponent = 0;
  uint8_t significand = 0;
};
using HalfParts = model::HalfParts;
using FloatParts = model::FloatParts;

// The first record layout. `Value` is int32_t or FloatParts.
template <typename Value, typename Scalar>
struct OperandRecord {
  std::variant<OperandValuesCallback, std::vector<Value>> values;
  int64_t first = 0;
  std::vector<int32_t> first_list;
  std::vector<int32_t> second_list;
  int64_t second = 0;
  Scalar scalar{};
};

// The second record layout: the first, then a layout index and record.
template <typename Value, typename Scalar, typename Layout>
struct LaidOutOperandRecord {
  std::variant<OperandValuesCallback, std::vector<Value>> values;
  int64_t first = 0;
  std::vector<int32_t> first_list;
  std::vector<int32_t> second_list;
  int64_t second = 0;
  int32_t layout_index = 0;
  Layout layout{};
  Scalar scalar{};
};

namespace internal {

template <typename Value, template <typename, typename> class Record>
using SixScalars =
    std::variant<Record<Value, SignedScalar>, Record<Value, SecondSignedScalar>,
                 Record<Value, UnsignedScalar>, Record<Value, BFloat16Parts>,
                 Record<Value, HalfParts>, Record<Value, FloatParts>>;

template <typename... Lists>
struct Concat;
template <typename... A, typename... B, typename... C, typename... D>
struct Concat<std::variant<A...>, std::variant<B...>, std::variant<C...>,
              std::variant<D...>> {
  using type = std::variant<A..., B..., C..., D...>;
};

template <typename Layout>
struct LaidOut {
  template <typename Value, typename Scalar>
  using Record = LaidOutOperandRecord<Value, Scalar, Layout>;
};

}  // namespace internal

// Alternatives 0-5: first layout, integer values; 6-11: second layout,
// integer values; 12-17: first layout, float values; 18-23: second layout,
// float values. Within each six the scalar types run signed, second
// signed, unsigned, bfloat16 parts, half parts, float parts.
template <typename Layout>
using TypedOperand = typename internal::Concat<
    internal::SixScalars<int32_t, OperandRecord>,
    internal::SixScalars<int32_t, internal::LaidOut<Layout>::template Record>,
    internal::SixScalars<FloatParts, OperandRecord>,
    internal::SixScalars<FloatParts,
                         internal::LaidOut<Layout>::template Record>>::type;

// The uniform form the tensor operation takes: tag 2 for integer per-tile
// values, 5 for float bit patterns.
template <typename Layout>
struct UniformOperand {
  int32_t tag = 2;
  std::variant<OperandValuesCallback, std::vector<uint32_t>> values;
  int64_t first = 0;
  std::vector<int32_t> first_list;
  std::vector<int32_t> second_list;
  int64_t second = 0;
  // The layout index and record of the second layout.
  std::optional<std::pair<int32_t, Layout>> layout;
  uint32_t scalar = 0;
};

namespace internal {

inline uint32_t ScalarBits(const SignedScalar& s) {
  return static_cast<uint32_t>(s.value);
}
inline uint32_t ScalarBits(const SecondSignedScalar& s) {
  return static_cast<uint32_t>(s.value);
}
inline uint32_t ScalarBits(const UnsignedScalar& s) { return s.value; }
inline uint32_t ScalarBits(const BFloat16Parts& s) {
  return model::BFloat16FromParts(
      model::HalfParts{s.sign, s.exponent, s.significand});
}
inline uint32_t ScalarBits(const HalfParts& s) {
  return model::HalfFromParts(s);
}
inline uint32_t ScalarBits(const FloatParts& s) {
  return model::FloatFromParts(s);
}

inline uint32_t ValueBits(int32_t value) {
  return static_cast<uint32_t>(value);
}
inline uint32_t ValueBits(const FloatParts& value) {
  return model::FloatFromParts(value);
}

template <typename Record>
struct IsLaidOut : std::false_type {};
template <typename Value, typename Scalar, typename Layout>
struct IsLaidOut<LaidOutOperandRecord<Value, Scalar, Layout>> : std::true_type {
};

}  // namespace internal

// The operand with its scalar and per-tile values turned into 32-bit
// patterns; everything else copied. An operand without a form is fatal.
template <typename Layout>
UniformOperand<Layout> ConvertTypedOperand(
    const TypedOperand<Layout>& operand) {
  if (operand.valueless_by_exception()) Fatal("Typed operand without a form");
  return std::visit(
      [](const auto& record) {
        using Record = std::decay_t<decltype(record)>;
        using Value = typename std::decay_t<decltype(std::get<1>(
            record.values))>::value_type;
        UniformOperand<Layout> uniform;
        uniform.tag = std::is_same_v<Value, FloatParts> ? 5 : 2;
        if (const auto* callback =
                std::get_if<OperandValuesCallback>(&record.values)) {
          uniform.values = *callback;
        } else {
          std::vector<uint32_t> bits;
          for (const Value& value : std::get<1>(record.values)) {
            bits.push_back(internal::ValueBits(value));
          }
          uniform.values = std::move(bits);
        }
        uniform.first = record.first;
        uniform.first_list = record.first_list;
        uniform.second_list = record.second_list;
        uniform.second = record.second;
        if constexpr (internal::IsLaidOut<Record>::value) {
          uniform.layout = std::make_pair(record.layout_index, record.layout);
        }
        uniform.scalar = internal::ScalarBits(record.scalar);
        return uniform;
      },
      operand);
}

}  // namespace korvex::emit

#endif  // KORVEX_EMIT_TYPED_OPERAND_H_
