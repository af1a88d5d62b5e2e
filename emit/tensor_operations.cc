// The generic tensor operation and its data-type front ends.

#include <cstdint>
#include <optional>
#include <variant>

#include "emit/enum_value.h"
#include "emit/instruction_emitter.h"
#include "model/layers/layer_data_types.h"
#include "model/layers/layer_kinds.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::emit {
namespace {

// The data type a nest walks; a nest without geometry has none (fatal).
int32_t DataTypeOf(const LoopNest& nest) {
  if (!nest.has_geometry) Fatal("Traversal without a data type");
  return nest.element_kind;
}

// Bit i for each loop i carrying the kind, bit n for the nest.
uint32_t MaskOf(const LoopNest& nest, int kind) {
  return nest.AttributeMask(kind);
}

// The loop carrying the kind (n for the nest itself); fatal when none.
int32_t RequiredLoop(const LoopNest& nest, int kind) {
  const std::optional<int> loop = nest.FindAttributeLoop(kind);
  if (!loop.has_value()) {
    Fatal(absl::StrCat("No loop carries attribute ", kind));
  }
  return *loop;
}

// Without the attribute the block range stays absent, and Operands then skips its comparison with
// the attribute-15 counts. The mask is taken from the nest passed in, so its bits number that
// nest's loops.
void SetBlockRange(const LoopNest& nest, isa::TtuConfigProto& ttu) {
  const std::optional<tiles::AttributeValuePair> range =
      nest.AttributeValue(tiles::kAccessBytesKind);
  if (!range.has_value()) return;
  isa::TtuConfigPart14Proto& block = *ttu.mutable_block_range();
  block.set_default_block_value(range->value);
  block.set_last_block_value(range->alternate_value);
  block.set_block_loop_mask(MaskOf(nest, tiles::kAccessBytesKind));
}

// Builds `nest` into `field` as it is, or fitted to prologue entry `entry`
// when that is not negative; returns the nest the stream walks (`nest`, or
// the copy in `fitted`).
absl::StatusOr<const LoopNest*> BuildStream(const InstructionEmitter& emitter,
                                            const LoopNest& nest, int entry,
                                            isa::TtuConfigProto& field,
                                            std::optional<LoopNest>& fitted) {
  const LoopNest* walked = &nest;
  // The caller owns `fitted`, so the returned pointer stays valid for as long as the caller keeps
  // both that copy and `nest`.
  if (entry >= 0) {
    KORVEX_ASSIGN_OR_RETURN(walked, emitter.FitToEntry(nest, entry, fitted));
  }
  KORVEX_RETURN_IF_ERROR(emitter.FillTtuConfig(*walked, 0, field));
  return walked;
}

}  // namespace

// Copies the output-stage settings and leaves some fields unset on purpose: Operands later gives a
// default to a missing bias, scale or rounding flag.
void FillNluParameters(const NluParameters& nlu,
                       isa::TensorOperationField21Proto& part) {
  // Stored values are shifted by one to leave 0 for no activation: 0 to 3 become 1 to 4. Any other
  // value leaves the field unset.
  if (!nlu.activation.has_value()) {
    part.set_activation(isa::RANGE5_0);
  } else if (*nlu.activation >= 0 && *nlu.activation <= 3) {
    part.set_activation(isa::Range5(*nlu.activation + 1));
  }
  part.set_clamp_b(nlu.clamp_b);
  part.set_clamp_a(nlu.clamp_a);
  // Two or more biases select per-channel mode and their values are not stored here; exactly one
  // goes into the field; none leaves the bias to Operands.
  part.set_per_channel_bias(nlu.bias.size() >= 2);
  if (nlu.bias.size() == 1) part.set_bias(static_cast<int32_t>(nlu.bias[0]));
  // In this branch the ordinary scale list is ignored, and the per-channel flag is set even though
  // there is just one scale.
  if (nlu.scale_mode != 0) {
    part.set_mode_16(EnumValue<isa::Range7>(nlu.scale_mode, isa::Range7_IsValid,
                                            "a scale mode"));
    part.set_per_channel_scale(true);
    if (nlu.second_scale.size() != 1) Fatal("Scale mode without one scale");
    part.set_scale(nlu.second_scale[0]);
  } else {
    part.set_per_channel_scale(nlu.scale.size() >= 2);
    if (nlu.scale.size() == 1) part.set_scale(nlu.scale[0]);
  }
  part.set_value_16bit(nlu.value_16bit);
  // Rounding 0 leaves flag_13 alone, since that flag is given a value only beside a true flag_12.
  // Unknown options set neither flag.
  if (nlu.rounding.has_value()) {
    switch (*nlu.rounding) {
      case 0:
        part.set_flag_12(false);
        break;
      case 1:
        part.set_flag_12(true);
        part.set_flag_13(false);
        break;
      case 2:
        part.set_flag_12(true);
        part.set_flag_13(true);
        break;
      default:
        break;
    }
  }
}

