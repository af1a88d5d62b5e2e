#ifndef KORVEX_ISA_ENUM_NAMES_H_
#define KORVEX_ISA_ENUM_NAMES_H_

#include <cstdint>
#include <string>

namespace korvex::isa {

// The instruction enums have no value names of their own: each name function
// returns the value's decimal text, or "" for a value outside the enum.
std::string AluOpcodeName(int32_t value);
std::string MeshChannelName(int32_t value);
std::string DmaOpcodeName(int32_t value);
std::string TensorOperationTypeName(int32_t value);
std::string PatchKindName(int32_t value);
std::string TileSyncFlagName(int32_t value);
std::string GlobalSyncCounterName(int32_t value);
// Name of a value of the eight-valued enum 0-7 printed by the optimiser.
std::string IsaEnum8Name(int32_t value);

bool PatchKindIsValid(int32_t value);
// True for the opcodes an instruction can carry: 0-12, 15-28, 32-40, 62, 63.
bool OpcodeIsValid(int64_t value);

}  // namespace korvex::isa

#endif  // KORVEX_ISA_ENUM_NAMES_H_
