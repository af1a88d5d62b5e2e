#ifndef KORVEX_DEBUG_DEBUG_EVENT_LOG_H_
#define KORVEX_DEBUG_DEBUG_EVENT_LOG_H_

// A process-wide text log of low-level events, one line per event:
//
//   EVENT:: 0x00000000,0xff0310ff,0x00000010,0x0000006b,0x02051001,0x00000000
//
// the address, the source word and four values. Callers open it with their
// settings, log, and close it; events can also be kept in memory as
// DebugEvent records. It is not safe for concurrent use.
//
// Two flags configure it for tools and tests: --korvex_debug_event_log, the
// path used when the settings give none, and --korvex_debug_event_level,
// the log level (at 1 or below some events of kinds 2, 5, 300 and 301 are
// dropped).

#include <cstdint>
#include <optional>
#include <string>

#include "absl/flags/declare.h"
#include "absl/strings/string_view.h"
#include "config/chip_config.pb.h"
#include "debug/debug_events.pb.h"

ABSL_DECLARE_FLAG(std::string, korvex_debug_event_log);
ABSL_DECLARE_FLAG(int32_t, korvex_debug_event_level);

namespace korvex::debug {

struct DebugLogSettings {
  // The log file; the --korvex_debug_event_log flag when empty.
  absl::string_view path;
  // Append to the file instead of truncating it.
  bool append = false;
  // Keep every event as a record too.
  bool collect = false;
  // Keep all events, not only those whose source component 1 is 0.
  bool collect_all = false;
};

// Where an event comes from: four 8-bit components, component 0 lowest.
// Component 3 given as 255 stands for the process's current source (see
// SetCurrentDebugSource), read when the id is resolved.
class DebugSourceId {
 public:
  // Each component in 0..255 (fatal otherwise).
  DebugSourceId(int32_t c3, int32_t c2, int32_t c1, int32_t c0);

  // The word, with component 3 taken from the current source when the id
  // refers to it (which must then be in 0..255).
  uint32_t Resolve() const;
  int32_t Component(int index) const {
    return static_cast<int32_t>((word_ >> (8 * index)) & 0xff);
  }
  bool refers_to_current() const { return refers_to_current_; }
  uint32_t word() const { return word_; }

 private:
  uint32_t word_ = 0xffffffff;
  bool refers_to_current_ = false;
};

// The id (255, c2, c1, 255): component 3 is the current source.
DebugSourceId MakeDebugSourceId(int32_t c2, int32_t c1);

// The current source, 0 until set.
void SetCurrentDebugSource(int32_t source);
int32_t CurrentDebugSource();

// (a << 24) | (b << 16) | (c << 8) | d, unchecked.
int32_t PackBytes4(int32_t a, int32_t b, int32_t c, int32_t d);

class DebugEventLog {
 public:
  // Opens the log unless it is open. Without a path (from the settings or
  // the flag) and without collecting it stays closed and logs nothing. A
  // file that cannot be opened is fatal.
  static void Open(const ChipConfig& config, const DebugLogSettings& settings);
  // Writes one event; with a selector, events of kinds 2, 5, 300 and 301
  // whose selector is neither 0 nor 3 are dropped at log levels up to 1.
  static void Log(uint64_t address, const DebugSourceId& source,
                  std::optional<int32_t> selector, int32_t a, int32_t kind,
                  int32_t b, int32_t c);
  static void Close();

  static bool is_open();
  // The events kept since the log was opened, or null when not collecting.
  static const events::DebugEventList* collected();
};

}  // namespace korvex::debug

#endif  // KORVEX_DEBUG_DEBUG_EVENT_LOG_H_