// Turns either form of window into fields. A start of 100 with an explicit size of 40 ends at 140.
// A single loop with end 48 and step 16 from the same start gives size 16 and end 100 + 48 - 16 =
// 132.
void FillParameterWindow(const ParameterWindow& window,
                         isa::TensorOperationField20Proto& operation) {
  if (const uint16_t* value = std::get_if<uint16_t>(&window)) {
    // The window flag stays unset here; Operands later makes it false and zeroes start, size and
    // end.
    operation.set_window_16bit(*value);
    return;
  }
  const ParameterWindowLoops& loops = std::get<ParameterWindowLoops>(window);
  const int32_t start = loops.loops.base;
  operation.set_parameter_window(true);
  operation.set_parameter_window_start(static_cast<uint32_t>(start));
  if (loops.explicit_size != 0) {
    operation.set_parameter_window_size(
        static_cast<uint32_t>(loops.explicit_size));
    operation.set_parameter_window_end(
        static_cast<uint32_t>(start + loops.explicit_size));
    return;
  }
  if (loops.loops.size() != 1) Fatal("Parameter window without one loop");
  const tiles::NestLoop& loop = loops.loops.At(0);
  operation.set_parameter_window_size(static_cast<uint32_t>(loop.step));
  // The end is where the last step starts, not the end of the loop itself.
  operation.set_parameter_window_end(
      static_cast<uint32_t>(start + loop.end - loop.step));
}

// Mutable access also selects the tensor operation as the instruction's kind, dropping any other
// kind it held. Checks that must leave the instruction untouched have to come before this call.
isa::TensorOperationProto& InstructionEmitter::TensorOperationOf(
    isa::InstructionProto& instruction) {
  return *instruction.mutable_tensor_operation();
}

// Field 5 is set after the operands are complete, and not at all when completing them fails.
absl::Status InstructionEmitter::FinishTensorOperation(
    isa::InstructionProto& instruction) const {
  KORVEX_RETURN_IF_ERROR(
      operand_builder_.Operands(*instruction.mutable_tensor_operation()));
  operand_builder_.SetInstructionField5(instruction);
  return absl::OkStatus();
}

// Picks the mode from the types: kind 2 goes by the parameters, kind 7 by the activation and kind
// 8 by the pair, while 1, 9 and 11 have mode 0 whatever the types. Missing parameters count as
// having the activation's type. Unlisted combinations are fatal.
int32_t InstructionEmitter::ArithmeticModeFor(
    int32_t kind, int32_t a, std::optional<int32_t> parameter_type) {
  const int32_t p = parameter_type.value_or(a);
  auto by_type = [&](int32_t type) -> int32_t {
    switch (type) {
      case 0:
        return 12;
      case 1:
        return 0;
      case 3:
      case 4:
        return 4;
      default:
        Fatal(absl::StrCat("No arithmetic mode for kind ", kind, " and type ",
                           type));
    }
  };
  switch (kind) {
    case 1:
    case 9:
    case 11:
      return 0;
    case 2:
      return by_type(p);
    case 7:
      return by_type(a);
    case 8:
      // For narrow pairs, types 0 and 0 give 14, a mix of 0 and 1 gives 12, and 1 with 1 gives 0.
      // A parameter type above 5 gives 4, while 2 to 5 are fatal.
      if (a == 0 || a == 1) {
        if (p == 0) return a == 0 ? 14 : 12;
        if (p == 1) return a == 0 ? 12 : 0;
        if (p > 5) return 4;
        Fatal(absl::StrCat("No arithmetic mode for data types ", a, ", ", p));
      }
      // The parameter type no longer matters here; activation types 2 and 5 have no mode.
      if (a == 3 || a == 4 || a > 5) return 4;
      Fatal(absl::StrCat("No arithmetic mode for data type ", a));
    default:
      Fatal(absl::StrCat("No arithmetic mode for kind ", kind));
  }
}

