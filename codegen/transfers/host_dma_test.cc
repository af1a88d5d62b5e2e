#include "codegen/transfers/host_dma.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "codegen/core/testing/context_fixture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "isa/testing/scalar_core_interpreter.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/layer_protos.h"
#include "support/check.h"

namespace korvex::codegen {
namespace {

using isa::testing::ScalarCoreInterpreter;
using ::korvex::testing::FillRegion;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;
using testing::ContextFixture;
using ::testing::ExitedWithCode;

void PrintFatalMessages() {
  SetFatalObserver([](const char* message) { std::fputs(message, stderr); });
}

// A context whose input "in" has one address pair per thread (two threads)
// and whose scratch pair is set.
class HostDmaTest : public ::testing::Test {
 protected:
  HostDmaTest() {
    f_->programs().resize(1);
    emit::RegisterAllocator& registers = f_->register_allocator();
    for (int thread = 0; thread < 3; ++thread) {
      RegisterPair pair;
      pair[1] = registers.AllocateScalar();
      pair[0] = registers.AllocateScalar();
      f_->input_registers()["in"].push_back(pair);
    }
    f_->scratch_registers() =
        RegisterPair{registers.AllocateScalar(), registers.AllocateScalar()};
    addend_ = registers.AllocateScalar();
  }

  // Runs the current program with thread t's input pair at 0x1'00000000 +
  // 0x10000 x t and the addend register at 5; its one DMA.
  ScalarCoreInterpreter::IssuedDescriptor Run() {
    ScalarCoreInterpreter core;
    for (int thread = 0; thread < 3; ++thread) {
      const RegisterPair& pair = f_->input_registers()["in"][thread];
      core.scalar(pair[0]) = 1;
      core.scalar(pair[1]) = 0x10000 * thread;
    }
    core.scalar(addend_) = 5;
    const absl::Status ran = core.Run(f_->current_program());
    EXPECT_TRUE(ran.ok()) << ran;
    EXPECT_EQ(core.issued_descriptors().size(), 1u);
    return core.issued_descriptors().empty()
               ? ScalarCoreInterpreter::IssuedDescriptor()
               : core.issued_descriptors().front();
  }

