/*
 * Tracks the stage and layer under work on each thread and lets failed statuses carry them. The
 * scope objects form a chain of pointers to texts they own, while WithErrorContext copies the
 * names into status payloads, which outlive the scopes. FatalStatus prefers the payloads, falls
 * back on the scopes and hands over to EndWithInternalError in support/check.cc, which builds its
 * line with InternalErrorLine.
 */
#include "support/error_context.h"

#include <utility>

#include "absl/strings/cord.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "absl/types/optional.h"
#include "support/internal_errors.h"

namespace korvex {
namespace {

constexpr char kStageKey[] = "korvex/error-stage";
constexpr char kLayerKey[] = "korvex/error-layer";
constexpr char kRefusalKey[] = "korvex/layer-refusal";

// Plain pointers to the scopes' own texts: constant-initialized, with no
// destructor to register, so that even the out-of-memory report can read
// them whenever an allocation fails (support/out_of_memory.h).
thread_local const std::string* stage_in_scope = nullptr;
thread_local const std::string* layer_in_scope = nullptr;

const std::string& TextOrEmpty(const std::string* text) {
  // Never destroyed, so the returned reference stays valid even during exit. The first call
  // allocates, which is why ErrorStageInScope and ErrorLayerInScope do not come through here.
  static const std::string* const empty = new std::string();
  return text != nullptr ? *text : *empty;
}

std::string PayloadText(const absl::Status& status, const char* key) {
  const absl::optional<absl::Cord> payload = status.GetPayload(key);
  return payload.has_value() ? std::string(*payload) : std::string();
}

void SetIfAbsent(absl::Status& status, const char* key,
                 absl::string_view value) {
  // The first value set wins, and an empty one is not stored, which leaves the key free for an
  // outer caller.
  if (value.empty() || status.GetPayload(key).has_value()) return;
  status.SetPayload(key, absl::Cord(value));
}

}  // namespace

// The exchange publishes the address of stage_, so stage_ must stay declared before previous_ to
// be built first. Scopes must end in reverse order on the thread that opened them, or the pointer
// would outlive its text.
ScopedErrorStage::ScopedErrorStage(absl::string_view stage)
    : stage_(stage), previous_(std::exchange(stage_in_scope, &stage_)) {}

ScopedErrorStage::~ScopedErrorStage() { stage_in_scope = previous_; }

ScopedErrorLayer::ScopedErrorLayer(absl::string_view layer)
    : layer_(layer), previous_(std::exchange(layer_in_scope, &layer_)) {}

ScopedErrorLayer::~ScopedErrorLayer() { layer_in_scope = previous_; }

const std::string& CurrentErrorStage() { return TextOrEmpty(stage_in_scope); }
const std::string& CurrentErrorLayer() { return TextOrEmpty(layer_in_scope); }

absl::string_view ErrorStageInScope() {
  return stage_in_scope != nullptr ? absl::string_view(*stage_in_scope) : "";
}
absl::string_view ErrorLayerInScope() {
  return layer_in_scope != nullptr ? absl::string_view(*layer_in_scope) : "";
}

absl::Status WithErrorContext(absl::Status status, absl::string_view stage,
                              absl::string_view layer) {
  if (status.ok()) return status;
  SetIfAbsent(status, kStageKey, stage);
  SetIfAbsent(status, kLayerKey, layer);
  return status;
}

absl::Status WithCurrentErrorContext(absl::Status status) {
  return WithErrorContext(std::move(status), CurrentErrorStage(),
                          CurrentErrorLayer());
}

absl::Status AsLayerRefusal(absl::Status status, absl::string_view layer) {
  if (status.ok()) return status;
  // Fills the layer only if the status has none; the empty stage is skipped.
  status = WithErrorContext(std::move(status), "", layer);
  // Only the presence of this payload is read, not its value.
  status.SetPayload(kRefusalKey, absl::Cord("1"));
  return status;
}

bool IsLayerRefusal(const absl::Status& status) {
  // A marked status without a layer does not count, as happens when AsLayerRefusal gets an empty
  // name and the status carries none.
  return !status.ok() && status.GetPayload(kRefusalKey).has_value() &&
         !ErrorLayerOf(status).empty();
}

std::string ErrorStageOf(const absl::Status& status) {
  return PayloadText(status, kStageKey);
}

std::string ErrorLayerOf(const absl::Status& status) {
  return PayloadText(status, kLayerKey);
}

std::string InternalErrorLine(absl::string_view message,
                              absl::string_view stage, absl::string_view layer,
                              absl::string_view place) {
  std::string line = "Internal error";
  if (!stage.empty()) absl::StrAppend(&line, " in ", stage);
  if (!layer.empty()) absl::StrAppend(&line, " of layer ", layer);
  absl::StrAppend(&line, ": ", message);
  if (!place.empty()) absl::StrAppend(&line, " (at ", place, ")");
  // One line, whatever the message holds.
  return absl::StrReplaceAll(line, {{"\r", " "}, {"\n", " "}});
}

void FatalStatus(const absl::Status& status, const char* file, int line) {
  std::string stage = ErrorStageOf(status);
  std::string layer = ErrorLayerOf(status);
  // Each name falls back on its own: a status with only a layer still takes the stage in scope.
  if (stage.empty()) stage = CurrentErrorStage();
  if (layer.empty()) layer = CurrentErrorLayer();
  const std::string place = stage.empty() ? SourcePlace(file, line) : "";
  EndWithInternalError(MessageWithReason(status), stage, layer, place);
}

}  // namespace korvex