// Needs an activation nest even when parameters are given, unlike TensorOperation, because the
// mode is worked out from the activation's type.
absl::Status InstructionEmitter::TypedTensorOperation(
    const TensorOperationArgs& args, isa::InstructionProto& instruction) const {
  if (args.activation == nullptr) Fatal("Typed tensor operation without input");
  const int32_t a = DataTypeOf(*args.activation);
  std::optional<int32_t> p;
  if (args.parameters != nullptr) p = DataTypeOf(*args.parameters);
  return TensorOperation(args, ArithmeticModeFor(args.kind, a, p), instruction);
}

// Fills the operation part and the non-linear unit, then builds the streams and lets
// FinishTensorOperation complete the result. Pass an instruction whose operation has not been
// completed: sync flags are appended and Operands refuses a second completion. Apart from the
// first check, an error return leaves the instruction partly filled.
absl::Status InstructionEmitter::TensorOperation(
    const TensorOperationArgs& args, int32_t arithmetic_mode,
    isa::InstructionProto& instruction) const {
  if (args.activation == nullptr && args.parameters == nullptr) {
    return absl::InvalidArgumentError(
        "At least one of activation_read_loops and parameter_read_loops must "
        "be nonnull");
  }
  KORVEX_CHECK(args.main != nullptr && args.sums != nullptr);
  const isa::IsaConfig& c = isa();
  instruction.set_name("");
  isa::TensorOperationProto& op = TensorOperationOf(instruction);
  isa::TensorOperationField20Proto& od = *op.mutable_operation();
  od.set_type(EnumValue<isa::TensorOperationType>(
      args.kind, isa::TensorOperationType_IsValid, "an operation kind"));
  od.set_arithmetic_mode(EnumValue<isa::ArithmeticMode>(
      arithmetic_mode, isa::ArithmeticMode_IsValid, "an arithmetic mode"));

  // Without an activation nest, the parameters' type stands in for it; the check above makes sure
  // one of them exists.
  const int32_t h = args.activation != nullptr ? DataTypeOf(*args.activation)
                                               : DataTypeOf(*args.parameters);
  // The parameter type comes from the parameter nest if there is one, otherwise from the
  // activation. Kind 7 without parameters is special: types up to 2 give 0, while type 4 stays 4.
  int32_t t = h;
  if (args.parameters != nullptr) {
    t = DataTypeOf(*args.parameters);
  } else if (args.kind == 7 && h <= 2) {
    t = 0;
  }
  // These kinds store format 0 for both types 0 and 1, and the real element format for 3 and 4.
  if (args.kind == 2 || args.kind == 3) {
    if (h != 0 && h != 1 && h != 3 && h != 4) {
      Fatal(absl::StrCat("Operation kind ", args.kind, " on data type ", h));
    }
    od.set_activation_data_type(
        isa::Range4(h == 3 || h == 4 ? ElementFormatOf(h) : 0));
  } else if (args.kind == 11) {
    // Kind 11 takes types 2 and 5 and writes the other member of the oneof, so
    // activation_data_type stays unset.
    if (h != 5 && h != 2) Fatal("Operation kind 11 on a narrow data type");
    od.set_type11_data_type(h == 5 ? isa::RANGE4_2 : isa::RANGE4_0);
  } else {
    od.set_activation_data_type(isa::Range4(ElementFormatOf(h)));
  }
  od.set_parameter_data_type(isa::Range4(ElementFormatOf(t)));
  // Preprocessing 2 forces the 16-bit value to 0, whatever the caller passed.
  od.set_value_16bit(args.nlu_preprocessing.has_value() &&
                             *args.nlu_preprocessing == 2
                         ? 0
                         : args.value16);
  if (args.activation != nullptr) {
    od.set_z_alignment_scaled(EnumValue<isa::Range2>(
        args.activation->z_alignment, isa::Range2_IsValid, "a z alignment"));
  }
  FillParameterWindow(args.window, od);

  // One number covers three enums, each counted from zero: 1 is value 1 of a, 5 is value 2 of b
  // and 9 is value 2 of c. A number outside 0 to 12 sets none of them. On chips without these
  // options the argument is ignored.
  if (c.tensor_op_option_144 || c.tensor_op_option_145 ||
      c.tensor_op_option_155 || c.tensor_op_option_161) {
    if (!args.cell_operator.has_value()) {
      return absl::InvalidArgumentError("Cell operator not supplied");
    }
    const int32_t cell = *args.cell_operator;
    if (cell >= 0 && cell <= 2) {
      od.set_cell_operator_a(isa::Range3(cell));
    } else if (cell >= 3 && cell <= 6) {
      od.set_cell_operator_b(isa::Range4(cell - 3));
    } else if (cell >= 7 && cell <= 12) {
      od.set_cell_operator_c(isa::Range6(cell - 7));
    }
  }

  isa::TensorOperationField21Proto& nlu = *op.mutable_nlu();
  FillNluParameters(args.nlu, nlu);
  if (args.nlu_preprocessing.has_value()) {
    if (!c.nlu_preprocessing_supported) {
      return absl::InvalidArgumentError(
          "HW does not support NLU preprocessing");
    }
    nlu.set_preprocessing(EnumValue<isa::Range8>(
        *args.nlu_preprocessing, isa::Range8_IsValid, "a preprocessing"));
  }

  // Fitted copies of the nests that fitting changes.
  std::optional<LoopNest> main_copy, parameters_copy, sums_copy, unused;
  // `main` may refer to main_copy, so the copies must live to the end of the function. Streams
  // built with entry -1 get `unused`, which stays empty.
  KORVEX_ASSIGN_OR_RETURN(const LoopNest* fitted_main,
                          BuildStream(*this, *args.main, 1,
                                      *op.mutable_main_operation(), main_copy));
  const LoopNest& main = *fitted_main;
  // Loop indices and masks come from the fitted nest, because they must number the loops that were
  // written into the main operation. The block counts are read from the caller's nest.
  op.set_z_out_block_loop_index(
      RequiredLoop(main, tiles::kTensorOperationPositionKind));
  if (const auto range =
          args.main->AttributeValue(tiles::kTensorOperationPositionKind)) {
    op.set_default_z_out_block_valid_count(range->value);
    op.set_last_z_out_block_valid_count(range->alternate_value);
  }
  if (c.tensor_op_option_112) {
    op.set_loop_mask_attribute15(static_cast<int32_t>(
        MaskOf(main, tiles::kTensorOperationValueMaskKind)));
    if (const auto range =
            args.main->AttributeValue(tiles::kTensorOperationValueMaskKind)) {
      op.set_default_attribute15_block_valid_count(range->value);
      op.set_last_attribute15_block_valid_count(range->alternate_value);
    }
    // Index 0 stands in when no loop carries the attribute.
    op.set_main_operation_inner_loop_index(
        main.FindAttributeLoop(tiles::kAlternateEndKind).value_or(0));
  }
  op.set_loop_mask_attribute14(MaskOf(main, tiles::kTensorOperationMaskKind));
  // A flag outside all loops gets the index one past the last loop of the fitted nest. Any other
  // attribute must be carried by a loop, or the lookup is fatal.
  for (const SyncFlagAccess& access : args.syncs) {
    const int32_t loop =
        access.loop_attribute == tiles::kOutsideAllLoopsAttribute
            ? main.size()
            : RequiredLoop(main, access.loop_attribute);
    FillSyncFlagConfig(loop, access, args.bank_index, *op.add_sync_flags());
  }

  if (args.activation != nullptr) {
    KORVEX_RETURN_IF_ERROR(
        BuildStream(*this, *args.activation, -1, *op.mutable_read(), unused)
            .status());
    const LoopNest& read = *args.activation;
    if (c.tensor_op_option_112) {
      op.set_read_inner_loop_index(
          read.FindAttributeLoop(tiles::kAlternateEndKind).value_or(0));
    }
    // Must be in place before FinishTensorOperation, where this range is compared with the
    // attribute-15 counts and then replaces them.
    if (c.tensor_op_option_200) SetBlockRange(read, *op.mutable_read());
    // Refused here with a status, since Operands treats sync producers on such a read as fatal.
    if (!c.activation_read_sync_producer &&
        read.FindAttributeLoop(tiles::kSyncProduceKind).has_value()) {
      return absl::InvalidArgumentError(
          "HW does not support activation read sync producer");
    }
  }
  if (args.parameters != nullptr) {
    KORVEX_ASSIGN_OR_RETURN(
        const LoopNest* parameters,
        BuildStream(*this, *args.parameters, 2,
                    *op.mutable_wide_memory_read_for_parameters(),
                    parameters_copy));
    // Uses the fitted nest, as the index has to match the stream just built.
    if (c.tensor_op_option_112) {
      op.set_parameters_inner_loop_index(
          parameters->FindAttributeLoop(tiles::kAlternateEndKind).value_or(0));
    }
  }
  KORVEX_RETURN_IF_ERROR(BuildStream(*this, *args.sums, 3,
                                     *op.mutable_wide_memory_read_for_sums(),
                                     sums_copy)
                             .status());
  // The output flag and mode travel on the partial-sum nest and have no fallback here, although
  // Operands has defaults for both.
  if (!args.sums->output_flag.has_value() ||
      !args.sums->output_mode.has_value()) {
    Fatal("Partial-sum traversal without output flag and mode");
  }
  od.set_output_flag(*args.sums->output_flag);
  od.set_output_mode(EnumValue<isa::Range3>(
      *args.sums->output_mode, isa::Range3_IsValid, "an output mode"));

  // The output decides whether the non-linear unit runs. Without one the unit is disabled, which
  // the chip must support, and Operands then skips the memory write.
  if (args.output != nullptr) {
    KORVEX_RETURN_IF_ERROR(
        BuildStream(*this, *args.output, -1, *op.mutable_memory_write(), unused)
            .status());
    const LoopNest& output = *args.output;
    nlu.set_output_data_type(EnumValue<isa::Range6>(
        DataTypeOf(*args.output), isa::Range6_IsValid, "an output type"));
    if (c.tensor_op_option_204)
      SetBlockRange(output, *op.mutable_memory_write());
  } else {
    if (!c.nlu_disable_supported) {
      return absl::InvalidArgumentError("NLU disable not supported in HW");
    }
    nlu.set_nlu_disabled(true);
  }
  return FinishTensorOperation(instruction);
}

