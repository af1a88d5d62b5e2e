/*
 * Checks which layers each packing mode selects, in what order and with what padding, using small
 * constants whose byte value tells which layer supplied them. A fixture test adds its layers,
 * calls Compile once they are all in place, caches some if it needs a plan, and then packs. The
 * vectors layers_ and layouts_ run in parallel by index, so every add must extend both. Plain
 * tests cover layout size, alignment and its fatal cases.
 */
#include "backend/parameter_packer.h"

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/graph/parameter_store.h"
#include "model/layers/generic_layer.h"
#include "model/shapes/index_range.h"
#include "model/shapes/typed_array.h"
#include "model/testing/layer_protos.h"

namespace korvex::backend {
namespace {

namespace k = layer_kind;
using ::korvex::isa::testing::FirstGenerationChip;
using ::korvex::testing::MakeLayer;
using ::testing::ExitedWithCode;

using Bytes = std::vector<uint8_t>;

// One z-out block of `rows` rows of `bytes` dense bytes.
tiles::PackedParameterLayout RowLayout(int32_t rows, int32_t bytes) {
  tiles::PackedParameterLayout layout;
  // One element per block and an extent of one make a single block, so the layout counts rows *
  // bytes: RowLayout(1, 10) counts 10.
  layout.z_out_block.z_out_elements = 1;
  layout.z_out_block.parameter_rows = rows;
  layout.z_out_block.row_region.y = model::DenseRange(1);
  layout.z_out_block.row_region.x = model::DenseRange(bytes);
  layout.shape = model::DenseRegion(1, 1, 1, 1);
  return layout;
}

// CONSTANT layers of 8-bit elements whose bytes are their index in the
// fixture plus one, and layers of other kinds, over one compile state.
class PackerFixture : public ::testing::Test {
 protected:
  // A CONSTANT of `count` bytes under parameter key `key`, with a layout
  // counting exactly its bytes.
  Layer* AddConstant(const std::string& name, const std::string& key,
                     int32_t count) {
    model::LayerProto proto = MakeLayer(name, k::kConstant);
    proto.mutable_parameter_type()->set_data_type(model::DataType(0));
    model::ConstantLayerParameters& shape = *proto.mutable_constant();
    shape.set_batch_dim(1);
    shape.set_y_dim(1);
    shape.set_x_dim(1);
    shape.set_z_dim(count);
    auto layer = std::make_unique<GenericLayer>(proto, store_);
    layer->set_parameter_key(key);
    layer->set_output_region(model::DenseRegion(1, 1, 1, count));
    // A key already in the store keeps its first array, so a later layer under the same key packs
    // the earlier layer's byte value.
    if (store_->FindArray(key) == nullptr) {
      TypedArray values(0, {1, 1, 1, count});
      for (int32_t i = 0; i < count; ++i) {
        // The layer is not in layers_ yet, so the first one added gets value 1 and the fourth gets
        // 4.
        values.SetBits(i, static_cast<uint32_t>(layers_.size() + 1));
      }
      store_->InsertArray(key, values);
    }
    layouts_.push_back(RowLayout(1, count));
    return Keep(std::move(layer));
  }
  Layer* AddLayer(const std::string& name, LayerType kind) {
    // The empty entry keeps layouts_ in step with layers_ for a layer that has no parameters.
    layouts_.push_back(std::nullopt);
    return Keep(std::make_unique<GenericLayer>(MakeLayer(name, kind), store_));
  }
  Layer* Keep(std::unique_ptr<Layer> layer) {
    // The raw pointers handed out stay valid when owned_ grows, because only the unique_ptrs move.
    owned_.push_back(std::move(layer));
    layers_.push_back(owned_.back().get());
    return layers_.back();
  }

