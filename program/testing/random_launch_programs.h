#ifndef KORVEX_PROGRAM_TESTING_RANDOM_LAUNCH_PROGRAMS_H_
#define KORVEX_PROGRAM_TESTING_RANDOM_LAUNCH_PROGRAMS_H_

// Random programs of DMA launch sequences spread over several chunks, for
// tests that hold a fast analysis of the launches to the full one. The
// sequences compute their words through adds and moves of base roots and
// immediates, with predicated and skipped redefinitions, loops over whole
// sequences, words stored in earlier chunks and registers carried across
// chunk edges; every program passes the analyses' checks (one reaching
// store per word, an unpredicated write of every traced register, a known
// launch kind and length).

#include <cstdint>
#include <random>
#include <vector>

#include "isa/instruction.pb.h"
#include "isa/testing/instructions.h"
#include "program/program_location.h"
#include "program/testing/dma_launches.h"

namespace korvex::program::testing {

// With `regular`, most sequences are plain transfers of one buffer that
// continue each other, as the DMA hints merge them.
inline std::vector<Chunk> RandomLaunchChunks(std::mt19937& random,
                                             int32_t sequences,
                                             bool regular = false) {
  using isa::ALU_ADD;
  using isa::ALU_LESS;
  using isa::InstructionProto;
  using isa::testing::AluInstruction;
  using isa::testing::DescriptorIssue;
  using isa::testing::DescriptorWordStore;
  using isa::testing::JumpInstruction;
  using isa::testing::LoadInstruction;
  using isa::testing::LoopInstruction;
  using isa::testing::MoveImmediate;
  using isa::testing::MoveRegister;
  using isa::testing::NopInstruction;
  using isa::testing::Predicated;
  auto pick = [&](int32_t low, int32_t high) {
    return std::uniform_int_distribution<int32_t>(low, high)(random);
  };
  auto chance = [&](int32_t in) { return pick(1, in) == 1; };
  // Registers 1-6 carry values, 7 the kind; predicates 1-3.
  auto value_register = [&] { return pick(1, 6); };

  std::vector<InstructionProto> program;
  // Whether a chunk may start at each instruction: not inside a loop or a
  // jump's reach.
  std::vector<bool> cut;
  auto emit = [&](const InstructionProto& instruction, bool may_cut = true) {
    program.push_back(instruction);
    cut.push_back(may_cut);
  };
  for (int32_t r = 1; r <= 7; ++r) emit(MoveImmediate(r, pick(0, 64)));
  for (int32_t p = 1; p <= 3; ++p) {
    emit(AluInstruction(ALU_LESS, p, value_register(), value_register()));
  }

  // A computation of a register from others, sometimes predicated.
  auto compute = [&](int32_t into) {
    InstructionProto instruction;
    switch (pick(0, 5)) {
      case 0:
        instruction = MoveImmediate(into, pick(0, 64) * 16);
        break;
      case 1:
        instruction = AluInstruction(ALU_ADD, into, value_register(),
                                     pick(0, 8) * 16, true);
        break;
      case 2:
        instruction =
            AluInstruction(ALU_ADD, into, value_register(), value_register());
        break;
      case 3:
        instruction = MoveRegister(into, value_register());
        break;
      case 4:
        instruction = LoadInstruction(into);
        break;
      default:
        instruction = AluInstruction(ALU_ADD, into, into, 16, true);
        break;
    }
    if (chance(5)) instruction = Predicated(instruction, pick(1, 3));
    return instruction;
  };

  int32_t next_offset = 0;
  for (int32_t s = 0; s < sequences; ++s) {
    if (regular && !chance(4)) {
      const int32_t length = pick(1, 4) * 16;
      const int32_t r = value_register();
      const int32_t high = r == 6 ? 1 : r + 1;
      emit(BaseRoot(r, 1, 1));
      emit(BaseRoot(high, 1, 2));
      emit(AluInstruction(ALU_ADD, r, r, next_offset, true));
      if (chance(3)) emit(Predicated(compute(value_register()), pick(1, 3)));
      emit(DescriptorWordStore(0, r));
      emit(DescriptorWordStore(1, high));
      emit(MoveImmediate(r, length));
      emit(DescriptorWordStore(2, r));
      emit(MoveImmediate(7, pick(0, 3)));
      emit(DescriptorWordStore(3, 7));
      emit(DescriptorIssue());
      next_offset = chance(4) ? 0 : next_offset + length;
      continue;
    }
    // 0 straight, 1 a hardware loop over the sequence, 2 a conditional jump
    // back to its start. Looped sequences store every word.
    const int32_t shape = s == 0 || !chance(3) ? 0 : pick(1, 2);
    std::vector<InstructionProto> body;
    std::vector<bool> body_cut;
    // A jump over one instruction keeps its target in its chunk.
    bool after_skip = false;
    auto add = [&](const InstructionProto& instruction, bool may_cut = true) {
      body.push_back(instruction);
      body_cut.push_back(may_cut && !after_skip);
      after_skip = false;
    };
    auto add_skipped = [&](const InstructionProto& instruction) {
      add(JumpInstruction(2, /*conditional=*/true));
      add(instruction, false);
      after_skip = true;
    };
    const int32_t base_id = pick(1, 3);
    const int32_t low_base = value_register();
    const int32_t high_base = value_register();
    if (!chance(4)) add(BaseRoot(low_base, base_id, 1));
    if (!chance(4)) add(BaseRoot(high_base, base_id, 2));
    if (chance(6)) {
      // A second root of the low word that a jump may skip.
      add_skipped(BaseRoot(low_base, pick(1, 3), 1));
    }
    for (int32_t word = 0; word < 4; ++word) {
      if (s > 0 && shape == 0 && chance(6)) continue;
      const int32_t source = word == 3 ? 7 : value_register();
      // The length and the kind are immediates, as the hints expect of
      // every launch they describe.
      const bool immediate = word >= 2;
      if (immediate) {
        add(MoveImmediate(source, word == 3 ? pick(0, 7) : pick(1, 16) * 16));
        if (chance(4)) {
          add(Predicated(MoveImmediate(source, pick(0, 7)), pick(1, 3)));
        }
      } else if (word == 0 && chance(2)) {
        add(AluInstruction(ALU_ADD, source, low_base, pick(0, 16) * 16, true));
      } else if (word == 1 && chance(2)) {
        add(MoveRegister(source, high_base));
      } else {
        add(compute(source));
      }
      for (int32_t more = pick(0, 2); more > 0; --more) {
        int32_t into = !immediate && chance(2) ? source : value_register();
        while (immediate && into == source) into = value_register();
        if (chance(3)) {
          add_skipped(compute(into));
        } else {
          add(compute(into));
        }
      }
      add(DescriptorWordStore(word, source));
    }
    InstructionProto launch = DescriptorIssue();
    if (chance(8)) launch = Predicated(launch, pick(1, 3));
    add(launch);
    if (chance(3)) add(NopInstruction());

    const int32_t length = static_cast<int32_t>(body.size());
    if (shape == 1) {
      emit(LoopInstruction(length));
      for (const InstructionProto& instruction : body) emit(instruction, false);
    } else if (shape == 2) {
      for (int32_t i = 0; i < length; ++i) emit(body[i], i == 0);
      emit(JumpInstruction(-length, /*conditional=*/true), false);
    } else {
      for (int32_t i = 0; i < length; ++i) emit(body[i], body_cut[i]);
    }
  }

  // Chunks start at allowed places, now and then empty.
  std::vector<Chunk> chunks(1);
  for (size_t i = 0; i < program.size(); ++i) {
    if (i > 0 && cut[i] && chance(12)) {
      chunks.emplace_back();
      if (chance(6)) chunks.emplace_back();
    }
    chunks.back().push_back(program[i]);
  }
  return chunks;
}

}  // namespace korvex::program::testing

#endif  // KORVEX_PROGRAM_TESTING_RANDOM_LAUNCH_PROGRAMS_H_