// Writes just the data types, the zero point and the output stage. It builds no streams, sets no
// operation type and does not call FinishTensorOperation, so the result is not yet a complete
// operation.
absl::Status InstructionEmitter::TensorOperationParts(
    const Layer& layer, int32_t data_type, int32_t output_data_type,
    isa::InstructionProto& instruction) const {
  isa::TensorOperationProto& op = TensorOperationOf(instruction);
  isa::TensorOperationField20Proto& od = *op.mutable_operation();
  od.set_activation_data_type(isa::Range4(ElementFormatOf(data_type)));
  // The activation's type serves as the parameter type for layer kinds without a parameter array.
  int32_t parameter_type = data_type;
  if (LayerKindHasParameterArray(layer.kind())) {
    parameter_type = LayerParameterDataType(layer);
    if (parameter_type >= 6) Fatal("Layer parameter data type above 5");
  }
  od.set_parameter_data_type(isa::Range4(ElementFormatOf(parameter_type)));
  // The first entry is read below, so an empty list has to stop here.
  if (layer.input_quantization().empty()) {
    Fatal(absl::StrCat("Layer ", layer.name(), " without input quantization"));
  }
  od.set_value_16bit(layer.input_quantization()[0].zero_point);
  FillNluParameters(OutputStageToNluParameters(layer), *op.mutable_nlu());
  op.mutable_nlu()->set_output_data_type(EnumValue<isa::Range6>(
      output_data_type, isa::Range6_IsValid, "an output data type"));
  return absl::OkStatus();
}

