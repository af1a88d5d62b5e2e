// Completion of a tensor operation.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "absl/strings/str_cat.h"
#include "emit/operand_builder.h"
#include "isa/instruction_queries.h"
#include "support/check.h"
#include "support/internal_errors.h"

namespace korvex::emit {
namespace {

// Tile flag number that Operands looks for among the sync flags; a match makes it run
// DummyLoopRule.
constexpr int32_t kParameterCounter = 12;

// Keeps the status code and appends the suffix, so the message from Operands tells which stream
// failed. An ok status passes through unchanged.
absl::Status WithSuffix(const absl::Status& status, const char* suffix) {
  if (status.ok()) return status;
  return absl::Status(status.code(), absl::StrCat(status.message(), suffix));
}

// The presence test matters because an unset field reads as 0. An operation that keeps its type in
// type11_data_type, another member of the same oneof, gives false for every value.
bool ActivationTypeIs(const isa::TensorOperationField20Proto& operation,
                      int32_t value) {
  return operation.has_activation_data_type() &&
         operation.activation_data_type() == value;
}

}  // namespace

// Acts when no loop of the main operation before c has a positive limit and loop c itself has a
// non-zero one. With c = 1 and limits 0 and 12, a loop goes in at 1, the block loop index becomes
// 2, and a sync flag on loop 1 moves to 2 while one on loop 0 stays. If c is out of range, nothing
// changes.
void TensorOperandBuilder::DummyLoopRule(
    isa::TensorOperationProto& operation) const {
  const int32_t c = operation.z_out_block_loop_index();
  const isa::TtuConfigProto& main = operation.main_operation();
  for (int i = 0; i < c && i < main.loops_size(); ++i) {
    if (main.loops(i).limit() > 0) return;
  }
  if (c < 0 || c >= main.loops_size() || main.loops(c).limit() == 0) return;

  InsertDummyLoop(c, *operation.mutable_main_operation());
  // In the read, the new loop takes the index of the first address loop before c with a positive
  // limit, or c when there is none. The cap keeps the position within a read that has fewer than c
  // loops.
  if (operation.has_read()) {
    const isa::TtuConfigProto& read = operation.read();
    int32_t index = c;
    for (int i = 0; i < c && i < read.loops_size(); ++i) {
      if (read.loops(i).computes_address() && read.loops(i).limit() > 0) {
        index = i;
        break;
      }
    }
    InsertDummyLoop(std::min(index, read.loops_size()),
                    *operation.mutable_read());
  }
  // Mutable access creates a missing message, so once this rule has run, the has_ checks in
  // Operands find both wide-memory reads present and complete them.
  InsertDummyLoop(0, *operation.mutable_wide_memory_read_for_parameters());
  InsertDummyLoop(0, *operation.mutable_wide_memory_read_for_sums());
  operation.mutable_wide_memory_read_for_sums()->set_offset_loop_index(0);
  if (operation.has_memory_write() &&
      operation.memory_write().sync_producers_size() > 0 &&
      operation.memory_write().sync_producers(0).enabled()) {
    const int32_t at =
        operation.memory_write().sync_producers(0).producer_loop_index();
    // An index equal to the loop count still passes; one outside the range leaves the memory write
    // as it is.
    if (at >= 0 && at <= operation.memory_write().loops_size()) {
      InsertDummyLoop(at, *operation.mutable_memory_write());
    }
  }
  // The main operation gained a loop at c: the block loop and the sync
  // loops at or past it move out by one.
  operation.set_z_out_block_loop_index(c + 1);
  for (isa::SyncFlagConfigProto& sync : *operation.mutable_sync_flags()) {
    if (static_cast<int32_t>(sync.loop_index()) >= c) {
      sync.set_loop_index(sync.loop_index() + 1);
    }
  }
}

// Decides from the first loop that matters: a positive offset on a loop reached before any loop
// repeats gives true, otherwise the first loop with more than one trip settles it by its step.
// With no such loop the answer is false.
bool TensorOperandBuilder::ParameterReadRule(
    const isa::TtuConfigProto& parameters) const {
  int64_t countdown = parameters.offset_loop_index();
  for (const isa::TtuLoopProto& loop : parameters.loops()) {
    if (countdown == 0 && parameters.offset_magnitude() > 0) return true;
    // The zero test comes first because the remainder would divide by the step.
    if (loop.step() == 0 || (loop.limit() + loop.step()) % loop.step() != 0) {
      Fatal("Parameter read loop with an inexact trip count");
    }
    // The limit is the last value the loop reaches, not one past it: limit 48 with step 16 gives
    // 64 / 16 = 4 trips, and limit 0 gives one.
    const int64_t trips = (int64_t{loop.limit()} + loop.step()) / loop.step();
    if (trips > 1) {
      return loop.step() >= isa_.wide_memory_bytes_per_cell &&
             loop.computes_address();
    }
    --countdown;
  }
  return false;
}

// Completes an operation in place: dummy loops, then the streams, then defaults for unset fields,
// and last the values derived from those defaults. Fields guarded by a has_ test keep what the
// caller set. A failure returns early and leaves the operation partly completed.
absl::Status TensorOperandBuilder::Operands(
    isa::TensorOperationProto& operation) const {
  const isa::IsaConfig& c = isa_;
  const int32_t loops = c.tensor_operand_loop_count;

  // Runs before the streams are completed, so that the inserted loops are completed with the rest.
  // The break keeps the insertion to one round even if several flags carry the counter.
  if (dummy_loop_for_parameter_waits_) {
    for (const isa::SyncFlagConfigProto& sync : operation.sync_flags()) {
      if (sync.flag().has_tile_flag() &&
          sync.flag().tile_flag() == kParameterCounter) {
        DummyLoopRule(operation);
        break;
      }
    }
  }

  if (operation.has_main_operation()) {
    if (operation.main_operation().sync_producers_size() != 0) {
      Fatal("Main operation with sync producers");
    }
    absl::Status status =
        TtuForLoops(*operation.mutable_main_operation(), loops, 1,
                    /*complete_part14=*/false, /*reset=*/true, std::nullopt);
    if (!status.ok()) return WithSuffix(status, ": main operation.");
  }

  if (operation.has_read()) {
    if (!c.activation_read_sync_producer &&
        operation.read().sync_producers_size() != 0) {
      Fatal("Input operand with sync producers");
    }
    absl::Status status = TtuForLoopsDefault(*operation.mutable_read(), loops,
                                             1, c.tensor_op_option_200);
    if (!status.ok()) return WithSuffix(status, ": input operand.");
    // On these chips the list was empty on entry, so clearing it removes whatever the completion
    // put there.
    if (!c.activation_read_sync_producer) {
      operation.mutable_read()->clear_sync_producers();
    }
  }

  isa::TensorOperationField21Proto& nlu = *operation.mutable_nlu();
  // With the non-linear unit disabled, the memory write is left uncompleted.
  if (!nlu.nlu_disabled() && operation.has_memory_write()) {
    absl::Status status = TtuForLoopsDefault(*operation.mutable_memory_write(),
                                             loops, 1, c.tensor_op_option_204);
    if (!status.ok()) return WithSuffix(status, ": output operand.");
  }

  isa::TensorOperationField20Proto& od = *operation.mutable_operation();

  if (operation.has_wide_memory_read_for_parameters()) {
    isa::TtuConfigProto& parameters =
        *operation.mutable_wide_memory_read_for_parameters();
    // A sparse operation without an offset loop gets the last loop, index 7 when there are eight.
    if (c.sparse_matmul_supported && od.has_mode_39() && od.mode_39() != 0 &&
        sparse_parameter_offset_ && !parameters.has_offset_loop_index()) {
      parameters.set_offset_loop_index(loops - 1);
    }
    absl::Status status = TtuForLoopsDefault(parameters, loops, 1, false);
    if (!status.ok()) return WithSuffix(status, ": parameter read operand.");
  }

  if (operation.has_wide_memory_read_for_sums()) {
    absl::Status status = TtuForLoopsDefault(
        *operation.mutable_wide_memory_read_for_sums(), loops, 1, false);
    if (!status.ok()) return WithSuffix(status, ": partial sum operand.");
  }

  for (isa::SyncFlagConfigProto& sync : *operation.mutable_sync_flags()) {
    MultiUnitSyncFlagDefaults(sync);
  }

  // The operation part.
  const int32_t type = od.type();
  // The activation type is a oneof, so type 11 must get its default in its own member.
  if (od.activation_type_case() ==
      isa::TensorOperationField20Proto::ACTIVATION_TYPE_NOT_SET) {
    if (type == 11) {
      od.set_type11_data_type(isa::RANGE4_0);
    } else {
      od.set_activation_data_type(isa::RANGE4_0);
    }
  }
  if (!od.has_parameter_data_type()) od.set_parameter_data_type(isa::RANGE4_0);
  // Each type has its own cell operator member: b for 7, c for 11, a for the rest. They share a
  // oneof, so filling in the type's member replaces a different one that was set.
  if ((c.tensor_op_option_144 || c.tensor_op_option_145 ||
       c.tensor_op_option_155 || c.tensor_op_option_161) &&
      type <= 12) {
    if (type == 0) Fatal("Tensor operation of type 0");
    if (type == 7) {
      if (!od.has_cell_operator_b()) od.set_cell_operator_b(isa::RANGE4_0);
    } else if (type == 11) {
      if (!od.has_cell_operator_c()) od.set_cell_operator_c(isa::RANGE6_0);
    } else if (!od.has_cell_operator_a()) {
      od.set_cell_operator_a(isa::RANGE3_0);
    }
  }
  if (!od.has_output_mode()) od.set_output_mode(isa::RANGE3_1);
  if (!od.has_arithmetic_mode()) od.set_arithmetic_mode(isa::ArithmeticMode(0));
  if (!od.has_flag_27()) od.set_flag_27(false);
  if (!od.has_output_flag()) od.set_output_flag(true);
  if (!od.has_z_alignment_scaled()) od.set_z_alignment_scaled(isa::RANGE2_0);
  if (!od.has_value_16bit()) od.set_value_16bit(0);
  if (!od.has_window_16bit()) od.set_window_16bit(0);
  // FillParameterWindow leaves this flag unset when it stores a plain 16-bit window; the whole
  // group then falls to zero here.
  if (!od.has_parameter_window()) {
    od.set_parameter_window(false);
    od.set_parameter_window_start(0);
    od.set_parameter_window_size(0);
    od.set_parameter_window_end(0);
  }
  if (!od.has_flag_38()) od.set_flag_38(isa::RANGE2_0);
  if (c.tensor_op_narrow_operand && !od.has_flag_37()) od.set_flag_37(false);
  if (c.sparse_matmul_supported && !od.has_mode_39()) {
    od.set_mode_39(isa::RANGE4_0);
  }

  // The non-linear unit.
  if (!nlu.has_per_channel_scale()) nlu.set_per_channel_scale(false);
  // Also reached when FillNluParameters has two or more scales, as it then leaves this field
  // unset.
  if (!nlu.has_scale()) nlu.set_scale(1.0f);
  if (!nlu.has_flag_12()) nlu.set_flag_12(false);
  if (!nlu.has_flag_13()) nlu.set_flag_13(false);
  if (!nlu.has_output_data_type()) nlu.set_output_data_type(isa::RANGE6_0);
  if (c.nlu_disable_supported && !nlu.has_nlu_disabled()) {
    nlu.set_nlu_disabled(false);
  }
  if (c.nlu_preprocessing_supported && !nlu.has_preprocessing()) {
    nlu.set_preprocessing(isa::RANGE8_0);
  }
  if (c.tensor_op_option_165) {
    if (!nlu.has_mode_16()) nlu.set_mode_16(isa::RANGE7_0);
    if (!nlu.has_mode_15()) nlu.set_mode_15(isa::RANGE7_0);
  }
  if (c.tensor_op_option_166 && !nlu.has_value_17()) {
    // Preprocessing 6 and 7 have no default for value_17; the caller must supply it.
    if (nlu.preprocessing() == 6 || nlu.preprocessing() == 7) {
      return CompilerInternalError();
    }
    nlu.set_value_17(0);
  }

  // Whether the input stream can be read aligned.
  if (od.has_aligned_read()) Fatal("Tensor operation completed twice");
  // Reads fields that may just have been given their defaults, so this must stay below them.
  bool aligned = type == 1 && od.arithmetic_mode() == 0 &&
                 od.parameter_data_type() != 1 && od.flag_38() == 0 &&
                 !ActivationTypeIs(od, 1) && operation.has_read();
  if (aligned && !c.tensor_op_option_200) {
    const isa::TtuConfigProto& read = operation.read();
    // Without tensor_op_option_200 the base address and the step of every repeating address loop
    // must be multiples of macs_per_cell. With 64, base 128 and step 64 pass, while step 32 fails.
    // A zero divisor clears `aligned` before any remainder is taken.
    const uint32_t align = static_cast<uint32_t>(c.macs_per_cell);
    aligned = align != 0 && read.base_address() % align == 0;
    for (const isa::TtuLoopProto& loop : read.loops()) {
      if (!aligned) break;
      if (loop.computes_address() && loop.limit() > 0) {
        aligned = loop.step() % static_cast<int32_t>(align) == 0;
      }
    }
  }
  // An unset cell operator keeps the read aligned; values 1 and 2 of member a, or any value of b
  // or c, rule it out.
  if (aligned && od.has_cell_operator_a()) {
    aligned = od.cell_operator_a() != 1 && od.cell_operator_a() != 2;
  } else if (aligned &&
             od.cell_operator_case() !=
                 isa::TensorOperationField20Proto::CELL_OPERATOR_NOT_SET) {
    aligned = false;
  }
  if (aligned && operation.has_wide_memory_read_for_parameters() &&
      aligned_parameter_reads_) {
    aligned = ParameterReadRule(operation.wide_memory_read_for_parameters());
  }
  od.set_aligned_read(aligned);

  if (type != 5) {
    if (!nlu.has_clamp_b()) {
      nlu.set_clamp_b(-std::numeric_limits<float>::infinity());
    }
    if (!nlu.has_clamp_a()) {
      nlu.set_clamp_a(std::numeric_limits<float>::infinity());
    }
    if (!nlu.has_value_16bit()) nlu.set_value_16bit(0);
    if (!nlu.has_per_channel_bias()) nlu.set_per_channel_bias(false);
    if (!nlu.has_bias()) {
      // A single bias given by the caller is kept. Otherwise, without per-channel bias, an
      // activation or parameter type of 2 or 3 gives the lowest int32 value, and everything else
      // gives 0. The per-channel flag has to be filled in first.
      const bool wide_accumulator =
          (od.has_activation_data_type() && (od.activation_data_type() == 2 ||
                                             od.activation_data_type() == 3)) ||
          od.parameter_data_type() == 2 || od.parameter_data_type() == 3;
      nlu.set_bias(!nlu.per_channel_bias() && wide_accumulator
                       ? std::numeric_limits<int32_t>::min()
                       : 0);
    }
  }

  // Checked after the defaults, so the query sees the final scale, clamps and bias.
  if (nlu.output_data_type() == 2 && isa::QuantParamsNonTrivial(nlu)) {
    return absl::FailedPreconditionError(
        "Besides applying bias, HW will perform no other NLU operations if "
        "output type is SFixedInt32");
  }

  operation.set_option_flag(false);
  operation.set_option_value_7bit(0);
  operation.set_option_value_10bit(0);
  PadUnitSelectList(*operation.mutable_bank_enables());

  if (c.tensor_op_option_112) {
    if (!c.tensor_op_option_200) {
      if (!operation.has_default_attribute15_block_valid_count()) {
        operation.set_default_attribute15_block_valid_count(1);
      }
      // Takes the default count settled just above, so a given count of 4 with no last count makes
      // both 4.
      if (!operation.has_last_attribute15_block_valid_count()) {
        operation.set_last_attribute15_block_valid_count(
            operation.default_attribute15_block_valid_count());
      }
      if (!operation.has_loop_mask_attribute15()) {
        operation.set_loop_mask_attribute15(0);
      }
    }
    if (!operation.has_read_inner_loop_index()) {
      operation.set_read_inner_loop_index(0);
    }
    if (!operation.has_parameters_inner_loop_index()) {
      operation.set_parameters_inner_loop_index(0);
    }
    if (!operation.has_main_operation_inner_loop_index()) {
      operation.set_main_operation_inner_loop_index(0);
    }
  }
  // Here the block range of the read replaces the attribute-15 counts. Counts that are present
  // must agree with it before they are dropped: with 4-byte rows, a count of 3 needs a block value
  // of 12.
  if (c.tensor_op_option_200 && operation.read().has_block_range()) {
    const isa::TtuConfigPart14Proto& range = operation.read().block_range();
    // The counts are in rows, the block values in bytes.
    const int64_t granule = c.narrow_memory_row_bytes;
    if (operation.has_default_attribute15_block_valid_count() &&
        granule * operation.default_attribute15_block_valid_count() !=
            range.default_block_value()) {
      return CompilerInternalError();
    }
    if (operation.has_last_attribute15_block_valid_count() &&
        granule * operation.last_attribute15_block_valid_count() !=
            range.last_block_value()) {
      return CompilerInternalError();
    }
    operation.clear_default_attribute15_block_valid_count();
    operation.clear_last_attribute15_block_valid_count();
    operation.clear_loop_mask_attribute15();
  }
  return absl::OkStatus();
}

}  // namespace korvex::emit
