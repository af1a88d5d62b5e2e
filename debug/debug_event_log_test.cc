/*
 * Drives the process-wide debug-event log end to end: each fixture test opens it on a file in the
 * temp directory, logs events, closes it and compares the file or the collected list. The open
 * log, the two flags and the current debug source are shared by the tests, so the fixture puts
 * them back after each one. File contents are read only after Close(), because lines are buffered
 * until then. Fatal paths run in a child process through EXPECT_EXIT.
 */
#include "debug/debug_event_log.h"

#include <algorithm>
#include <string>

#include "absl/flags/flag.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "support/file_io.h"

namespace korvex::debug {
namespace {

using ::korvex::isa::testing::FirstGenerationChip;

std::string LogPath(const std::string& name) {
  return ::testing::TempDir() + "/" + name;
}

std::string Contents(const std::string& path) {
  return ReadWholeFile(path).value();
}

DebugLogSettings ToFile(const std::string& path) {
  DebugLogSettings settings;
  settings.path = path;
  return settings;
}

// TearDown() also runs when an ASSERT leaves a test early, so a log left open there cannot swallow
// the next test's Open(), which has no effect while a log is open. Closing a log that is already
// closed must be harmless, since the tests normally close it themselves.
class DebugEventLogTest : public ::testing::Test {
 protected:
  void TearDown() override {
    DebugEventLog::Close();
    absl::SetFlag(&FLAGS_korvex_debug_event_level, 0);
    absl::SetFlag(&FLAGS_korvex_debug_event_log, "");
    SetCurrentDebugSource(0);
  }
};

// The first argument lands in bits 24 to 31 and the last in bits 0 to 7, so a lone 1 in front
// gives 1 << 24 = 16777216.
TEST_F(DebugEventLogTest, PacksBytesHighestFirst) {
  EXPECT_EQ(PackBytes4(2, 5, 7, 1), 0x02050701);
  EXPECT_EQ(PackBytes4(1, 0, 0, 0), 16777216);
}

TEST_F(DebugEventLogTest, SourceWordsFollowTheChip) {
  const DebugSourceId source = MakeDebugSourceId(3, 16);
  // 3 and 16 fill the two middle bytes (0x03, 0x10); the outer two hold 0xff.
  EXPECT_EQ(source.word(), 0xff0310ffu);
  EXPECT_EQ(source.Resolve(), 0x000310ffu);
  SetCurrentDebugSource(9);
  // Resolve() replaces the 0xff top byte with the current debug source: 0x00 before this, 0x09
  // now. The low 0xff stays.
  EXPECT_EQ(source.Resolve(), 0x090310ffu);
  // The cases below rely on source 0: the resolved word they expect starts with 0x00, not 0x09.
  SetCurrentDebugSource(0);

  struct Case {
    int32_t variant;
    bool keep_top_byte;
    const char* word;
  };
  // Variant 0 writes the full word, with its top byte left at 0xff when the setting is false and
  // resolved to 0x00 when it is true. Variants 1 and 4 write just 0x10, the 16 given to
  // MakeDebugSourceId, whatever the setting.
  for (const Case& c :
       {Case{0, false, "0xff0310ff"}, Case{0, true, "0x000310ff"},
        Case{1, false, "0x00000010"}, Case{4, true, "0x00000010"}}) {
    ChipConfig chip = FirstGenerationChip();
    chip.set_chip_variant(static_cast<ChipVariant>(c.variant));
    chip.mutable_scalar_core()->set_preemption_supported(c.keep_top_byte);
    const std::string path = LogPath("source.log");
    // Every case reuses the same path, so the exact comparison below also needs a plain Open() to
    // start the file afresh.
    DebugEventLog::Open(chip, ToFile(path));
    DebugEventLog::Log(0x12, source, std::nullopt, 1, 107,
                       PackBytes4(2, 5, 7, 1), 0);
    DebugEventLog::Close();
    // The fields come out as address, source, a, kind, b and c, each as eight hex digits; kind 107
    // is 0x6b.
    EXPECT_EQ(Contents(path),
              std::string("EVENT:: 0x00000012,") + c.word +
                  ",0x00000001,0x0000006b,0x02050701,0x00000000\n")
        << c.variant << " " << c.keep_top_byte;
  }
}

TEST_F(DebugEventLogTest, LowLevelsDropOtherSelectorsOfSomeKinds) {
  const std::string path = LogPath("filter.log");
  const DebugSourceId source(0, 0, 0, 0);
  // The five calls differ in the optional selector and the kind. At level 0 only the first,
  // selector 7 with kind 300, is dropped: kind 300 with selector 3 stays, and so does selector 7
  // with kind 107. At level 2 all five are written.
  for (int32_t level : {0, 2}) {
    absl::SetFlag(&FLAGS_korvex_debug_event_level, level);
    DebugEventLog::Open(FirstGenerationChip(), ToFile(path));
    DebugEventLog::Log(0, source, 7, 1, 300, 0, 0);
    DebugEventLog::Log(0, source, 3, 2, 300, 0, 0);
    DebugEventLog::Log(0, source, 0, 3, 5, 0, 0);
    DebugEventLog::Log(0, source, std::nullopt, 4, 301, 0, 0);
    DebugEventLog::Log(0, source, 7, 5, 107, 0, 0);
    DebugEventLog::Close();
    const std::string lines = Contents(path);
    // The a field of the first call is 1, a value none of the other calls passes in any argument,
    // so finding it tells whether that event was written.
    EXPECT_EQ(lines.find(",0x00000001,") != std::string::npos, level == 2);
    for (const char* a :
         {",0x00000002,", ",0x00000003,", ",0x00000004,", ",0x00000005,"}) {
      EXPECT_THAT(lines, ::testing::HasSubstr(a)) << level;
    }
  }
}

// The DebugSourceId arguments run from the top byte down: top, component 2, component 1, component
// 0. So (255, 16, 3, 255) is collected with components 16 and 3, and with 0 for the two 255s at
// the ends.
TEST_F(DebugEventLogTest, CollectsEventsWithTheirSourceComponents) {
  const std::string path = LogPath("collect.log");
  for (bool collect_all : {true, false}) {
    DebugLogSettings settings = ToFile(path);
    settings.collect = true;
    settings.collect_all = collect_all;
    DebugEventLog::Open(FirstGenerationChip(), settings);
    DebugEventLog::Log(5, DebugSourceId(255, 16, 3, 255), std::nullopt, 1, 2, 3,
                       4);
    DebugEventLog::Log(6, DebugSourceId(1, 2, 0, 4), std::nullopt, 1, 2, 3, 4);
    // Component 1 keeps 255: only components 0 and 2 record it as 0.
    DebugEventLog::Log(7, DebugSourceId(1, 255, 255, 4), std::nullopt, 1, 2, 3,
                       4);
    // Everything looked up through this list is checked before Close() below.
    const events::DebugEventList* collected = DebugEventLog::collected();
    ASSERT_NE(collected, nullptr);
    // Without collect_all only the second of the three events is kept, the one whose component 1
    // is 0.
    ASSERT_EQ(collected->events_size(), collect_all ? 3 : 1);
    if (collect_all) {
      EXPECT_EQ(collected->events(2).source_component1(), 255);
      EXPECT_EQ(collected->events(2).source_component2(), 0);
    }
    if (collect_all) {
      const events::DebugEvent& event = collected->events(0);
      EXPECT_EQ(event.address(), 5u);
      EXPECT_EQ(event.source_component0(), 0);
      EXPECT_EQ(event.source_top(), 0);
      EXPECT_EQ(event.source_component1(), 3);
      EXPECT_EQ(event.source_component2(), 16);
      EXPECT_EQ(event.a(), 1);
      EXPECT_EQ(event.kind(), 2);
      EXPECT_EQ(event.b(), 3);
      EXPECT_EQ(event.c(), 4);
      EXPECT_FALSE(event.has_extra());
    }
    // The second event sits at index 1 when all are kept and at index 0 when it is the only one.
    const events::DebugEvent& last = collected->events(collect_all ? 1 : 0);
    EXPECT_EQ(last.source_top(), 1);
    EXPECT_EQ(last.source_component0(), 4);
    DebugEventLog::Close();
    // Every event reaches the file, kept or not.
    const std::string contents = Contents(path);
    EXPECT_EQ(std::count(contents.begin(), contents.end(), '\n'), 3);
    // A line is 73 characters before its newline: 8 for "EVENT:: ", six fields of 10 and five
    // commas.
    EXPECT_EQ(contents.find('\n'), 73u);
  }
}

TEST_F(DebugEventLogTest, OpensOnce) {
  const std::string first = LogPath("first.log");
  const std::string second = LogPath("second.log");
  // The second file has to exist for Contents() to read it, as the ignored Open() is not expected
  // to create it.
  WriteWholeFile(second, "").IgnoreError();
  DebugEventLog::Open(FirstGenerationChip(), ToFile(first));
  DebugEventLog::Open(FirstGenerationChip(), ToFile(second));
  DebugEventLog::Log(0, DebugSourceId(0, 0, 0, 0), std::nullopt, 0, 0, 0, 0);
  DebugEventLog::Close();
  // One line of 73 characters and its newline: the event went to the log opened first.
  EXPECT_EQ(Contents(first).size(), 74u);
  EXPECT_EQ(Contents(second), "");

  // Without a path or the flag, and without collecting, nothing opens.
  DebugEventLog::Open(FirstGenerationChip(), DebugLogSettings());
  EXPECT_FALSE(DebugEventLog::is_open());
  // The settings carry no path this time, so the flag supplies it. The file is still empty, so
  // appending one event gives exactly 74 bytes.
  absl::SetFlag(&FLAGS_korvex_debug_event_log, second);
  DebugLogSettings append;
  append.append = true;
  DebugEventLog::Open(FirstGenerationChip(), append);
  DebugEventLog::Log(0, DebugSourceId(0, 0, 0, 0), std::nullopt, 0, 0, 0, 0);
  DebugEventLog::Close();
  EXPECT_EQ(Contents(second).size(), 74u);
}

// A plain TEST is enough without the fixture's cleanup: each statement runs in a child process
// that must exit with code 1 and print the given text, and the parent's log is never opened.
TEST(DebugEventLogDeathTest, SourceComponentsAreBytes) {
  EXPECT_EXIT(DebugSourceId(0, 256, 0, 0), ::testing::ExitedWithCode(1),
              "not a byte");
  EXPECT_EXIT(DebugEventLog::Open(FirstGenerationChip(),
                                  ToFile("/nonexistent/dir/log")),
              ::testing::ExitedWithCode(1), "Cannot open");
  // Lines are buffered: a write that fails is found at the latest when the
  // log closes, and is as fatal as one found at once.
  EXPECT_EXIT(
      {
        DebugEventLog::Open(FirstGenerationChip(), ToFile("/dev/full"));
        DebugEventLog::Log(0, DebugSourceId(0, 0, 0, 0), std::nullopt, 0, 0, 0,
                           0);
        DebugEventLog::Close();
      },
      ::testing::ExitedWithCode(1), "Cannot write the debug-event log");
}

}  // namespace
}  // namespace korvex::debug
