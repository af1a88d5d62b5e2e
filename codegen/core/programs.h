#ifndef KORVEX_CODEGEN_CORE_PROGRAMS_H_
#define KORVEX_CODEGEN_CORE_PROGRAMS_H_

// A model's code is a sequence of programs. Model code generation opens the
// sequence (BeginProgram), sets up the address registers of the model's
// inputs, outputs and memory regions, lets the layer generators append to
// the current program and open new ones, closes with the interrupt program
// and the Execute, moves address loads into the programs that read them,
// legalizes scalar addresses and finally flattens every program into one
// instruction list.
//
// Host addresses reach register pairs through the hib code generator; each
// address-loading instruction carries a patch record {kind, thread, tensor
// name, word} that the loader fills: kind 1 a model output, 2 a model
// input, 3 the parameter region, 4 the scratch region.

#include <cstdint>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "config/compiler_options.pb.h"
#include "emit/register_allocator.h"
#include "isa/instruction.pb.h"
#include "model/graph/layer_graph.h"

namespace korvex::codegen {

// Whether programs are framed by a LoadProgram and an Execute: always,
// unless option 7 asks to skip the framing and option 35 (how addresses
// reach registers) is not 0.
bool ProgramFramingOn(const CompilerOptions& options);

// Where the host's transfer of an input starts in its tensor: a shard's
// byte offset rounded down to the host transfer width; 0 for other layers.
int64_t InputOffset(const Layer& layer, const ChipConfig& config);

// Appends a default instruction to the current program (which must exist)
// and returns it.
isa::InstructionProto& AppendInstructionToCurrentProgram(
    ModelCodeGenerator& context);
// Appends a copy to the current program; an instruction with a per-tile
// enable list that is neither a tile instruction nor an infeed (whose list
// names the tiles it feeds) is fatal.
void CheckInstruction(ModelCodeGenerator& context,
                      const isa::InstructionProto& instruction);
void AppendEmptyProgram(ModelCodeGenerator& context);

// Starts a new program sequence: resets the program state, opens the first
// program with its framing, the begin value of option 41 and, on mesh
// chips, the default channel subscriptions; then a fence over every
// pipeline on every tile and a global token that zeroes every global
// counter, with the mirror zeroed to match. A failure of the framing steps
// is INTERNAL "Compiler internal error."; of the fence and token, their
// own status.
absl::Status BeginProgram(ModelCodeGenerator& context);

// The address registers of the model's inputs and outputs (one pair per
// tensor and thread), their address loads into the current program, their
// records when addresses come from scalar memory, and the input offsets
// (an input shard's byte offset, rounded down to the host transfer width).
// Failures of the loads are returned unchanged.
absl::Status SetUpModelIoAddresses(ModelCodeGenerator& context,
                                   const LayerGraph& model);

// The parameter region's address into two fresh registers (kind 3).
absl::Status MakeParameterRegion(ModelCodeGenerator& context,
                                 RegionRecord& region);
// The scratch region's address into two fresh registers (kind 4).
absl::Status MakeScratchRegion(ModelCodeGenerator& context,
                               RegionRecord& region);
// The closing of a model: the tile generator's pending waits as a fence,
// an interrupt DMA from address 0 and the halt (with the interrupt value
// of option 42 when given).
absl::Status MakeInterruptRegion(ModelCodeGenerator& context);
// Appends the Execute of address 0; an emitter failure is fatal.
void AppendExecute(ModelCodeGenerator& context);

// The load-store generator's address legalization over every program in
// order; the first failure is returned unchanged.
absl::Status RunScalarAssembler(ModelCodeGenerator& context);

// Moves the input and output address loads out of the first program into
// the start of every later program that reads their registers before
// writing them (ascending register order), keeping an empty bundle between
// the last load and a first instruction that reads what it loads. Region
// loads stay in the first program.
void DistributeAddressLoads(ModelCodeGenerator& context);

// Flattens every program into `target` (replacing its contents; the
// instructions move out, each program keeps its length), sets the
// LoadProgram's count to the instructions after the first two when the
// framing is on, and frees the region and loop registers.
void ReleaseProgramRegisters(ModelCodeGenerator& context, Program& target);

// Two fresh scalar registers, the low word's first.
RegisterPair AllocateRegisterPair(emit::RegisterAllocator& allocator);
// Frees the pair's first (low) register, then its second (high).
void FreeRegisterPair(emit::RegisterAllocator& allocator,
                      const RegisterPair& pair);

// The bytes of the layer's region: the sizes of its four output ranges
// times the element bytes of its input 0.
int64_t LayerRegionBytes(const Layer& layer);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_CORE_PROGRAMS_H_
