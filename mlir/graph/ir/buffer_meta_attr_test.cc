/*
 * Exercises the metadata attribute as a typed view over a dictionary. Entries come from the Make
 * functions or are written by hand, go into the attribute through get or With, and are read back
 * by getters that fall back to a default when an entry is absent. Each attribute test creates its
 * GraphTestContext first, since attributes live in its MLIRContext and must not outlive it. The
 * last test needs no context, because it only converts enumeration values to and from their names.
 */
#include <optional>

#include "gtest/gtest.h"
#include "mlir/IR/Builders.h"
#include "mlir/graph/ir/graph_test_context.h"
#include "mlir/graph/ir/vtg_attributes.h"

namespace mlir::veltran_graph {
namespace {

TEST(BufferMetaAttrTest, AnEmptyDictionaryReadsTheDefaults) {
  GraphTestContext test;
  auto meta = BufferMetaAttr::get(DictionaryAttr::get(test.context()));
  EXPECT_FALSE(meta.hasType());
  EXPECT_EQ(meta.getType(), BufferType::DEVICE_DRAM);
  EXPECT_EQ(meta.getTensorSource(), TensorSource::DATA);
  EXPECT_EQ(meta.getDieIndex(), 0);
  // The has and get forms answer different questions: here no entry is stored, yet the getter
  // below reports true, so only the has form tells a default from a stored value.
  EXPECT_FALSE(meta.hasControllerAddressable());
  EXPECT_TRUE(meta.getControllerAddressable());
  EXPECT_FALSE(meta.hasQuantElementType());
  EXPECT_FALSE(meta.getQuantElementType());
  EXPECT_FALSE(meta.getMaxShape());
}

// Signed and signless integers by their sign, unsigned ones by their bits
// while they fit.
TEST(BufferMetaAttrTest, ReadIntegerTakesEachSignedness) {
  GraphTestContext test;
  Builder builder(test.context());
  EXPECT_EQ(ReadInteger(builder.getI32IntegerAttr(-2)), -2);
  // In 8 bits, 255 has every bit set, so a signless read in two's complement gives 255 - 256 = -1.
  EXPECT_EQ(ReadInteger(builder.getIntegerAttr(builder.getIntegerType(8), 255)),
            -1);
  const Type u32 = builder.getIntegerType(32, /*isSigned=*/false);
  // 4000000000 is above the signed 32-bit maximum but fits in int64_t, so the unsigned type keeps
  // it positive; read by its sign it would be 4000000000 - 4294967296 = -294967296.
  EXPECT_EQ(ReadInteger(builder.getIntegerAttr(u32, 4000000000u)), 4000000000);
  const Type u64 = builder.getIntegerType(64, /*isSigned=*/false);
  // 2^64 - 1 exceeds the int64_t maximum of 2^63 - 1, so there is no value to return.
  EXPECT_EQ(ReadInteger(builder.getIntegerAttr(u64, llvm::APInt(64, ~0ull))),
            std::nullopt);
}

TEST(BufferMetaAttrTest, MakersBuildTheEntriesTheGettersRead) {
  GraphTestContext test;
  MLIRContext* context = test.context();
  Type f32 = Float32Type::get(context);
  auto meta = BufferMetaAttr::get(
      context,
      {BufferMetaAttr::MakeTypeEntry(BufferType::HOST_DRAM, context),
       BufferMetaAttr::MakeTensorSourceEntry(TensorSource::TRACING_TILE,
                                             context),
       BufferMetaAttr::MakeQuantElementTypeEntry(f32),
       BufferMetaAttr::MakeDieIndexEntry(3, context),
       BufferMetaAttr::MakeControllerAddressableEntry(false, context)});
  EXPECT_EQ(meta.getType(), BufferType::HOST_DRAM);
  EXPECT_EQ(meta.getTensorSource(), TensorSource::TRACING_TILE);
  EXPECT_EQ(meta.getQuantElementType(), f32);
  EXPECT_EQ(meta.getDieIndex(), 3);
  EXPECT_FALSE(meta.getControllerAddressable());
  // The width matters because IntegerAttr equality includes the type: a 3 stored as i64 would make
  // a different attribute.
  EXPECT_EQ(meta.getDictionary().getAs<IntegerAttr>("die_index").getType(),
            IntegerType::get(context, 32));
  // Equal entry lists give the same attribute.
  EXPECT_EQ(BufferMetaAttr::GetDeviceDram(context, 2),
            BufferMetaAttr::get(
                context, {BufferMetaAttr::MakeDieIndexEntry(2, context),
                          BufferMetaAttr::MakeTypeEntry(BufferType::DEVICE_DRAM,
                                                        context)}));
  EXPECT_EQ(BufferMetaAttr::GetEmbedded(context).getType(),
            BufferType::EMBEDDED);
}

TEST(BufferMetaAttrTest, WithReplacesOrKeepsPresentEntries) {
  GraphTestContext test;
  MLIRContext* context = test.context();
  BufferMetaAttr embedded = BufferMetaAttr::GetEmbedded(context);
  NamedAttribute transient =
      BufferMetaAttr::MakeTypeEntry(BufferType::TRANSIENT, context);
  NamedAttribute die = BufferMetaAttr::MakeDieIndexEntry(4, context);
  // With keep_existing set, the stored type wins and only the absent die_index is added, giving
  // EMBEDDED with die 4.
  BufferMetaAttr kept = BufferMetaAttr::With(embedded, {transient, die}, true);
  EXPECT_EQ(kept.getType(), BufferType::EMBEDDED);
  EXPECT_EQ(kept.getDieIndex(), 4);
  BufferMetaAttr replaced =
      BufferMetaAttr::With(embedded, {transient, die}, false);
  EXPECT_EQ(replaced.getType(), BufferType::TRANSIENT);
  EXPECT_EQ(replaced.getDieIndex(), 4);
  // The given attribute is unchanged.
  EXPECT_EQ(embedded.getType(), BufferType::EMBEDDED);
  // A size of 1 shows that die_index went only into the returned attributes.
  EXPECT_EQ(embedded.getDictionary().size(), 1u);
}

TEST(BufferMetaAttrTest, UnknownTensorSourceReadsAsData) {
  GraphTestContext test;
  MLIRContext* context = test.context();
  // The entry is written by hand because MakeTensorSourceEntry takes an enumerator and so cannot
  // be given an unknown name.
  auto meta = BufferMetaAttr::get(
      context, {NamedAttribute(StringAttr::get(context, "tensor_source"),
                               StringAttr::get(context, "TRACE"))});
  EXPECT_EQ(meta.getTensorSource(), TensorSource::DATA);
}

TEST(GraphEnumsTest, NamesAreExactAndOutOfRangeValuesHaveNone) {
  EXPECT_EQ(stringifyBufferType(BufferType::OUT_OF_BAND_CONSTANT),
            "OUT_OF_BAND_CONSTANT");
  EXPECT_EQ(stringifyBufferType(static_cast<BufferType>(7)), "");
  EXPECT_EQ(stringifyTensorSource(static_cast<TensorSource>(3)), "");
  EXPECT_EQ(symbolizeBufferType("TRANSIENT"), BufferType::TRANSIENT);
  EXPECT_EQ(symbolizeBufferType("transient"), std::nullopt);
  EXPECT_EQ(symbolizeBufferType("TRANSIENT "), std::nullopt);
  EXPECT_EQ(symbolizeTensorSource("TRACING_SCALAR_CORE"),
            TensorSource::TRACING_SCALAR_CORE);
  EXPECT_EQ(symbolizeReductionType("SUM"), ReductionType::SUM);
  // INVALID is an enumerator of its own, so its name parses; a name that matches nothing gives
  // nullopt instead.
  EXPECT_EQ(symbolizeReductionType("INVALID"), ReductionType::INVALID);
  EXPECT_EQ(symbolizeReductionType("sum"), std::nullopt);
}

}  // namespace
}  // namespace mlir::veltran_graph