  // The compile state over every layer added, with their layouts.
  void Compile() {
    state_ =
        std::make_unique<tiles::ModelCompileState>(layers_, config_, &options_);
    // Layouts are handed over here, so a change to layouts_ after Compile does not reach the
    // packer.
    for (size_t i = 0; i < layers_.size(); ++i) {
      if (layouts_[i]) state_->SetParameterLayout(*layers_[i], *layouts_[i]);
    }
  }
  // Caches `layer` on tile (0, 0) of a plan, statically or dynamically.
  void Cache(const Layer& layer, int32_t dynamic = 0) {
    // The plan is made on first use, so a test that never calls Cache passes a null plan to the
    // packer.
    if (plan_ == nullptr) {
      plan_ = std::make_unique<executable::ParameterCachingInfo>(
          isa::IdManager(config_), true);
    }
    executable::LayerCachingEntry entry;
    executable::TileCachingRegion region;
    region.rows = {0, 0};
    region.dynamic = dynamic;
    entry.tile_regions.push_back(region);
    ASSERT_TRUE(plan_->AddLayer(layer, entry).ok());
  }
  Bytes Pack(PackingMode mode) {
    const ParameterPacker packer(&config_, &options_, state_.get(),
                                 {layers_.begin(), layers_.end()}, plan_.get(),
                                 &pieces_);
    Bytes bytes;
    EXPECT_TRUE(packer.Pack(mode, bytes).ok());
    // Every successful pack is also a check that TotalSize predicts the bytes appended.
    EXPECT_EQ(bytes.size(), static_cast<size_t>(packer.TotalSize(mode)));
    return bytes;
  }

