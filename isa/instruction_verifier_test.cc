/*
 * Edits one field or a few of a factory-built instruction and checks the exact status the verifier
 * gives it. Tables of cases go through one runner, which builds a factory and a verifier on a
 * shared format, creates a new instruction per case, applies the edit and compares code and
 * message. Limit tables expand into ordinary cases first, one value that passes and one that
 * fails. Most tables use the first-generation format; checks that hang on a chip switch run on
 * formats made from an edited chip configuration. The last tests leave the runner to look at the
 * recorded check text, the program framing and the register bounds directly.
 */
#include "isa/instruction_verifier.h"

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "isa/instruction_factory.h"
#include "isa/testing/first_generation.h"
#include "isa/verifier_checks.h"

namespace korvex::isa {
namespace {

using ::korvex::isa::testing::FirstGenerationFormat;

// The start of the message of an internal failure. Messages are compared whole, so a case that
// expects this text alone also asserts that the failure carries no annotation.
constexpr char kGeneric[] = "Compiler internal error.";

// One edit and its expected status. The edit starts from an instruction that is otherwise left at
// the factory's values, so a failing case should break a single rule; two broken rules would leave
// the expected message to the order of the checks.
struct Case {
  std::string name;
  int32_t opcode;  // factory default to start from
  // Changes the instruction in place. An edit that does nothing tests the factory's own
  // instruction against the format.
  std::function<void(InstructionProto&)> edit;
  absl::StatusCode code;  // kOk for a passing edit
  // Compared only when `code` is not kOk, so passing cases leave it empty.
  std::string message;
};

// Appends annotations as they stand, so the caller writes the leading "; " and puts the innermost
// part first. Generic("; for loop index 3; for main_operation") gives "Compiler internal error.;
// for loop index 3; for main_operation".
std::string Generic(const std::string& annotations) {
  return std::string(kGeneric) + annotations;
}

// Runs every case against one format. The factory and the verifier get the same format, so an
// instruction is judged by the rules of the chip it was built for; different formats would let a
// default fail before its edit matters.
void RunCases(
    const std::vector<Case>& cases,
    std::shared_ptr<const InstructionFormat> format = FirstGenerationFormat()) {
  InstructionFactory factory(format);
  InstructionVerifier verifier(format);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Created anew for each case, so an edit can't reach the cases after it and the order of a
    // table doesn't matter.
    std::unique_ptr<InstructionProto> instruction = factory.Create(test.opcode);
    test.edit(*instruction);
    const absl::Status status = verifier.Verify(*instruction);
    // EXPECT rather than ASSERT lets the rest of the table run after a mismatch. The streamed
    // status shows which message came back when only a code was expected.
    EXPECT_EQ(status.code(), test.code) << status;
    if (test.code != absl::StatusCode::kOk) {
      // Whole-string equality, so a missing, extra or reordered annotation is a mismatch too.
      EXPECT_EQ(status.message(), test.message);
    }
  }
}

// Short names for the codes in the tables. Cases expect kInternal for a broken rule, and kInvalid
// just where an infeed or outfeed type is missing or not supported.
constexpr auto kOk = absl::StatusCode::kOk;
constexpr auto kInternal = absl::StatusCode::kInternal;
constexpr auto kInvalid = absl::StatusCode::kInvalidArgument;

// One field at a value that passes and at one that fails.
struct Limit {
  // The value is appended to this name, so "sequence" becomes "sequence 65535" and "sequence
  // 65536" in the trace.
  std::string name;
  int32_t opcode;
  // Receives the value as int64_t and hands it to the field's setter, which may take a narrower
  // integer. Both values must therefore fit the field's own type, or the verifier would see a
  // different number.
  std::function<void(InstructionProto&, int64_t)> set;
  int64_t passes;
  int64_t fails;
  std::string message;  // of the failing value, an internal error
};

// `cases`, then each limit as its two cases.
std::vector<Case> WithLimits(std::vector<Case> cases,
                             const std::vector<Limit>& limits) {
  // Expands in table order, passing value first. {"sequence", 26, set, 65535, 65536, kGeneric}
  // becomes one case that expects kOk with an empty message and one that expects kInternal with
  // kGeneric.
  for (const Limit& limit : limits) {
    for (const bool passing : {true, false}) {
      const int64_t value = passing ? limit.passes : limit.fails;
      // The lambda holds its own copies of the setter and the value. The limit list is usually a
      // temporary that is gone by the time the case runs, so a capture by reference would dangle.
      cases.push_back(
          {limit.name + " " + std::to_string(value), limit.opcode,
           [set = limit.set, value](InstructionProto& i) { set(i, value); },
           passing ? kOk : kInternal, passing ? "" : limit.message});
    }
  }
  return cases;
}

// For tables made of limits alone; the expansion starts from an empty case list.
std::vector<Case> LimitCases(const std::vector<Limit>& limits) {
  return WithLimits({}, limits);
}

// Covers the parts checked whatever the instruction does: the predicate, the tile enables or tile
// control, and the sequence number. The first case edits nothing, so it also shows that the
// factory's instruction for opcode 0 passes by itself.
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
      {"tiles from register with 16 tiles", 6,
       [](auto& i) { i.mutable_tile_control()->set_tiles_from_register(true); },
       kOk, ""},
      {"kind 25 with 15 tile enables", 28,
       [](auto& i) { i.mutable_tile_enables()->RemoveLast(); }, kInternal,
       kGeneric},
  });
  // 65535 is the largest 16-bit value and 65536 the first that needs a 17th bit.
  RunCases(LimitCases({
      {"sequence", 26, [](auto& i, int64_t v) { i.set_sequence_number(v); },
       65535, 65536, kGeneric},
  }));
}

// Tiles named by a register need an array of at most 32 tiles.
TEST(InstructionVerifierTest, TilesFromRegisterUpToThirtyTwoTiles) {
  // The expected code sits beside the array's shape because the same edit is run on both shapes.
  struct Array {
    int columns;
    int rows;
    absl::StatusCode code;
  };
  // The tile count is the product: 8 x 4 = 32 lies on the bound and passes, 6 x 6 = 36 lies past
  // it and fails.
  for (const Array& array : {Array{8, 4, kOk}, Array{6, 6, kInternal}}) {
    SCOPED_TRACE(array.columns * array.rows);
    // kGeneric is given for both shapes; the runner ignores it for the one that passes.
    RunCases({{"tiles from register", 6,
               [](auto& i) {
                 i.mutable_tile_control()->set_tiles_from_register(true);
               },
               array.code, kGeneric}},
             testing::EditedFormat([&](ChipConfig& chip) {
               // Columns and rows are both replaced, so the count doesn't depend on the shape the
               // format started with.
               chip.mutable_tile_config()->set_tile_columns(array.columns);
               chip.mutable_tile_config()->set_tile_rows(array.rows);
             }));
  }
}

