#ifndef KORVEX_MODEL_TESTING_REPARSE_H_
#define KORVEX_MODEL_TESTING_REPARSE_H_

#include "gtest/gtest.h"
#include "model/schema/layer_model.pb.h"

namespace korvex::testing {

// The layer after a trip through its wire form, so that a test sees only
// what a reader of the serialized model would.
inline model::LayerProto Reparse(const model::LayerProto& layer) {
  model::LayerProto parsed;
  EXPECT_TRUE(parsed.ParseFromString(layer.SerializeAsString()));
  return parsed;
}

}  // namespace korvex::testing

#endif  // KORVEX_MODEL_TESTING_REPARSE_H_
