#ifndef KORVEX_MODEL_BUILDERS_LAYER_BUILDER_SUPPORT_H_
#define KORVEX_MODEL_BUILDERS_LAYER_BUILDER_SUPPORT_H_

#include <string>

#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "model/schema/layer_model.pb.h"
#include "support/check.h"

// Small steps shared by the layer-message builders.

namespace korvex::model {

// Adds one name at the end of the layer's inputs.
inline void AddInput(LayerProto* layer, absl::string_view input) {
  layer->add_input_layers(std::string(input));
}

inline void AddInputs(LayerProto* layer, absl::Span<const std::string> inputs) {
  for (const std::string& input : inputs) AddInput(layer, input);
}

// A default layer message with its name set.
inline LayerProto NamedLayer(absl::string_view name) {
  LayerProto layer;
  layer.set_name(std::string(name));
  return layer;
}

// A caller's value for a closed enumeration field; a value the field cannot
// hold is a fatal check rather than a debug assertion in the generated code.
template <typename Enum>
Enum CheckedEnum(int value, bool (*is_valid)(int)) {
  KORVEX_CHECK(is_valid(value));
  return static_cast<Enum>(value);
}

}  // namespace korvex::model

#endif  // KORVEX_MODEL_BUILDERS_LAYER_BUILDER_SUPPORT_H_
