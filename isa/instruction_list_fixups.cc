#include "isa/instruction_list_fixups.h"

#include <algorithm>
#include <utility>

#include "support/check.h"

namespace korvex::isa {

void AdjustJumpsForInsertion(int32_t position, int32_t change,
                             InstructionProto* instructions, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    InstructionProto& instruction = instructions[i];
    if (instruction.has_loop()) {
      LoopProto& loop = *instruction.mutable_loop();
      if (i <= position && i + loop.body_length() >= position) {
        loop.set_body_length(loop.body_length() + change);
      }
    } else if (instruction.has_jump()) {
      JumpProto& jump = *instruction.mutable_jump();
      KORVEX_CHECK(jump.relative() && jump.mode() == 0);
      const int32_t target = jump.target();
      const int32_t destination = i + target;
      if (target >= 0 && i <= position && position < destination) {
        jump.set_target(target + change);
      } else if (target < 0 && i > position && position >= destination) {
        jump.set_target(target - change);
      }
    }
  }
}

void InsertInstructionsAfter(
    absl::Span<const InsertionPoint> points,
    absl::FunctionRef<void(size_t, int32_t, InstructionProto&)> make,
    std::vector<InstructionProto>& program) {
  if (points.empty()) return;
  const int64_t n = static_cast<int64_t>(program.size());
  // inserted_before[k]: the instructions inserted after positions below k.
  std::vector<int64_t> inserted_before(n + 1, 0);
  int64_t previous = -1;
  for (const InsertionPoint& point : points) {
    KORVEX_CHECK(point.position > previous && point.position < n);
    inserted_before[point.position + 1] += point.count;
    previous = point.position;
  }
  for (int64_t k = 1; k <= n; ++k) inserted_before[k] += inserted_before[k - 1];
  // Each relative jump and loop of original position j keeps its target;
  // done in the same walk that moves the instructions.
  auto keep_target = [&](int64_t j, InstructionProto& instruction) {
    KeepBranchTarget(
        j, n, [&](int64_t k) { return inserted_before[k]; }, instruction);
  };

  // Every instruction moves once to its final place: original i goes to
  // i + inserted_before[i], the instructions made for it right after it.
  // Without room to grow in place the program is rebuilt into a new vector
  // (a reallocation would move everything anyway); with room, instructions
  // are swapped into place from the back.
  const int64_t final_size = n + inserted_before[n];
  if (static_cast<int64_t>(program.capacity()) < final_size) {
    std::vector<InstructionProto> result;
    result.reserve(final_size);
    size_t point = 0;
    for (int64_t i = 0; i < n; ++i) {
      keep_target(i, program[i]);
      result.push_back(std::move(program[i]));
      if (point < points.size() && points[point].position == i) {
        for (int32_t k = 0; k < points[point].count; ++k) {
          make(point, k, result.emplace_back());
        }
        ++point;
      }
    }
    program.swap(result);
    return;
  }
  program.resize(final_size);
  size_t point = points.size();
  for (int64_t i = n - 1; i >= 0; --i) {
    keep_target(i, program[i]);
    // Below the first insertion nothing moves.
    if (inserted_before[i + 1] == 0) continue;
    const int64_t place = i + inserted_before[i];
    if (point > 0 && points[point - 1].position == i) {
      --point;
      for (int32_t k = 0; k < points[point].count; ++k) {
        make(point, k, program[place + 1 + k]);
      }
    }
    if (place != i) program[place].Swap(&program[i]);
  }
}

void InsertInstructionsAfter(std::vector<Insertion> insertions,
                             std::vector<InstructionProto>& program) {
  std::vector<InsertionPoint> points;
  points.reserve(insertions.size());
  for (const Insertion& insertion : insertions) {
    points.push_back({insertion.position,
                      static_cast<int32_t>(insertion.instructions.size())});
  }
  InsertInstructionsAfter(
      points,
      [&](size_t point, int32_t k, InstructionProto& instruction) {
        instruction = std::move(insertions[point].instructions[k]);
      },
      program);
}

void RemoveInstructions(const std::vector<int32_t>& positions,
                        std::vector<InstructionProto>& program) {
  if (positions.empty()) return;
  const int64_t n = static_cast<int64_t>(program.size());
  // removed_before[k]: the removed positions below k.
  std::vector<int64_t> removed_before(n + 1, 0);
  int64_t previous = -1;
  for (int32_t position : positions) {
    KORVEX_CHECK(position > previous && position < n);
    removed_before[position + 1] = 1;
    previous = position;
  }
  for (int64_t k = 1; k <= n; ++k) removed_before[k] += removed_before[k - 1];
  auto before = [&](int64_t k) {
    return removed_before[std::clamp<int64_t>(k, 0, n)];
  };
  for (int64_t j = 0; j < n; ++j) {
    InstructionProto& instruction = program[j];
    if (instruction.has_loop()) {
      LoopProto& loop = *instruction.mutable_loop();
      const int64_t length = loop.body_length();
      const int64_t shrunk =
          length >= 0 ? before(j + length + 1) - before(j) : 0;
      if (shrunk != 0) {
        loop.set_body_length(static_cast<int32_t>(length - shrunk));
      }
    } else if (instruction.has_jump()) {
      JumpProto& jump = *instruction.mutable_jump();
      KORVEX_CHECK(jump.relative() && jump.mode() == 0);
      const int64_t offset = jump.target();
      // What was removed between the jump and its target (the target
      // itself when it lies before the jump) comes off the distance.
      const int64_t shift = before(j + offset) - before(j);
      if (shift != 0) jump.set_target(static_cast<int32_t>(offset - shift));
    }
  }
  int64_t kept = 0;
  size_t next = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (next < positions.size() && positions[next] == i) {
      ++next;
      continue;
    }
    if (kept != i) program[kept].Swap(&program[i]);
    ++kept;
  }
  program.resize(kept);
}

bool IsUpperFourOfEight(uint32_t code) {
  KORVEX_CHECK(code < 8);
  return (0xF0u >> code) & 1u;
}

}  // namespace korvex::isa
