// Fences, virtual-channel subscriptions and the global sync tokens.

#include "absl/strings/str_cat.h"
#include "emit/enum_value.h"
#include "emit/instruction_emitter.h"
#include "support/check.h"

namespace korvex::emit {
namespace {

// Bits 17 and 18 of a mask select the two global tokens in Fence and the mask-based increment.
// IncrementGlobalSyncCount takes the plain indices 17 and 18 instead, and IncrementGlobalSync
// reads bits 5 and 6, so the three mask or index forms are not interchangeable.
constexpr uint32_t kTokenPipelineA = 1u << 17;
constexpr uint32_t kTokenPipelineB = 1u << 18;

// Shifting a 32-bit value by 32 or more is undefined, so positions from 32 up read as false. The
// index must not be negative.
bool Bit(uint32_t mask, int i) { return i < 32 && ((mask >> i) & 1u) != 0; }

// Appends exactly count entries, lowest bit first, without clearing the list. Mask 0b101 with
// count 4 adds true, false, true, false; mask bits at or above count are dropped, and a zero mask
// is how callers get a run of false entries to set later.
void AppendBits(uint32_t mask, int32_t count,
                google::protobuf::RepeatedField<bool>& list) {
  for (int i = 0; i < count; ++i) list.Add(Bit(mask, i));
}

// Entry i of a tile set: an empty set holds nothing; a non-empty one must
// cover the tiles, and the entries after them count where it reaches.
bool InSet(const TileSet& set, int32_t tiles, int32_t i) {
  if (set.empty()) return false;
  if (static_cast<int32_t>(set.size()) < tiles) {
    Fatal("Tile set shorter than the tile grid");
  }
  // With 4 tiles and a set of 5, entry 4 reads the set and entry 5 is false.
  return i < static_cast<int32_t>(set.size()) && set[i];
}

}  // namespace

// Copies the settings into one sync-flag operation, widening each bit mask to the length the chip
// configuration asks for. On an error return the instruction has already been named and partly
// filled, but its operands have not been built.
absl::Status InstructionEmitter::Fence(
    absl::string_view name, const FenceSettings& settings,
    isa::InstructionProto& instruction) const {
  const isa::IsaConfig& c = isa();
  instruction.set_name(absl::StrCat(name, "::fence"));
  isa::SyncFlagOperationProto& op = *instruction.mutable_sync_flag_operation();
  AppendBits(settings.flag_mask, c.sync_flags_per_tile,
             *op.mutable_flag_mask());
  op.set_flag_value(settings.flag_value);
  AppendBits(settings.pipeline_mask, c.sync_wait_units,
             *op.mutable_pipeline_mask());
  // On a single-threaded tile both bank masks stay empty rather than getting one entry.
  if (c.threads_per_tile > 1) {
    AppendBits(settings.flag_bank_mask, c.threads_per_tile,
               *op.mutable_flag_bank_mask());
    AppendBits(settings.pipeline_bank_mask, c.threads_per_tile,
               *op.mutable_pipeline_bank_mask());
  }
  // Order carries the meaning here: the first flag added is for bit 17, the second for bit 18.
  // IncrementGlobalSyncCount adds them in the same order.
  op.add_token_flags((settings.global_pipelines & kTokenPipelineA) != 0);
  op.add_token_flags((settings.global_pipelines & kTokenPipelineB) != 0);
  // A mask of 0 passes with both flags false, while bit 17 together with bit 3 is refused because
  // bit 3 has no flag to go into.
  if ((settings.global_pipelines & ~(kTokenPipelineA | kTokenPipelineB)) != 0) {
    return absl::InvalidArgumentError("Invalid argument");
  }
  op.set_token_flag_value(settings.token_value);
  op.set_fence_bit_a(settings.fence_bit_a);
  op.set_fence_bit_b(settings.fence_bit_b);
  const isa::Range2 mode = settings.clear_modes ? isa::RANGE2_0 : isa::RANGE2_1;
  op.set_fence_mode_a(mode);
  op.set_fence_mode_b(mode);
  // The operand builder reads the operation, so it runs after the last field is set; the other
  // methods here keep the same order.
  operand_builder_.SyncFlagOperands(op);
  return absl::OkStatus();
}

// Builds a subscription from a channel list. An empty list still yields a subscribe operation,
// with every channel entry false, and a repeated channel just sets its entry again.
absl::Status InstructionEmitter::SubscribeVc(
    absl::Span<const int32_t> channels,
    isa::InstructionProto& instruction) const {
  const isa::IsaConfig& c = isa();
  instruction.set_name("subscribe_vc");
  isa::SyncFlagOperationProto& op = *instruction.mutable_sync_flag_operation();
  op.set_fence_bit_a(true);
  // The size before appending is the base for later indices, so they address the entries added
  // here even if the list already held some.
  const int first = op.pipeline_mask_size();
  AppendBits(0, c.sync_wait_units, *op.mutable_pipeline_mask());
  // Entries first + 1 and first + 2 are set next, so at least three must have been appended; a
  // smaller sync_wait_units stops here.
  KORVEX_CHECK(op.pipeline_mask_size() > first + 2);
  op.set_pipeline_mask(first + 1, true);
  op.set_pipeline_mask(first + 2, true);
  op.set_subscribe(true);
  const int start = op.virtual_channel_mask_size();
  AppendBits(0, c.virtual_channel_count, *op.mutable_virtual_channel_mask());
  // Starting from an empty list with 4 virtual channels, channels 1 and 3 give false, true, false,
  // true.
  for (int32_t channel : channels) {
    KORVEX_CHECK(channel >= 0 && channel < c.virtual_channel_count);
    op.set_virtual_channel_mask(start + channel, true);
  }
  operand_builder_.SyncFlagOperands(op);
  return absl::OkStatus();
}

// Raises one or both tokens named by bits 17 and 18. Each chosen token also sets its own pipeline
// entry, the second for bit 17 and the third for bit 18, so the two fields agree.
absl::Status InstructionEmitter::IncrementGlobalSyncFlags(
    uint32_t mask, isa::InstructionProto& instruction) const {
  instruction.set_name("increment_global_sync");
  isa::SyncFlagOperationProto& op = *instruction.mutable_sync_flag_operation();
  const int first = op.pipeline_mask_size();
  AppendBits(0, isa().sync_wait_units, *op.mutable_pipeline_mask());
  KORVEX_CHECK(op.pipeline_mask_size() > first + 2);
  const bool a = (mask & kTokenPipelineA) != 0;
  const bool b = (mask & kTokenPipelineB) != 0;
  op.set_increment_global_token_a(a);
  op.set_pipeline_mask(first + 1, a);
  op.set_increment_global_token_b(b);
  op.set_pipeline_mask(first + 2, b);
  // A mask with neither bit is refused before operands are built, though the fields above are
  // already written.
  if (!a && !b) {
    return absl::InvalidArgumentError("No global token is incremented");
  }
  operand_builder_.SyncFlagOperands(op);
  return absl::OkStatus();
}

// Increments exactly one token and carries a value with it. The pipeline argument is an index, not
// a mask: 17 selects token a, 18 token b, and anything else is an error.
absl::Status InstructionEmitter::IncrementGlobalSyncCount(
    int32_t pipeline, int32_t value, isa::InstructionProto& instruction) const {
  instruction.set_name("increment_global_sync");
  isa::SyncFlagOperationProto& op = *instruction.mutable_sync_flag_operation();
  op.set_token_flag_value(value);
  op.add_token_flags(pipeline == 17);
  op.add_token_flags(pipeline == 18);
  if (pipeline == 18) {
    op.set_increment_global_token_b(true);
  } else if (pipeline == 17) {
    op.set_increment_global_token_a(true);
  } else {
    return absl::InvalidArgumentError("Invalid argument");
  }
  operand_builder_.SyncFlagOperands(op);
  return absl::OkStatus();
}

absl::Status InstructionEmitter::GlobalSyncToken(
    absl::string_view name, uint32_t mask, int32_t value, uint32_t conditions,
    absl::Span<const SyncFlagAccess> accesses, const TileSet& first,
    const TileSet& second, uint32_t auxiliary_value,
    std::optional<bool> preempt, isa::InstructionProto& instruction) const {
  const isa::IsaConfig& c = isa();
  instruction.set_name(std::string(name));
  isa::GlobalSyncTokenProto& token = *instruction.mutable_global_sync_token();
  // Each tile mask has one entry per tile followed by one per global sync token: 4 tiles and 2
  // tokens make 6 entries, with the tokens at 4 and 5.
  const int32_t entries = tile_count_ + c.global_sync_token_count;
  for (int32_t i = 0; i < entries; ++i) {
    token.add_tile_mask_a(InSet(first, tile_count_, i));
    token.add_tile_mask_b(InSet(second, tile_count_, i));
  }
  AppendBits(mask, c.global_sync_counter_count,
             *token.mutable_counter_reset_mask());
  for (const SyncFlagAccess& access : accesses) {
    // Only accesses of kind 0 can become counter conditions; another kind is fatal rather than a
    // returned error.
    if (access.kind != 0) Fatal("Global sync token on a per-tile counter");
    isa::GlobalSyncTokenField6Proto* condition = token.add_counter_conditions();
    condition->set_counter(access.counter);
    condition->set_value(access.first_value);
  }
  token.set_counter_reset_value(value);
  token.set_auxiliary_value(auxiliary_value);
  // Just the low five bits of conditions are used.
  AppendBits(conditions, 5, *token.mutable_mode_mask());
  // On a chip with preemption an absent choice becomes false. Without it, even an explicit false
  // is refused, so callers there must pass no value.
  if (c.preemption_supported) {
    token.set_preempt(preempt.value_or(false));
  } else if (preempt.has_value()) {
    return absl::InvalidArgumentError("Preemption not supported.");
  }
  operand_builder_.GlobalTokenOperands(token);
  return absl::OkStatus();
}

// Shares its instruction name with the two increments above but fills a global-sync-token message,
// which lets it attach counter conditions. Both tile masks are written full length and all false.
absl::Status InstructionEmitter::IncrementGlobalSync(
    uint32_t mask, absl::Span<const SyncFlagAccess> accesses,
    isa::InstructionProto& instruction) const {
  instruction.set_name("increment_global_sync");
  isa::GlobalSyncTokenProto& token = *instruction.mutable_global_sync_token();
  const int32_t entries = tile_count_ + isa().global_sync_token_count;
  for (int32_t i = 0; i < entries; ++i) {
    token.add_tile_mask_a(false);
    token.add_tile_mask_b(false);
  }
  token.set_auxiliary_value(0);
  const int first = token.mode_mask_size();
  AppendBits(0, 5, *token.mutable_mode_mask());
  // With no accesses there is no condition to add, and mode entry 3 is set instead; otherwise all
  // five mode entries stay false.
  if (accesses.empty()) token.set_mode_mask(first + 3, true);
  for (const SyncFlagAccess& access : accesses) {
    if (access.kind != 0) Fatal("Global sync token on a per-tile counter");
    isa::GlobalSyncTokenField6Proto* condition = token.add_counter_conditions();
    condition->set_counter(access.counter);
    condition->set_value(access.first_value);
  }
  // Mask 0x20 raises token a alone and 0x60 raises both; a mask holding only bit 17 or 18 raises
  // neither and ends in the error below.
  const bool a = Bit(mask, 5);
  const bool b = Bit(mask, 6);
  token.set_increment_global_token_a(a);
  token.set_increment_global_token_b(b);
  if (!a && !b) {
    return absl::InvalidArgumentError("No global token is incremented");
  }
  operand_builder_.GlobalTokenOperands(token);
  return absl::OkStatus();
}

}  // namespace korvex::emit
