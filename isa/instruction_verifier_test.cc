#include "isa/instruction_verifier.h"

#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "isa/instruction_factory.h"
#include "isa/testing/first_generation.h"
#include "isa/verifier_checks.h"

namespace korvex::isa {
namespace {

using ::korvex::isa::testing::FirstGenerationFormat;

constexpr char kGeneric[] = "Compiler internal error.";

struct Case {
  std::string name;
  int32_t opcode;  // factory default to start from
  std::function<void(InstructionProto&)> edit;
  absl::StatusCode code;  // kOk for a passing edit
  std::string message;
};

std::string Generic(const std::string& annotations) {
  return std::string(kGeneric) + annotations;
}

void RunCases(const std::vector<Case>& cases) {
  InstructionFactory factory(FirstGenerationFormat());
  InstructionVerifier verifier(FirstGenerationFormat());
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::unique_ptr<InstructionProto> instruction = factory.Create(test.opcode);
    test.edit(*instruction);
    const absl::Status status = verifier.Verify(*instruction);
    EXPECT_EQ(status.code(), test.code) << status;
    if (test.code != absl::StatusCode::kOk) {
      EXPECT_EQ(status.message(), test.message);
    }
  }
}

constexpr auto kOk = absl::StatusCode::kOk;
constexpr auto kInternal = absl::StatusCode::kInternal;
constexpr auto kInvalid = absl::StatusCode::kInvalidArgument;

TEST(InstructionVerifierTest, PredicateAndTileHeader) {
  RunCases({
      {"predicate 7", 0, [](auto&) {}, kOk, ""},
      {"predicate 8", 0,
       [](auto& i) { i.mutable_predicate()->set_register_(8); }, kInternal,
       kGeneric},
      {"predicate without polarity", 0,
       [](auto& i) { i.mutable_predicate()->clear_polarity(); }, kInternal,
       kGeneric},
      {"15 tile enables", 26,
       [](auto& i) { i.mutable_tile_enables()->RemoveLast(); }, kInternal,
       kGeneric},
      {"tensor op without tile control", 6,
       [](auto& i) { i.clear_tile_control(); }, kInternal, kGeneric},
      {"sequence 65535", 26, [](auto& i) { i.set_sequence_number(65535); }, kOk,
       ""},
      {"sequence 65536", 26, [](auto& i) { i.set_sequence_number(65536); },
       kInternal, kGeneric},
      {"tiles from register with 16 tiles", 6,
       [](auto& i) { i.mutable_tile_control()->set_tiles_from_register(true); },
       kOk, ""},
  });
}

TEST(InstructionVerifierTest, TensorOperationChecks) {
  RunCases({
      {"main operation loop", 6,
       [](auto& i) {
         i.mutable_tensor_operation()
             ->mutable_main_operation()
             ->mutable_loops(3)
             ->set_step(2);
       },
       kInternal, Generic("; for loop index 3; for main_operation")},
      {"read on type 2", 2,
       [](auto& i) {
         *i.mutable_tensor_operation()->mutable_read() =
             i.tensor_operation().memory_write();
       },
       kInternal, kGeneric},
      {"read stream base address", 6,
       [](auto& i) {
         i.mutable_tensor_operation()->mutable_read()->set_base_address(1u
                                                                        << 18);
       },
       kInternal, Generic("; for read")},
      {"sums loop", 6,
       [](auto& i) {
         i.mutable_tensor_operation()
             ->mutable_wide_memory_read_for_sums()
             ->mutable_loops(5)
             ->set_limit(1 << 14);
       },
       kInternal, Generic("; for loop index 5; for wide_memory_read_for_sums")},
      {"memory write sync producer", 6,
       [](auto& i) {
         i.mutable_tensor_operation()
             ->mutable_memory_write()
             ->mutable_sync_producers(0)
             ->set_producer_loop_index(8);
       },
       kInternal, Generic("; for memory write")},
      {"last valid count 0", 6,
       [](auto& i) {
         i.mutable_tensor_operation()->set_last_z_out_block_valid_count(0);
       },
       kInternal, Generic("; for last_z_out_block_valid_count()=0")},
      {"default valid count 65", 6,
       [](auto& i) {
         i.mutable_tensor_operation()->set_default_z_out_block_valid_count(65);
       },
       kInternal, Generic("; for default_z_out_block_valid_count()=65")},
      {"alignment 2 accepts 6", 6,
       [](auto& i) {
         i.mutable_tensor_operation()->set_default_z_out_block_valid_count(6);
       },
       kOk, ""},
      {"alignment 2 rejects 7", 6,
       [](auto& i) {
         i.mutable_tensor_operation()->set_default_z_out_block_valid_count(7);
       },
       kInternal, kGeneric},
      {"option value 128", 6,
       [](auto& i) {
         i.mutable_tensor_operation()->set_option_value_7bit(128);
       },
       kInternal, kGeneric},
      {"z out loop index 8", 6,
       [](auto& i) {
         i.mutable_tensor_operation()->set_z_out_block_loop_index(8);
       },
       kInternal, kGeneric},
      {"lane mask groups", 6,
       [](auto& i) {
         auto* op = i.mutable_tensor_operation()->mutable_operation();
         op->set_activation_data_type(RANGE4_1);
         op->set_arithmetic_mode(ARITHMETIC_MODE_12);
       },
       kOk, ""},
      {"lane mask split group", 6,
       [](auto& i) {
         auto* op = i.mutable_tensor_operation()->mutable_operation();
         op->set_activation_data_type(RANGE4_1);
         op->set_arithmetic_mode(ARITHMETIC_MODE_8);
       },
       kInternal, kGeneric},
      {"floating format without support", 6,
       [](auto& i) {
         i.mutable_tensor_operation()
             ->mutable_operation()
             ->set_parameter_data_type(RANGE4_2);
       },
       kInternal, kGeneric},
  });
}

TEST(InstructionVerifierTest, DmaAndFeedChecks) {
  RunCases({
      {"write loop", 15,
       [](auto& i) {
         i.mutable_dma()->mutable_write()->mutable_loops(1)->set_limit(1 << 20);
       },
       kInternal, Generic("; for loop index 1; for write")},
      {"read base address", 19,
       [](auto& i) {
         i.mutable_dma()->mutable_read()->set_base_address(1u << 16);
       },
       kInternal, Generic("; for read")},
      {"mesh without read", 23, [](auto& i) { i.mutable_dma()->clear_read(); },
       kOk, ""},
      // The shortened last pass is encoded as a count of the inner loop's
      // steps (loop 0, or loop 1 where the narrow side names it).
      {"last pass between two steps", 19,
       [](auto& i) {
         auto* loop = i.mutable_dma()->mutable_read()->mutable_loops(0);
         loop->set_step(4);
         loop->set_limit(28);
       },
       kInternal,
       Generic("; for last iteration inner limit 10 of loop 0 stepping by 4; "
               "for read")},
      {"last pass on a step", 19,
       [](auto& i) {
         auto* read = i.mutable_dma()->mutable_read();
         read->mutable_loops(0)->set_step(5);
         read->mutable_loops(0)->set_limit(35);
       },
       kOk, ""},
      {"last pass of loop 1 between two steps", 19,
       [](auto& i) {
         i.mutable_dma()->mutable_narrow_wide()->set_narrow_inner_loop_index(
             true);
         auto* loop = i.mutable_dma()->mutable_read()->mutable_loops(1);
         loop->set_step(4);
         loop->set_limit(28);
       },
       kInternal,
       Generic("; for last iteration inner limit 10 of loop 1 stepping by 4; "
               "for read")},
      {"ring producer with write flags", 16,
       [](auto& i) {
         *i.mutable_dma()->add_write_sync_flags() = i.dma().read_sync_flags(0);
       },
       kInternal, kGeneric},
      {"loop id at the bound", 19,
       [](auto& i) {
         i.mutable_dma()
             ->mutable_narrow_wide()
             ->set_wide_memory_load_store_loop_id(6);
       },
       kOk, ""},
      {"loop id past the bound", 19,
       [](auto& i) {
         i.mutable_dma()
             ->mutable_narrow_wide()
             ->set_wide_memory_load_store_loop_id(7);
       },
       kInternal, Generic("; for wide_memory_load_store_loop_id()=7")},
      {"fill pattern bytes differ", 15,
       [](auto& i) {
         auto* n2n = i.mutable_dma()->mutable_narrow_to_narrow();
         n2n->set_two_byte_elements(false);
         n2n->set_fill_pattern(0x2A2B);
       },
       kInternal, kGeneric},
      {"fill pattern bytes equal", 15,
       [](auto& i) {
         auto* n2n = i.mutable_dma()->mutable_narrow_to_narrow();
         n2n->set_two_byte_elements(false);
         n2n->set_fill_pattern(0x2A2A);
       },
       kOk, ""},
      {"infeed without type", 38,
       [](auto& i) { i.mutable_infeed()->mutable_infeed_type()->Clear(); },
       kInvalid, "No infeed type is set"},
      {"virtual-network infeed", 38,
       [](auto& i) {
         i.mutable_infeed()->mutable_infeed_type()->mutable_virtual_network();
       },
       kInvalid, "Not supported"},
      {"infeed line size 0", 38,
       [](auto& i) { i.mutable_infeed()->set_valid_line_size(0); }, kInternal,
       Generic("; for valid_line_size()=0")},
      {"wide infeed line of 4 bytes", 38,
       [](auto& i) {
         i.mutable_infeed()->mutable_infeed_type()->mutable_wide_memory();
         i.mutable_infeed()->set_valid_line_size(1);
       },
       kInternal, kGeneric},
      {"narrow infeed line of 64 bytes", 38,
       [](auto& i) { i.mutable_infeed()->set_valid_line_size(16); }, kOk, ""},
      {"infeed sync flag", 38,
       [](auto& i) {
         i.mutable_infeed()
             ->mutable_traversal()
             ->mutable_sync_producers(1)
             ->set_producer_loop_index(4);
       },
       kInternal, Generic("; for infeed sync flag")},
      {"infeed watcher entry", 38,
       [](auto& i) {
         i.mutable_infeed()->mutable_sync_flag_configs(0)->set_loop_index(3);
       },
       kInternal, Generic("; for sync watcher index 0")},
      {"infeed with channel targets", 38,
       [](auto& i) { i.mutable_infeed()->mutable_channel_targets(); },
       kInternal, kGeneric},
      {"outfeed of the network type", 39,
       [](auto& i) {
         i.mutable_outfeed()->mutable_outfeed_type()->mutable_virtual_network();
       },
       kInvalid, "Not supported"},
      {"outfeed without type", 39,
       [](auto& i) { i.mutable_outfeed()->mutable_outfeed_type()->Clear(); },
       kInvalid, "No outfeed type is set"},
      {"outfeed with five flags", 39,
       [](auto& i) { i.mutable_outfeed()->mutable_flag_list()->RemoveLast(); },
       kInternal, kGeneric},
  });
}

TEST(InstructionVerifierTest, ScalarAndControlChecks) {
  auto load = [](auto& i) -> LoadSlotProto* {
    return i.mutable_scalar_bundle()->mutable_load();
  };
  RunCases({
      {"load destination", 32,
       [&](auto& i) { load(i)->set_destination_register(40); }, kInternal,
       Generic("; for Load")},
      {"post-increment base", 32,
       [&](auto& i) { load(i)->mutable_address()->set_base_register(32); },
       kInternal, Generic("; for load")},
      {"load absolute 4095", 32,
       [&](auto& i) {
         load(i)->set_opcode(LOAD_ABSOLUTE);
         load(i)->set_absolute_address(4095);
       },
       kOk, ""},
      {"load absolute 4096", 32,
       [&](auto& i) {
         load(i)->set_opcode(LOAD_ABSOLUTE);
         load(i)->set_absolute_address(4096);
       },
       kInternal, Generic("; for Load")},
      {"descriptor word 4", 32,
       [](auto& i) {
         auto* store = i.mutable_scalar_bundle()->mutable_store();
         store->set_opcode(STORE_DESCRIPTOR_WORD);
         store->set_absolute_address(4);
       },
       kInternal, kGeneric},
      {"trace store disabled", 32,
       [](auto& i) {
         i.mutable_scalar_bundle()->mutable_store()->set_opcode(
             TRACE_STORE_ABSOLUTE);
       },
       kInternal, kGeneric},
      {"comparison into predicate 8", 32,
       [](auto& i) {
         auto* alu = i.mutable_scalar_bundle()->mutable_alu();
         alu->set_opcode(ALU_LESS);
         alu->set_destination(8);
         alu->set_x_register(1);
       },
       kInternal, Generic("; for Alu")},
      {"immediate flag with a register", 32,
       [](auto& i) {
         i.mutable_scalar_bundle()->mutable_alu()->set_y_is_immediate(true);
       },
       kInternal, kGeneric},
      {"eup source", 32,
       [](auto& i) {
         i.mutable_scalar_bundle()->mutable_eup()->set_source_register(32);
       },
       kInternal, Generic("; for Eup")},
      {"empty bundle", 32, [](auto& i) { i.mutable_scalar_bundle()->Clear(); },
       kOk, ""},
      {"jump condition", 34,
       [](auto& i) { i.mutable_jump()->mutable_condition()->set_register_(9); },
       kInternal, Generic("; for jump condition")},
      {"relative jump -16384", 34,
       [](auto& i) {
         i.mutable_jump()->set_relative(true);
         i.mutable_jump()->set_target(-16384);
       },
       kOk, ""},
      {"relative jump 16384", 34,
       [](auto& i) {
         i.mutable_jump()->set_relative(true);
         i.mutable_jump()->set_target(16384);
       },
       kInternal, kGeneric},
      {"absolute jump -1", 34,
       [](auto& i) { i.mutable_jump()->set_target(-1); }, kInternal, kGeneric},
      {"halt code 4", 33,
       [](auto& i) { i.mutable_halt()->set_interrupt_code(4); }, kInternal,
       kGeneric},
      {"watcher entry", 37,
       [](auto& i) {
         i.mutable_sync_watcher()
             ->mutable_watch_sync_flags(0)
             ->mutable_flag()
             ->set_global_counter(GLOBAL_SYNC_COUNTER_9);
       },
       kInternal, Generic("; for sync watcher index 0")},
      {"watcher with a tile flag", 37,
       [](auto& i) {
         i.mutable_sync_watcher()
             ->mutable_watch_sync_flags(0)
             ->mutable_flag()
             ->set_tile_flag(TILE_SYNC_FLAG_18);
       },
       kOk, ""},
      {"two watcher entries", 37,
       [](auto& i) {
         *i.mutable_sync_watcher()->add_watch_sync_flags() =
             i.sync_watcher().watch_sync_flags(0);
       },
       kInternal, kGeneric},
      {"global token mode mask", 36,
       [](auto& i) { i.mutable_global_sync_token()->add_mode_mask(true); },
       kInternal, kGeneric},
      {"tile register count at the limit", 27,
       [](auto& i) { i.mutable_tile_register_access()->set_register_count(8); },
       kOk, ""},
      {"tile register count past the limit", 27,
       [](auto& i) { i.mutable_tile_register_access()->set_register_count(9); },
       kInternal, kGeneric},
      {"trace register 22", 27,
       [](auto& i) {
         auto* access = i.mutable_tile_register_access();
         access->set_trace_registers(true);
         access->set_first_register(22);
       },
       kInternal, kGeneric},
      {"spline count 4", 25,
       [](auto& i) {
         i.mutable_spline_coefficients()->set_coefficient_count_minus_two(4);
       },
       kInternal, kGeneric},
  });
}

// Beside its message, a failure carries the check that did not hold, kept
// through the annotations: a field past its width with its value, or the
// condition.
TEST(InstructionVerifierTest, FailuresCarryTheirCheck) {
  InstructionFactory factory(FirstGenerationFormat());
  InstructionVerifier verifier(FirstGenerationFormat());
  struct Check {
    std::string name;
    int32_t opcode;
    std::function<void(InstructionProto&)> edit;
    std::string check;
  };
  const std::vector<Check> checks = {
      {"sums loop limit", 6,
       [](auto& i) {
         i.mutable_tensor_operation()
             ->mutable_wide_memory_read_for_sums()
             ->mutable_loops(5)
             ->set_limit(1 << 14);
       },
       "limit 16384 wider than its 14-bit field"},
      {"read stream base address", 6,
       [](auto& i) {
         i.mutable_tensor_operation()->mutable_read()->set_base_address(1u
                                                                        << 18);
       },
       "base address 262144 wider than its 18-bit field"},
      {"predicate 8", 0,
       [](auto& i) { i.mutable_predicate()->set_register_(8); },
       "value < c_.predicate_register_count"},
  };
  for (const Check& c : checks) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<InstructionProto> instruction = factory.Create(c.opcode);
    c.edit(*instruction);
    EXPECT_EQ(FailedVerifierCheck(verifier.Verify(*instruction)), c.check);
  }
  EXPECT_EQ(FailedVerifierCheck(absl::InternalError("other")), "");
}

