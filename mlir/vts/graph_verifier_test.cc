// The structural check of graph flatbuffers on hand-made and damaged bytes.

#include "mlir/vts/graph_verifier.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "executable/vts_graph_generated.h"
#include "flatbuffers/flatbuffers.h"
#include "gtest/gtest.h"
#include "mlir/vts/vts_test_support.h"

namespace mlir::veltran_graph {
namespace {

using Bytes = std::vector<uint8_t>;

// The null ModuleOp is enough here, because VerifyGraphBuffer leaves its module parameter unnamed
// and reads only the bytes and their length.
absl::Status Verify(const Bytes& bytes) {
  return VerifyGraphBuffer(bytes.data(), bytes.size(), ModuleOp());
}

bool Passes(const Bytes& bytes) { return Verify(bytes).ok(); }

// A model of one graph whose only operation `make_op` builds.
Bytes ModelWithOp(const std::function<flatbuffers::Offset<vts::VtsOp>(
                      flatbuffers::FlatBufferBuilder&)>& make_op) {
  flatbuffers::FlatBufferBuilder builder(1024);
  // Everything is built from the leaves up. The op and the vector holding it must be finished
  // before VtsGraphBuilder opens its table, since a FlatBufferBuilder cannot have one object under
  // construction inside another.
  auto op = make_op(builder);
  auto ops =
      builder.CreateVector(std::vector<flatbuffers::Offset<vts::VtsOp>>{op});
  vts::VtsGraphBuilder graph(builder);
  graph.add_ops(ops);
  auto graphs = builder.CreateVector(
      std::vector<flatbuffers::Offset<vts::VtsGraph>>{graph.Finish()});
  vts::VtsModelBuilder model(builder);
  model.add_graphs(graphs);
  vts::FinishVtsModelBuffer(builder, model.Finish());
  return Bytes(builder.GetBufferPointer(),
               builder.GetBufferPointer() + builder.GetSize());
}

// Writes the union's kind byte and its value as separate raw fields, so a test can pair any kind
// with any offset, including pairs a typed helper would not produce.
flatbuffers::Offset<vts::VtsOp> OpOfKind(
    flatbuffers::FlatBufferBuilder& builder, uint8_t kind,
    flatbuffers::Offset<void> options) {
  flatbuffers::uoffset_t start = builder.StartTable();
  if (!options.IsNull()) builder.AddOffset(vts::VtsOp::VT_OPTIONS, options);
  // The last argument is the field's default. Kind 0 equals it, so no byte is stored and readers
  // get 0 back, while 200 is written into the table.
  builder.AddElement<uint8_t>(vts::VtsOp::VT_OPTIONS_TYPE, kind, 0);
  return flatbuffers::Offset<vts::VtsOp>(builder.EndTable(start));
}

class GraphVerifierTest : public VtsTest {};

TEST_F(GraphVerifierTest, TranslatedBytesPassWhateverTheirIdentifier) {
  absl::StatusOr<std::string> translated = Translate(R"(
func.func @main(%a: memref<4xf32> {vtg.buffer_meta = #caller}, %o: memref<4xf32> {vtg.buffer_meta = #caller, vtg.is_output}) {
  "vtg.add"(%a, %a, %o) : (memref<4xf32>, memref<4xf32>, memref<4xf32>) -> ()
  return
}
)");
  ASSERT_TRUE(translated.ok()) << translated.status();
  Bytes bytes(translated->begin(), translated->end());
  EXPECT_TRUE(Passes(bytes));
  // Bytes 0 to 3 hold the root offset and bytes 4 to 7 the file identifier. VerifyBuffer is given
  // a null identifier, so the new letters are not compared with anything.
  std::memcpy(bytes.data() + 4, "XXXX", 4);
  EXPECT_TRUE(Passes(bytes));

  // The model's name lost its terminating zero.
  const char kName[] = "graph_main";
  auto at = std::search(bytes.begin(), bytes.end(), kName, kName + 10);
  ASSERT_NE(at, bytes.end());
  // The name's ten letters sit at indexes 0 to 9, so index 10 is the zero that must follow a
  // string's counted characters. The stored length is untouched.
  at[10] = 'x';
  EXPECT_EQ(Verify(bytes),
            absl::InvalidArgumentError("Graph verification failed."));
}

TEST_F(GraphVerifierTest, ShortBuffersAndBadRootOffsetsFail) {
  Bytes sound = ModelWithOp([](flatbuffers::FlatBufferBuilder& builder) {
    return OpOfKind(builder, 7, vts::CreateVtsBarrierOptions(builder).Union());
  });
  ASSERT_TRUE(Passes(sound));
  // All three lengths are under the minimum of five, so they are refused before a flatbuffers
  // verifier is even constructed.
  for (size_t length : {0, 1, 4})
    EXPECT_FALSE(Passes(Bytes(sound.begin(), sound.begin() + length)));
  EXPECT_FALSE(VerifyGraphBuffer(nullptr, 0, ModuleOp()).ok());
  auto with_root = [&](int32_t root) {
    Bytes bytes = sound;
    std::memcpy(bytes.data(), &root, 4);
    return bytes;
  };
  // Root 0 is no offset at all, and -4 reads as the unsigned offset 4294967292. The buffer's size
  // points one past its last byte, and two less leaves only two bytes where a table needs four for
  // its vtable offset.
  for (int32_t root : {0, -4, static_cast<int32_t>(sound.size()),
                       static_cast<int32_t>(sound.size()) - 2,
                       // A table that is not at a multiple of 4.
                       5})
    EXPECT_FALSE(Passes(with_root(root))) << root;
}

TEST_F(GraphVerifierTest, UnionValuesAreOnlyReadForKnownKinds) {
  // Kind 0 and kind 200 carry a value that is not looked at; here it points
  // to a string, not a table.
  for (uint8_t kind : {0, 200}) {
    EXPECT_TRUE(
        Passes(ModelWithOp([kind](flatbuffers::FlatBufferBuilder& builder) {
          return OpOfKind(builder, kind,
                          builder.CreateString("not a table").Union());
        })))
        << int{kind};
  }
  // A while without fields, and an offload payload of arbitrary bytes.
  EXPECT_TRUE(Passes(ModelWithOp([](flatbuffers::FlatBufferBuilder& builder) {
    // No condition tensor is set, and the check accepts that, so a reader of a verified while must
    // still test cond_tensor for null.
    return OpOfKind(builder, 5,
                    vts::VtsWhileOptionsBuilder(builder).Finish().Union());
  })));
  EXPECT_TRUE(Passes(ModelWithOp([](flatbuffers::FlatBufferBuilder& builder) {
    // Five bytes that form no flatbuffer pass because check_nested_flatbuffers is off: only the
    // vector's own bounds matter.
    auto payload = builder.CreateVector(std::vector<uint8_t>{1, 2, 3, 4, 5});
    return OpOfKind(
        builder, 1,
        vts::CreateVtsSingleChipOffloadOptions(builder, payload).Union());
  })));
}

TEST_F(GraphVerifierTest, ASubTableOutsideTheBufferFails) {
  Bytes bytes = ModelWithOp([](flatbuffers::FlatBufferBuilder& builder) {
    auto cond = vts::CreateVtsTensorRef(builder, 3);
    return OpOfKind(builder, 5,
                    vts::CreateVtsWhileOptions(builder, 1, 2, cond).Union());
  });
  // The accessors below follow offsets without bounds checks, so the buffer has to pass before it
  // is walked.
  ASSERT_TRUE(Passes(bytes));
  const auto* options = vts::GetVtsModel(bytes.data())
                            ->graphs()
                            ->Get(0)
                            ->ops()
                            ->Get(0)
                            ->options_as_VtsWhileOptions();
  ASSERT_NE(options, nullptr);
  auto* table = reinterpret_cast<const flatbuffers::Table*>(options);
  // Position of the cond_tensor offset within the buffer: where the options table starts, plus the
  // field's distance taken from its vtable. The field was set above, so that distance is not 0.
  size_t field =
      reinterpret_cast<const uint8_t*>(table) - bytes.data() +
      table->GetOptionalFieldOffset(vts::VtsWhileOptions::VT_COND_TENSOR);
  // Offsets count from the field that holds them, so this one leads 1048576 bytes further on, far
  // past the end of this small buffer.
  uint32_t far = 0x00100000;
  std::memcpy(bytes.data() + field, &far, 4);
  EXPECT_FALSE(Passes(bytes));
}

TEST_F(GraphVerifierTest, EveryReferenceCountsTowardsTheTableLimit) {
  // Every input refers to the same table, yet the verifier counts visits rather than distinct
  // tables. With the model and the graph, 1000 inputs make 1002 visits; 1000000 inputs make
  // 1000002, over the limit of 1000000.
  auto graph_with_inputs = [](size_t count) {
    flatbuffers::FlatBufferBuilder builder(1024);
    auto ref = vts::CreateVtsTensorRef(builder, 0u);
    auto inputs = builder.CreateVector(
        std::vector<flatbuffers::Offset<vts::VtsTensorRef>>(count, ref));
    vts::VtsGraphBuilder graph(builder);
    graph.add_inputs(inputs);
    auto graphs = builder.CreateVector(
        std::vector<flatbuffers::Offset<vts::VtsGraph>>{graph.Finish()});
    vts::VtsModelBuilder model(builder);
    model.add_graphs(graphs);
    vts::FinishVtsModelBuffer(builder, model.Finish());
    return Bytes(builder.GetBufferPointer(),
                 builder.GetBufferPointer() + builder.GetSize());
  };
  EXPECT_TRUE(Passes(graph_with_inputs(1000)));
  EXPECT_FALSE(Passes(graph_with_inputs(1000000)));
}

}  // namespace
}  // namespace mlir::veltran_graph