// Annotations tell which layer refused the edit. A fault within a stream names the stream, with
// the loop before it if one loop is to blame; a rule about the operation as a whole, or about how
// many producers a stream may have, gives the bare message. "read on type 2" copies the memory
// write into the read, so the stream is well formed and it is its presence that is refused.
TEST(InstructionVerifierTest, TensorOperationChecks) {
  RunCases({
      {"main operation loop", 6,
       [](auto& i) {
         // Loops of the main operation refuse a step of 2 here and a step of 0 further down, while
         // read loops that compute addresses take larger steps.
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
         // 1 << 18 is 262144, one past 262143, the largest value of the 18-bit base address field.
         i.mutable_tensor_operation()->mutable_read()->set_base_address(1u
                                                                        << 18);
       },
       kInternal, Generic("; for read")},
      {"sums loop", 6,
       [](auto& i) {
         // 1 << 14 is 16384, the first limit that no longer fits this loop's 14-bit field. The
         // loop index is annotated before the stream that holds it.
         i.mutable_tensor_operation()
             ->mutable_wide_memory_read_for_sums()
             ->mutable_loops(5)
             ->set_limit(1 << 14);
       },
       kInternal, Generic("; for loop index 5; for wide_memory_read_for_sums")},
      {"memory write sync producer", 6,
       [](auto& i) {
         // Eight loops are numbered 0 to 7, so 8 is the loop count itself. `enabled` keeps the
         // factory's value here; the same index passes further down once `enabled` is set to true,
         // so the two fields must be read together.
         i.mutable_tensor_operation()
             ->mutable_memory_write()
             ->mutable_sync_producers(0)
             ->set_producer_loop_index(8);
       },
       kInternal, Generic("; for memory write")},
      {"last valid count 0", 6,
       [](auto& i) {
         // The range annotation quotes the field and its value, so the expected text has to change
         // along with the value set here.
         i.mutable_tensor_operation()->set_last_z_out_block_valid_count(0);
       },
       kInternal, Generic("; for last_z_out_block_valid_count()=0")},
      {"default valid count 65", 6,
       [](auto& i) {
         // 65 is out of range and also odd, which would break the alignment of 2. The expected
         // annotation fixes the order: the range check answers before the alignment check, whose
         // failure has no annotation.
         i.mutable_tensor_operation()->set_default_z_out_block_valid_count(65);
       },
       kInternal, Generic("; for default_z_out_block_valid_count()=65")},
      {"option value 128", 6,
       [](auto& i) {
         // 128 is 1 << 7, the first value that needs an eighth bit.
         i.mutable_tensor_operation()->set_option_value_7bit(128);
       },
       kInternal, kGeneric},
      {"z out loop index 8", 6,
       [](auto& i) {
         // Loop indexes run from 0 to 7, so 8 names no loop.
         i.mutable_tensor_operation()->set_z_out_block_loop_index(8);
       },
       kInternal, kGeneric},
      {"lane mask groups", 6,
       [](auto& i) {
         // Mode 12 passes with activations of format 1. The next case keeps that format and
         // changes the mode to 8, which is refused, so the mode and the format are checked as a
         // pair.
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
         // Refused because this chip doesn't support the format. With compiled_info_mode set, as
         // on the "floating formats" chip further down, RANGE4_2 is accepted.
         i.mutable_tensor_operation()
             ->mutable_operation()
             ->set_parameter_data_type(RANGE4_2);
       },
       kInternal, kGeneric},
      {"read without producers on type 3", 3,
       [](auto& i) {
         // The copied memory write brings a complete stream, and clearing its producers leaves
         // their absence as the fault. The next case shows the opposite rule for opcode 6, whose
         // read is refused when a producer is added.
         auto* op = i.mutable_tensor_operation();
         *op->mutable_read() = op->memory_write();
         op->mutable_read()->clear_sync_producers();
       },
       kInternal, kGeneric},
      {"read with a producer", 6,
       [](auto& i) {
         i.mutable_tensor_operation()->mutable_read()->add_sync_producers();
       },
       kInternal, kGeneric},
      {"memory write with two producers", 6,
       [](auto& i) {
         // The second producer is a copy of the first, so it is valid by itself and the count is
         // what fails.
         auto* write = i.mutable_tensor_operation()->mutable_memory_write();
         *write->add_sync_producers() = write->sync_producers(0);
       },
       kInternal, kGeneric},
      // A disabled producer of a tensor operation's stream names a loop
      // inside it, as the operand completion pads it.
      {"disabled memory write producer at loop 0", 6,
       [](auto& i) {
         auto* producer = i.mutable_tensor_operation()
                              ->mutable_memory_write()
                              ->mutable_sync_producers(0);
         // Differs from the refused "memory write sync producer" case in its index: a disabled
         // producer may name loop 0 but not 8.
         producer->set_enabled(false);
         producer->set_producer_loop_index(0);
       },
       kOk, ""},
      {"enabled memory write producer at the loop count", 6,
       [](auto& i) {
         auto* producer = i.mutable_tensor_operation()
                              ->mutable_memory_write()
                              ->mutable_sync_producers(0);
         // An enabled producer may name 8, the loop count, one past the last loop. Setting
         // `enabled` explicitly matters, since the same index with the factory's value is refused.
         producer->set_enabled(true);
         producer->set_producer_loop_index(8);
       },
       kOk, ""},
      {"main operation loop of step 0", 6,
       [](auto& i) {
         auto* loop = i.mutable_tensor_operation()
                          ->mutable_main_operation()
                          ->mutable_loops(3);
         // Step and limit are both 0, so the refusal comes from the step itself and not from a
         // limit the loop could never reach.
         loop->set_step(0);
         loop->set_limit(0);
       },
       kInternal, Generic("; for loop index 3; for main_operation")},
      {"counting read loop of step 2", 6,
       [](auto& i) {
         auto* loop =
             i.mutable_tensor_operation()->mutable_read()->mutable_loops(1);
         // Only the address flag changes. The loop keeps its step of 2, which is fine while it
         // computes an address and refused once it merely counts.
         loop->set_computes_address(false);
       },
       kInternal, Generic("; for loop index 1; for read")},
      {"counting read loop of step 0 with a limit", 6,
       [](auto& i) {
         auto* loop =
             i.mutable_tensor_operation()->mutable_read()->mutable_loops(1);
         loop->set_computes_address(false);
         // A step of 0 can never arrive at a limit of 3, so a counting loop may not combine them.
         loop->set_step(0);
         loop->set_limit(3);
       },
       kInternal, Generic("; for loop index 1; for read")},
      {"read limit between two steps", 6,
       [](auto& i) {
         // Loop 1 steps by 2, and 15 is not a multiple of 2. This failure names the stream without
         // a loop index, unlike a bad step, so it comes from a check on the stream as a whole.
         i.mutable_tensor_operation()
             ->mutable_read()
             ->mutable_loops(1)
             ->set_limit(15);
       },
       kInternal, Generic("; for read")},
      {"read step past its field", 6,
       [](auto& i) {
         auto* loop =
             i.mutable_tensor_operation()->mutable_read()->mutable_loops(1);
         // Limit 0 is a multiple of any step, which leaves the size of the step as the one thing
         // to refuse.
         loop->set_step(1 << 18);
         loop->set_limit(0);
       },
       kInternal, Generic("; for loop index 1; for read")},
      {"read of seven loops", 6,
       [](auto& i) {
         // Leaves seven loops. The number of loops is a property of the stream, so no loop index
         // is annotated.
         i.mutable_tensor_operation()
             ->mutable_read()
             ->mutable_loops()
             ->RemoveLast();
       },
       kInternal, Generic("; for read")},
      {"read offset loop past the loops", 6,
       [](auto& i) {
         i.mutable_tensor_operation()->mutable_read()->set_offset_loop_index(8);
       },
       kInternal, Generic("; for read")},
      {"shortened single pass without a limit", 6,
       [](auto& i) {
         auto* read = i.mutable_tensor_operation()->mutable_read();
         // Limit 0 makes loop 2 run a single pass. With the inner limit of the last iteration also
         // 0, that one pass would have no limit to run to.
         read->mutable_loops(2)->set_limit(0);
         read->set_last_iteration_inner_limit(0);
       },
       kInternal, Generic("; for read")},
      {"shortened single pass with a limit", 6,
       [](auto& i) {
         // The counterpart that passes: the inner limit keeps the factory's nonzero value, so the
         // single pass of loop 2 has a limit.
         i.mutable_tensor_operation()
             ->mutable_read()
             ->mutable_loops(2)
             ->set_limit(0);
       },
       kOk, ""},
      {"tile flag 19", 6,
       [](auto& i) {
         // Flags 19 and 18, here and in the next case, stand on either side of the bound for tile
         // flags on this chip.
         i.mutable_tensor_operation()
             ->mutable_sync_flags(0)
             ->mutable_flag()
             ->set_tile_flag(TILE_SYNC_FLAG_19);
       },
       kInternal, kGeneric},
      {"tile flag 18", 6,
       [](auto& i) {
         i.mutable_tensor_operation()
             ->mutable_sync_flags(0)
             ->mutable_flag()
             ->set_tile_flag(TILE_SYNC_FLAG_18);
       },
       kOk, ""},
      {"flag increment 65536", 6,
       [](auto& i) {
         // 65536 is 1 << 16, one past the largest 16-bit increment.
         i.mutable_tensor_operation()->mutable_sync_flags(0)->set_increment(
             65536);
       },
       kInternal, kGeneric},
      {"stream side 2", 6,
       [](auto& i) {
         i.mutable_tensor_operation()->mutable_sync_flags(0)->set_stream_side(
             2);
       },
       kInternal, kGeneric},
      {"banked flag on one bank", 6,
       [](auto& i) {
         // The field is given false, not true, and the case still expects a failure on a chip with
         // one bank.
         i.mutable_tensor_operation()->mutable_sync_flags(0)->set_banked(false);
       },
       kInternal, kGeneric},
      {"output of four-byte elements aligns to 1", 6,
       [](auto& i) {
         auto* op = i.mutable_tensor_operation();
         // With this output type the count 7 passes, although the same count is refused for the
         // default output type, where counts must be multiples of 2.
         op->mutable_nlu()->set_output_data_type(RANGE6_2);
         op->set_default_z_out_block_valid_count(7);
       },
       kOk, ""},
      {"lane mask of 12 with both formats 1", 6,
       [](auto& i) {
         // Adds parameters of format 1 to the combination accepted in "lane mask groups". Mode 12
         // then fails, so the mode depends on both formats and not on the activations alone.
         auto* op = i.mutable_tensor_operation()->mutable_operation();
         op->set_activation_data_type(RANGE4_1);
         op->set_parameter_data_type(RANGE4_1);
         op->set_arithmetic_mode(ARITHMETIC_MODE_12);
       },
       kInternal, kGeneric},
      {"type 2 reading activations of format 1", 2,
       [](auto& i) {
         auto* op = i.mutable_tensor_operation()->mutable_operation();
         op->set_activation_data_type(RANGE4_1);
         op->set_arithmetic_mode(ARITHMETIC_MODE_0);
       },
       kInternal, kGeneric},
      {"last valid count 7", 6,
       [](auto& i) {
         // 7 is inside the range but is not a multiple of 2, so the failure is the plain one. The
         // last count is held to the alignment as well as the default count.
         i.mutable_tensor_operation()->set_last_z_out_block_valid_count(7);
       },
       kInternal, kGeneric},
      {"output mode 2 without its option", 6,
       [](auto& i) {
         i.mutable_tensor_operation()->mutable_operation()->set_output_mode(
             RANGE3_2);
       },
       kInternal, kGeneric},
      {"window start past its 12 bits", 6,
       [](auto& i) {
         // 4096 is 1 << 12, the first value past 12 bits.
         i.mutable_tensor_operation()
             ->mutable_operation()
             ->set_parameter_window_start(4096);
       },
       kInternal, kGeneric},
      {"per-channel bias with a bias", 6,
       [](auto& i) {
         // Sets just the flag; the bias it conflicts with is already in the factory's instruction.
         i.mutable_tensor_operation()->mutable_nlu()->set_per_channel_bias(
             true);
       },
       kInternal, kGeneric},
      {"interpolation counts other than the row bytes", 5,
       [](auto& i) {
         // Both counts get the same even value, so neither the alignment nor a difference between
         // the two can be the cause, and what fails is the tie to the row bytes.
         i.mutable_tensor_operation()->set_default_z_out_block_valid_count(8);
         i.mutable_tensor_operation()->set_last_z_out_block_valid_count(8);
       },
       kInternal, kGeneric},
      {"bank enable on one bank", 6,
       [](auto& i) { i.mutable_tensor_operation()->add_bank_enables(true); },
       kInternal, kGeneric},
  });
  RunCases(LimitCases({
      {"alignment 2 count", 6,
       [](auto& i, int64_t v) {
         // 6 is three times the alignment of 2; 7 leaves a remainder of 1.
         i.mutable_tensor_operation()->set_default_z_out_block_valid_count(v);
       },
       6, 7, kGeneric},
      {"flag value", 6,
       [](auto& i, int64_t v) {
         i.mutable_tensor_operation()->mutable_sync_flags(0)->set_initial_value(
             v);
       },
       65535, 65536, kGeneric},
      {"loop mask", 6,
       [](auto& i, int64_t v) {
         // 255 fills eight bits, and 256 needs a ninth.
         i.mutable_tensor_operation()->set_loop_mask_attribute14(v);
       },
       255, 256, kGeneric},
  }));
}

