#ifndef KORVEX_ISA_TESTING_DMA_LAUNCH_PROGRAM_H_
#define KORVEX_ISA_TESTING_DMA_LAUNCH_PROGRAM_H_

#include <cstdint>
#include <vector>

#include "isa/instruction.pb.h"

namespace korvex::isa::testing {

// A framed program of `instructions` body instructions (a multiple of 8)
// and its halt, made of the DMA launch sequence code generation emits, one
// every 8 instructions: a base address moved in as a linked immediate of
// "weights", an offset added to it, the size and kind moved in beside the
// first descriptor writes, the four descriptor fields written, the launch
// and a counter update. Launch g reads 64 bytes at offset 64 (g mod 1024),
// so consecutive launches touch.
std::vector<InstructionProto> DmaLaunchProgram(int32_t instructions);

}  // namespace korvex::isa::testing

#endif  // KORVEX_ISA_TESTING_DMA_LAUNCH_PROGRAM_H_