  ChipConfig config_ = FirstGenerationChip();
  CompilerOptions options_;
  std::shared_ptr<ParameterStore> store_ = std::make_shared<ParameterStore>();
  std::vector<std::unique_ptr<Layer>> owned_;
  std::vector<Layer*> layers_;
  std::vector<std::optional<tiles::PackedParameterLayout>> layouts_;
  // Declared after the config, options and layers it was built from, so it is destroyed before
  // them.
  std::unique_ptr<tiles::ModelCompileState> state_;
  std::unique_ptr<executable::ParameterCachingInfo> plan_;
  ParameterPieces pieces_;
};

// Each layer's bytes followed by zeros up to the next 64-byte boundary.
Bytes Padded(std::vector<std::pair<uint8_t, int>> runs) {
  Bytes bytes;
  for (const auto& [value, count] : runs) {
    bytes.insert(bytes.end(), count, value);
    // Rounds the whole buffer, which equals padding each run because every run starts on a
    // boundary. For {1, 10} and {4, 100} the size goes 10, 64, 164, 192.
    bytes.resize((bytes.size() + 63) / 64 * 64, 0);
  }
  return bytes;
}

TEST_F(PackerFixture, StreamedModePacksEachVariantOnce) {
  AddConstant("a", "weights", 10);
  AddLayer("pad", k::kZeroPadding);  // no layout, no bytes, no padding
  AddConstant("b", "weights", 10);   // the same key: packed through "a"
  AddConstant("c", "other", 100);
  Compile();
  // "c" is the fourth layer added, hence value 4; the padding layer takes up an index though it
  // has no bytes.
  EXPECT_EQ(Pack(PackingMode::kStreamed), Padded({{1, 10}, {4, 100}}));
  // Nothing is cached without a plan.
  EXPECT_TRUE(Pack(PackingMode::kCached).empty());
}

TEST_F(PackerFixture, CachedModePacksEveryOwnerEvenOfOneKey) {
  Layer* a = AddConstant("a", "weights", 10);
  Layer* b = AddConstant("b", "weights", 10);
  Layer* partner = AddConstant("partner", "weights", 10);
  Layer* dynamic = AddConstant("dynamic", "loop", 5);
  AddConstant("streamed", "streamed", 3);
  // Set before packing, since the cached mode compares each layer with its owner and skips
  // "partner" when they differ.
  partner->set_parameter_owner(a);
  Compile();
  for (Layer* layer : {a, b, partner}) Cache(*layer);
  Cache(*dynamic, /*dynamic=*/1);
  // "b" shares the key of "a" but owns its parameters; "partner" is packed
  // through "a"; a dynamic range is loaded by the model's own code.
  EXPECT_EQ(Pack(PackingMode::kCached), Padded({{1, 10}, {1, 10}}));
  // The three cached layers are left out, and the dynamic one is streamed like a layer with no
  // plan entry. Values 4 and 5 are the indices of "dynamic" and "streamed" plus one.
  EXPECT_EQ(Pack(PackingMode::kStreamed), Padded({{4, 5}, {5, 3}}));
}

TEST_F(PackerFixture, NoSelectedLayersPackNothing) {
  AddLayer("pad", k::kZeroPadding);
  Compile();
  // The padding layer is not cached, so it does reach WriteLayer, where the default case appends
  // nothing. Its size of 0 and alignment of 1 add no padding either.
  EXPECT_TRUE(Pack(PackingMode::kStreamed).empty());
}

TEST(PackedParameterLayoutSizeTest, TenElementsInBlocksOfFourAreThreeBlocks) {
  tiles::PackedParameterLayout layout = RowLayout(2, 16);
  layout.z_out_block.prolog_rows = 1;
  layout.z_out_block.z_out_elements = 4;
  layout.shape = model::DenseRegion(10, 1, 1, 1);
  // Ten elements in blocks of four round up to three blocks, and each block repeats the prolog
  // row: 3 rows * 16 bytes * 3 blocks = 144.
  EXPECT_EQ(layout.Size(), (1 + 2) * 16 * 3);
}

TEST(ParameterAlignmentTest, LargerOfTransferAndRowBytes) {
  ChipConfig config = FirstGenerationChip();
  auto store = std::make_shared<ParameterStore>();
  const GenericLayer constant(MakeLayer("c", k::kConstant), store);
  const GenericLayer padding(MakeLayer("p", k::kZeroPadding), store);
  // A classifier's parameters hold no parameter array but are aligned too.
  const GenericLayer classifier(MakeLayer("k", k::kClassifier), store);
  EXPECT_EQ(ParameterAlignment(config, constant), 64);
  EXPECT_EQ(ParameterAlignment(config, classifier), 64);
  EXPECT_EQ(ParameterAlignment(config, padding), 1);
  // 1024 bits are 128 bytes, which now exceeds the row width, so the transfer width decides the
  // result.
  config.mutable_scalar_core()->set_cached_parameter_transfer_bits(1024);
  EXPECT_EQ(ParameterAlignment(config, constant), 128);
  EXPECT_EQ(AlignParameterSize(100, 64), 128);
  // An exact multiple must not move up to the next one, and an empty layer must stay empty.
  EXPECT_EQ(AlignParameterSize(128, 64), 128);
  EXPECT_EQ(AlignParameterSize(0, 64), 0);
}

TEST(ParameterAlignmentDeathTest, ZeroOrNonPowerOfTwoIsFatal) {
  auto store = std::make_shared<ParameterStore>();
  const GenericLayer constant(MakeLayer("c", k::kConstant), store);
  ChipConfig config = FirstGenerationChip();
  config.mutable_scalar_core()->set_cached_parameter_transfer_bits(0);
  // Seven bits divide down to 0 bytes, as does the zero transfer width, so the larger of the two
  // is 0.
  config.mutable_scalar_core()->set_parameter_memory_row_bits(7);
  EXPECT_EXIT(ParameterAlignment(config, constant), ExitedWithCode(1),
              "not a positive power of two");
  // 96 bits are 12 bytes, which is positive but no power of two: 12 & 11 is 8. EXPECT_EXIT runs
  // its statement in a child process, so the test goes on after the first fatal exit.
  config.mutable_scalar_core()->set_parameter_memory_row_bits(96);
  EXPECT_EXIT(ParameterAlignment(config, constant), ExitedWithCode(1),
              "not a positive power of two");
}

TEST_F(PackerFixture, WriterAndLayoutDisagreeingIsFatal) {
  AddConstant("a", "weights", 10);
  // Only the layout changes, and it must change before Compile. The stored array still has 10
  // bytes, which pad to 64, while the layout's 200 round up to the 256 in the expected message.
  layouts_.back() = RowLayout(1, 200);  // counts more than the constant has
  Compile();
  const ParameterPacker packer(&config_, &options_, state_.get(),
                               {layers_.begin(), layers_.end()}, nullptr,
                               &pieces_);
  Bytes bytes;
  EXPECT_EXIT(packer.Pack(PackingMode::kStreamed, bytes).IgnoreError(),
              ExitedWithCode(1), "where the layouts count 256");
}

}  // namespace
}  // namespace korvex::backend
