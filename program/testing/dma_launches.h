#ifndef KORVEX_PROGRAM_TESTING_DMA_LAUNCHES_H_
#define KORVEX_PROGRAM_TESTING_DMA_LAUNCHES_H_

// Scalar-core DMA launch sequences as code generation writes them, for the
// tests of the passes that analyse, merge and hoist them.

#include <cstdint>
#include <string>
#include <vector>

#include "isa/instruction.pb.h"
#include "isa/testing/instructions.h"

namespace korvex::program::testing {

// A move-immediate of 0 into `reg` marked as the base of descriptor word 0
// (tag 1) or word 1 (tag 2) of the buffer `base_id` / `name`.
inline isa::InstructionProto BaseRoot(int32_t reg, int32_t base_id, int tag,
                                      const std::string& name = "layer") {
  isa::InstructionProto root = isa::testing::MoveImmediate(reg, 0);
  isa::InstructionField200Proto& patch = *root.mutable_patch();
  patch.set_kind(static_cast<isa::PatchKind>(base_id));
  patch.set_name(name);
  patch.set_part(static_cast<isa::PatchPart>(tag));
  return root;
}

struct LaunchSpec {
  int32_t base_id = 1;
  std::string base_name = "layer";
  int32_t offset = 0;  // of the low address word from its base
  int32_t length = 16;
  int32_t kind = 0;
  // Registers first_register .. first_register + 5: the two base
  // registers, then the values of words 0 to 3.
  int32_t first_register = 1;
  // Whether the sequence starts with its own two base roots.
  bool with_roots = true;
};

inline int32_t BaseRegister(const LaunchSpec& spec, int word) {
  return spec.first_register + word;
}

// Appends: [root 0, root 1,] word 0 = base 0 + offset, store; word 1 = base
// 1, store; word 2 = length, store; word 3 = kind, store; launch.
inline void AppendLaunch(const LaunchSpec& spec,
                         std::vector<isa::InstructionProto>& chunk) {
  using isa::testing::AluInstruction;
  using isa::testing::DescriptorWordStore;
  using isa::testing::MoveImmediate;
  using isa::testing::MoveRegister;
  const int32_t r = spec.first_register;
  if (spec.with_roots) {
    chunk.push_back(BaseRoot(r, spec.base_id, 1, spec.base_name));
    chunk.push_back(BaseRoot(r + 1, spec.base_id, 2, spec.base_name));
  }
  chunk.push_back(AluInstruction(isa::ALU_ADD, r + 2, r, spec.offset, true));
  chunk.push_back(DescriptorWordStore(0, r + 2));
  chunk.push_back(MoveRegister(r + 3, r + 1));
  chunk.push_back(DescriptorWordStore(1, r + 3));
  chunk.push_back(MoveImmediate(r + 4, spec.length));
  chunk.push_back(DescriptorWordStore(2, r + 4));
  chunk.push_back(MoveImmediate(r + 5, spec.kind));
  chunk.push_back(DescriptorWordStore(3, r + 5));
  chunk.push_back(isa::testing::DescriptorIssue());
}

// Instructions of a launch sequence appended by AppendLaunch.
inline int32_t LaunchSize(const LaunchSpec& spec) {
  return spec.with_roots ? 11 : 9;
}

}  // namespace korvex::program::testing

#endif  // KORVEX_PROGRAM_TESTING_DMA_LAUNCHES_H_