// Counts rows per transfer. With 4-byte rows, 16-byte transfers and a length of 24, a block holds
// 4 rows and the 6 rows leave 2 in the last one; loop index 2 gives mask 4. When a row is at least
// as wide as a transfer, the operation is left unchanged.
void InstructionEmitter::SetAttribute15BlockCounts(
    const ChipConfig& config, int32_t length, int32_t loop_index,
    isa::TensorOperationProto& operation) {
  const int32_t b = config.tile_config().narrow_memory_row_bytes();
  const int32_t c = config.tile_config().narrow_transfer_bytes();
  if (b >= c) return;
  // The test for a positive row width stands before the remainders, which divide by it.
  if (!config.tile_config().tensor_op_option_112() || b <= 0 || c % b != 0 ||
      length % b != 0) {
    Fatal("Block counts of a transfer width that does not split evenly");
  }
  const int32_t d = c / b;
  const int32_t last = (length / b) % d;
  operation.set_default_attribute15_block_valid_count(d);
  // A zero remainder means the last block is full: a length of 32 makes 8 rows, so the last count
  // is 4 and not 0.
  operation.set_last_attribute15_block_valid_count(last == 0 ? d : last);
  operation.set_loop_mask_attribute15(1 << loop_index);
}

}  // namespace korvex::emit