// An aligned read needs the read's base and the steps of its address loops
// to be whole multiples of the cell's 4 multipliers.
TEST(InstructionVerifierTest, AlignedReadsStepWholeCells) {
  // Builds the edit for one base and one step of loop 0. aligned(4, 4) gives base 4, loops that
  // step by 4 up to 28 and a last inner limit of 16. The returned lambda copies both arguments,
  // because it runs after this call has ended.
  auto aligned = [](uint32_t base, int32_t step0) {
    return [base, step0](InstructionProto& i) {
      auto* op = i.mutable_tensor_operation();
      op->mutable_operation()->set_aligned_read(true);
      op->mutable_operation()->set_arithmetic_mode(ARITHMETIC_MODE_0);
      TtuConfigProto* read = op->mutable_read();
      read->set_base_address(base);
      for (int l = 0; l < read->loops_size(); ++l) {
        // Loop 0 alone takes the step under test. The others stay at 4, a whole cell, so a failure
        // can be traced to a single value.
        const int32_t step = l == 0 ? step0 : 4;
        read->mutable_loops(l)->set_step(step);
        // Seven steps keep the limit a multiple of the step, 28 for 4 and 14 for 2. A fixed limit
        // could trip the check on limits between two steps instead.
        read->mutable_loops(l)->set_limit(7 * step);
      }
      // Four steps of loop 0, so the shortened last pass also ends on a step: 16 for a step of 4,
      // 8 for a step of 2.
      read->set_last_iteration_inner_limit(4 * step0);
    };
  };
  // Each failing row breaks one half of the rule: base 2 with steps of 4, then base 0 with a step
  // of 2. The message has no "; for read", so this check belongs to the operation and not to the
  // read stream.
  RunCases({
      {"whole cells", 1, aligned(4, 4), kOk, ""},
      {"base between cells", 1, aligned(2, 4), kInternal, kGeneric},
      {"step between cells", 1, aligned(0, 2), kInternal, kGeneric},
  });
}

