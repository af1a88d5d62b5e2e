// Verifier checks of tensor operations.

#include <cmath>
#include <limits>
#include <numeric>

#include "absl/strings/str_cat.h"
#include "isa/instruction_queries.h"
#include "isa/log2_ceiling.h"
#include "isa/verifier_checks.h"
#include "support/check.h"

namespace korvex::isa::internal {
namespace {

// Element bytes of an output element kind.
int64_t ElementBytes(int32_t kind) {
  switch (kind) {
    case 1:
      return 2;
    case 2:
      return 4;
    case 3:
      return 2;
    case 4:
      return 2;
    case 5:
      return 4;
    default:
      return 1;
  }
}

// Chip sizes must divide without remainder. A zero divisor or a remainder ends in Fatal rather
// than a status, as the configuration is at fault and not the message: 64 by 2 gives 32, 64 by 3
// is fatal.
int64_t ExactDivide(int64_t a, int64_t b) {
  if (b == 0 || a % b != 0) Fatal("Inexact division in the chip configuration");
  return a / b;
}

bool IsTrivial(const TensorOperationField21Proto& q) {
  return !QuantParamsNonTrivial(q);
}

// Every `group`-bit group of `mask` (up to its highest set bit) is 0 or all
// ones.
bool GroupsAllOrNothing(uint32_t mask, int group) {
  // With group 4, mask 0xF0 splits into 0x0 and 0xF and passes, while 0x30 leaves 0x3 and fails.
  // With group 2 the same 0x30 splits into 0, 0 and 3 and passes.
  const uint32_t all = (1u << group) - 1;
  for (; mask != 0; mask >>= group) {
    const uint32_t bits = mask & all;
    if (bits != 0 && bits != all) return false;
  }
  return true;
}

}  // namespace

// Returns the number that both z-out valid counts must be multiples of, starting from the gcd of a
// narrow-row and a wide-row limit. For example, a 64-byte row of 2-byte elements gives 32, a
// segment group of 16 over 2 bytes per cell gives 8, and z starts at 8.
int64_t VerifierChecks::ZAlignment(const TensorOperationField20Proto& od,
                                   const TensorOperationField21Proto& q) const {
  const int64_t a = ExactDivide(c_.narrow_memory_row_bytes,
                                ElementBytes(q.output_data_type()));
  int64_t z = std::gcd(
      a, ExactDivide(c_.wide_row_segment_group, c_.wide_memory_bytes_per_cell));
  // A nonzero activation or an output kind of 2 or 5 can only lower z: in the example, a
  // tensor_op_alignment of 4 brings 8 down to 4.
  if (q.activation() != 0 || q.output_data_type() == 2 ||
      q.output_data_type() == 5) {
    z = std::gcd(int64_t{c_.tensor_op_alignment}, z);
  }
  // Scaling comes after the gcd, so it multiplies the final value: 4 with 8 cells per group
  // becomes 32.
  if (od.z_alignment_scaled() == 1) z *= c_.cells_per_group;
  return z;
}

absl::Status VerifierChecks::OperationCode(
    const TensorOperationField20Proto& od) const {
  KORVEX_VERIFY(od.has_type());
  const int32_t type = od.type();
  // Operator fields are demanded only when at least one of these options is on. Type 0 is then
  // fatal, types 7 and 11 need their own operators, the other types up to 12 share operator a, and
  // higher types need none here.
  if (c_.tensor_op_option_144 || c_.tensor_op_option_145 ||
      c_.tensor_op_option_155 || c_.tensor_op_option_161) {
    if (type == 0) Fatal("Tensor operation of type 0");
    if (type == 7) {
      KORVEX_VERIFY(od.has_cell_operator_b() && od.has_activation_data_type());
    } else if (type == 11) {
      KORVEX_VERIFY(c_.tensor_op_option_155 && od.has_type11_data_type() &&
                    od.has_cell_operator_c());
    } else if (type <= 12) {
      KORVEX_VERIFY(od.has_cell_operator_a() && od.has_activation_data_type());
    }
  }
  KORVEX_VERIFY(od.has_z_alignment_scaled());
  if (od.z_alignment_scaled() == 1) {
    KORVEX_VERIFY(c_.tensor_op_option_112 && !IsKind2Or7(type));
  }
  KORVEX_VERIFY(od.has_arithmetic_mode());
  // The mode has one bit for each of macs_per_cell: 8 allows the values 0 to 255. From 31 on the
  // comparison is skipped.
  KORVEX_VERIFY(c_.macs_per_cell >= 31 ||
                od.arithmetic_mode() < (int64_t{1} << c_.macs_per_cell));
  KORVEX_VERIFY(od.has_flag_27() && od.has_aligned_read() &&
                od.has_output_mode());
  // Mode 2 needs the option present and on: its field is 1 bit otherwise.
  if (!(c_.has_tensor_op_option_206 && c_.tensor_op_option_206)) {
    KORVEX_VERIFY(od.output_mode() != 2);
  }
  KORVEX_VERIFY(od.has_output_flag());
  KORVEX_VERIFY(c_.tensor_op_narrow_operand ? od.has_flag_37()
                                            : !od.has_flag_37());
  KORVEX_VERIFY(od.has_parameter_window() && od.has_value_16bit() &&
                od.has_window_16bit() && od.has_parameter_window_end() &&
                od.has_parameter_window_size() &&
                od.has_parameter_window_start() && od.has_flag_38());
  KORVEX_VERIFY(od.value_16bit() < 65536 && od.window_16bit() < 65536);
  // Both divisors are tested first to avoid dividing by zero. If either is not positive, the width
  // is 0 and only window values of 0 pass below.
  const int32_t window_width =
      c_.cells_per_tile > 0 && c_.wide_memory_bytes_per_cell > 0
          ? FieldWidth((c_.extra_wide_memory_bytes + c_.wide_memory_bytes) /
                       c_.cells_per_tile / c_.wide_memory_bytes_per_cell)
          : 0;
  for (uint32_t value : {od.parameter_window_end(), od.parameter_window_size(),
                         od.parameter_window_start()}) {
    KORVEX_VERIFY(window_width >= 32 || (value >> window_width) == 0);
  }
  return absl::OkStatus();
}

// Holds the extra rules for operations with aligned_read set: the type must be 1, no bit of
// arithmetic_mode may be on, and the read has to advance in multiples of macs_per_cell.
absl::Status VerifierChecks::MainOperationTransfer(
    const TensorOperationProto& op) const {
  const TensorOperationField20Proto& od = op.operation();
  KORVEX_VERIFY(od.type() == 1);
  KORVEX_VERIFY(IsUnusedOperandSlot(od));
  const bool packing = od.has_activation_data_type();
  KORVEX_VERIFY(od.arithmetic_mode() == 0);
  KORVEX_VERIFY(!(packing && od.activation_data_type() == 1));
  KORVEX_VERIFY(od.parameter_data_type() != 1);
  KORVEX_VERIFY(op.has_read());
  const uint32_t align = static_cast<uint32_t>(c_.macs_per_cell);
  // With macs_per_cell at 8, a base address of 24 passes and 20 fails. A nonzero flag_38 lifts
  // this rule for the base only, not for the loop steps below.
  if (od.flag_38() == 0) {
    KORVEX_VERIFY(align != 0 && op.read().base_address() % align == 0);
  }
  for (const TtuLoopProto& loop : op.read().loops()) {
    if (loop.computes_address() && loop.limit() > 0) {
      KORVEX_VERIFY(align != 0 &&
                    loop.step() % static_cast<int32_t>(align) == 0);
    }
  }
  return absl::OkStatus();
}

// Checks the operation code first, because later steps rely on its tests of type and mode, then
// the streams, the field combinations and finally the alignment and limits of the valid counts.
// The first failure is returned. The loop count l3 is the bound shared by the main operation, the
// sync references and the loop masks.
absl::Status VerifierChecks::TensorOperation(
    const TensorOperationProto& op) const {
  KORVEX_VERIFY(op.has_operation() && op.has_nlu());
  const TensorOperationField20Proto& od = op.operation();
  const TensorOperationField21Proto& q = op.nlu();
  absl::Status status = OperationCode(od);
  if (!status.ok()) return status;
  const int32_t type = od.type();
  const int32_t l3 = c_.tensor_operand_loop_count;

  KORVEX_VERIFY(op.has_main_operation());
  status = MainOperationTtu(op.main_operation(), l3,
                            op.main_operation_inner_loop_index());
  if (!status.ok()) return Annotate(status, "for main_operation");

  // Outside set A, type 5 may carry a read stream or leave it out, and every other type must not
  // have one.
  if (IsaFieldKindInSetA(type)) {
    KORVEX_VERIFY(op.has_read());
    status = TtuConfig(kNarrowMemory, op.read(), op.read_inner_loop_index(),
                       c_.tensor_op_option_200);
    if (!status.ok()) return Annotate(status, "for read");
  } else if (type != 5) {
    KORVEX_VERIFY(!op.has_read());
  }

  KORVEX_VERIFY(c_.nlu_disable_supported ? q.has_nlu_disabled()
                                         : !q.has_nlu_disabled());
  if (c_.tensor_op_option_165) {
    if (q.mode_15() != 0) {
      KORVEX_VERIFY(od.z_alignment_scaled() != 1 && q.per_channel_bias());
    }
    if (q.mode_16() != 0) KORVEX_VERIFY(q.per_channel_scale());
  }

  if (!(c_.nlu_disable_supported && q.nlu_disabled())) {
    KORVEX_VERIFY(op.has_memory_write());
    status =
        TtuConfig(kNarrowMemory, op.memory_write(), 0, c_.tensor_op_option_204);
    if (!status.ok()) return Annotate(status, "for memory write");
    // TtuConfig does not look at sync producers, so their number is tested here before entry 0 is
    // read.
    KORVEX_VERIFY(op.memory_write().sync_producers_size() == 1);
    status = SyncFlagRefNotAt(op.memory_write().sync_producers(0), l3);
    if (!status.ok()) return Annotate(status, "for memory write");
  }

  if (IsaFieldKindInSetB(type)) {
    const TtuConfigProto& params = op.wide_memory_read_for_parameters();
    KORVEX_VERIFY(op.has_wide_memory_read_for_parameters());
    // With tensor_op_narrow_operand the parameters come from narrow memory, and the kind passed
    // here selects the operand width and loop count they are held to.
    status =
        TtuConfig(c_.tensor_op_narrow_operand ? kNarrowMemory : kWideMemory,
                  params, op.parameters_inner_loop_index(), false);
    if (!status.ok()) {
      return Annotate(status, "for wide_memory_read_for_parameters");
    }
    KORVEX_VERIFY(params.sync_producers_size() == 1);
    status = SyncFlagRefNotAt(params.sync_producers(0), l3);
    if (!status.ok()) {
      return Annotate(status, "for wide_memory_read_for_parameters");
    }
  }

  KORVEX_VERIFY(op.has_wide_memory_read_for_sums());
  const TtuConfigProto& sums = op.wide_memory_read_for_sums();
  status = TtuConfig(kWideMemory, sums, 0, false);
  if (!status.ok()) return Annotate(status, "for wide_memory_read_for_sums");

  if (op.has_read()) {
    KORVEX_VERIFY(op.read().sync_producers_size() ==
                  (c_.activation_read_sync_producer ? 1 : 0));
  }
  KORVEX_VERIFY(sums.sync_producers_size() == 1);
  status = SyncFlagRefNotAt(sums.sync_producers(0), l3);
  if (!status.ok()) return Annotate(status, "for wide_memory_read_for_sums");

  KORVEX_VERIFY(op.sync_flags_size() <= c_.tensor_op_sync_update_slots);
  for (const SyncFlagConfigProto& config : op.sync_flags()) {
    status = SyncFlagConfig(config, l3);
    if (!status.ok()) return status;
  }

  const bool packing = od.has_activation_data_type();
  const int32_t p = od.activation_data_type();
  const int32_t pq = od.parameter_data_type();
  // Kinds 2 and 3 must be used by both operands or by neither, and are accepted only in
  // compiled_info_mode.
  if (packing) {
    if (!c_.compiled_info_mode) {
      KORVEX_VERIFY(!IsKind2Or3(p) && !IsKind2Or3(pq));
    }
    KORVEX_VERIFY(IsKind2Or3(p) == IsKind2Or3(pq));
  }
  if (!c_.compiled_info_mode) KORVEX_VERIFY(!IsKind3Or4(q.output_data_type()));

  KORVEX_VERIFY(q.has_value_17() == c_.tensor_op_option_166);
  KORVEX_VERIFY(q.has_mode_16() == c_.tensor_op_option_165);
  KORVEX_VERIFY(q.has_mode_15() == c_.tensor_op_option_165);
  KORVEX_VERIFY(q.has_preprocessing() == c_.nlu_preprocessing_supported);

  KORVEX_VERIFY(q.has_activation());
  if (q.activation() == 4) {
    KORVEX_VERIFY(q.has_flag_12() && q.flag_12() && q.has_flag_13() &&
                  q.flag_13());
  }
  KORVEX_VERIFY(q.has_scale());
  if (type != 5) {
    KORVEX_VERIFY(q.has_bias() && q.has_clamp_a() && q.has_clamp_b() &&
                  q.has_value_16bit() && q.has_per_channel_bias());
    if (q.per_channel_bias()) KORVEX_VERIFY(q.bias() == 0);
  }

  KORVEX_VERIFY(op.has_z_out_block_loop_index() &&
                op.z_out_block_loop_index() >= 0 &&
                op.z_out_block_loop_index() < l3);
  // No bit may name a loop that does not exist: with 4 loops, mask 15 passes, while 16 shifts to 1
  // and fails. The test against 32 avoids an undefined shift.
  KORVEX_VERIFY(op.has_loop_mask_attribute14() &&
                (l3 >= 32 || (op.loop_mask_attribute14() >> l3) == 0));

  KORVEX_VERIFY(op.has_last_z_out_block_valid_count());
  status = ValidCount(op.last_z_out_block_valid_count());
  if (!status.ok()) {
    return Annotate(status, absl::StrCat("for last_z_out_block_valid_count()=",
                                         op.last_z_out_block_valid_count()));
  }
  KORVEX_VERIFY(op.has_default_z_out_block_valid_count());
  status = ValidCount(op.default_z_out_block_valid_count());
  if (!status.ok()) {
    return Annotate(status,
                    absl::StrCat("for default_z_out_block_valid_count()=",
                                 op.default_z_out_block_valid_count()));
  }

  if (type != 5 && packing) {
    // The mode is read as a lane mask. Two operands of kind 1 switch lanes in groups of 4, a pair
    // of kinds 1 and 0 in groups of 2, so mask 12 passes for the mixed pair but fails when both
    // are kind 1.
    const uint32_t lanes = static_cast<uint32_t>(od.arithmetic_mode());
    if (p == 1 && pq == 1) {
      KORVEX_VERIFY(GroupsAllOrNothing(lanes, 4));
    } else if ((p == 1 && pq == 0) || (p == 0 && pq == 1)) {
      KORVEX_VERIFY(GroupsAllOrNothing(lanes, 2));
    }
  }

  if (type == 2 || type == 7) {
    if (!packing) Fatal("Tensor operation type 2 or 7 without data types");
    // Type 2 is governed by the parameter kind, type 7 by the activation kind. Governing kind 2
    // needs output kind 3 and governing kind 3 needs output kind 4, with the bias at its minimum
    // and trivial quantization parameters. For other governing kinds the opposite operand must be
    // kind 0.
    const int32_t z = type == 2 ? pq : p;
    if (IsKind2Or3(z)) {
      KORVEX_VERIFY(q.output_data_type() == (z == 2 ? 3 : 4));
      KORVEX_VERIFY(!q.per_channel_bias());
      KORVEX_VERIFY(q.bias() == std::numeric_limits<int32_t>::min());
      KORVEX_VERIFY(IsTrivial(q));
      if (c_.tensor_op_option_165) {
        KORVEX_VERIFY(q.mode_16() == 0 && q.mode_15() == 0);
      }
    } else if (type == 2) {
      KORVEX_VERIFY(p == 0);
    } else {
      KORVEX_VERIFY(pq == 0);
    }
  }
  if (type == 10 && packing) KORVEX_VERIFY(p == pq);

  KORVEX_VERIFY(op.has_option_flag() && op.has_option_value_7bit() &&
                op.option_value_7bit() < 128 && op.has_option_value_10bit() &&
                op.option_value_10bit() < 1024);

  if (od.aligned_read()) {
    status = MainOperationTransfer(op);
    if (!status.ok()) return status;
  }

  if (c_.tensor_op_option_112) {
    for (const bool present :
         {op.has_read_inner_loop_index(), op.has_parameters_inner_loop_index(),
          op.has_main_operation_inner_loop_index()}) {
      KORVEX_VERIFY(present);
    }
    for (int32_t value :
         {op.read_inner_loop_index(), op.parameters_inner_loop_index(),
          op.main_operation_inner_loop_index()}) {
      KORVEX_VERIFY(value == 0 || value == 1);
    }
  } else {
    KORVEX_VERIFY(!op.has_read_inner_loop_index() &&
                  !op.has_parameters_inner_loop_index() &&
                  !op.has_main_operation_inner_loop_index());
  }

  KORVEX_VERIFY(q.has_per_channel_scale() && q.has_flag_12() &&
                q.has_flag_13());

  // These fields belong to option 112 without option 200, and in other combinations they must all
  // be absent. Where they belong, only the two counts are required; the mask may be left out.
  if (!c_.tensor_op_option_112 || c_.tensor_op_option_200) {
    KORVEX_VERIFY(!op.has_default_attribute15_block_valid_count() &&
                  !op.has_last_attribute15_block_valid_count() &&
                  !op.has_loop_mask_attribute15());
  } else {
    KORVEX_VERIFY(op.has_default_attribute15_block_valid_count() &&
                  op.has_last_attribute15_block_valid_count());
  }

  const int32_t last = op.last_z_out_block_valid_count();
  const int32_t dflt = op.default_z_out_block_valid_count();
  if (type != 5 || c_.tensor_op_option_112) {
    // Testing the alignment for 0 first keeps the remainders from dividing by zero. With alignment
    // 8, a count of 24 passes and 20 fails.
    const int64_t alignment = ZAlignment(od, q);
    KORVEX_VERIFY(alignment != 0 && dflt % alignment == 0);
    KORVEX_VERIFY(last % alignment == 0);
  } else {
    // Type 5 without option 112 skips the alignment rule. It needs activation kind 0, and both
    // counts must equal exactly one narrow memory row.
    KORVEX_VERIFY(packing && p == 0);
    KORVEX_VERIFY(dflt == c_.narrow_memory_row_bytes &&
                  last == c_.narrow_memory_row_bytes);
  }

  if (type == 4 || type == 7 || type == 10 ||
      (type == 5 && c_.tensor_op_option_112)) {
    KORVEX_VERIFY(c_.tensor_op_option_112);
    // The transfer size is halved for an activation kind that is present and not 0, so 64 bytes
    // limit both counts to 32 instead of 64.
    const int64_t limit =
        ExactDivide(c_.narrow_transfer_bytes, packing && p != 0 ? 2 : 1);
    KORVEX_VERIFY(limit >= dflt && limit >= last);
  } else if (type == 9) {
    KORVEX_VERIFY(c_.tensor_op_option_112);
    // Type 9 divides the same transfer size by the wide-memory bytes per cell: 64 over 4 limits
    // both counts to 16.
    const int64_t limit =
        ExactDivide(c_.narrow_transfer_bytes, c_.wide_memory_bytes_per_cell);
    KORVEX_VERIFY(limit >= dflt && limit >= last);
    if (!packing) Fatal("Tensor operation type 9 without data types");
    KORVEX_VERIFY(p == pq);
    KORVEX_VERIFY(p == 0 || p == 2 || p == 3);
  }

  KORVEX_VERIFY(op.bank_enables_size() == DieListLength());
  return absl::OkStatus();
}

}  // namespace korvex::isa::internal
