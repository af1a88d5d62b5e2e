/*
 * Turns a program of instruction messages into encoded chunks that each fit the instruction
 * memory. Encode drives the passes in a fixed order: each body instruction is verified and encoded
 * once into one long stream, the stream is cut where no jump, loop or sync group is split, an
 * optional optimizer may rewrite the chunks, tail bundles are added, and each chunk is assembled.
 * A chunk is a list of body indexes plus negative codes for the encoder's own entries, so
 * unchanged instructions are copied as bits and only jumps and loops are encoded again. Slot
 * offsets from the measuring pass are the common measure for cutting, branch distances, link
 * positions and debug records. Accessors build locations and records on first use, and Clear drops
 * everything before the next program.
 */
#include "isa/program_encoder.h"

#include <algorithm>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "isa/instruction_text.h"
#include "isa/instruction_verifier.h"
#include "isa/isa_config_from_chip.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/logging.h"
#include "support/status_macros.h"

namespace korvex::isa {
namespace {

// Where a chunk entry's encoding comes from when it is not a program
// instruction.
constexpr int32_t kChunkHalt = -1;
constexpr int32_t kTailBundle = -2;

// What the chunking and the chunk encoding ask of a program instruction,
// kept beside the instructions so that those passes do not have to visit
// 100,000 messages again.
enum InstructionTrait : uint8_t {
  // The values are single bits: one instruction can carry several, and a chunk summary ORs those
  // of its instructions together.
  kJump = 1,
  kLoop = 2,
  // A sync-flag operation, or an outfeed, that opens a group kept whole.
  kOpensGroup = 4,
  kSyncFlagOperation = 8,
  kHalt = 16,
  // The instruction carries a patch, so the position of its immediate is recorded when links are
  // kept.
  kLinked = 32,
  // An absolute jump, encoded as its relative copy.
  kMadeRelative = 64,
};

// Makes the halt that closes a chunk which does not end in a program halt. It raises an interrupt
// only when the program is unframed, and it is marked as not being the end of the program.
InstructionProto ChunkHalt(bool framed) {
  InstructionProto halt;
  HaltProto* body = halt.mutable_halt();
  body->set_control_bit(false);
  body->set_interrupt(!framed);
  body->set_interrupt_code(1);
  body->set_program_end(false);
  return halt;
}

// The length is in instruction slots of the chunk entries alone; the framing and the alignment
// nops are not part of it.
InstructionProto LoadProgram(int32_t length) {
  InstructionProto load;
  load.mutable_load_program()->set_address(0);
  load.mutable_load_program()->set_length(length);
  return load;
}

InstructionProto Execute() {
  InstructionProto execute;
  execute.mutable_execute()->set_address(0);
  execute.mutable_execute()->set_use_address(true);
  return execute;
}

// mutable_nop is called for its effect: it selects the nop kind, and without it the message would
// have no kind at all.
InstructionProto Nop() {
  InstructionProto nop;
  nop.mutable_nop();
  return nop;
}

}  // namespace

// Builds the format from the chip and hands it to the other constructor, which does the remaining
// setup.
ProgramEncoder::ProgramEncoder(const ChipConfig& chip,
                               const CompilerOptions& options)
    : ProgramEncoder(
          std::make_shared<InstructionFormat>(IsaConfigFromChipConfig(chip)),
          options) {}

// The shared format is also used by both encoders and the scratch encoder, so their slot counts
// agree. The null check reads the pointer before it is moved. Other members read format_ while
// they are initialised, so it has to be declared ahead of them in the class. Framing is left out
// only when skip_program_framing is set and hib_mode is nonzero.
ProgramEncoder::ProgramEncoder(std::shared_ptr<const InstructionFormat> format,
                               const CompilerOptions& options)
    : format_(CheckNotNull(format.get(), "config") ? std::move(format)
                                                   : nullptr),
      options_(options),
      framed_(!(options.skip_program_framing() && options.hib_mode() != 0)),
      record_links_(options.hib_mode() == 0),
      record_instructions_(options.has_extension() &&
                           options.extension().enabled()),
      instruction_bits_(format_->config().instruction_bits),
      encoder_(format_),
      measurer_(format_),
      scratch_(format_) {
  // A positive byte size in the options overrides the chip's word count. With 256-bit
  // instructions, 16384 bytes give 16384 * 8 / 256 = 512 slots. The product is taken in 64 bits
  // because a large byte count times 8 can overflow 32.
  const int32_t bytes = options.instruction_chunk_bytes();
  if (bytes > 0) {
    if (instruction_bits_ <= 0 ||
        (int64_t{bytes} * 8) % instruction_bits_ != 0) {
      Fatal("Instruction memory size is not a whole number of instructions");
    }
    chunk_capacity_ =
        static_cast<int32_t>(int64_t{bytes} * 8 / instruction_bits_);
  } else {
    chunk_capacity_ = format_->config().instruction_memory_words;
  }
}

// Returns the encoder to its state before a program, while keeping buffers for reuse. Pointers and
// references handed out earlier, such as those from chunks() and ChunkBytes, are no longer valid
// afterwards.
void ProgramEncoder::Clear() {
  if (arena_ == nullptr) {
    arena_ = std::make_unique<google::protobuf::Arena>();
  } else {
    // This destroys every ArenaCopy, so the pointers held in relative_jumps_, halt_, tail_bundle_,
    // chunks_ and rewritten_ have to be dropped below as well.
    arena_->Reset();
  }
  body_ = {};
  optimized_body_.clear();
  relative_jumps_.clear();
  traits_.clear();
  link_metas_.clear();
  next_link_ = 0;
  offsets_.clear();
  measurer_.Reset();
  halt_ = nullptr;
  tail_bundle_ = nullptr;
  halt_bits_.Clear();
  tail_bundle_bits_.Clear();
  halt_slots_ = 0;
  // The chunk lists are kept for the next program, as the chunk buffers.
  for (std::vector<int32_t>& sources : sources_) {
    // clear keeps a vector's capacity and the move passes it to the spare list, from which Chunk
    // takes it again.
    sources.clear();
    spare_sources_.push_back(std::move(sources));
  }
  sources_.clear();
  summaries_.clear();
  chunks_.clear();
  chunks_made_ = false;
  // The chunk buffers are kept for the next program.
  for (std::vector<uint8_t>& bytes : encoded_chunks_) {
    bytes.clear();
    spare_chunks_.push_back(std::move(bytes));
  }
  encoded_chunks_.clear();
  chunk_links_.clear();
  frames_.clear();
  rewritten_.clear();
  debug_locations_.clear();
  debug_locations_made_ = false;
  encoded_program_.Clear();
  encoded_program_made_ = false;
}

// A link is recorded as the bit position of the ALU immediate, so a patch makes sense only on a
// move whose y operand is an immediate that is present.
void ProgramEncoder::CheckLinked(const InstructionProto& instruction) {
  const InstructionField200Proto& patch = instruction.patch();
  const bool immediate_move =
      instruction.has_scalar_bundle() &&
      instruction.scalar_bundle().has_alu() &&
      instruction.scalar_bundle().alu().opcode() == ALU_MOVE &&
      instruction.scalar_bundle().alu().y_is_immediate() &&
      instruction.scalar_bundle().alu().has_y_immediate();
  if (!patch.has_kind() || !immediate_move) {
    Fatal("Patch on an instruction that is not an immediate move");
  }
  KORVEX_VLOG(3) << "Patch kind " << patch.kind();
}

// The copy belongs to the arena and lives until the next Clear; callers must not delete it.
const InstructionProto* ProgramEncoder::ArenaCopy(
    const InstructionProto& instruction) {
  InstructionProto* copy =
      google::protobuf::Arena::CreateMessage<InstructionProto>(arena_.get());
  copy->CopyFrom(instruction);
  return copy;
}

// The program is not copied: body_ and the pointers from Source refer to the caller's messages, so
// these have to outlive the use of chunks and records. On failure the results are cleared, but
// failed_instruction_ is kept, as Clear does not touch it.
absl::Status ProgramEncoder::Encode(
    absl::Span<const InstructionProto> program) {
  failed_instruction_.reset();
  if (framed_) {
    // Chunk drops the first and last instruction without looking at them, so the framing has to be
    // verified before it runs.
    KORVEX_RETURN_IF_ERROR(encoder_.verifier().VerifyProgramFraming(program));
  }
  Clear();
  absl::Status status = Chunk(program);
  if (status.ok() && optimizer_ != nullptr &&
      optimizer_->ChangesChunks(ChunkOptimizer::kProgramEncoding)) {
    status = OptimizeChunks();
  }
  // Tail bundles come after the optimizer, because OptimizeChunks rebuilds the source lists and
  // fills the slots from new measurements.
  if (status.ok()) AppendTailBundles();
  for (int32_t c = 0; status.ok() && c < static_cast<int32_t>(sources_.size());
       ++c) {
    status = EncodeChunk(c);
  }
  if (!status.ok()) Clear();
  return status;
}

// Fills traits_, offsets_, link_metas_ and the measured stream for a body, all indexed by position
// in that body. The caller must have emptied them and reset the measurer, since the pass only
// appends. A misplaced LoadProgram or Execute fails without setting measured_failure_.
absl::Status ProgramEncoder::MeasureBody(
    absl::Span<const InstructionProto> body) {
  body_ = body;
  measured_failure_.reset();
  traits_.reserve(body.size());
  offsets_.reserve(body.size() + 1);
  const IsaConfig& config = format_->config();
  // One pass: every instruction is checked, verified and encoded here,
  // once; the chunks copy these encodings.
  for (size_t i = 0; i < body.size(); ++i) {
    const InstructionProto* instruction = &body[i];
    uint8_t traits = 0;
    switch (instruction->kind_case()) {
      case InstructionProto::kJump:
        traits = kJump;
        // An absolute target is a program index and would mean nothing once the program is cut
        // into chunks. As a distance it survives the cut: a jump at 5 to target 12 becomes a
        // relative jump of 7. The caller's message stays unchanged, because the copy is edited
        // instead.
        if (!instruction->jump().relative()) {
          InstructionProto relative = *instruction;
          JumpProto* jump = relative.mutable_jump();
          jump->set_target(jump->target() - static_cast<int32_t>(i));
          jump->set_relative(true);
          instruction = ArenaCopy(relative);
          // Entries are added in rising index order, which the binary search in Source depends on.
          relative_jumps_.emplace_back(static_cast<int32_t>(i), instruction);
          traits |= kMadeRelative;
        }
        break;
      case InstructionProto::kExecute:
        return absl::InvalidArgumentError(
            "Execute exists in the middle of program.");
      case InstructionProto::kLoadProgram:
        return absl::InvalidArgumentError(
            "LoadProgram exists in the middle of program.");
      case InstructionProto::kLoop:
        traits = kLoop;
        break;
      case InstructionProto::kHalt:
        traits = kHalt;
        break;
      case InstructionProto::kSyncFlagOperation:
        traits = kSyncFlagOperation;
        if (config.keep_sync_groups) traits |= kOpensGroup;
        break;
      case InstructionProto::kOutfeed:
        if (!config.split_outfeed_groups &&
            instruction->outfeed().outfeed_type().has_second_type()) {
          traits = kOpensGroup;
        }
        break;
      default:
        break;
    }
    if (instruction->has_patch()) {
      // Read while the instruction is at hand; the chunk encoding only adds
      // the bit position.
      traits |= kLinked;
      // The trait is set whether or not links are recorded, while the patch is checked and its
      // metadata built only when they are.
      if (record_links_) {
        CheckLinked(*instruction);
        link_metas_.emplace_back(static_cast<int32_t>(i),
                                 MakeFieldMeta(instruction->patch()));
      }
    }
    traits_.push_back(traits);
    // The start of instruction i, taken before it is encoded. Instructions of 1, 2 and 1 slots
    // give the offsets 0, 1, 3, and the push after the loop adds the end, 4. That extra entry lets
    // offsets_[end] - offsets_[first] measure any range without a special case for the last
    // instruction.
    offsets_.push_back(measurer_.SlotsIn(measurer_.bit_length()));
    absl::Status status = measurer_.EncodeAndPad(*instruction);
    if (!status.ok()) {
      // Misplaced framing anywhere in the program is reported first.
      for (size_t j = i + 1; j < body.size(); ++j) {
        if (body[j].has_execute() || body[j].has_load_program()) {
          return absl::InvalidArgumentError(absl::StrFormat(
              "%s exists in the middle of program.",
              body[j].has_execute() ? "Execute" : "LoadProgram"));
        }
      }
      // This index counts from the start of the body; Chunk turns it into an index of the caller's
      // program.
      measured_failure_ = static_cast<int32_t>(i);
      const std::string check = FailedVerifierCheck(status);
      return absl::Status(
          status.code(),
          absl::StrCat(status.message(), check.empty() ? "" : ": ", check,
                       "; in instruction ", i, " (",
                       InstructionText(*instruction), ")"));
    }
  }
  offsets_.push_back(measurer_.SlotsIn(measurer_.bit_length()));

  return absl::OkStatus();
}

// Measures the body, cuts it and writes one source list and one summary per chunk. Nothing is
// encoded into chunks here. A last instruction that is already a halt closes its chunk itself;
// otherwise a chunk halt is added.
absl::Status ProgramEncoder::Chunk(absl::Span<const InstructionProto> program) {
  absl::Span<const InstructionProto> body = program;
  // Drops the leading LoadProgram and the trailing Execute, since every chunk gets a pair of its
  // own. The size must be at least 2, or the subtraction would wrap.
  if (framed_) body = program.subspan(1, program.size() - 2);
  if (absl::Status measured = MeasureBody(body); !measured.ok()) {
    if (measured_failure_.has_value()) {
      // The 1 accounts for the LoadProgram removed from the front: body index 4 is program index
      // 5.
      failed_instruction_ = *measured_failure_ + (framed_ ? 1 : 0);
    }
    return measured;
  }

  // The halt is encoded before the cut because its size lowers the limit. Its bits are kept and
  // copied into each chunk that needs them.
  halt_ = ArenaCopy(ChunkHalt(framed_));
  scratch_.Reset();
  KORVEX_CHECK(scratch_.EncodeAndPad(*halt_).ok());
  halt_bits_ = scratch_.stream();
  halt_slots_ = scratch_.SlotsIn(halt_bits_.bit_length());
  const IsaConfig& config = format_->config();
  const int64_t reserved = config.reserve_chunk_instructions
                               ? config.chunk_reserved_instructions
                               : 0;

  std::vector<std::pair<int32_t, int32_t>> bounds;
  std::optional<int32_t> oversized;
  // Room for the halt and the reserved instructions is taken off first. With 512 slots, a 1-slot
  // halt and 8 reserved, a chunk takes at most 503 slots of program.
  if (absl::Status cut = ComputeChunkBounds(
          chunk_capacity_ - halt_slots_ - reserved, bounds, oversized);
      !cut.ok()) {
    if (oversized.has_value()) {
      failed_instruction_ = *oversized + (framed_ ? 1 : 0);
    }
    return cut;
  }

  for (const auto& [first, end] : bounds) {
    KORVEX_VLOG(5) << absl::StrFormat(
        "Chunked from instruction[%d] (%s) to instruction[%d] (%s)", first,
        InstructionText(*Source(first)), end - 1,
        InstructionText(*Source(end - 1)));
    std::vector<int32_t> sources;
    if (!spare_sources_.empty()) {
      sources = std::move(spare_sources_.back());
      spare_sources_.pop_back();
    }
    // Leaves space for a chunk halt and the tail bundles, so that appending them does not
    // reallocate.
    sources.reserve(end - first + 1 +
                    format_->config().chunk_reserved_instructions);
    ChunkSummary summary;
    // The sum comes from two offsets; the loop below is there for the source list and the traits.
    summary.slots = offsets_[end] - offsets_[first];
    for (int32_t i = first; i < end; ++i) {
      sources.push_back(i);
      summary.traits |= traits_[i];
      if (traits_[i] & kLinked) ++summary.linked;
    }
    if (!(traits_[end - 1] & kHalt)) {
      sources.push_back(kChunkHalt);
      summary.slots += halt_slots_;
    }
    sources_.push_back(std::move(sources));
    summaries_.push_back(summary);
  }
  if (sources_.empty()) {
    // An empty program still ends with a chunk halt.
    sources_.push_back({kChunkHalt});
    summaries_.push_back(Summarize(sources_.back()));
  }
  // A final list of one entry can only be a program halt, as any other last instruction has had a
  // chunk halt pushed behind it. The empty program's lone chunk halt is excluded by the size test.
  if (sources_.size() >= 2 && sources_.back().size() == 1) {
    // A program halt cut off alone takes the place of the chunk halt before.
    std::vector<int32_t>& previous = sources_[sources_.size() - 2];
    KORVEX_CHECK(Source(sources_.back().front())->has_halt());
    KORVEX_CHECK(Source(previous.back())->has_halt());
    previous.back() = sources_.back().front();
    sources_.pop_back();
    summaries_.pop_back();
    // Counted afresh, because the program halt may differ in size from the chunk halt and brings
    // traits with it.
    summaries_.back() = Summarize(previous);
  }
  return absl::OkStatus();
}

// The encoder's own entries have negative codes: they add slots but no traits, and must not be
// used to index traits_.
ProgramEncoder::ChunkSummary ProgramEncoder::Summarize(
    const std::vector<int32_t>& sources) const {
  ChunkSummary summary;
  for (int32_t source : sources) {
    summary.slots += SourceSlots(source);
    if (source >= 0) {
      summary.traits |= traits_[source];
      if (traits_[source] & kLinked) ++summary.linked;
    }
  }
  return summary;
}

// Built on the first call and kept until Clear. The pointers refer to the caller's program, the
// optimised body or the arena, and are not owned by the result.
const std::vector<std::vector<const InstructionProto*>>&
ProgramEncoder::chunks() const {
  if (!chunks_made_) {
    for (const std::vector<int32_t>& sources : sources_) {
      std::vector<const InstructionProto*>& chunk = chunks_.emplace_back();
      chunk.reserve(sources.size());
      for (int32_t source : sources) chunk.push_back(Source(source));
    }
    chunks_made_ = true;
  }
  return chunks_;
}

// Resolves a source entry to its message. Negative codes are the encoder's own entries; other
// values index the body. An absolute jump resolves to its relative copy, so later passes never
// meet the caller's absolute form.
const InstructionProto* ProgramEncoder::Source(int32_t source) const {
  if (source == kChunkHalt) return halt_;
  if (source == kTailBundle) return tail_bundle_;
  if (traits_[source] & kMadeRelative) {
    const auto found = std::lower_bound(
        relative_jumps_.begin(), relative_jumps_.end(), source,
        [](const std::pair<int32_t, const InstructionProto*>& entry,
           int32_t index) { return entry.first < index; });
    KORVEX_CHECK(found != relative_jumps_.end() && found->first == source);
    return found->second;
  }
  return &body_[source];
}

int64_t ProgramEncoder::SourceSlots(int32_t source) const {
  if (source == kChunkHalt) return halt_slots_;
  // AppendTailBundles checks that the bundle's encoding is exactly one instruction wide, which
  // makes this constant right.
  if (source == kTailBundle) return 1;
  return offsets_[source + 1] - offsets_[source];
}

// Cuts the body into half-open ranges of at most limit slots. The first loop collects spans that
// must stay whole, and the second takes as many instructions as fit and moves each end back out of
// the spans. When a sync group is too large, oversized receives the body index of the instruction
// that overflows.
absl::Status ProgramEncoder::ComputeChunkBounds(
    int64_t limit, std::vector<std::pair<int32_t, int32_t>>& bounds,
    std::optional<int32_t>& oversized) const {
  const std::vector<int64_t>& offsets = offsets_;
  const int32_t count = static_cast<int32_t>(traits_.size());
  KORVEX_CHECK(offsets.size() == traits_.size() + 1);

  // The sync-flag operations, to find the next one after a group opens.
  std::vector<int32_t> syncs;
  for (int32_t d = 0; d < count; ++d) {
    if (traits_[d] & kSyncFlagOperation) syncs.push_back(d);
  }
  size_t next_sync = 0;

  std::vector<InstructionSpan> spans;
  for (int32_t d = 0; d < count; ++d) {
    const uint8_t traits = traits_[d];
    if (traits & kJump) {
      const InstructionProto& instruction = *Source(d);
      const JumpProto& jump = instruction.jump();
      if (jump.mode() != 0 || !jump.relative()) {
        Fatal("Jump is not relative when the program is cut");
      }
      // Targets count from the jump itself, so a distance of 0 is a jump to itself. At this stage
      // a target has to be an existing instruction; one past the end is refused.
      const int64_t target = int64_t{d} + jump.target();
      if (target < 0 || target >= count) return CompilerInternalError();
      const int32_t first = static_cast<int32_t>(std::min<int64_t>(d, target));
      const int32_t last = static_cast<int32_t>(std::max<int64_t>(d, target));
      // Both ends are inside the span, hence last + 1. A backward jump is covered too, since first
      // and last are ordered by min and max.
      const int64_t size = offsets[last + 1] - offsets[first];
      if (size > limit) {
        return absl::InvalidArgumentError(absl::StrFormat(
            "Jump (%s) branches larger than instruction memory.",
            InstructionText(instruction)));
      }
      spans.push_back({first, last, size});
    } else if (traits & kLoop) {
      const InstructionProto& instruction = *Source(d);
      // The body is the body_length instructions after the loop, so a loop at 10 with length 3
      // covers 10 to 13. An empty body leaves a span of just the loop.
      const int64_t last = int64_t{d} + instruction.loop().body_length();
      if (instruction.loop().body_length() < 0 || last >= count) {
        return CompilerInternalError();
      }
      const int64_t size = offsets[last + 1] - offsets[d];
      if (size > limit) {
        return absl::InvalidArgumentError(absl::StrFormat(
            "Loop (%s) is encoded larger than instruction memory.",
            InstructionText(instruction)));
      }
      spans.push_back({d, static_cast<int32_t>(last), size});
    } else if (traits & kOpensGroup) {
      while (next_sync < syncs.size() && syncs[next_sync] <= d) ++next_sync;
      // next_sync only moves forward because d rises, so the search stays linear overall. If no
      // later sync-flag operation exists, k is -1 and the group puts no limit on the cut.
      const int32_t k = next_sync < syncs.size() ? syncs[next_sync] : -1;
      // Neighbouring operations have nothing between them to keep together, so no span is needed.
      if (k > d + 1) {
        const int64_t size = offsets[k] - offsets[d];
        if (size > limit) {
          // The code between two sync-flag operations runs from one load:
          // a longer run (a movement of many small pieces) is more than
          // the instruction memory holds, which the code that made it
          // learns through the instruction that first overflows.
          oversized = static_cast<int32_t>(
              std::upper_bound(offsets.begin() + d, offsets.begin() + k,
                               offsets[d] + limit) -
              offsets.begin() - 1);
          // For d = 0, k = 3, offsets 0, 3, 6, 9 and a limit of 7, the search stops at 9 and
          // yields instruction 2, whose slots 6 to 8 cross the limit.
          return absl::ResourceExhaustedError(absl::StrFormat(
              "Sync group (%s) is encoded larger than instruction memory.",
              InstructionText(*Source(d))));
        }
        // The span ends before the next sync-flag operation. With operations at 4 and 9 it is 4 to
        // 8, so a chunk may end at 9 but not at 5 to 8.
        spans.push_back({d, k - 1, size});
      }
    }
  }

  int32_t s = 0;
  while (s < count) {
    const int64_t reach = offsets[s] + limit;
    // The largest e with offsets[e] <= reach.
    int32_t e = static_cast<int32_t>(
        std::upper_bound(offsets.begin() + s, offsets.end(), reach) -
        offsets.begin() - 1);
    if (e > count) e = count;
    // Not even the instruction at s fits. Stopping here also keeps the loop from running on
    // without progress.
    if (e == s) {
      return absl::InvalidArgumentError(absl::StrFormat(
          "Instruction[%d] (%s) is encoded larger than instruction memory.", s,
          InstructionText(*Source(s))));
    }
    // Move the end back out of every span it would cut; repeat until no
    // span is cut, since a move can land inside a span tried before.
    bool moved = true;
    // The loop ends because e only gets smaller. For spans 2 to 5 and 4 to 9 and a first e of 7,
    // the second span moves e to 4, which now cuts the first, and the next pass moves it to 2.
    while (moved) {
      moved = false;
      for (const InstructionSpan& span : spans) {
        // e is the first instruction of the next chunk. e equal to span.first sends the whole span
        // there, and e equal to last + 1 keeps it whole in this chunk, so neither is a cut.
        if (span.first < e && e <= span.last) {
          e = span.first;
          moved = true;
        }
      }
    }
    // Overlapping spans that together exceed a chunk cannot be placed.
    if (e <= s) return CompilerInternalError();
    bounds.emplace_back(s, e);
    s = e;
  }
  return absl::OkStatus();
}

// Lets the optimizer edit copies of the chunks and then rebuilds the measurements and source lists
// from the result. The former chunk halts are copied as messages, so they become ordinary body
// instructions and their special code no longer appears in the lists.
absl::Status ProgramEncoder::OptimizeChunks() {
  std::vector<std::vector<InstructionProto>> chunks(sources_.size());
  for (size_t c = 0; c < sources_.size(); ++c) {
    chunks[c].reserve(sources_[c].size());
    for (int32_t source : sources_[c]) chunks[c].push_back(*Source(source));
  }
  // The optimizer gets a span of vectors: it can change the length of a chunk but not the number
  // of chunks, so sources_ and ends still match by index.
  optimizer_->OptimizePrograms(absl::MakeSpan(chunks),
                               ChunkOptimizer::kProgramEncoding);

  // The optimised chunks are the program now: they are measured again, and
  // what was added or removed must still fit the instruction memory.
  std::vector<InstructionProto> body;
  std::vector<int32_t> ends;
  for (std::vector<InstructionProto>& chunk : chunks) {
    for (InstructionProto& instruction : chunk) {
      body.push_back(std::move(instruction));
    }
    ends.push_back(static_cast<int32_t>(body.size()));
  }
  // The move into the member must come before measuring, because body_ and Source will refer to
  // this storage after the local vector is gone.
  optimized_body_ = std::move(body);
  traits_.clear();
  offsets_.clear();
  link_metas_.clear();
  relative_jumps_.clear();
  measurer_.Reset();
  // A failure here does not set failed_instruction_, since the index would count optimised
  // instructions and not those of the caller.
  KORVEX_RETURN_IF_ERROR(MeasureBody(optimized_body_));
  const IsaConfig& config = format_->config();
  const int64_t reserved = config.reserve_chunk_instructions
                               ? config.chunk_reserved_instructions
                               : 0;
  int32_t first = 0;
  for (size_t c = 0; c < sources_.size(); ++c) {
    std::vector<int32_t>& sources = sources_[c];
    sources.clear();
    for (int32_t i = first; i < ends[c]; ++i) sources.push_back(i);
    first = ends[c];
    summaries_[c] = Summarize(sources);
    // The halt is now counted in slots, so unlike the first cut only the reserved slots are taken
    // off the capacity.
    if (summaries_[c].slots > chunk_capacity_ - reserved) {
      return absl::InternalError(absl::StrFormat(
          "Optimised chunk %d no longer fits the instruction memory", c));
    }
  }
  return absl::OkStatus();
}

// Appends empty scalar bundles behind the last entry of each chunk. As they come at the end, the
// entry indexes and slot offsets of what precedes them do not change.
void ProgramEncoder::AppendTailBundles() {
  const IsaConfig& config = format_->config();
  if (config.no_chunk_tail_bundles) return;
  InstructionProto empty;
  empty.mutable_scalar_bundle();
  tail_bundle_ = ArenaCopy(empty);
  scratch_.Reset();
  KORVEX_CHECK(scratch_.EncodeAndPad(*tail_bundle_).ok());
  tail_bundle_bits_ = scratch_.stream();
  KORVEX_CHECK(tail_bundle_bits_.bit_length() == instruction_bits_);
  for (size_t c = 0; c < sources_.size(); ++c) {
    ChunkSummary& summary = summaries_[c];
    // The capacity bounds the count: with 8 bundles configured, 512 slots and 508 used, 4 are
    // added. If the slots were reserved when the program was cut, that room was left free on
    // purpose.
    const int64_t tail = std::min<int64_t>(config.chunk_reserved_instructions,
                                           chunk_capacity_ - summary.slots);
    sources_[c].insert(sources_[c].end(), tail, kTailBundle);
    summary.slots += tail;
  }
}

// Assembles one chunk and appends its bytes, frame and links. Chunks must be encoded in rising
// order from 0, because the results are pushed at the end and next_link_ runs through the links
// once.
absl::Status ProgramEncoder::EncodeChunk(int32_t index) {
  const std::vector<int32_t>& sources = sources_[index];
  const int32_t count = static_cast<int32_t>(sources.size());
  const ChunkSummary& summary = summaries_[index];
  const int64_t length = summary.slots;
  // Slot offsets inside the chunk; loops and jumps need them ahead.
  const bool branches = summary.traits & (kJump | kLoop);
  std::vector<int64_t> offsets;
  // Only jumps and loops need the offset table, so a chunk without them skips building it.
  if (branches) {
    offsets.assign(count + 1, 0);
    for (int32_t i = 0; i < count; ++i) {
      offsets[i + 1] = offsets[i] + SourceSlots(sources[i]);
    }
  }
  const int64_t w = instruction_bits_;
  ChunkFrame frame;
  frame.length = static_cast<int32_t>(length);

  encoder_.Reset();
  if (framed_) {
    KORVEX_RETURN_IF_ERROR(
        encoder_.EncodeAndPad(LoadProgram(static_cast<int32_t>(length))));
  }
  // The program's slots start behind the header, so its width is added to each link position.
  const int64_t header_bits = encoder_.bit_length();
  frame.header_slots = static_cast<int32_t>(header_bits / w);

  // Program instructions [run_first, run_end) still to be copied.
  int32_t run_first = 0;
  int32_t run_end = 0;
  // Copies the pending run from the measured stream in one piece. The bit positions are slot
  // offsets times w, since instructions were padded to whole slots when measured.
  const auto flush = [&]() {
    if (run_end > run_first) {
      encoder_.AppendEncoded(measurer_.stream(), offsets_[run_first] * w,
                             (offsets_[run_end] - offsets_[run_first]) * w);
    }
    run_first = run_end = 0;
  };

  std::vector<FieldOffset> links;
  if (record_links_) links.reserve(summary.linked);
  int64_t slot = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t source = sources[i];
    if (record_links_ && source >= 0 && (traits_[source] & kLinked)) {
      // Linked instructions come in program order, chunk after chunk.
      KORVEX_CHECK(next_link_ < link_metas_.size() &&
                   link_metas_[next_link_].first == source);
      // Uses slot before it moves past this instruction. At slot 3, with 256-bit instructions and
      // a 256-bit header, the position is 3 * 256 + 256 = 1024 plus the immediate's offset within
      // the instruction.
      links.push_back({std::move(link_metas_[next_link_++].second),
                       static_cast<int32_t>(slot * w + header_bits +
                                            encoder_.alu_immediate_offset())});
    }
    slot += SourceSlots(source);
    if (source >= 0 && (traits_[source] & (kJump | kLoop))) {
      // The pending run comes earlier in the chunk and has to be written before this instruction.
      flush();
      const InstructionProto& instruction = *Source(source);
      InstructionProto rewritten = instruction;
      if (instruction.has_jump()) {
        JumpProto* jump = rewritten.mutable_jump();
        if (jump->mode() != 0) Fatal("Jump mode is not 0 when encoded");
        // The target counts instructions, and i is the position in the chunk. The same distance
        // holds there because a chunk takes its instructions in sequence.
        const int64_t target =
            jump->relative() ? int64_t{i} + jump->target() : jump->target();
        if (target < 0 || target > count) return CompilerInternalError();
        // Changes the distance from instructions to slots. For a jump at entry 2 with distance 3
        // and offsets 0, 1, 2, 3, 5, 6, the result is offsets[5] - offsets[2] = 6 - 2 = 4, since
        // entry 3 takes two slots.
        jump->set_target(static_cast<int32_t>(
            jump->relative() ? offsets[target] - offsets[i] : offsets[target]));
        KORVEX_VLOG(3) << absl::StrFormat(
            "index=%d, kJump: before=%s, after=%s", i,
            InstructionText(instruction), InstructionText(rewritten));
      } else {
        LoopProto* loop = rewritten.mutable_loop();
        // One past the last body entry. A body of two instructions, one of them two slots wide,
        // gets the length 3.
        const int64_t end = int64_t{i} + 1 + loop->body_length();
        if (end > count) return CompilerInternalError();
        loop->set_body_length(
            static_cast<int32_t>(offsets[end] - offsets[i + 1]));
        KORVEX_VLOG(3) << absl::StrFormat(
            "index=%d, kLoop: before=%s, after=%s", i,
            InstructionText(instruction), InstructionText(rewritten));
      }
      // The measured bits hold the distance in instructions, so the changed message is encoded
      // afresh, and an error with the new value is returned.
      KORVEX_RETURN_IF_ERROR(encoder_.EncodeAndPad(rewritten));
      if (record_instructions_) {
        // The chunk and entry numbers let encoded_program show the message as it was really
        // encoded and not the one Source returns.
        rewritten_.push_back({index, i, ArenaCopy(rewritten)});
      }
    } else if (source == kChunkHalt || source == kTailBundle) {
      flush();
      const BitStream& bits =
          source == kChunkHalt ? halt_bits_ : tail_bundle_bits_;
      encoder_.AppendEncoded(bits, 0, bits.bit_length());
    } else {
      // Measured, and so verified, when the program was cut.
      if (run_end != source) {
        flush();
        run_first = source;
      }
      run_end = source + 1;
    }
  }
  // Writes a run that reaches the end of the chunk; without it those instructions would be
  // missing.
  flush();

