// legalize-vtl on every partition of the shared int8 models, each launched
// whole on the accelerator: the device compile's chunks and parameters land
// in vtg.const_bytes equal to the layer path's compile of the same device
// function, the offload carries the executable's fields, and the chunks
// decode to the encoder's records.

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "debug/instruction_decoder.h"
#include "debug/testing/encoder_records.h"
#include "executable/vts_executable_generated.h"
#include "frontend/mlir_test_partitions.h"
#include "frontend/mlir_test_pipelines.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/encoded_program.pb.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/DialectResourceBlobManager.h"
#include "mlir/graph/ir/vtg_ops.h"
#include "mlir/graph/ir/xelo_executable_attr.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"

namespace korvex::frontend {
namespace {

namespace vtg = ::mlir::veltran_graph;
namespace vts = ::korvex::executable::vts;

// The bytes of the module's vtg.const_bytes named `symbol`; empty when
// there is none.
std::string ConstBytes(mlir::ModuleOp module, mlir::Attribute symbol) {
  // A null attribute, such as absent parameters, is accepted and reads as empty, which matches an
  // empty string from the layer path.
  auto ref = llvm::dyn_cast_or_null<mlir::FlatSymbolRefAttr>(symbol);
  if (!ref) return "";
  auto op = module.lookupSymbol<vtg::ConstBytesOp>(ref.getAttr());
  if (!op) return "";
  auto value =
      llvm::cast<mlir::DenseResourceElementsAttr>(op->getAttr("value"));
  llvm::ArrayRef<char> data = value.getRawHandle().getBlob()->getData();
  // Built from pointer and length, since the bytes are binary and may hold zeros.
  return std::string(data.data(), data.size());
}

std::vector<int32_t> Ints(mlir::ArrayAttr array) {
  std::vector<int32_t> values;
  // A null array gives an empty list, as a missing flatbuffer vector does in LinkAddresses, so the
  // two sides compare equal when neither has entries.
  if (!array) return values;
  for (mlir::Attribute element : array)
    values.push_back(
        static_cast<int32_t>(llvm::cast<mlir::IntegerAttr>(element).getInt()));
  return values;
}

std::vector<int32_t> LinkAddresses(
    const flatbuffers::Vector<flatbuffers::Offset<vts::VtsLinkEntry>>*
        entries) {
  std::vector<int32_t> addresses;
  // Flatbuffers returns null for a vector that was not written.
  if (entries == nullptr) return addresses;
  for (const vts::VtsLinkEntry* entry : *entries)
    addresses.push_back(entry->link_address());
  return addresses;
}

// The offload's description of one executable against the layer path's
// compile of it: its chunks and parameters as const bytes, and every field
// of the executable but the caching token, which each compile draws anew.
void ExpectExecutable(mlir::ModuleOp module, vtg::XeloExecutableAttr attr,
                      const std::vector<std::string>& chunks,
                      const std::string& parameters,
                      const std::string& executable) {
  // Stops before a null attribute is read below. The assertion leaves this helper only; the
  // calling test goes on.
  ASSERT_TRUE(attr);
  std::vector<std::string> held;
  for (mlir::Attribute symbol : attr.instructions())
    held.push_back(ConstBytes(module, symbol));
  // Compares the number and order of the chunks as well as their bytes.
  EXPECT_EQ(held, chunks);
  EXPECT_EQ(ConstBytes(module, attr.parameters()), parameters);
  // Reads the flatbuffer in place, so `layer` and all reached through it point into `executable`.
  const vts::VtsExecutable* layer = vts::GetVtsExecutable(executable.data());
  EXPECT_EQ(Ints(attr.input_link_address_array()),
            LinkAddresses(layer->inputs()));
  EXPECT_EQ(Ints(attr.output_link_address_array()),
            LinkAddresses(layer->outputs()));
  // Without a parameters table the offload is expected to hold link address 0.
  EXPECT_EQ(
      attr.parameter_link_address().getInt(),
      layer->parameters() != nullptr ? layer->parameters()->link_address() : 0);
  EXPECT_EQ(attr.instruction_memory_requirement_bytes().getInt(),
            layer->instruction_memory_requirement_bytes());
  EXPECT_EQ(attr.activation_memory_requirement_bytes().getInt(),
            layer->activation_memory_requirement_bytes());
  EXPECT_EQ(attr.parameter_memory_requirement_bytes().getInt(),
            layer->parameter_memory_requirement_bytes());
  EXPECT_EQ(attr.scalar_memory_requirement_bytes().getInt(),
            layer->scalar_memory_requirement_bytes());
  // Scratch may be absent on either side; both absences count as 0 bytes, so a missing attribute
  // equals a missing table.
  const int32_t scratch =
      layer->scratch() != nullptr ? layer->scratch()->size_bytes() : 0;
  EXPECT_EQ(attr.scratch_size_bytes() ? attr.scratch_size_bytes().getInt() : 0,
            scratch);
  // An empty serialized model counts as none, and the attribute must then be null rather than name
  // empty bytes.
  const bool serialized = layer->serialized_model() != nullptr &&
                          layer->serialized_model()->size() > 0;
  EXPECT_EQ(static_cast<bool>(attr.serialized_model()), serialized);
  if (serialized) {
    EXPECT_EQ(ConstBytes(module, attr.serialized_model()),
              std::string(layer->serialized_model()->begin(),
                          layer->serialized_model()->end()));
  }
}

// Every chunk decodes to what the encoder recorded of it.
void ExpectChunksDecode(const ChipConfig& chip,
                        const std::vector<std::string>& chunks,
                        const isa::EncodedProgramProto& records) {
  std::vector<debug::InstructionChunk> spans;
  for (const std::string& chunk : chunks)
    spans.emplace_back(reinterpret_cast<const uint8_t*>(chunk.data()),
                       chunk.size());
  // All chunks of one program are checked in one call against that program's records, so pass the
  // chunks and records of the same program.
  const absl::Status decoded =
      debug::testing::CheckChunksDecodeToRecords(chip, spans, records);
  EXPECT_TRUE(decoded.ok()) << decoded;
}

TEST(MlirLegalizeVtlModelsTest, SharedInt8PartitionsBecomeOffloadsOfTheirCode) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  // Refused partitions skip the comparisons, so these counts, checked at the end, keep the test
  // from passing without having compared anything.
  int offloads = 0;
  int cached = 0;
  for (const std::string stem :
       {"add_int8", "hello_world_int8", "micro_speech_int8", "kws_dscnn_int8",
        "anomaly_fc_int8"}) {
    SCOPED_TRACE(stem);
    absl::StatusOr<std::vector<std::string>> partitions =
        test_graphs::SharedModelMlirPartitions(stem);
    ASSERT_TRUE(partitions.ok()) << partitions.status();
    // Two rounds for each partition: p / 2 picks the partition and p % 2 the mode. With 2
    // partitions p runs from 0 to 3, and p = 3 is partition 1 with caching.
    for (size_t p = 0; p < partitions->size() * 2; ++p) {
      // Each partition stand-alone, then with its parameters cached.
      const bool caching = p % 2 == 1;
      SCOPED_TRACE(
          absl::StrCat("partition ", p / 2, caching ? ", cached" : ""));
      // A fresh context and module for every round: the pass rewrites the module and removes the
      // device function, so the second mode can't reuse the first one's result.
      mlir::MLIRContext context;
      absl::StatusOr<mlir::OwningOpRef<mlir::ModuleOp>> module =
          test_graphs::LaunchedPartition((*partitions)[p / 2], context);
      ASSERT_TRUE(module.ok()) << module.status();
      auto device =
          (*module)->lookupSymbol<mlir::func::FuncOp>("XELO0OffloadFunc");
      ASSERT_TRUE(device);

      test_graphs::GraphCompileSetup setup;
      // The encoder's records, kept in memory only: no prefix, no files.
      setup.options.set_write_debug_outputs(true);
      setup.options.set_enable_parameter_caching(caching);
      // Has to come before the pass runs, because `device` no longer exists in the module
      // afterwards.
      absl::StatusOr<test_graphs::LayerPathCompile> layer =
          test_graphs::CompileOnTheLayerPath(device, setup);
      // The pass gets a pointer to this message through the config, so it must outlive the run;
      // the records are read from it further down.
      isa::EncodedProgramGroupListProto debug_info;
      vtg::LegalizeVtlConfig config = setup.Config();
      config.settings.debug_info = &debug_info;
      mlir::PassManager pm(&context);
      pm.addPass(vtg::CreateLegalizeVtlPass(config));
      absl::Status legalized;
      // The lambda writes `legalized` by reference and the status is read right after, so this
      // relies on the thread having finished when the call returns.
      test_graphs::InFreshThread(
          [&] { legalized = test_graphs::RunPasses(pm, **module); });
      // Both paths must refuse for the same reason: the pass's message has to contain the layer
      // path's. A pass that succeeds has an empty message and so fails this check against any
      // non-empty refusal.
      if (!layer.ok()) {
        // The launch fails with the back end's refusal.
        EXPECT_THAT(
            std::string(legalized.message()),
            ::testing::HasSubstr(std::string(layer.status().message())));
        continue;
      }
      ASSERT_TRUE(legalized.ok()) << legalized;

      auto main = (*module)->lookupSymbol<mlir::func::FuncOp>("main");
      ASSERT_TRUE(main);
      // The device function must be gone once its code has moved into the offload.
      EXPECT_FALSE((*module)->lookupSymbol("XELO0OffloadFunc"));
      std::vector<vtg::XeloOffloadOp> found;
      main.walk([&](vtg::XeloOffloadOp op) { found.push_back(op); });
      ASSERT_EQ(found.size(), 1u);
      vtg::XeloOffloadOp offload = found.front();
      // The barrier must directly follow the offload; at the end of a block the next node is null,
      // which also fails here.
      EXPECT_TRUE(
          llvm::isa_and_nonnull<vtg::BarrierOp>(offload->getNextNode()));
      // Decided by what the layer path produced, not by `caching`: a round that asks for caching
      // but yields no caching chunks is expected to be a stand-alone offload.
      if (layer->caching_chunks.empty()) {
        EXPECT_FALSE(offload.getParameterCachingAttr());
        ExpectExecutable(**module, offload.getStandAloneAttr(),
                         layer->main_chunks, layer->main_parameters,
                         layer->executable);
      } else {
        // With caching the code is split in two, the main program as execute-only and the caching
        // program beside it, and the stand-alone attribute must be unset.
        EXPECT_FALSE(offload.getStandAloneAttr());
        ExpectExecutable(**module, offload.getExecuteOnlyAttr(),
                         layer->main_chunks, layer->main_parameters,
                         layer->executable);
        ExpectExecutable(**module, offload.getParameterCachingAttr(),
                         layer->caching_chunks, layer->caching_parameters,
                         layer->caching_executable);
      }
      // One program group for die 0: the caching program first, when
      // there is one.
      ASSERT_EQ(debug_info.groups_size(), 1);
      const auto& programs = debug_info.groups(0).programs();
      ASSERT_EQ(programs.size(), layer->caching_chunks.empty() ? 1 : 2);
      // The main program is last in either case: index 0 when it is alone, index 1 when the
      // caching program precedes it.
      ExpectChunksDecode(setup.chip, layer->main_chunks,
                         programs[programs.size() - 1]);
      if (!layer->caching_chunks.empty())
        ExpectChunksDecode(setup.chip, layer->caching_chunks, programs[0]);
      ++offloads;
      // Counts rounds that really produced a caching program, not those that merely asked for one.
      if (!layer->caching_chunks.empty()) ++cached;
    }
  }
  // At least one offload, and one with a caching program, must have been compared over all the
  // models; single partitions may still be refused.
  EXPECT_GT(offloads, 0);
  EXPECT_GT(cached, 0);
}

}  // namespace
}  // namespace korvex::frontend
