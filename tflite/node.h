#ifndef KORVEX_TFLITE_NODE_H_
#define KORVEX_TFLITE_NODE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "absl/types/span.h"
#include "tflite/schema_fwd.h"

namespace korvex::tflite {

class Context;
struct Delegate;
struct DelegateParams;

// An absent optional input of a node.
inline constexpr int kOptionalTensor = -1;

// What implements a node: the operator code it was resolved from and, for
// kernels that a delegate installs, the callbacks the graph calls.
struct Registration {
  // Called once per node when the node is created. For a delegate kernel
  // `buffer` points at the node's DelegateParams and `length` is 0; for a
  // custom operator it holds the custom options. The result becomes the
  // node's user data.
  using InitFunction =
      std::function<void*(Context* context, const char* buffer, size_t length)>;
  // Called with the node's user data when the graph releases the node.
  using FreeFunction = std::function<void(Context* context, void* buffer)>;

  InitFunction init;
  FreeFunction free;
  int32_t builtin_code = 0;
  // The custom operator's name; empty for builtin operators.
  std::string custom_name;
  int32_t version = 1;
};

// One operator of a subgraph.
struct Node {
  // Tensor indices; inputs may hold kOptionalTensor.
  std::vector<int> inputs;
  std::vector<int> outputs;
  std::vector<int> intermediates;
  std::vector<int> temporaries;

  // Builtin options as stored in the model (a table of the type named by
  // builtin_options_type), null when absent.
  schema::BuiltinOptions builtin_options_type{};  // NONE
  const void* builtin_options = nullptr;
  // Custom options bytes, a view of the model bytes.
  absl::Span<const uint8_t> custom_initial_data;
  schema::CustomOptionsFormat custom_options_format{};  // FLEXBUFFERS

  // The operator this node was read from; null for delegate kernel nodes.
  const schema::Operator* source = nullptr;
  // For delegate kernel nodes: what the kernel replaced.
  const DelegateParams* delegate_params = nullptr;
  // What the registration's init returned.
  void* user_data = nullptr;
  Delegate* delegate = nullptr;

  // The builtin options as table T, or null when the node has no options of
  // that type.
  template <typename T>
  const T* builtin_options_as() const {
    if (builtin_options_type != schema::BuiltinOptionsTraits<T>::enum_value) {
      return nullptr;
    }
    return static_cast<const T*>(builtin_options);
  }

  // The builtin options as table T; a table holding only the defaults when
  // the model stores none.
  template <typename T>
  const T& BuiltinOptionsOrDefault() const;
};

namespace internal {
// An empty table: every accessor of any table type reads its default.
const void* EmptyTable();
}  // namespace internal

template <typename T>
const T& Node::BuiltinOptionsOrDefault() const {
  const T* options = builtin_options_as<T>();
  if (options != nullptr) return *options;
  return *static_cast<const T*>(internal::EmptyTable());
}

}  // namespace korvex::tflite

#endif  // KORVEX_TFLITE_NODE_H_