  if (framed_) {
    const int64_t start = encoder_.bit_length();
    KORVEX_RETURN_IF_ERROR(encoder_.EncodeAndPad(Execute()));
    frame.execute_slots =
        static_cast<int32_t>((encoder_.bit_length() - start) / w);
  }
  // Confirms that the summary matches what was written. The LoadProgram before the entries already
  // carries this length, so a difference would make the two disagree.
  KORVEX_CHECK(encoder_.bit_length() ==
               header_bits + (length + frame.execute_slots) * w);
  // LoadProgram, Execute and the nops are not counted against the instruction memory.
  KORVEX_CHECK(length <= chunk_capacity_);

  const int32_t alignment = format_->config().instruction_chunk_alignment;
  if (alignment > 0) {
    // The alignment is in bits and applies to the whole chunk with its framing. With 256-bit
    // one-slot nops and an alignment of 1024, 6 slots are filled up to 8. The nops are identical,
    // so one nop_slots value describes them all.
    while (encoder_.bit_length() % alignment != 0) {
      const int64_t start = encoder_.bit_length();
      KORVEX_RETURN_IF_ERROR(encoder_.EncodeAndPad(Nop()));
      frame.nop_slots =
          static_cast<int32_t>((encoder_.bit_length() - start) / w);
      ++frame.nops;
    }
  }
  std::vector<uint8_t> bytes;
  if (!spare_chunks_.empty()) {
    bytes = std::move(spare_chunks_.back());
    spare_chunks_.pop_back();
  }
  encoder_.stream().AppendBytesTo(bytes);
  encoded_chunks_.push_back(std::move(bytes));
  frames_.push_back(frame);

