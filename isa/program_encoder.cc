#include "isa/program_encoder.h"

#include <algorithm>
#include <utility>

#include "absl/strings/str_format.h"
#include "isa/instruction_text.h"
#include "isa/isa_config_from_chip.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/logging.h"
#include "support/status_macros.h"

namespace korvex::isa {
namespace {

InstructionProto ChunkHalt(bool framed) {
  InstructionProto halt;
  HaltProto* body = halt.mutable_halt();
  body->set_control_bit(false);
  body->set_interrupt(!framed);
  body->set_interrupt_code(1);
  body->set_program_end(false);
  return halt;
}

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

}  // namespace

ProgramEncoder::ProgramEncoder(const ChipConfig& chip,
                               const CompilerOptions& options)
    : ProgramEncoder(
          std::make_shared<InstructionFormat>(IsaConfigFromChipConfig(chip)),
          options) {}

ProgramEncoder::ProgramEncoder(std::shared_ptr<const InstructionFormat> format,
                               const CompilerOptions& options)
    : format_(CheckNotNull(format.get(), "config") ? std::move(format)
                                                   : nullptr),
      options_(options),
      framed_(!(options.skip_program_framing() && options.hib_mode() != 0)),
      record_patches_(options.hib_mode() == 0),
      debug_switch_(options.has_extension() && options.extension().enabled()),
      instruction_bits_(format_->config().instruction_bits),
      encoder_(format_),
      measurer_(format_) {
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

void ProgramEncoder::Clear() {
  chunks_.clear();
  arena_ = std::make_unique<google::protobuf::Arena>();
  chunk_sizes_.clear();
  encoded_chunks_.clear();
  chunk_patches_.clear();
  locations_.clear();
  debug_records_.clear();
}

absl::Status ProgramEncoder::Measure(
    const std::vector<InstructionProto*>& instructions,
    std::vector<int64_t>& offsets) {
  offsets.clear();
  offsets.reserve(instructions.size() + 1);
  measurer_.Reset();
  for (const InstructionProto* instruction : instructions) {
    offsets.push_back(measurer_.bit_length() / instruction_bits_);
    KORVEX_RETURN_IF_ERROR(measurer_.EncodeAndPad(*instruction));
  }
  offsets.push_back(measurer_.bit_length() / instruction_bits_);
  return absl::OkStatus();
}

absl::Status ProgramEncoder::Encode(
    absl::Span<const InstructionProto> program) {
  if (framed_) {
    KORVEX_RETURN_IF_ERROR(encoder_.verifier().VerifyProgramFraming(program));
  }
  Clear();
  absl::Status status = Chunk(program);
  if (status.ok() && optimizer_ != nullptr &&
      optimizer_->ChangesChunks(ChunkOptimizer::kProgramEncoding)) {
    status = OptimizeChunks();
  }
  if (status.ok()) status = AppendTailBundles();
  for (int32_t c = 0; status.ok() && c < static_cast<int32_t>(chunks_.size());
       ++c) {
    status = EncodeChunk(c);
  }
  if (!status.ok()) Clear();
  return status;
}

absl::Status ProgramEncoder::Chunk(absl::Span<const InstructionProto> program) {
  absl::Span<const InstructionProto> body = program;
  if (framed_) body = program.subspan(1, program.size() - 2);
  google::protobuf::Arena* arena = arena_.get();
  auto copy = [arena](const InstructionProto& instruction) {
    InstructionProto* result =
        google::protobuf::Arena::CreateMessage<InstructionProto>(arena);
    result->CopyFrom(instruction);
    return result;
  };
  std::vector<InstructionProto*> instructions;
  instructions.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    InstructionProto* instruction = copy(body[i]);
    instructions.push_back(instruction);
    if (instruction->has_jump() && !instruction->jump().relative()) {
      JumpProto* jump = instruction->mutable_jump();
      jump->set_target(jump->target() - static_cast<int32_t>(i));
      jump->set_relative(true);
    } else if (instruction->has_execute()) {
      return absl::InvalidArgumentError(
          "Execute exists in the middle of program.");
    } else if (instruction->has_load_program()) {
      return absl::InvalidArgumentError(
          "LoadProgram exists in the middle of program.");
    }
  }

  std::vector<int64_t> offsets;
  KORVEX_RETURN_IF_ERROR(Measure(instructions, offsets));

  InstructionProto* const halt = copy(ChunkHalt(framed_));
  measurer_.Reset();
  KORVEX_CHECK(measurer_.EncodeAndPad(*halt).ok());
  const int64_t halt_words = measurer_.bit_length() / instruction_bits_;
  const IsaConfig& config = format_->config();
  const int64_t reserved = config.reserve_chunk_instructions
                               ? config.chunk_reserved_instructions
                               : 0;

  std::vector<std::pair<int32_t, int32_t>> bounds;
  KORVEX_RETURN_IF_ERROR(ComputeChunkBounds(
      instructions, offsets, chunk_capacity_ - halt_words - reserved, bounds));

  for (const auto& [first, end] : bounds) {
    KORVEX_VLOG(5) << absl::StrFormat(
        "Chunked from instruction[%d] (%s) to instruction[%d] (%s)", first,
        InstructionText(*instructions[first]), end - 1,
        InstructionText(*instructions[end - 1]));
    std::vector<InstructionProto*> chunk(instructions.begin() + first,
                                         instructions.begin() + end);
    std::vector<int32_t> sizes;
    sizes.reserve(chunk.size() + 1);
    for (int32_t i = first; i < end; ++i) {
      sizes.push_back(static_cast<int32_t>(offsets[i + 1] - offsets[i]));
    }
    if (!chunk.back()->has_halt()) {
      chunk.push_back(halt);
      sizes.push_back(static_cast<int32_t>(halt_words));
    }
    chunks_.push_back(std::move(chunk));
    chunk_sizes_.push_back(std::move(sizes));
  }
  if (chunks_.empty()) {
    // An empty program still ends with a chunk halt.
    chunks_.push_back({halt});
    chunk_sizes_.push_back({static_cast<int32_t>(halt_words)});
  }
  if (chunks_.size() >= 2 && chunks_.back().size() == 1) {
    std::vector<InstructionProto*>& previous = chunks_[chunks_.size() - 2];
    KORVEX_CHECK(chunks_.back().front()->has_halt());
    KORVEX_CHECK(previous.back()->has_halt());
    previous.back() = chunks_.back().front();
    chunk_sizes_[chunks_.size() - 2].back() = chunk_sizes_.back().front();
    chunks_.pop_back();
    chunk_sizes_.pop_back();
  }
  return absl::OkStatus();
}

absl::Status ProgramEncoder::ComputeChunkBounds(
    const std::vector<InstructionProto*>& instructions,
    const std::vector<int64_t>& offsets, int64_t limit,
    std::vector<std::pair<int32_t, int32_t>>& bounds) {
  const int32_t count = static_cast<int32_t>(instructions.size());
  KORVEX_CHECK(offsets.size() == instructions.size() + 1);
  const IsaConfig& config = format_->config();

  // Index of the next sync-flag operation after each instruction.
  std::vector<int32_t> next_sync(count, -1);
  for (int32_t d = count - 1, next = -1; d >= 0; --d) {
    next_sync[d] = next;
    if (instructions[d]->has_sync_flag_operation()) next = d;
  }

  std::vector<InstructionSpan> spans;
  for (int32_t d = 0; d < count; ++d) {
    const InstructionProto& instruction = *instructions[d];
    if (instruction.has_jump()) {
      const JumpProto& jump = instruction.jump();
      if (jump.mode() != 0 || !jump.relative()) {
        Fatal("Jump is not relative when the program is cut");
      }
      const int64_t target = int64_t{d} + jump.target();
      if (target < 0 || target >= count) return CompilerInternalError();
      const int32_t first = static_cast<int32_t>(std::min<int64_t>(d, target));
      const int32_t last = static_cast<int32_t>(std::max<int64_t>(d, target));
      const int64_t size = offsets[last + 1] - offsets[first];
      if (size > limit) {
        return absl::InvalidArgumentError(absl::StrFormat(
            "Jump (%s) branches larger than instruction memory.",
            InstructionText(instruction)));
      }
      spans.push_back({first, last, size});
    } else if (instruction.has_loop()) {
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
    } else if ((instruction.has_outfeed() && !config.split_outfeed_groups &&
                instruction.outfeed().outfeed_type().has_second_type()) ||
               (instruction.has_sync_flag_operation() &&
                config.keep_sync_groups)) {
      const int32_t k = next_sync[d];
      if (k > d + 1) {
        const int64_t size = offsets[k] - offsets[d];
        if (size > limit) Fatal("A sync group is larger than a chunk");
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
    if (e == s) {
      return absl::InvalidArgumentError(absl::StrFormat(
          "Instruction[%d] (%s) is encoded larger than instruction memory.", s,
          InstructionText(*instructions[s])));
    }
    // Move the end back out of every span it would cut; repeat until no
    // span is cut, since a move can land inside a span tried before.
    bool moved = true;
    while (moved) {
      moved = false;
      for (const InstructionSpan& span : spans) {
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

absl::Status ProgramEncoder::OptimizeChunks() {
  std::vector<std::vector<InstructionProto>> chunks(chunks_.size());
  for (size_t c = 0; c < chunks_.size(); ++c) {
    chunks[c].reserve(chunks_[c].size());
    for (const InstructionProto* instruction : chunks_[c]) {
      chunks[c].push_back(*instruction);
    }
  }
  optimizer_->OptimizePrograms(absl::MakeSpan(chunks),
                               ChunkOptimizer::kProgramEncoding);

  // The optimised chunks replace the cut ones; what was added or removed
  // changes their sizes, which must still fit the instruction memory.
  const IsaConfig& config = format_->config();
  const int64_t reserved = config.reserve_chunk_instructions
                               ? config.chunk_reserved_instructions
                               : 0;
  for (size_t c = 0; c < chunks.size(); ++c) {
    std::vector<InstructionProto*>& chunk = chunks_[c];
    chunk.clear();
    for (const InstructionProto& instruction : chunks[c]) {
      InstructionProto* copy =
          google::protobuf::Arena::CreateMessage<InstructionProto>(
              arena_.get());
      copy->CopyFrom(instruction);
      chunk.push_back(copy);
    }
    std::vector<int64_t> offsets;
    KORVEX_RETURN_IF_ERROR(Measure(chunk, offsets));
    if (offsets.back() > chunk_capacity_ - reserved) {
      return absl::InternalError(absl::StrFormat(
          "Optimised chunk %d no longer fits the instruction memory", c));
    }
    std::vector<int32_t>& sizes = chunk_sizes_[c];
    sizes.clear();
    for (size_t i = 0; i < chunk.size(); ++i) {
      sizes.push_back(static_cast<int32_t>(offsets[i + 1] - offsets[i]));
    }
  }
  return absl::OkStatus();
}

absl::Status ProgramEncoder::AppendTailBundles() {
  const IsaConfig& config = format_->config();
  if (config.no_chunk_tail_bundles) return absl::OkStatus();
  InstructionProto* const empty =
      google::protobuf::Arena::CreateMessage<InstructionProto>(arena_.get());
  empty->mutable_scalar_bundle();
  measurer_.Reset();
  KORVEX_CHECK(measurer_.EncodeAndPad(*empty).ok());
  KORVEX_CHECK(measurer_.bit_length() == instruction_bits_);
  for (size_t c = 0; c < chunks_.size(); ++c) {
    int64_t used = 0;
    for (int32_t size : chunk_sizes_[c]) used += size;
    const int64_t tail = std::min<int64_t>(config.chunk_reserved_instructions,
                                           chunk_capacity_ - used);
    for (int64_t i = 0; i < tail; ++i) {
      chunks_[c].push_back(empty);
      chunk_sizes_[c].push_back(1);
    }
  }
  return absl::OkStatus();
}

absl::Status ProgramEncoder::EncodeChunk(int32_t index) {
  const std::vector<InstructionProto*>& chunk = chunks_[index];
  std::vector<int64_t> offsets(chunk.size() + 1, 0);
  for (size_t i = 0; i < chunk.size(); ++i) {
    offsets[i + 1] = offsets[i] + chunk_sizes_[index][i];
  }
  const int64_t length = offsets.back();

  encoder_.Reset();
  std::vector<InstructionProto> recorded;
  std::vector<int64_t> record_bits;
  const size_t first_location = locations_.size();
  auto record = [&](const InstructionProto& instruction, int64_t start_bits) {
    if (!debug_switch_) return;
    recorded.push_back(instruction);
    record_bits.push_back(start_bits);
  };

  int64_t header_bits = 0;
  if (framed_) {
    const InstructionProto load = LoadProgram(static_cast<int32_t>(length));
    KORVEX_RETURN_IF_ERROR(encoder_.EncodeAndPad(load));
    header_bits = encoder_.bit_length();
    record(load, 0);
  }

  const int32_t count = static_cast<int32_t>(chunk.size());
  for (int32_t i = 0; i < count; ++i) {
    const InstructionProto& instruction = *chunk[i];
    const int64_t start = encoder_.bit_length();
    InstructionLocation location;
    location.chunk_index = index;
    location.inst_index = static_cast<int32_t>(offsets[i]);
    location.id = instruction.id();
    locations_.push_back(std::move(location));

    if (instruction.has_jump() || instruction.has_loop()) {
      InstructionProto rewritten = instruction;
      if (instruction.has_jump()) {
        JumpProto* jump = rewritten.mutable_jump();
        if (jump->mode() != 0) Fatal("Jump mode is not 0 when encoded");
        const int64_t target =
            jump->relative() ? int64_t{i} + jump->target() : jump->target();
        if (target < 0 || target > count) return CompilerInternalError();
        jump->set_target(static_cast<int32_t>(
            jump->relative() ? offsets[target] - offsets[i] : offsets[target]));
        KORVEX_VLOG(3) << absl::StrFormat(
            "index=%d, kJump: before=%s, after=%s", i,
            InstructionText(instruction), InstructionText(rewritten));
      } else {
        LoopProto* loop = rewritten.mutable_loop();
        const int64_t end = int64_t{i} + 1 + loop->body_length();
        if (end > count) return CompilerInternalError();
        loop->set_body_length(
            static_cast<int32_t>(offsets[end] - offsets[i + 1]));
        KORVEX_VLOG(3) << absl::StrFormat(
            "index=%d, kLoop: before=%s, after=%s", i,
            InstructionText(instruction), InstructionText(rewritten));
      }
      record(rewritten, start);
      KORVEX_RETURN_IF_ERROR(encoder_.EncodeAndPad(rewritten));
    } else {
      if (instruction.has_load_program() || instruction.has_execute()) {
        Fatal("Framing instruction inside a chunk");
      }
      record(instruction, start);
      // Measured, and so verified, when the program was cut.
      KORVEX_RETURN_IF_ERROR(encoder_.EncodeVerifiedAndPad(instruction));
    }
  }

  int64_t execute_bits = 0;
  if (framed_) {
    const InstructionProto execute = Execute();
    const int64_t start = encoder_.bit_length();
    KORVEX_RETURN_IF_ERROR(encoder_.EncodeAndPad(execute));
    execute_bits = encoder_.bit_length() - start;
    record(execute, start);
  }
  KORVEX_CHECK(encoder_.bit_length() % instruction_bits_ == 0);
  KORVEX_CHECK(encoder_.bit_length() - header_bits - execute_bits <=
               int64_t{chunk_capacity_} * instruction_bits_);

  const int32_t alignment = format_->config().instruction_chunk_alignment;
  if (alignment > 0) {
    InstructionProto nop;
    nop.mutable_nop();
    while (encoder_.bit_length() % alignment != 0) {
      const int64_t start = encoder_.bit_length();
      KORVEX_RETURN_IF_ERROR(encoder_.EncodeAndPad(nop));
      record(nop, start);
    }
  }
  encoded_chunks_.push_back(encoder_.TakeBytes());

  std::vector<InstructionPatch> patches;
  if (record_patches_) {
    for (int32_t i = 0; i < count; ++i) {
      const InstructionProto& instruction = *chunk[i];
      if (!instruction.has_patch()) continue;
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
      patches.push_back(
          {patch,
           static_cast<int32_t>(offsets[i] * instruction_bits_ + header_bits +
                                encoder_.alu_immediate_offset())});
    }
  }
  chunk_patches_.push_back(std::move(patches));

  if (debug_switch_) {
    const std::vector<uint8_t>& bytes = encoded_chunks_.back();
    size_t next_location = first_location;
    for (size_t k = 0; k < recorded.size(); ++k) {
      const int64_t begin = record_bits[k] / 8;
      const int64_t end = k + 1 < recorded.size()
                              ? record_bits[k + 1] / 8
                              : static_cast<int64_t>(bytes.size());
      EncodedInstructionRecord entry;
      entry.instruction = recorded[k];
      entry.bytes.assign(bytes.begin() + begin, bytes.begin() + end);
      const InstructionProto& copy = recorded[k];
      if (copy.has_nop() || copy.has_load_program() || copy.has_execute()) {
        entry.location.chunk_index = index;
        entry.location.id = copy.id();
      } else {
        KORVEX_CHECK(next_location < locations_.size());
        entry.location = locations_[next_location++];
      }
      debug_records_.push_back(std::move(entry));
    }
    KORVEX_CHECK(next_location == locations_.size());
  }
  return absl::OkStatus();
}

std::unique_ptr<EncodedChunk> ProgramEncoder::ChunkWords(int32_t chunk) const {
  KORVEX_CHECK(chunk >= 0 && chunk < chunk_count());
  auto result = std::make_unique<EncodedChunk>();
  result->bytes = encoded_chunks_[chunk];
  if (record_patches_) {
    KORVEX_CHECK(chunk_patches_.size() == encoded_chunks_.size());
    for (const InstructionPatch& patch : chunk_patches_[chunk]) {
      result->patches.emplace_back(*MakePatchRecord(patch.patch),
                                   patch.bit_offset);
    }
  }
  return result;
}

absl::Span<const uint8_t> ProgramEncoder::ChunkBytes(int32_t chunk) const {
  KORVEX_CHECK(chunk >= 0 && chunk < chunk_count());
  return encoded_chunks_[chunk];
}

}  // namespace korvex::isa
