#ifndef KORVEX_PROGRAM_TESTING_ORDERING_EXPECTATIONS_H_
#define KORVEX_PROGRAM_TESTING_ORDERING_EXPECTATIONS_H_

// Fails the running test with what the ordering checker finds in a
// program: every pair of accesses no wait orders, every wait nothing
// releases. Call it wherever a test compiles code:
//
//   ExpectAccessesOrdered({context.instructions()}, context.config());
//   ExpectAccessesOrdered(own, context.config(), &before, layer->name());

#include <cstdint>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "config/chip_config.pb.h"
#include "gtest/gtest.h"
#include "loops/sync/sync_flags.h"
#include "program/ordering_checker.h"
#include "program/program_location.h"

namespace korvex::program::testing {

// The findings shown in full; the rest are counted.
inline constexpr size_t kFindingsShown = 8;

inline void ExpectAccessesOrdered(ConstChunkSpan chunks, const ChipConfig& chip,
                                  const tiles::SyncFlags* start = nullptr,
                                  absl::string_view label = "",
                                  int32_t program = 0) {
  const std::vector<OrderingFinding> found =
      FindUnorderedAccesses(chunks, chip, start, program);
  for (size_t i = 0; i < found.size() && i < kFindingsShown; ++i) {
    ADD_FAILURE() << label << (label.empty() ? "" : ": ")
                  << OrderingFindingText(found[i]);
  }
  if (found.size() > kFindingsShown) {
    ADD_FAILURE() << label << (label.empty() ? "" : ": ")
                  << found.size() - kFindingsShown << " more findings";
  }
}

}  // namespace korvex::program::testing

#endif  // KORVEX_PROGRAM_TESTING_ORDERING_EXPECTATIONS_H_
