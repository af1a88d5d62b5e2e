/*
 * Turns enum values into decimal text after a validity test, and decides which opcodes exist. Most
 * tests come from the generated protobuf code; the two enums with plain ranges are checked by
 * hand. All name functions share one helper, so an empty result consistently marks an invalid
 * value.
 */
#include "isa/enum_names.h"

#include <string>

#include "isa/instruction.pb.h"

namespace korvex::isa {
namespace {

std::string DecimalIf(bool valid, int32_t value) {
  return valid ? std::to_string(value) : std::string();
}

}  // namespace

std::string AluOpcodeName(int32_t value) {
  return DecimalIf(AluOpcode_IsValid(value), value);
}
std::string MeshChannelName(int32_t value) {
  return DecimalIf(MeshChannel_IsValid(value), value);
}
std::string DmaOpcodeName(int32_t value) {
  return DecimalIf(DmaOpcode_IsValid(value), value);
}
std::string TensorOperationTypeName(int32_t value) {
  return DecimalIf(TensorOperationType_IsValid(value), value);
}
std::string PatchKindName(int32_t value) {
  return DecimalIf(PatchKindIsValid(value), value);
}
std::string TileSyncFlagName(int32_t value) {
  return DecimalIf(TileSyncFlag_IsValid(value), value);
}
std::string GlobalSyncCounterName(int32_t value) {
  return DecimalIf(GlobalSyncCounter_IsValid(value), value);
}
std::string IsaEnum8Name(int32_t value) {
  return DecimalIf(value >= 0 && value < 8, value);
}

bool PatchKindIsValid(int32_t value) { return value >= 0 && value < 7; }

bool OpcodeIsValid(int64_t value) {
  // Must come before the shift below, which is undefined for a negative count or one of 64 and
  // more.
  if (value < 0 || value >= 64) return false;
  constexpr uint64_t kMask = ((uint64_t{1} << 13) - 1) |          // 0-12
                             (((uint64_t{1} << 14) - 1) << 15) |  // 15-28
                             (((uint64_t{1} << 9) - 1) << 32) |   // 32-40
                             (uint64_t{1} << 62) | (uint64_t{1} << 63);
  // Bit n stands for opcode n: 34 lies in the third run and passes, while 13 and 41 fall in gaps
  // and fail.
  return (kMask >> value) & 1;
}

}  // namespace korvex::isa