  chunk_links_.push_back(std::move(links));

  if (record_instructions_) {
    // Records cut the chunk's bytes at instruction boundaries.
    if (w % 8 != 0) Fatal("Instruction width is not a whole number of bytes");
    const int64_t slots = encoder_.bit_length() / w;
    if (static_cast<int64_t>(encoded_chunks_.back().size()) !=
        slots * (w / 8)) {
      Fatal("Encoded chunk length differs from its instruction slots");
    }
  }
  return absl::OkStatus();
}

// Returns an owned copy that outlives the next Encode. Link offsets are included only when links
// are recorded.
std::unique_ptr<EncodedChunk> ProgramEncoder::ChunkWords(int32_t chunk) const {
  KORVEX_CHECK(chunk >= 0 && chunk < chunk_count());
  auto result = std::make_unique<EncodedChunk>();
  result->bytes = encoded_chunks_[chunk];
  if (record_links_) {
    KORVEX_CHECK(chunk_links_.size() == encoded_chunks_.size());
    result->field_offsets = chunk_links_[chunk];
  }
  return result;
}

// A view of the stored bytes without a copy, good until the next Clear.
absl::Span<const uint8_t> ProgramEncoder::ChunkBytes(int32_t chunk) const {
  KORVEX_CHECK(chunk >= 0 && chunk < chunk_count());
  return encoded_chunks_[chunk];
}