// Transfers annotate "read" and "write" streams in the way tensor operations do. Feeds differ: a
// missing or unsupported feed type is answered with INVALID_ARGUMENT and its own text in place of
// the generic message.
TEST(InstructionVerifierTest, DmaAndFeedChecks) {
  RunCases({
      {"write loop", 15,
       [](auto& i) {
         // 1 << 20 is 1048576, past what the limit field of this write loop holds.
         i.mutable_dma()->mutable_write()->mutable_loops(1)->set_limit(1 << 20);
       },
       kInternal, Generic("; for loop index 1; for write")},
      {"read base address", 19,
       [](auto& i) {
         // 1 << 16 is refused here, although the base address field of a tensor operation's read
         // is 18 bits wide. Base widths belong to the transfer and the side it reads.
         i.mutable_dma()->mutable_read()->set_base_address(1u << 16);
       },
       kInternal, Generic("; for read")},
      {"mesh without read", 23, [](auto& i) { i.mutable_dma()->clear_read(); },
       kOk, ""},
      // The shortened last pass is encoded as a count of the inner loop's
      // steps (loop 0, or loop 1 where the narrow side names it).
      {"last pass between two steps", 19,
       [](auto& i) {
         // The inner limit stays at 10, and 10 is two steps of 4 with 2 left over. The loop's
         // limit moves to 28 = 7 x 4 so that the loop itself remains valid and the last pass alone
         // is at fault.
         auto* loop = i.mutable_dma()->mutable_read()->mutable_loops(0);
         loop->set_step(4);
         loop->set_limit(28);
       },
       kInternal,
       Generic("; for last iteration inner limit 10 of loop 0 stepping by 4; "
               "for read")},
      {"last pass on a step", 19,
       [](auto& i) {
         // 10 is exactly two steps of 5, and 35 = 7 x 5 keeps the loop valid, so the same inner
         // limit passes.
         auto* read = i.mutable_dma()->mutable_read();
         read->mutable_loops(0)->set_step(5);
         read->mutable_loops(0)->set_limit(35);
       },
       kOk, ""},
      {"last pass of loop 1 between two steps", 19,
       [](auto& i) {
         // The index is a bool: true makes loop 1 the inner loop. The step is therefore changed on
         // loop 1, and the message names loop 1 with the same limit of 10.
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
      {"infeed without type", 38,
       [](auto& i) { i.mutable_infeed()->mutable_infeed_type()->Clear(); },
       kInvalid, "No infeed type is set"},
      {"virtual-network infeed", 38,
       [](auto& i) {
         // Calling the mutable accessor is enough to mark this type as present; no field of it is
         // set. Whether it is supported depends on the chip, and the "virtual networks" chip
         // further down accepts it.
         i.mutable_infeed()->mutable_infeed_type()->mutable_virtual_network();
       },
       kInvalid, "Not supported"},
      {"infeed line size 0", 38,
       [](auto& i) { i.mutable_infeed()->set_valid_line_size(0); }, kInternal,
       Generic("; for valid_line_size()=0")},
      {"wide infeed line of 4 bytes", 38,
       [](auto& i) {
         // The line size counts units of four bytes: 1 is a line of 4 bytes, too short for wide
         // memory, and 16 in the next case is the 64-byte line that narrow memory takes.
         i.mutable_infeed()->mutable_infeed_type()->mutable_wide_memory();
         i.mutable_infeed()->set_valid_line_size(1);
       },
       kInternal, kGeneric},
      {"narrow infeed line of 64 bytes", 38,
       [](auto& i) { i.mutable_infeed()->set_valid_line_size(16); }, kOk, ""},
      {"infeed sync flag", 38,
       [](auto& i) {
         // Index 4 is refused for this producer, while a transfer's read producer may name 4 even
         // when disabled, as a case further down shows.
         i.mutable_infeed()
             ->mutable_traversal()
             ->mutable_sync_producers(1)
             ->set_producer_loop_index(4);
       },
       kInternal, Generic("; for infeed sync flag")},
      {"infeed watcher entry", 38,
       [](auto& i) {
         // The failure carries the annotation that entries of a sync watcher instruction get, so
         // the text alone doesn't tell the two instructions apart.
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
      {"global-index stream with offset fields", 28,
       [](auto& i) {
         // 0 would be an ordinary loop index. The case fails because the offset field is set at
         // all on this stream.
         i.mutable_kind_25()->mutable_traversal()->set_offset_loop_index(0);
       },
       kInternal, kGeneric},
      {"narrow side naming loop 1 shortened by loop 1", 19,
       [](auto& i) {
         i.mutable_dma()->mutable_narrow_wide()->set_narrow_inner_loop_index(
             true);
         // Loop 1 would then be both the inner loop that gets shortened and the loop whose last
         // iteration shortens it. The next case leaves the shortening to loop 2 and passes.
         i.mutable_dma()->mutable_read()->set_last_iteration_loop_index(1);
       },
       kInternal, Generic("; for read")},
      {"narrow side naming loop 1 shortened by loop 2", 19,
       [](auto& i) {
         i.mutable_dma()->mutable_narrow_wide()->set_narrow_inner_loop_index(
             true);
       },
       kOk, ""},
      {"ring consumer without a write stream", 17,
       [](auto& i) { i.mutable_dma()->clear_write(); }, kInternal, kGeneric},
      {"ring consumer naming its rows without a write stream", 17,
       [](auto& i) {
         i.mutable_dma()->clear_write();
         // Setting the row value, even to 0, is what lets the transfer do without a write stream;
         // the case before lacks it and fails.
         i.mutable_dma()->mutable_from_ring()->set_row_value_first(0);
       },
       kOk, ""},
      {"ring consumer with read flags", 17,
       [](auto& i) {
         *i.mutable_dma()->add_read_sync_flags() = i.dma().write_sync_flags(0);
       },
       kInternal, kGeneric},
      // A transfer's producer may name any loop up to the loop count.
      {"disabled read producer at the loop count", 15,
       [](auto& i) {
         auto* producer =
             i.mutable_dma()->mutable_read()->mutable_sync_producers(0);
         // Passes at 4 although the producer is disabled. A tensor operation's memory write is
         // stricter and takes its loop count only from an enabled producer.
         producer->set_enabled(false);
         producer->set_producer_loop_index(4);
       },
       kOk, ""},
      {"read producer past the loop count", 15,
       [](auto& i) {
         // 5 is one past the loop count of 4, the highest index a transfer's producer may name.
         i.mutable_dma()
             ->mutable_read()
             ->mutable_sync_producers(0)
             ->set_producer_loop_index(5);
       },
       kInternal, kGeneric},
      {"write with two producers", 15,
       [](auto& i) {
         // As with the memory write, a copy of a valid producer makes the count the only fault.
         auto* write = i.mutable_dma()->mutable_write();
         *write->add_sync_producers() = write->sync_producers(0);
       },
       kInternal, kGeneric},
      {"narrow-to-narrow without a read stream", 15,
       [](auto& i) { i.mutable_dma()->clear_read(); }, kInternal, kGeneric},
      {"wide to narrow without its option", 20,
       [](auto& i) {
         i.mutable_dma()->mutable_narrow_wide()->clear_wide_to_narrow_option();
       },
       kInternal, kGeneric},
  });
  RunCases(LimitCases({
      {"loop id", 19,
       [](auto& i, int64_t v) {
         // The expected text quotes the refused value, so "=7" must follow the failing value of
         // this row.
         i.mutable_dma()
             ->mutable_narrow_wide()
             ->set_wide_memory_load_store_loop_id(v);
       },
       6, 7, Generic("; for wide_memory_load_store_loop_id()=7")},
      // A one-byte fill repeats its byte: 0x2A2A passes, 0x2A2B does not.
      {"one-byte fill pattern", 15,
       [](auto& i, int64_t v) {
         auto* n2n = i.mutable_dma()->mutable_narrow_to_narrow();
         // One-byte elements bring the repeat rule into play: the bytes of 0x2A2B are 0x2A and
         // 0x2B and differ. The next row keeps two-byte elements, where any pattern up to 65535 is
         // bounded by its 16 bits.
         n2n->set_two_byte_elements(false);
         n2n->set_fill_pattern(v);
       },
       0x2A2A, 0x2A2B, kGeneric},
      {"two-byte fill pattern", 15,
       [](auto& i, int64_t v) {
         i.mutable_dma()->mutable_narrow_to_narrow()->set_fill_pattern(v);
       },
       65535, 65536, kGeneric},
  }));
}

// Covers the scalar bundle and the control, sync and register instructions. Slots annotate their
// own name, and the load has two spellings: "Load" for the slot's own fields, "load" for its
// post-increment address. Rules about how the fields of a slot combine give the bare message.
TEST(InstructionVerifierTest, ScalarAndControlChecks) {
  // Returns the bundle's load slot for editing. Cases capture this lambda by reference, so they
  // must run before the test function returns, as both tables here do.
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
      {"descriptor word 4", 32,
       [](auto& i) {
         auto* store = i.mutable_scalar_bundle()->mutable_store();
         store->set_opcode(STORE_DESCRIPTOR_WORD);
         // Word 4 is refused for the descriptor store, and without a slot annotation.
         store->set_absolute_address(4);
       },
       kInternal, kGeneric},
      {"trace store disabled", 32,
       [](auto& i) {
         // Nothing but the opcode changes, so the refusal is about this kind of store on a chip
         // that has trace stores disabled.
         i.mutable_scalar_bundle()->mutable_store()->set_opcode(
             TRACE_STORE_ABSOLUTE);
       },
       kInternal, kGeneric},
      {"comparison into predicate 8", 32,
       [](auto& i) {
         auto* alu = i.mutable_scalar_bundle()->mutable_alu();
         alu->set_opcode(ALU_LESS);
         // A comparison writes a predicate, so the destination is held to the predicate bound,
         // under which 8 is too large, and not to the 32 scalar registers. The source is set on
         // the next line because an ALU operation without its first source fails for that reason
         // instead.
         alu->set_destination(8);
         alu->set_x_register(1);
       },
       kInternal, Generic("; for Alu")},
      {"immediate flag with a register", 32,
       [](auto& i) {
         // The slot already names a register for this operand, and the flag claims an immediate as
         // well.
         i.mutable_scalar_bundle()->mutable_alu()->set_y_is_immediate(true);
       },
       kInternal, kGeneric},
      {"eup source", 32,
       [](auto& i) {
         // 32 is the first value past registers 0 to 31.
         i.mutable_scalar_bundle()->mutable_eup()->set_source_register(32);
       },
       kInternal, Generic("; for Eup")},
      {"empty bundle", 32, [](auto& i) { i.mutable_scalar_bundle()->Clear(); },
       kOk, ""},
      {"jump condition", 34,
       [](auto& i) { i.mutable_jump()->mutable_condition()->set_register_(9); },
       kInternal, Generic("; for jump condition")},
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
         // The entry under the same annotation rules accepts tile flag 18, the highest that tensor
         // operations accept here, so watchers aren't confined to global counters.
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
      {"post-increment load without its increment", 32,
       [&](auto& i) { load(i)->mutable_address()->clear_post_increment(); },
       kInternal, kGeneric},
      {"add without its first source", 32,
       [](auto& i) {
         // Sets the opcode and no source, which isolates the missing first operand.
         i.mutable_scalar_bundle()->mutable_alu()->set_opcode(ALU_ADD);
       },
       kInternal, kGeneric},
      {"execute without its address", 63,
       [](auto& i) {
         // 20000 is past the bound of 16384 that the next case tests, and still passes, since the
         // address is checked only while it is in use.
         i.mutable_execute()->set_use_address(false);
         i.mutable_execute()->set_address(20000);
       },
       kOk, ""},
      {"execute at 16384", 63,
       [](auto& i) { i.mutable_execute()->set_address(16384); }, kInternal,
       kGeneric},
      {"load program at 16384", 62,
       [](auto& i) { i.mutable_load_program()->set_address(16384); }, kInternal,
       kGeneric},
      {"global token condition on counter 9", 36,
       [](auto& i) {
         i.mutable_global_sync_token()
             ->mutable_counter_conditions(0)
             ->set_counter(9);
       },
       kInternal, kGeneric},
      {"global token of ten conditions", 36,
       [](auto& i) {
         auto* token = i.mutable_global_sync_token();
         // Copies the first condition until there are ten, whatever number the factory supplies,
         // as long as it supplies at least one. The copies are valid, so their number is what
         // fails.
         while (token->counter_conditions_size() < 10) {
           *token->add_counter_conditions() = token->counter_conditions(0);
         }
       },
       kInternal, kGeneric},
      {"fence value 65536", 26,
       [](auto& i) { i.mutable_sync_flag_operation()->set_flag_value(65536); },
       kInternal, kGeneric},
      {"fence with one token flag", 26,
       [](auto& i) {
         // Drops one token flag, which leaves a single one.
         i.mutable_sync_flag_operation()->mutable_token_flags()->RemoveLast();
       },
       kInternal, kGeneric},
      {"trace registers loaded", 27,
       [](auto& i) {
         auto* access = i.mutable_tile_register_access();
         access->set_trace_registers(true);
         // Trace registers with this direction would be loaded, and that combination is refused.
         access->set_direction(RANGE2_0);
       },
       kInternal, kGeneric},
      {"tile register count 0", 27,
       [](auto& i) { i.mutable_tile_register_access()->set_register_count(0); },
       kInternal, kGeneric},
      {"spline of six breakpoints", 25,
       [](auto& i) {
         // Leaves six breakpoints, one fewer than the factory's table, which passes.
         i.mutable_spline_coefficients()->mutable_breakpoints()->RemoveLast();
       },
       kInternal, kGeneric},
      {"kind 25 of mode 1", 28,
       [](auto& i) { i.mutable_kind_25()->set_mode(KIND25_MODE_1); }, kInternal,
       kGeneric},
  });
  RunCases(LimitCases({
      {"load absolute", 32,
       [&](auto& i, int64_t v) {
         // The opcode must change with the address, because the factory's load is a post-increment
         // one. 4095 is the largest 12-bit address; a chip with more scalar rows takes a wider
         // one, as a later table shows.
         load(i)->set_opcode(LOAD_ABSOLUTE);
         load(i)->set_absolute_address(v);
       },
       4095, 4096, Generic("; for Load")},
      {"relative jump", 34,
       [](auto& i, int64_t v) {
         // Relative targets are signed. -16384 is the low end of a 15-bit signed range and passes;
         // 16384 is one past its high end of 16383 and fails. An absolute target of -1 is refused
         // in the table above.
         i.mutable_jump()->set_relative(true);
         i.mutable_jump()->set_target(v);
       },
       -16384, 16384, kGeneric},
      {"tile register count", 27,
       [](auto& i, int64_t v) {
         // 8 registers are accepted and 9 are not; a count of 0 is refused above, so the range
         // starts at 1.
         i.mutable_tile_register_access()->set_register_count(v);
       },
       8, 9, kGeneric},
      {"loop body", 35,
       [](auto& i, int64_t v) { i.mutable_loop()->set_body_length(v); }, 16383,
       16384, kGeneric},
      {"kind 37 code", 40,
       [](auto& i, int64_t v) { i.mutable_kind_37()->set_code(v); }, 3, 4,
       kGeneric},
  }));
}

// Checks that depend on a chip switch or size, each on a chip that has it.
TEST(InstructionVerifierTest, ChecksOfOtherChips) {
  // A change to the chip configuration and the cases to run on the format made from it. Each group
  // gets its own format, so switches don't add up from group to group.
  struct ChipCases {
    std::string name;
    std::function<void(ChipConfig&)> chip;
    std::vector<Case> cases;
  };
  // Adapts an edit of the tensor operation to the signature a case needs. The edit is captured by
  // copy because the returned lambda is stored in the table and called much later.
  auto tensor = [](auto edit) {
    return [edit](InstructionProto& i) { edit(*i.mutable_tensor_operation()); };
  };
  const std::vector<ChipCases> chips = {
      {"two banks",
       [](ChipConfig& chip) {
         // Two threads per tile give two banks. Flag fields that the one-bank chip refuses, such
         // as `banked`, can then be valid.
         chip.mutable_tile_config()->set_threads_per_tile(2);
       },
       WithLimits({{"own bank of banked flag 12", 6,
                    tensor([](TensorOperationProto& op) {
                      op.mutable_sync_flags(0)->mutable_flag()->set_tile_flag(
                          TILE_SYNC_FLAG_12);
                      op.mutable_sync_flags(0)->set_banked(true);
                    }),
                    kOk, ""},
                   {"own bank of unbanked flag 3", 6,
                    tensor([](TensorOperationProto& op) {
                      // The same edit as the case before apart from the flag: 12 may be marked as
                      // banked and 3 may not.
                      op.mutable_sync_flags(0)->mutable_flag()->set_tile_flag(
                          TILE_SYNC_FLAG_3);
                      op.mutable_sync_flags(0)->set_banked(true);
                    }),
                    kInternal, kGeneric}},
                  {{"flag of bank", 6,
                    [](InstructionProto& i, int64_t v) {
                      // Banks are numbered from 0, so with two of them 1 is the last and 2 names
                      // none.
                      i.mutable_tensor_operation()
                          ->mutable_sync_flags(0)
                          ->mutable_flag()
                          ->set_bank(v);
                    },
                    1, 2, kGeneric}})},
      {"option 112",
       [](ChipConfig& chip) {
         chip.mutable_tile_config()->set_tensor_op_option_112(true);
         // The transfer size is fixed as well as the option, since the count cases below depend on
         // 64 bytes.
         chip.mutable_tile_config()->set_narrow_transfer_bytes(64);
       },
       {{"scaled alignment 8 refuses 12", 1,
         tensor([](TensorOperationProto& op) {
           // 12 would satisfy an alignment of 2 but is one and a half times 8. The next case uses
           // 24 = 3 x 8 and passes.
           op.set_default_z_out_block_valid_count(12);
         }),
         kInternal, kGeneric},
        {"scaled alignment 8 takes 24", 1, tensor([](TensorOperationProto& op) {
           op.set_default_z_out_block_valid_count(24);
         }),
         kOk, ""},
        {"scaled pooling", 2, tensor([](TensorOperationProto& op) {
           op.mutable_operation()->set_z_alignment_scaled(RANGE2_1);
         }),
         kInternal, kGeneric},
        {"half the transfer for two-byte activations", 4,
         tensor([](TensorOperationProto& op) {
           op.mutable_operation()->set_activation_data_type(RANGE4_1);
           op.mutable_operation()->set_arithmetic_mode(ARITHMETIC_MODE_0);
           // Two-byte activations fit half as many elements into the 64-byte transfer, 32, so 48
           // is too many. 48 is a multiple of 8, which rules out the alignment as the cause.
           op.set_default_z_out_block_valid_count(48);
           op.set_last_z_out_block_valid_count(48);
         }),
         kInternal, kGeneric},
        {"whole transfer for one-byte activations", 4,
         tensor([](TensorOperationProto& op) {
           // The same 48 as before with one-byte activations: 48 bytes stay within the 64 of one
           // transfer.
           op.set_default_z_out_block_valid_count(48);
           op.set_last_z_out_block_valid_count(48);
         }),
         kOk, ""},
        {"type 9 of format 1", 9, tensor([](TensorOperationProto& op) {
           op.mutable_operation()->set_activation_data_type(RANGE4_1);
           op.mutable_operation()->set_arithmetic_mode(ARITHMETIC_MODE_0);
           // Parameters get the same format as the activations, so a mismatch between them isn't
           // what is refused. Type 10 below is the case of two different formats.
           op.mutable_operation()->set_parameter_data_type(RANGE4_1);
         }),
         kInternal, kGeneric},
        {"type 10 of two formats", 10, tensor([](TensorOperationProto& op) {
           op.mutable_operation()->set_activation_data_type(RANGE4_1);
           op.mutable_operation()->set_arithmetic_mode(ARITHMETIC_MODE_0);
         }),
         kInternal, kGeneric},
        {"main operation inner loop 2", 1, tensor([](TensorOperationProto& op) {
           op.set_main_operation_inner_loop_index(2);
         }),
         kInternal, kGeneric}}},
      {"floating formats",
       [](ChipConfig& chip) {
         chip.mutable_tile_config()->set_compiled_info_mode(true);
       },
       {{"floating activations of integer parameters", 6,
         tensor([](TensorOperationProto& op) {
           // The parameters keep their integer format, and a floating operation needs both to be
           // floating.
           op.mutable_operation()->set_activation_data_type(RANGE4_2);
         }),
         kInternal, kGeneric},
        {"floating pooling with a bias", 2,
         tensor([](TensorOperationProto& op) {
           op.mutable_operation()->set_activation_data_type(RANGE4_2);
           op.mutable_operation()->set_parameter_data_type(RANGE4_2);
           auto* nlu = op.mutable_nlu();
           nlu->set_output_data_type(RANGE6_3);
           nlu->set_scale(1.0f);
           // The clamps are opened to plus and minus infinity and the scale is 1, as in the
           // passing case that follows. That leaves the factory's bias as the only difference
           // between the two.
           nlu->set_clamp_a(std::numeric_limits<float>::infinity());
           nlu->set_clamp_b(-std::numeric_limits<float>::infinity());
         }),
         kInternal, kGeneric},
        {"floating pooling from the lowest bias", 2,
         tensor([](TensorOperationProto& op) {
           op.mutable_operation()->set_activation_data_type(RANGE4_2);
           op.mutable_operation()->set_parameter_data_type(RANGE4_2);
           auto* nlu = op.mutable_nlu();
           nlu->set_output_data_type(RANGE6_3);
           nlu->set_scale(1.0f);
           nlu->set_clamp_a(std::numeric_limits<float>::infinity());
           nlu->set_clamp_b(-std::numeric_limits<float>::infinity());
           // The lowest int32 value is the bias floating pooling accepts; any other setting in
           // this case equals the refused one above.
           nlu->set_bias(std::numeric_limits<int32_t>::min());
         }),
         kOk, ""}}},
      {"alignment 1 after an activation",
       [](ChipConfig& chip) {
         chip.mutable_tile_config()->set_tensor_op_alignment(1);
       },
       {{"count 7 with an activation", 6, tensor([](TensorOperationProto& op) {
           // The activation is what brings in the chip's alignment of 1. Without it, in the next
           // case, the count 7 is refused again.
           op.mutable_nlu()->set_activation(RANGE5_1);
           op.set_default_z_out_block_valid_count(7);
         }),
         kOk, ""},
        {"count 7 without one", 6, tensor([](TensorOperationProto& op) {
           op.set_default_z_out_block_valid_count(7);
         }),
         kInternal, kGeneric}}},
      {"16384 scalar rows",
       [](ChipConfig& chip) {
         // More rows widen the address to 13 bits. The bound becomes 8192, which is the limit of
         // the field and still below the 16384 rows.
         chip.mutable_scalar_core()->set_scalar_memory_rows(16384);
       },
       LimitCases({{"address of 13 bits", 32,
                    [](InstructionProto& i, int64_t v) {
                      auto* load = i.mutable_scalar_bundle()->mutable_load();
                      load->set_opcode(LOAD_ABSOLUTE);
                      load->set_absolute_address(v);
                    },
                    8191, 8192, Generic("; for Load")}})},
      {"virtual channels",
       [](ChipConfig& chip) {
         // This switch moves the infeed's line size into the channel targets. Fields the base chip
         // requires are refused here, and the other way round.
         chip.mutable_interconnect()->set_mesh_enabled(true);
       },
       WithLimits(
           {
               {"infeed line size 0", 38,
                [](InstructionProto& i) {
                  // A zero in the channel targets gives the bare message, while a zero
                  // valid_line_size on the base chip is annotated with its value.
                  i.mutable_infeed()->mutable_channel_targets()->set_line_size(
                      0);
                },
                kInternal, kGeneric},
               {"infeed without tiles that lists them", 38,
                [](InstructionProto& i) {
                  // Declares the tile mask absent while the tile list is still there, so the two
                  // contradict each other.
                  i.mutable_infeed()->set_tile_mask_absent(RANGE2_1);
                },
                kInternal, kGeneric},
               {"infeed without tiles", 38,
                [](InstructionProto& i) {
                  i.mutable_infeed()->set_tile_mask_absent(RANGE2_1);
                  // Clearing the list makes it agree with the absent mask, and the instruction
                  // passes.
                  i.mutable_infeed()
                      ->mutable_channel_targets()
                      ->clear_tile_enables();
                },
                kOk, ""},
               {"infeed with a line size", 38,
                [](InstructionProto& i) {
                  // 16 is accepted on the base chip. Here the line size belongs to the channel
                  // targets, and setting the old field is refused.
                  i.mutable_infeed()->set_valid_line_size(16);
                },
                kInternal, kGeneric},
               {"outfeed without its word address", 39,
                [](InstructionProto& i) {
                  i.mutable_outfeed()->clear_global_word_address();
                },
                kInternal, kGeneric},
           },
           {{"ring consumer targets", 17,
             [](InstructionProto& i, int64_t v) {
               auto* sources = i.mutable_dma()
                                   ->mutable_from_ring()
                                   ->mutable_outfeed_part6();
               // The mode is set with the count so that the count is judged under this mode, where
               // 1 passes and 2 doesn't.
               sources->set_target_mode(RANGE2_1);
               sources->set_target_count(v);
             },
             1, 2, kGeneric},
            {"ring row value", 17,
             [](InstructionProto& i, int64_t v) {
               i.mutable_dma()->mutable_from_ring()->set_row_value_third(v);
             },
             4095, 4096, kGeneric}})},
      {"mesh forwarding",
       [](ChipConfig& chip) {
         chip.mutable_tile_config()->set_tile_mesh(true);
       },
       {{"forwarded byte list", 23,
         [](InstructionProto& i) {
           // A transfer that carries a byte list may not also be forwarded, even on a chip with
           // forwarding.
           i.mutable_dma()->mutable_mesh()->set_has_byte_list(true);
           i.mutable_dma()->mutable_mesh()->set_forward(true);
         },
         kInternal, kGeneric}}},
      {"channel modes on channel 3",
       [](ChipConfig& chip) {
         chip.mutable_tile_config()->set_dma_option_125(true);
       },
       {{"mode on channel 3", 21,
         [](InstructionProto& i) {
           // The byte list is off in both cases of this group and the mode is the same, so the
           // opcode, which decides the channel, is the only difference.
           i.mutable_dma()->mutable_mesh()->set_has_byte_list(false);
           i.mutable_dma()->mutable_mesh()->set_channel_mode(RANGE3_1);
         },
         kOk, ""},
        {"mode on channel 0", 23,
         [](InstructionProto& i) {
           i.mutable_dma()->mutable_mesh()->set_has_byte_list(false);
           i.mutable_dma()->mutable_mesh()->set_channel_mode(RANGE3_1);
         },
         kInternal, kGeneric}}},
      {"four rows per access",
       [](ChipConfig& chip) {
         chip.mutable_tile_config()->set_narrow_wide_parallelism(4);
       },
       LimitCases(
           {{"rows per access", 19,
             [](InstructionProto& i, int64_t v) {
               // 3 is smaller than the 4 rows the chip handles in parallel, so it isn't refused
               // for being too large; 2 passes.
               i.mutable_dma()->mutable_narrow_wide()->set_rows_per_access(v);
             },
             2, 3, kGeneric}})},
      {"indexed loads",
       [](ChipConfig& chip) {
         chip.mutable_tile_config()->set_dma_option_156(true);
       },
       {{"indexed load", 15,
         [](InstructionProto& i) {
           auto* n2n = i.mutable_dma()->mutable_narrow_to_narrow();
           n2n->set_index_mode(RANGE4_2);
         },
         kOk, ""},
        {"indexed load without its element size", 15,
         [](InstructionProto& i) {
           auto* n2n = i.mutable_dma()->mutable_narrow_to_narrow();
           n2n->set_index_mode(RANGE4_2);
           // Clearing differs from setting false: the field is then absent, and an indexed load
           // has to state its element size even with the fill turned off.
           n2n->clear_two_byte_elements();
           n2n->set_fill(false);
         },
         kInternal, kGeneric}}},
      {"paired sync updates",
       [](ChipConfig& chip) {
         chip.mutable_scalar_core()->set_paired_sync_flag_updates(true);
       },
       {{"scalar infeed with its option", 38,
         [](InstructionProto& i) {
           i.mutable_infeed()->mutable_infeed_type()->mutable_scalar_memory();
           // A line size of 1 is valid for scalar memory, as the next case shows, so the enabled
           // option is the cause of the failure.
           i.mutable_infeed()->set_valid_line_size(1);
           i.mutable_infeed()->mutable_option_part()->set_enabled(true);
         },
         kInternal, kGeneric},
        {"scalar infeed without its option", 38,
         [](InstructionProto& i) {
           i.mutable_infeed()->mutable_infeed_type()->mutable_scalar_memory();
           i.mutable_infeed()->set_valid_line_size(1);
         },
         kOk, ""}}},
      {"watchers without entries",
       [](ChipConfig& chip) {
         // With a limit of 0 the factory's watcher already has one entry too many, so the case
         // needs no edit.
         chip.mutable_sync_flags()->set_sync_watcher_entry_limit(0);
       },
       {{"watcher with an entry", 37, [](InstructionProto&) {}, kInternal,
         kGeneric}}},
      {"33 flags",
       [](ChipConfig& chip) {
         // The instruction is again left alone: what makes the fence invalid is the chip's 33
         // flags per tile.
         chip.mutable_sync_flags()->set_sync_flags_per_tile(33);
       },
       {{"fence over 33 flags", 26, [](InstructionProto&) {}, kInternal,
         kGeneric}}},
      {"stores of kind 9",
       [](ChipConfig& chip) {
         // The value is an exclusive bound on the base register of this store: the factory's
         // register passes and 8 is refused.
         chip.mutable_sync_flags()->set_store_field_19(8);
       },
       {{"kind 9 store below the bound", 32,
         [](InstructionProto& i) {
           i.mutable_scalar_bundle()->mutable_store()->set_opcode(STORE_KIND_9);
         },
         kOk, ""},
        {"kind 9 store at the bound", 32,
         [](InstructionProto& i) {
           auto* store = i.mutable_scalar_bundle()->mutable_store();
           store->set_opcode(STORE_KIND_9);
           store->mutable_address()->set_base_register(8);
         },
         kInternal, kGeneric}}},
      {"free spline rows",
       [](ChipConfig& chip) { chip.mutable_features()->set_flag_4(false); },
       {{"rows of two", 25,
         [](InstructionProto& i) {
           // Shortens every row to two coefficients, which passes on this chip. The next case cuts
           // row 3 to one and fails, so two is the minimum.
           for (auto& row : *i.mutable_spline_coefficients()->mutable_rows()) {
             row.mutable_coefficients()->Truncate(2);
           }
         },
         kOk, ""},
        {"a row of one", 25,
         [](InstructionProto& i) {
           i.mutable_spline_coefficients()
               ->mutable_rows(3)
               ->mutable_coefficients()
               ->Truncate(1);
         },
         kInternal, kGeneric}}},
      {"preemption",
       [](ChipConfig& chip) {
         chip.mutable_scalar_core()->set_preemption_supported(true);
       },
       {{"token without its preemption bit", 36,
         [](InstructionProto& i) {
           i.mutable_global_sync_token()->clear_preempt();
         },
         kInternal, kGeneric}}},
      {"four scalar loops",
       [](ChipConfig& chip) {
         // The flag list grows with the loops: four loops want eight flags, two per loop, and the
         // factory's six are refused.
         chip.mutable_isa_field_widths()->set_scalar_loop_count(4);
       },
       {{"outfeed of six flags", 39, [](InstructionProto&) {}, kInternal,
         kGeneric},
        {"outfeed of eight flags", 39,
         [](InstructionProto& i) {
           i.mutable_outfeed()->add_flag_list(RANGE2_0);
           i.mutable_outfeed()->add_flag_list(RANGE2_0);
         },
         kOk, ""}}},
      {"virtual networks",
       [](ChipConfig& chip) {
         // A virtual-network infeed is tried with all three switches on; the base chip answers
         // "Not supported".
         chip.mutable_interconnect()->set_mesh_enabled(true);
         chip.mutable_chip_field14()->set_feed_index_enabled(true);
         chip.mutable_features()->set_flag_18(true);
       },
       {{"signalling network infeed on channel 1", 38,
         [](InstructionProto& i) {
           auto* infeed = i.mutable_infeed();
           infeed->mutable_infeed_type()
               ->mutable_virtual_network()
               ->set_virtual_network(0);
           // Enabling the producer is what makes the infeed signal. It passes on the factory's
           // channel 1.
           infeed->mutable_traversal()->mutable_sync_producers(1)->set_enabled(
               true);
         },
         kOk, ""},
        {"signalling network infeed on channel 0", 38,
         [](InstructionProto& i) {
           auto* infeed = i.mutable_infeed();
           infeed->mutable_infeed_type()
               ->mutable_virtual_network()
               ->set_virtual_network(0);
           infeed->mutable_traversal()->mutable_sync_producers(1)->set_enabled(
               true);
           // The one change from the case before: a signalling infeed may not use channel 0.
           infeed->set_channel(0);
         },
         kInternal, kGeneric}}},
      {"ring block ranges",
       [](ChipConfig& chip) {
         chip.mutable_interconnect()->set_mesh_enabled(true);
         // On this chip the factory supplies the block range, so the unedited transfer passes and
         // clearing the range makes the read stream fail.
         chip.mutable_tile_config()->set_dma_types_1_3_kind_7(true);
       },
       {{"ring producer with its block range", 16, [](InstructionProto&) {},
         kOk, ""},
        {"ring producer without its block range", 16,
         [](InstructionProto& i) {
           i.mutable_dma()->mutable_read()->clear_block_range();
         },
         kInternal, Generic("; for read")}}},
  };
  for (const ChipCases& chip : chips) {
    // The runner adds the case name to this trace, so a failure shows both the chip and the case.
    SCOPED_TRACE(chip.name);
    RunCases(chip.cases, testing::EditedFormat(chip.chip));
  }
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
    // Compared as a whole, including the number and width it quotes or the wording of the
    // condition.
    std::string check;
  };
  // Both forms of check text appear: a field past its width, with value and width, and a
  // condition. The condition reads like a source expression, so rewording it in the checks changes
  // the string expected here.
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
         // The edit from the tensor table, where it is matched by its annotation. Here the text
         // gives the value, 1 << 18 = 262144, and the width of 18 bits.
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
  // An INTERNAL status that no verifier check produced has no check to name, so the result is
  // empty and not the message.
  EXPECT_EQ(FailedVerifierCheck(absl::InternalError("other")), "");
}

TEST(InstructionVerifierTest, ProgramFraming) {
  InstructionVerifier verifier(FirstGenerationFormat());
  InstructionProto load;
  // The accessor marks the instruction's kind without setting any field. Framing passes with such
  // bare instructions, so it looks at the kinds and their places, not at the contents that Verify
  // checks.
  load.mutable_load_program();
  InstructionProto execute;
  execute.mutable_execute();
  // A lone load-program is too short. The swapped pair below has the right length and fails on its
  // order.
  EXPECT_FALSE(verifier.VerifyProgramFraming({load}).ok());
  EXPECT_TRUE(verifier.VerifyProgramFraming({load, execute}).ok());
  EXPECT_FALSE(verifier.VerifyProgramFraming({execute, load}).ok());
}

// The two register bounds: below the register count (32), below twice the
// trace register pairs (6); a negative value passes both.
TEST(VerifierChecksTest, RegisterBounds) {
  const internal::VerifierChecks checks(*FirstGenerationFormat());
  // Hides the table type of the same name for this test; here a case is a value and the outcome of
  // both bounds.
  struct Case {
    int64_t value;
    bool scalar_ok;
    bool trace_ok;
  };
  // The rows stand on both sides of each bound: 11 and 12 around 2 x 6 = 12 for trace registers,
  // 31 and 32 around 32 for scalar ones.
  for (const Case& c : std::vector<Case>{{-1, true, true},
                                         {11, true, true},
                                         {12, true, false},
                                         {31, true, false},
                                         {32, false, false}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(checks.ScalarRegister(c.value).ok(), c.scalar_ok);
    EXPECT_EQ(checks.TraceRegister(c.value).ok(), c.trace_ok);
  }
  // Called directly, the check has no caller to name a part, so the message has no annotation.
  EXPECT_EQ(checks.ScalarRegister(32).message(), kGeneric);
  EXPECT_EQ(checks.TraceRegister(12).code(), kInternal);

  const auto no_pairs = testing::EditedFormat([](ChipConfig& chip) {
    // Zero pairs give a bound of 0, so no register from 0 up is valid.
    chip.mutable_scalar_core()->set_trace_register_pairs(0);
  });
  const internal::VerifierChecks none(*no_pairs);
  // Just the upper bound is compared, so -5 still passes with no trace registers at all. A caller
  // that can receive negative numbers has to exclude them itself.
  EXPECT_TRUE(none.TraceRegister(-5).ok());
  EXPECT_FALSE(none.TraceRegister(0).ok());
  EXPECT_FALSE(none.TraceRegister(1).ok());
}

}  // namespace
}  // namespace korvex::isa