  ContextFixture f_;
  int32_t addend_ = 0;
};

TEST_F(HostDmaTest, LooksUpTheTablesByKind) {
  EXPECT_EQ(LookupName(f_.context(), HostTable::kInputs, "in", 1),
            f_->input_registers()["in"][1]);
  EXPECT_EQ(LookupName(f_.context(), HostTable::kScratch, "ignored", 7),
            *f_->scratch_registers());
  f_->parameter_registers() = {9, 8};
  EXPECT_EQ(LookupName(f_.context(), HostTable::kParameters, "", 0),
            (RegisterPair{9, 8}));
  f_->output_registers()["out"] = {{11, 10}};
  EXPECT_EQ(LookupName(f_.context(), HostTable::kOutputs, "out", 0),
            (RegisterPair{11, 10}));

  PrintFatalMessages();
  EXPECT_EXIT(LookupName(f_.context(), HostTable::kInputs, "other", 0),
              ExitedWithCode(1), "");
  EXPECT_EXIT(LookupName(f_.context(), HostTable::kInputs, "in", 3),
              ExitedWithCode(1), "");
  f_->scratch_registers().reset();
  EXPECT_EXIT(LookupName(f_.context(), HostTable::kScratch, "", 0),
              ExitedWithCode(1), "");
}

TEST_F(HostDmaTest, AddsTheNamedOffsetAndTheAddend) {
  const int32_t free_before = f_->register_allocator().FreeScalarCount();
  // A new name starts at the table's address and keeps offset 0.
  ASSERT_TRUE(
      EmitHostDma(f_.context(), HostTable::kInputs, 96, "in", 1, "layer", {})
          .ok());
  EXPECT_TRUE(f_->named_offsets().contains("layer"));
  EXPECT_EQ(f_->named_offsets()["layer"], 0);
  ScalarCoreInterpreter::IssuedDescriptor dma = Run();
  EXPECT_EQ(dma.address_high, 1u);
  EXPECT_EQ(dma.address_low, 0x10000u);
  EXPECT_EQ(dma.length, 96u);
  EXPECT_EQ(dma.kind, 1u);
  EXPECT_EQ(f_->register_allocator().FreeScalarCount(), free_before);

  struct Case {
    std::optional<HostDmaAddend> addend;
    uint32_t low;
  };
  // Offset 0x100; the register adds 5; a stride adds 16 x index first.
  for (const Case& c :
       {Case{std::nullopt, 0x10100}, Case{HostDmaAddend{addend_, {}}, 0x10105},
        Case{HostDmaAddend{addend_, 16}, 0x10115}}) {
    f_->programs().assign(1, {});
    f_->named_offsets()["shifted"] = 0x100;
    ASSERT_TRUE(EmitHostDma(f_.context(), HostTable::kInputs, 8, "in", 1,
                            "shifted", c.addend)
                    .ok());
    EXPECT_EQ(Run().address_low, c.low);
  }
  // Thread 2's pair, and the stride twice.
  f_->programs().assign(1, {});
  ASSERT_TRUE(EmitHostDma(f_.context(), HostTable::kInputs, 8, "in", 2,
                          "shifted", HostDmaAddend{addend_, 16})
                  .ok());
  EXPECT_EQ(Run().address_low, 0x20125u);
}

TEST_F(HostDmaTest, RefusesNothingToMoveAndOtherTables) {
  const int32_t free_before = f_->register_allocator().FreeScalarCount();
  for (const auto& [table, size] :
       {std::pair{HostTable::kInputs, 0}, std::pair{HostTable::kInputs, -4},
        std::pair{HostTable::kOutputs, 8},
        std::pair{HostTable::kParameters, 8}}) {
    const absl::Status status =
        EmitHostDma(f_.context(), table, size, "in", 0, "layer", {});
    EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
    EXPECT_EQ(status.message(), "Compiler internal error.");
  }
  EXPECT_TRUE(f_->current_program().empty());
  EXPECT_EQ(f_->register_allocator().FreeScalarCount(), free_before);
}

TEST(IsOutputRowMisalignedTest, OnlyBatchedRowsThatMissTheHostWord) {
  ChipConfig variant7 = isa::testing::FirstGenerationChip();
  variant7.set_chip_variant(CHIP_VARIANT_7);
  variant7.mutable_interconnect()->set_data_width_bits(128);
  ChipConfig direct = isa::testing::FirstGenerationChip();
  direct.mutable_interconnect()->set_mesh_enabled(true);
  const ChipConfig plain = isa::testing::FirstGenerationChip();

  auto input = [](int batch, int y, int x, int z) {
    model::LayerProto layer = MakeInputLayer("in", y, x, z);
    FillRegion(layer.mutable_input()->mutable_shape(), batch, y, x, z);
    return layer;
  };
  auto constant = [](int batch) {
    model::LayerProto layer = MakeLayer("c", layer_kind::kConstant);
    layer.mutable_constant()->set_batch_dim(batch);
    return layer;
  };
  struct Case {
    std::string name;
    model::LayerProto layer;
    const ChipConfig* chip;
    bool misaligned;
  };
  const std::vector<Case> cases = {
      {"batch 1", input(1, 2, 3, 4), &variant7, false},
      {"24 bytes a batch on 16-byte words", input(2, 2, 3, 4), &variant7, true},
      {"32 bytes a batch", input(2, 2, 4, 4), &variant7, false},
      {"another variant", input(2, 2, 3, 4), &plain, false},
      {"constant of 2 batches", constant(2), &plain, true},
      {"the same with direct transfers", constant(2), &direct, false},
      {"constant of 1 batch", constant(1), &plain, false},
      {"another kind", MakeLayer("x", layer_kind::kIdentity), &variant7, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsOutputRowMisaligned(c.layer, *c.chip), c.misaligned) << c.name;
  }
}

}  // namespace
}  // namespace korvex::codegen
