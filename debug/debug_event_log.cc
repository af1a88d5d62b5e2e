#include "debug/debug_event_log.h"

#include <cstdio>
#include <memory>
#include <string>

#include "absl/flags/flag.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "support/check.h"

ABSL_FLAG(std::string, korvex_debug_event_log, "",
          "File of the debug-event log when its caller names none.");
ABSL_FLAG(int32_t, korvex_debug_event_level, 0,
          "Level of the debug-event log: at 1 or below, events of kinds 2, "
          "5, 300 and 301 of other selectors than 0 and 3 are dropped.");

namespace korvex::debug {
namespace {

int32_t current_source = 0;

struct LogState {
  bool open = false;
  std::FILE* file = nullptr;
  std::unique_ptr<events::DebugEventList> events;
  bool collect_all = false;
  int32_t level = 0;
  int32_t source_mode = 0;
  bool keep_top_byte = false;
};

LogState& State() {
  static LogState* state = new LogState();
  return *state;
}

int32_t CheckedComponent(int32_t value) {
  if (value < 0 || value > 255) {
    Fatal(absl::StrCat("Debug source component ", value, " is not a byte"));
  }
  return value;
}

// 255 stands for "none" in the records.
int32_t Recorded(int32_t component) { return component == 255 ? 0 : component; }

bool Dropped(std::optional<int32_t> selector, int32_t level, int32_t kind) {
  if (!selector.has_value() || level > 1) return false;
  if (kind != 2 && kind != 5 && kind != 300 && kind != 301) return false;
  return *selector != 0 && *selector != 3;
}

}  // namespace

DebugSourceId::DebugSourceId(int32_t c3, int32_t c2, int32_t c1, int32_t c0) {
  const int32_t components[4] = {c0, c1, c2, c3};
  for (int i = 0; i < 4; ++i) {
    const uint32_t value =
        static_cast<uint32_t>(CheckedComponent(components[i]));
    word_ = (word_ & ~(0xffu << (8 * i))) | (value << (8 * i));
  }
  refers_to_current_ = c3 == 255;
}

uint32_t DebugSourceId::Resolve() const {
  if (!refers_to_current_) return word_;
  const uint32_t top = static_cast<uint32_t>(CheckedComponent(current_source));
  return (word_ & 0x00ffffffu) | (top << 24);
}

DebugSourceId MakeDebugSourceId(int32_t c2, int32_t c1) {
  return DebugSourceId(255, c2, c1, 255);
}

void SetCurrentDebugSource(int32_t source) { current_source = source; }
int32_t CurrentDebugSource() { return current_source; }

int32_t PackBytes4(int32_t a, int32_t b, int32_t c, int32_t d) {
  const uint32_t packed =
      (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(b) << 16) |
      (static_cast<uint32_t>(c) << 8) | static_cast<uint32_t>(d);
  return static_cast<int32_t>(packed);
}

void DebugEventLog::Open(const ChipConfig& config,
                         const DebugLogSettings& settings) {
  LogState& state = State();
  if (state.open) return;
  const std::string path = settings.path.empty()
                               ? absl::GetFlag(FLAGS_korvex_debug_event_log)
                               : std::string(settings.path);
  if (!path.empty()) {
    state.file = std::fopen(path.c_str(), settings.append ? "a" : "w");
    if (state.file == nullptr) {
      Fatal(absl::StrCat("Cannot open the debug-event log ", path));
    }
    state.open = true;
  }
  if (settings.collect) {
    state.events = std::make_unique<events::DebugEventList>();
    state.open = true;
    state.collect_all = settings.collect_all;
  }
  state.level = absl::GetFlag(FLAGS_korvex_debug_event_level);
  state.source_mode = config.chip_variant();
  state.keep_top_byte = config.scalar_core().preemption_supported();
}

void DebugEventLog::Log(uint64_t address, const DebugSourceId& source,
                        std::optional<int32_t> selector, int32_t a,
                        int32_t kind, int32_t b, int32_t c) {
  LogState& state = State();
  if (!state.open || Dropped(selector, state.level, kind)) return;
  uint32_t source_word;
  if (state.source_mode == 1 || state.source_mode == 4) {
    source_word = static_cast<uint32_t>(source.Component(1));
  } else {
    source_word = source.Resolve();
    if (!state.keep_top_byte) source_word |= 0xff000000u;
  }
  if (state.file != nullptr) {
    const std::string line = absl::StrFormat(
        "EVENT:: 0x%08x,0x%08x,0x%08x,0x%08x,0x%08x,0x%08x\n", address,
        source_word, static_cast<uint32_t>(a), static_cast<uint32_t>(kind),
        static_cast<uint32_t>(b), static_cast<uint32_t>(c));
    if (std::fwrite(line.data(), 1, line.size(), state.file) != line.size()) {
      Fatal("Cannot write the debug-event log");
    }
  }
  if (state.events != nullptr &&
      (state.collect_all || source.Component(1) == 0)) {
    events::DebugEvent& event = *state.events->add_events();
    event.set_address(address);
    event.set_source_component0(Recorded(source.Component(0)));
    event.set_source_top(Recorded(
        source.refers_to_current() ? current_source : source.Component(3)));
    event.set_source_component1(source.Component(1));
    event.set_source_component2(Recorded(source.Component(2)));
    event.set_a(a);
    event.set_kind(kind);
    event.set_b(b);
    event.set_c(c);
  }
}

void DebugEventLog::Close() {
  LogState& state = State();
  if (!state.open) return;
  if (state.file != nullptr) {
    // Lines are buffered: a write that fails shows here, and is as fatal
    // as one that fails at once. Closing itself is not checked.
    if (std::fflush(state.file) != 0) {
      Fatal("Cannot write the debug-event log");
    }
    std::fclose(state.file);
    state.file = nullptr;
  }
  state.events.reset();
  state.open = false;
}

bool DebugEventLog::is_open() { return State().open; }

const events::DebugEventList* DebugEventLog::collected() {
  return State().events.get();
}

}  // namespace korvex::debug
