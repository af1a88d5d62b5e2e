#ifndef KORVEX_FRONTEND_CUSTOM_OP_OPTIONS_H_
#define KORVEX_FRONTEND_CUSTOM_OP_OPTIONS_H_

// The custom options of a "korvex-custom-op" node, as the runtime reads
// them: a FlexBuffers map {"1": 0, "4": <payload>, "5": -1}.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "absl/strings/string_view.h"

namespace korvex::frontend {

struct CustomOpOptions {
  int32_t key_1 = 0;
  // The compiled package of the node's partition.
  absl::string_view payload;
  int32_t key_5 = -1;
};

// The finished FlexBuffers bytes of the map: the two integers in their
// narrowest width and the payload as a blob.
std::vector<uint8_t> BuildCustomOptionsFlexbuffer(
    const CustomOpOptions& options);

// The payload of the map in `options` (a node's custom options as written
// above): the bytes of key "4", viewing `options`; empty when `options` do
// not verify as FlexBuffers or hold no such blob.
absl::string_view CustomOpPayload(const uint8_t* options, size_t size);

}  // namespace korvex::frontend

#endif  // KORVEX_FRONTEND_CUSTOM_OP_OPTIONS_H_
