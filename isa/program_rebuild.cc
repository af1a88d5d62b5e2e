#include "isa/program_rebuild.h"

#include <algorithm>
#include <utility>

#include "isa/instruction_list_fixups.h"
#include "isa/instruction_prefetch.h"
#include "support/check.h"

namespace korvex::isa {

ProgramRebuild::ProgramRebuild(std::vector<InstructionProto>& program,
                               size_t expected_insertions)
    : program_(program),
      expected_insertions_(expected_insertions),
      unmoved_(program.data()),
      size_(static_cast<int32_t>(program.size())) {}

int32_t ProgramRebuild::InsertedBefore(int32_t index) const {
  // The points below `index`, counted on from the last question when the
  // walk reads on (the usual case), else searched.
  const size_t points = positions_.size();
  size_t below = std::min(below_last_, points);
  if (below == 0 || positions_[below - 1] < index) {
    for (int step = 0; step < 4 && below < points && positions_[below] < index;
         ++step) {
      ++below;
    }
  }
  if ((below > 0 && positions_[below - 1] >= index) ||
      (below < points && positions_[below] < index)) {
    below = std::lower_bound(positions_.begin(), positions_.end(), index) -
            positions_.begin();
  }
  below_last_ = below;
  return below == 0 ? 0 : inserted_through_[below - 1];
}

void ProgramRebuild::MoveThrough(int32_t index) {
  KORVEX_CHECK(index < size_);
  if (index < moved_) return;
  if (moved_ == 0) placed_.reserve(size_ + expected_insertions_);
  for (; moved_ <= index; ++moved_) {
    InstructionProto& instruction = program_[moved_];
    if (instruction.has_loop() || instruction.has_jump()) {
      branches_.push_back(moved_);
      branch_places_.push_back(static_cast<int32_t>(placed_.size()));
    }
    placed_.push_back(std::move(instruction));
  }
}

InstructionProto& ProgramRebuild::InsertAfterLastMoved() {
  KORVEX_CHECK(moved_ > 0);
  const int32_t position = moved_ - 1;
  const int32_t earlier =
      inserted_through_.empty() ? 0 : inserted_through_.back();
  if (positions_.empty() || positions_.back() != position) {
    positions_.push_back(position);
    inserted_through_.push_back(earlier + 1);
  } else {
    ++inserted_through_.back();
  }
  return placed_.emplace_back();
}

void ProgramRebuild::KeepBranchTargets() {
  // The jumps and loops moved long ago, and what they hold lies apart from
  // them: ask for both some branches ahead.
  constexpr size_t kAhead = 8;
  const size_t count = branches_.size();
  for (size_t b = 0; b < count; ++b) {
    if (b + 2 * kAhead < count) {
      PrefetchInstruction(placed_[branch_places_[b + 2 * kAhead]]);
    }
    if (b + kAhead < count) {
      const InstructionProto& ahead = placed_[branch_places_[b + kAhead]];
      if (ahead.has_loop()) PrefetchPart(ahead.loop());
      if (ahead.has_jump()) PrefetchPart(ahead.jump());
    }
    // What went before the branch itself is known from its place; the
    // other end of its span is counted on from the last branch's.
    const int32_t j = branches_[b];
    const int32_t before_branch = branch_places_[b] - j;
    KeepBranchTarget(
        j, size_,
        [&](int64_t k) {
          return k == j ? before_branch
                        : InsertedBefore(static_cast<int32_t>(k));
        },
        placed_[branch_places_[b]]);
  }
}

void ProgramRebuild::Finish() {
  if (positions_.empty()) {
    // Nothing to insert: the program stays where it is.
    Undo();
    return;
  }
  MoveThrough(size_ - 1);
  KeepBranchTargets();
  program_.swap(placed_);
  // The old buffer holds only moved-from instructions, its end still in
  // the cache: destroy from there, asking for the lines ahead.
  constexpr size_t kDestroyAhead = 16;
  while (!placed_.empty()) {
    if (placed_.size() > kDestroyAhead) {
      PrefetchInstruction(placed_[placed_.size() - 1 - kDestroyAhead]);
    }
    placed_.pop_back();
  }
  moved_ = 0;
  unmoved_ = program_.data();
  size_ = static_cast<int32_t>(program_.size());
  positions_.clear();
  inserted_through_.clear();
  below_last_ = 0;
  branches_.clear();
  branch_places_.clear();
}

void ProgramRebuild::Undo() {
  size_t point = 0;
  int32_t inserted = 0;
  for (int32_t k = 0; k < moved_; ++k) {
    program_[k] = std::move(placed_[k + inserted]);
    if (point < positions_.size() && positions_[point] == k) {
      inserted = inserted_through_[point];
      ++point;
    }
  }
  placed_.clear();
  moved_ = 0;
  positions_.clear();
  inserted_through_.clear();
  below_last_ = 0;
  branches_.clear();
  branch_places_.clear();
}

}  // namespace korvex::isa