// Makes one location per source entry on the first call, including chunk halts and tail bundles.
// inst_index counts slots from the first entry of the chunk and leaves the header out: after a
// two-slot instruction at 0 the next one is at 2.
const std::vector<DebugLocationProto>& ProgramEncoder::debug_locations() const {
  if (!debug_locations_made_) {
    size_t total = 0;
    for (const std::vector<int32_t>& sources : sources_)
      total += sources.size();
    debug_locations_.reserve(total);
    for (size_t c = 0; c < encoded_chunks_.size(); ++c) {
      int64_t slot = 0;
      for (int32_t source : sources_[c]) {
        DebugLocationProto& location = debug_locations_.emplace_back();
        ProgramLocationProto* place = location.mutable_location();
        place->set_chunk_index(static_cast<uint32_t>(c));
        place->set_inst_index(static_cast<uint32_t>(slot));
        *location.mutable_instruction_id() = Source(source)->id();
        slot += SourceSlots(source);
      }
    }
    debug_locations_made_ = true;
  }
  return debug_locations_;
}

std::vector<DebugLocationProto> ProgramEncoder::TakeDebugLocations() {
  // The records are made from the locations, so they are made first.
  encoded_program();
  return std::move(debug_locations_);
}

// The cached message is moved out and its made flag stays set, so it can be taken once per encoded
// program.
EncodedProgramProto ProgramEncoder::TakeEncodedProgram() {
  encoded_program();
  return std::move(encoded_program_);
}

