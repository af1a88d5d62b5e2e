#include "model/schema/data_type_width.h"

#include "absl/strings/str_format.h"
#include "model/schema/tensor_type.pb.h"
#include "support/check.h"

namespace korvex {

int32_t DataTypeByteWidth(int32_t data_type) {
  switch (data_type) {
    case model::UFIXED_INT8:
      return 1;
    case model::UFIXED_INT16:
    case model::BFLOAT16:
    case model::FLOAT16:
      return 2;
    case model::SFIXED_INT32:
    case model::FLOAT32:
      return 4;
    default:
      Fatal(absl::StrFormat("data type %d out of range", data_type));
  }
}

}  // namespace korvex