TEST(InstructionVerifierTest, ProgramFraming) {
  InstructionVerifier verifier(FirstGenerationFormat());
  InstructionProto load;
  load.mutable_load_program();
  InstructionProto execute;
  execute.mutable_execute();
  EXPECT_FALSE(verifier.VerifyProgramFraming({load}).ok());
  EXPECT_TRUE(verifier.VerifyProgramFraming({load, execute}).ok());
  EXPECT_FALSE(verifier.VerifyProgramFraming({execute, load}).ok());
}

// The two register bounds: below the register count (32), below twice the
// trace register pairs (6); a negative value passes both.
TEST(VerifierChecksTest, RegisterBounds) {
  const internal::VerifierChecks checks(*FirstGenerationFormat());
  struct Case {
    int64_t value;
    bool scalar_ok;
    bool trace_ok;
  };
  for (const Case& c : std::vector<Case>{{-1, true, true},
                                         {11, true, true},
                                         {12, true, false},
                                         {31, true, false},
                                         {32, false, false}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(checks.ScalarRegister(c.value).ok(), c.scalar_ok);
    EXPECT_EQ(checks.TraceRegister(c.value).ok(), c.trace_ok);
  }
  EXPECT_EQ(checks.ScalarRegister(32).message(), kGeneric);
  EXPECT_EQ(checks.TraceRegister(12).code(), kInternal);

  const auto no_pairs = testing::EditedFormat([](ChipConfig& chip) {
    chip.mutable_scalar_core()->set_trace_register_pairs(0);
  });
  const internal::VerifierChecks none(*no_pairs);
  EXPECT_TRUE(none.TraceRegister(-5).ok());
  EXPECT_FALSE(none.TraceRegister(0).ok());
  EXPECT_FALSE(none.TraceRegister(1).ok());
}

}  // namespace
}  // namespace korvex::isa