// Pairs each encoded instruction with its bytes on the first call. It repeats the layout of
// EncodeChunk, which is header, entries, Execute, nops, so a change of order there has to be made
// here too. Without instruction recording the message stays empty.
const EncodedProgramProto& ProgramEncoder::encoded_program() const {
  if (!record_instructions_ || encoded_program_made_) return encoded_program_;
  const std::vector<DebugLocationProto>& locations = debug_locations();
  // The division is exact, because EncodeChunk stops on a width that is not whole bytes when
  // instructions are recorded.
  const int64_t slot_bytes = instruction_bits_ / 8;
  size_t next_location = 0;
  size_t next_rewritten = 0;
  for (size_t c = 0; c < encoded_chunks_.size(); ++c) {
    const std::vector<uint8_t>& bytes = encoded_chunks_[c];
    const ChunkFrame& frame = frames_[c];
    int64_t slot = 0;
    // One record of `slots` slots from `slot` on, moving past it.
    const auto add = [&](const InstructionProto& instruction, int64_t slots) {
      EncodedInstructionProto* record = encoded_program_.add_instructions();
      *record->mutable_instruction() = instruction;
      record->set_encoded_bytes(bytes.data() + slot * slot_bytes,
                                slots * slot_bytes);
      slot += slots;
      return record;
    };
    // The encoder's own instructions carry their chunk alone.
    const auto add_framing = [&](const InstructionProto& instruction,
                                 int64_t slots) {
      DebugLocationProto* location =
          add(instruction, slots)->mutable_debug_location();
      location->mutable_location()->set_chunk_index(static_cast<uint32_t>(c));
      *location->mutable_instruction_id() = instruction.id();
    };
    if (frame.header_slots > 0) {
      add_framing(LoadProgram(frame.length), frame.header_slots);
    }
    const std::vector<int32_t>& sources = sources_[c];
    for (size_t i = 0; i < sources.size(); ++i) {
      const InstructionProto* instruction = Source(sources[i]);
      // The rewritten entries were stored by chunk and then by entry, the order of this walk, so
      // one cursor is enough.
      if (next_rewritten < rewritten_.size() &&
          rewritten_[next_rewritten].chunk == static_cast<int32_t>(c) &&
          rewritten_[next_rewritten].entry == static_cast<int32_t>(i)) {
        instruction = rewritten_[next_rewritten++].instruction;
      }
      *add(*instruction, SourceSlots(sources[i]))->mutable_debug_location() =
          locations[next_location++];
    }
    if (frame.execute_slots > 0) add_framing(Execute(), frame.execute_slots);
    for (int32_t n = 0; n < frame.nops; ++n)
      add_framing(Nop(), frame.nop_slots);
    // The records have to cover the chunk's bytes exactly, with no gap and nothing left over.
    KORVEX_CHECK(slot * slot_bytes == static_cast<int64_t>(bytes.size()));
  }
  // Both cursors must have reached the end, or a location or a rewritten branch was paired with
  // the wrong entry.
  KORVEX_CHECK(next_location == locations.size() &&
               next_rewritten == rewritten_.size());
  encoded_program_made_ = true;
  return encoded_program_;
}

}  // namespace korvex::isa
