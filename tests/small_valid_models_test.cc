// Small valid int8 models of shapes that once ended compiles with an
// internal error: each must compile, or fail the way the compile's
// design says.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "backend/executable_builder.h"
#include "config/chip_config_loader.h"
#include "driver/compile_request.h"
#include "frontend/delegated_compile.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "memory/buffer_kinds.h"
#include "memory/tile_info.h"
#include "model/graph/movement_queries.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/memory_buffer.h"
#include "support/file_io.h"
#include "tests/compiler_test.h"
#include "tests/main_program_waits.h"
#include "tests/package_waits.h"
#include "tests/transformed_partition.h"
#include "tflite/model_builder.h"
#include "tflite/schema_generated.h"
#include "tflite/testing/quantized_net.h"
#include "tiles/compile_state/model_compile_state.h"

namespace korvex {
namespace {

using ::korvex::testing::RunResult;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using tflite::ModelBuilder;
using tflite::Quantization;
using tflite::schema::BuiltinOperator;
using tflite::schema::Padding;
using tflite::schema::TensorType;

// An int8 activation tensor.
int Activation(ModelBuilder& b, std::vector<int32_t> shape,
               const std::string& name, float scale = 0.05f,
               int64_t zero_point = -3) {
  return b.AddTensor(TensorType::INT8, std::move(shape), name,
                     Quantization::PerTensor(scale, zero_point));
}

int Input(ModelBuilder& b, std::vector<int32_t> shape) {
  return b.AddInput(TensorType::INT8, std::move(shape), "input",
                    Quantization::PerTensor(0.05f, -3));
}

// A reduction (MEAN, SUM, REDUCE_MAX, ...) of `inputs` (the tensor and its
// axes) into `outputs`, keeping the reduced axes or not.
void AddReduction(ModelBuilder& b, BuiltinOperator op,
                  std::vector<int32_t> inputs, std::vector<int32_t> outputs,
                  bool keep_dims, int version) {
  tflite::schema::BuiltinOptionsUnion options;
  tflite::schema::ReducerOptionsT reducer;
  reducer.keep_dims = keep_dims;
  options.Set(std::move(reducer));
  b.AddOperator(op, std::move(inputs), std::move(outputs), std::move(options),
                version);
}

// A CONCATENATION of `inputs` into `out` along `axis`.
void Concatenate(ModelBuilder& b, std::vector<int32_t> inputs, int out,
                 int32_t axis) {
  tflite::schema::BuiltinOptionsUnion options;
  tflite::schema::ConcatenationOptionsT concat;
  concat.axis = axis;
  options.Set(std::move(concat));
  b.AddOperator(BuiltinOperator::CONCATENATION, std::move(inputs), {out},
                std::move(options), 2);
}

// A grey image repeated into three channels whose scale is `scale`.
void JoinChannelThrice(ModelBuilder& b, float scale) {
  const int in = Input(b, {1, 30, 9, 1});
  const int joined = Activation(b, {1, 30, 9, 3}, "joined", scale, -3);
  Concatenate(b, {in, in, in}, joined, 3);
  b.AddOutput(joined);
}

// A PRELU on [1, 5, 1, 5] with one slope per channel; the input's zero point
// -128 leaves it no negative value, the output's 127 no positive one.
void PreluOfZeroPoints(ModelBuilder& b, int64_t input_zero_point,
                       int64_t output_zero_point) {
  const int in = b.AddInput(TensorType::INT8, {1, 5, 1, 5}, "input",
                            Quantization::PerTensor(0.002f, input_zero_point));
  const std::vector<uint8_t> slopes = {18, 73, 200, 3, 250};
  const int alpha = b.AddConstant(TensorType::INT8, {1, 1, 5}, slopes, "alpha",
                                  Quantization::PerTensor(0.014f, 3));
  const int out = Activation(b, {1, 5, 1, 5}, "out", 0.004f, output_zero_point);
  b.AddOperator(BuiltinOperator::PRELU, {in, alpha}, {out});
  b.AddOutput(out);
}

// An element-wise MINIMUM of the input and `other`, in the input's
// quantization.
void MinimumWith(ModelBuilder& b, int other, int64_t zero_point) {
  const int in = b.AddInput(TensorType::INT8, {1, 6, 5, 8}, "input",
                            Quantization::PerTensor(0.0085f, zero_point));
  const int out = Activation(b, {1, 6, 5, 8}, "out", 0.0085f, zero_point);
  b.AddOperator(BuiltinOperator::MINIMUM, {in, other}, {out});
  b.AddOutput(out);
}

struct Case {
  std::string name;
  std::function<void(ModelBuilder&)> build;
};

class SmallValidModelsTest : public ::korvex::testing::CompilerTest {
 protected:
  // The output model of `stem` holds no operator left on the CPU, and each
  // of its programs is sound on the first-generation chip.
  void ExpectAllMappedAndSound(const std::string& stem) {
    const absl::StatusOr<testing::OutputModelPackages> output =
        CheckedOutput(stem);
    ASSERT_TRUE(output.ok()) << output.status();
    EXPECT_EQ(output->cpu_operators, 0);
    testing::ExpectOutputSound(*output, isa::testing::FirstGenerationChip(),
                               stem);
  }
};

TEST_F(SmallValidModelsTest, Compile) {
  const std::vector<Case> cases = {
      {"pool_with_padding_over_fully_connected_result",
       [](ModelBuilder& b) {
         const int in = Input(b, {1, 110});
         std::vector<uint8_t> w(43 * 110, 3);
         const int weights = b.AddConstant(TensorType::INT8, {43, 110}, w, "w",
                                           Quantization::PerTensor(0.01f, 0));
         const int fc = Activation(b, {1, 43}, "fc");
         b.AddFullyConnected(in, weights, -1, fc);
         const int r = Activation(b, {1, 1, 1, 43}, "r");
         b.AddReshape(fc, r, {1, 1, 1, 43});
         const int out = Activation(b, {1, 1, 1, 43}, "pool", 0.05f, -3);
         // A 2 x 1 SAME window over one pixel: it reads a padding row.
         b.AddPool2D(BuiltinOperator::AVERAGE_POOL_2D, r, out, 2, 1,
                     Padding::SAME);
         b.subgraph()
             .operators.back()
             ->builtin_options.AsPool2DOptions()
             ->filter_width = 1;
         b.AddOutput(out);
       }},
      {"flattened_image_joined_along_depth",
       [](ModelBuilder& b) {
         const int in = Input(b, {1, 5, 6, 3});
         const int flat = Activation(b, {1, 90}, "flat");
         b.AddReshape(in, flat, {1, 90});
         const int joined = Activation(b, {1, 180}, "joined");
         Concatenate(b, {flat, flat}, joined, 1);
         b.AddOutput(joined);
       }},
      // The product's depth 11 is padded to 12 inside the partition; the
      // constant is still packed at its own 11.
      {"constant_product_flattened",
       [](ModelBuilder& b) {
         const int in = Input(b, {1, 2, 53, 11});
         std::vector<uint8_t> c(2 * 53 * 11);
         for (size_t i = 0; i < c.size(); ++i) c[i] = i % 7;
         const int constant =
             b.AddConstant(TensorType::INT8, {1, 2, 53, 11}, c, "c",
                           Quantization::PerTensor(0.02f, 0));
         const int product = Activation(b, {1, 2, 53, 11}, "product");
         tflite::schema::BuiltinOptionsUnion options;
         options.Set(tflite::schema::MulOptionsT());
         b.AddOperator(BuiltinOperator::MUL, {in, constant}, {product},
                       std::move(options), 1);
         const int flat = Activation(b, {1, 1166}, "flat");
         b.AddReshape(product, flat, {1, 1166});
         b.AddOutput(flat);
       }},
      // Tile (0, 0) keeps the one row the slice reads, which a tile below
      // computed: no halo reaches it from its own output.
      {"one_row_of_a_convolution_sliced_out",
       [](ModelBuilder& b) {
         const int in = Input(b, {1, 40, 12, 2});
         std::vector<uint8_t> w(14 * 2);
         for (size_t i = 0; i < w.size(); ++i) w[i] = 1 + i % 5;
         const int filter =
             b.AddConstant(TensorType::INT8, {14, 1, 1, 2}, w, "w",
                           Quantization::PerTensor(0.01f, 0));
         const int conv = Activation(b, {1, 40, 12, 14}, "conv");
         b.AddConv2D(in, filter, -1, conv, 1, Padding::SAME);
         const int begin = b.AddInt32Constant({4}, {0, 12, 0, 0}, "begin");
         const int end = b.AddInt32Constant({4}, {1, 13, 12, 14}, "end");
         const int strides = b.AddInt32Constant({4}, {1, 1, 1, 1}, "strides");
         const int row = Activation(b, {1, 1, 12, 14}, "row");
         tflite::schema::BuiltinOptionsUnion options;
         options.Set(tflite::schema::StridedSliceOptionsT());
         b.AddOperator(BuiltinOperator::STRIDED_SLICE,
                       {conv, begin, end, strides}, {row}, std::move(options),
                       2);
         b.AddOutput(row);
       }},
      // The slice copies one run of elements; its consumer reads them in
      // pairs, each padded to the z alignment.
      {"depth_slice_unfolded_into_pairs",
       [](ModelBuilder& b) {
         const int in = Input(b, {1, 25});
         const int begin = b.AddInt32Constant({2}, {0, 16}, "begin");
         const int end = b.AddInt32Constant({2}, {1, 24}, "end");
         const int strides = b.AddInt32Constant({2}, {1, 1}, "strides");
         const int part = Activation(b, {1, 8}, "part");
         tflite::schema::BuiltinOptionsUnion options;
         options.Set(tflite::schema::StridedSliceOptionsT());
         b.AddOperator(BuiltinOperator::STRIDED_SLICE,
                       {in, begin, end, strides}, {part}, std::move(options),
                       2);
         const int pairs = Activation(b, {1, 4, 1, 2}, "pairs");
         b.AddReshape(part, pairs, {1, 4, 1, 2});
         b.AddOutput(pairs);
       }},
      // The padding fill planned for the rows below the pixel spans the
      // pixel's column, which a tile given padding columns alone does not
      // hold: the halo passes cannot serve that layout.
      {"clamped_pixel_padded_around_then_along_depth",
       [](ModelBuilder& b) {
         const int in = Input(b, {1, 1, 1, 25});
         const int weights = b.AddConstant(
             TensorType::INT8, {27, 25}, std::vector<uint8_t>(27 * 25, 3), "w",
             Quantization::PerTensor(0.01f, 0));
         const int pixel = Activation(b, {1, 1, 1, 27}, "pixel");
         b.AddFullyConnected(in, weights, -1, pixel);
         b.subgraph()
             .operators.back()
             ->builtin_options.AsFullyConnectedOptions()
             ->keep_num_dims = true;
         const int clamped = Activation(b, {1, 1, 1, 27}, "clamped");
         b.AddOperator(BuiltinOperator::RELU6, {pixel}, {clamped}, {}, 1);
         const int around =
             b.AddInt32Constant({4, 2}, {0, 0, 2, 2, 3, 2, 0, 0}, "around");
         const int framed = Activation(b, {1, 5, 6, 27}, "framed");
         b.AddOperator(BuiltinOperator::PAD, {clamped, around}, {framed}, {},
                       1);
         const int deeper =
             b.AddInt32Constant({4, 2}, {0, 0, 0, 0, 0, 0, 3, 3}, "deeper");
         const int out = Activation(b, {1, 5, 6, 33}, "out");
         b.AddOperator(BuiltinOperator::PAD, {framed, deeper}, {out}, {}, 1);
         b.AddOutput(out);
       }},
      // One channel joined with itself along depth, as it comes and
      // rescaled to the output's scale first: copies of one byte in each
      // narrow-memory word.
      {"single_channel_joined_with_itself",
       [](ModelBuilder& b) { JoinChannelThrice(b, 0.05f); }},
      {"rescaled_single_channel_joined_with_itself",
       [](ModelBuilder& b) { JoinChannelThrice(b, 0.1f); }},
      // A join read again as four images of one row: the transposed
      // convolution's padding frame is relayed between tiles by walks
      // that fill every level of a mesh traversal, each waiting once.
      {"batched_rows_framed_for_a_transposed_convolution",
       [](ModelBuilder& b) {
         const int left = Input(b, {1, 5, 4, 8});
         const int right = b.AddInput(TensorType::INT8, {1, 5, 4, 8}, "right",
                                      Quantization::PerTensor(0.05f, -3));
         const int joined = Activation(b, {1, 5, 4, 16}, "joined");
         Concatenate(b, {left, right}, joined, 3);
         const int rows = Activation(b, {4, 1, 16, 5}, "rows");
         b.AddReshape(joined, rows, {4, 1, 16, 5});
         const int shape = b.AddInt32Constant({4}, {4, 4, 19, 8}, "shape");
         std::vector<uint8_t> w(8 * 4 * 4 * 5);
         for (size_t i = 0; i < w.size(); ++i) w[i] = 1 + i % 7;
         const int filter =
             b.AddConstant(TensorType::INT8, {8, 4, 4, 5}, w, "w",
                           Quantization::PerTensor(0.01f, 0));
         const int out = Activation(b, {4, 4, 19, 8}, "out", 0.1f, 0);
         tflite::schema::BuiltinOptionsUnion options;
         tflite::schema::TransposeConvOptionsT transpose;
         transpose.padding = Padding::VALID;
         transpose.stride_h = transpose.stride_w = 1;
         options.Set(std::move(transpose));
         b.AddOperator(BuiltinOperator::TRANSPOSE_CONV, {shape, filter, rows},
                       {out}, std::move(options), 3);
         b.AddOutput(out);
       }},
      // Five channels rescaled and joined with seven lie in two aligned
      // groups with padding between them; the normalization reads them so,
      // its padding zeroed.
      {"unaligned_parts_joined_then_normalized",
       [](ModelBuilder& b) {
         const int five = Input(b, {1, 5});
         const int seven = b.AddInput(TensorType::INT8, {1, 7}, "seven",
                                      Quantization::PerTensor(0.12f, 117));
         const int joined = Activation(b, {1, 12}, "joined", 0.12f, 117);
         Concatenate(b, {five, seven}, joined, 1);
         const int out = Activation(b, {1, 12}, "out", 1.0f / 128, 0);
         b.AddOperator(BuiltinOperator::L2_NORMALIZATION, {joined}, {out}, {},
                       2);
         b.AddOutput(out);
       }},
      // The reshape reads the 16 channels in pairs; the row slice closing
      // the transposed convolution copies them dense, and a padding layer
      // after it spreads the pairs.
      {"transposed_convolution_read_in_channel_pairs",
       [](ModelBuilder& b) {
         const int in = Input(b, {1, 1, 19, 8});
         const int shape = b.AddInt32Constant({4}, {1, 1, 19, 16}, "shape");
         std::vector<uint8_t> w(16 * 8);
         for (size_t i = 0; i < w.size(); ++i) w[i] = 1 + i % 5;
         const int filter =
             b.AddConstant(TensorType::INT8, {16, 1, 1, 8}, w, "w",
                           Quantization::PerTensor(0.01f, 0));
         const int out = Activation(b, {1, 1, 19, 16}, "out", 0.02f, -128);
         tflite::schema::BuiltinOptionsUnion options;
         tflite::schema::TransposeConvOptionsT transpose;
         transpose.padding = Padding::VALID;
         transpose.stride_h = transpose.stride_w = 1;
         options.Set(std::move(transpose));
         b.AddOperator(BuiltinOperator::TRANSPOSE_CONV, {shape, filter, in},
                       {out}, std::move(options), 3);
         const int pairs = Activation(b, {1, 1, 8, 38}, "pairs", 0.02f, -128);
         b.AddReshape(out, pairs, {1, 1, 8, 38});
         b.AddOutput(pairs);
       }},
      // The lower tile rows' parts of the image start further into scalar
      // memory than a wait on the host's row counter reaches: the model
      // stays on the CPU.
      {"image_sent_from_rows_past_the_counters_reach",
       [](ModelBuilder& b) {
         const int in = Input(b, {1, 112, 112, 32});
         const int filter = b.AddConstant(TensorType::INT8, {1, 3, 3, 32},
                                          std::vector<uint8_t>(9 * 32, 2), "w",
                                          Quantization::PerTensor(0.01f, 0));
         const int out = Activation(b, {1, 112, 112, 32}, "out");
         b.AddDepthwiseConv2D(in, filter, -1, out, 1, 1, Padding::SAME);
         b.AddOutput(out);
       }},
      // Over one channel the depthwise layer becomes a convolution, whose
      // window must stay dilated to give the output's three columns.
      {"one_channel_depthwise_dilated",
       [](ModelBuilder& b) {
         const int in = Input(b, {1, 1, 7, 1});
         const int filter = b.AddConstant(TensorType::INT8, {1, 1, 3, 1},
                                          std::vector<uint8_t>{5, 7, 9}, "w",
                                          Quantization::PerTensor(0.01f, 0));
         const int out = Activation(b, {1, 1, 3, 1}, "out");
         b.AddDepthwiseConv2D(in, filter, -1, out, 1, 1, Padding::VALID);
         tflite::schema::DepthwiseConv2DOptionsT* options =
             b.subgraph()
                 .operators.back()
                 ->builtin_options.AsDepthwiseConv2DOptions();
         options->dilation_h_factor = 2;
         options->dilation_w_factor = 2;
         b.AddOutput(out);
       }},
      // A row of a split reshaped into 11 batches: the softmax's products
      // stream every batch of its exponentials.
      {"softmax_over_rows_reshaped_into_batches",
       [](ModelBuilder& b) {
         const int in = Input(b, {1, 3, 33});
         const int axis = b.AddInt32Constant({}, {1}, "axis");
         std::vector<int32_t> rows;
         for (const char* name : {"r0", "r1", "r2"}) {
           rows.push_back(Activation(b, {1, 1, 33}, name));
         }
         tflite::schema::BuiltinOptionsUnion options;
         tflite::schema::SplitOptionsT split;
         split.num_splits = 3;
         options.Set(std::move(split));
         b.AddOperator(BuiltinOperator::SPLIT, {axis, in}, rows,
                       std::move(options), 1);
         const int batches = Activation(b, {11, 1, 3, 1}, "batches");
         b.AddReshape(rows[2], batches, {11, 1, 3, 1});
         const int out =
             Activation(b, {11, 1, 3, 1}, "out", 1.0f / 256.0f, -128);
         b.AddSoftmax(batches, out);
         b.AddOutput(out);
       }},
      // Each tile row holds one y of all four batches, which the last
      // reshape gathers on one tile: seen as its rows, a tile's part
      // interleaves with the others'.
      {"batches_of_a_reshape_gathered_on_one_tile",
       [](ModelBuilder& b) {
         const int in = Input(b, {1, 4, 40});
         const int axis = b.AddInt32Constant({}, {1}, "axis");
         const int first = Activation(b, {1, 2, 40}, "first");
         const int second = Activation(b, {1, 2, 40}, "second");
         tflite::schema::BuiltinOptionsUnion options;
         tflite::schema::SplitOptionsT split;
         split.num_splits = 2;
         options.Set(std::move(split));
         b.AddOperator(BuiltinOperator::SPLIT, {axis, in}, {first, second},
                       std::move(options), 1);
         const int batches = Activation(b, {4, 4, 1, 5}, "batches");
         b.AddReshape(first, batches, {4, 4, 1, 5});
         const int sum = Activation(b, {4, 4, 1, 5}, "sum");
         b.AddAdd(batches, batches, sum);
         const int rows = Activation(b, {1, 2, 40}, "rows");
         b.AddReshape(sum, rows, {1, 2, 40});
         b.AddOutput(rows);
         b.AddOutput(second);
       }},
      {"prelu_of_a_non_negative_input",
       [](ModelBuilder& b) { PreluOfZeroPoints(b, -128, -128); }},
      {"prelu_into_a_non_positive_output",
       [](ModelBuilder& b) { PreluOfZeroPoints(b, 0, 127); }},
      // The difference of the two lies in [-1.09, 1913.6]: quantized, it
      // keeps no value below zero.
      {"minimum_of_tensors_of_far_apart_scales",
       [](ModelBuilder& b) {
         const int other = b.AddInput(TensorType::INT8, {1, 6, 5, 8}, "other",
                                      Quantization::PerTensor(7.5f, -128));
         MinimumWith(b, other, 0);
       }},
      // The minimum is the lowest value the output holds, everywhere.
      {"minimum_against_the_lowest_value",
       [](ModelBuilder& b) {
         const int lowest = b.AddConstant(
             TensorType::INT8, {1, 6, 5, 8}, std::vector<uint8_t>(240, 0x80),
             "lowest", Quantization::PerTensor(0.0085f, -128));
         MinimumWith(b, lowest, -128);
       }},
      // Four batches of a 1 x 1 convolution's image laid out as rows for a
      // fully connected layer: one tile copies 89856 bytes, more steps
      // than the tensor unit counts in one loop.
      {"batched_image_copied_into_rows_of_a_fully_connected_layer",
       [](ModelBuilder& b) {
         const int in = Input(b, {4, 27, 16, 7});
         std::vector<uint8_t> w(52 * 7);
         for (size_t i = 0; i < w.size(); ++i)
           w[i] = static_cast<uint8_t>(i * 37);
         const int filter =
             b.AddConstant(TensorType::INT8, {52, 1, 1, 7}, w, "filter",
                           Quantization::PerTensor(0.01f, 0));
         const int conv = Activation(b, {4, 27, 16, 52}, "conv", 0.035f, -79);
         b.AddConv2D(in, filter, -1, conv, 1, Padding::SAME);
         std::vector<uint8_t> u(3 * 52, 5);
         const int weights = b.AddConstant(TensorType::INT8, {3, 52}, u, "w",
                                           Quantization::PerTensor(0.01f, 0));
         const int out = Activation(b, {1728, 3}, "out", 0.01f, -128);
         b.AddFullyConnected(conv, weights, -1, out);
         b.AddOutput(out);
       }},
      // A sum whose broadcast operand holds two batches: the other
      // operand's copy into the scratch would span them, so the sum stays
      // on the CPU.
      {"image_plus_a_pixel_of_each_of_two_batches",
       [](ModelBuilder& b) {
         const int in = Input(b, {1, 9, 3, 12});
         const int pixels =
             b.AddInput(TensorType::INT8, {2, 1, 1, 12}, "pixels",
                        Quantization::PerTensor(0.1f, 4));
         const int out = Activation(b, {2, 9, 3, 12}, "sum", 0.014f, -128);
         b.AddAdd(in, pixels, out,
                  tflite::schema::ActivationFunctionType::RELU);
         b.AddOutput(out);
       }},
      // Rows of three batches, each split over the tile rows, then dealt
      // out over the tile columns: a tile line's hull spans rows that other
      // lines hold, so the gathered lines keep only what they hold.
      {"batched_fully_connected_rows_gathered_in_quarters",
       [](ModelBuilder& b) {
         const int in = Input(b, {3, 53, 16, 14});
         std::vector<uint8_t> w(47 * 14, 5);
         const int weights = b.AddConstant(TensorType::INT8, {47, 14}, w, "w",
                                           Quantization::PerTensor(0.01f, 0));
         const int fc = Activation(b, {2544, 47}, "fc");
         b.AddFullyConnected(in, weights, -1, fc);
         const int rows = Activation(b, {2544, 47, 1}, "rows");
         b.AddReshape(fc, rows, {2544, 47, 1});
         b.AddOutput(rows);
       }},
      // An image read as five images of a channel, each joined with itself,
      // then a depthwise layer of multiplier 3 whose output a dilated
      // convolution reads: the halo sends of its output walk more loops
      // than the mesh unit has, and the layer stays on the CPU.
      {"halo_of_five_joined_images_past_the_mesh_loops",
       [](ModelBuilder& b) {
         const int in = Input(b, {1, 5, 25, 29});
         const int requantized =
             Activation(b, {1, 5, 25, 29}, "requantized", 0.135f, -84);
         b.AddOperator(BuiltinOperator::QUANTIZE, {in}, {requantized}, {}, 2);
         const int images =
             Activation(b, {5, 25, 29, 1}, "images", 0.135f, -84);
         b.AddReshape(requantized, images, {5, 25, 29, 1});
         const int joined =
             Activation(b, {5, 25, 29, 2}, "joined", 0.135f, -84);
         Concatenate(b, {images, images}, joined, 3);
         const int filter = b.AddConstant(TensorType::INT8, {1, 4, 4, 6},
                                          std::vector<uint8_t>(96, 7), "w",
                                          Quantization::PerTensor(0.01f, 0));
         const int depthwise =
             Activation(b, {5, 22, 26, 6}, "depthwise", 1.97f, -128);
         b.AddDepthwiseConv2D(joined, filter, -1, depthwise, 1, 3,
                              Padding::VALID);
         const int weights = b.AddConstant(TensorType::INT8, {33, 3, 3, 6},
                                           std::vector<uint8_t>(1782, 3), "v",
                                           Quantization::PerTensor(0.01f, 0));
         const int out = Activation(b, {5, 16, 24, 33}, "out", 0.02f, -128);
         b.AddConv2D(depthwise, weights, -1, out, 1, Padding::VALID);
         b.subgraph()
             .operators.back()
             ->builtin_options.AsConv2DOptions()
             ->dilation_h_factor = 3;
         b.AddOutput(out);
       }},
      // Batches flattened into one row and multiplied by themselves: each
      // operand's padding becomes a fully connected layer, and both read the
      // one movement of the row.
      {"flattened_batches_times_themselves",
       [](ModelBuilder& b) {
         const int raw = b.AddInput(TensorType::UINT8, {4, 3, 11, 7}, "input",
                                    Quantization::PerTensor(0.035f, 128));
         const int in = Activation(b, {4, 3, 11, 7}, "q", 0.035f, 0);
         b.AddOperator(BuiltinOperator::QUANTIZE, {raw}, {in}, {}, 2);
         const int flat = Activation(b, {924}, "flat");
         b.AddReshape(in, flat, {924});
         const int square = Activation(b, {924}, "square", 0.013f, -128);
         tflite::schema::BuiltinOptionsUnion options;
         options.Set(tflite::schema::MulOptionsT());
         b.AddOperator(BuiltinOperator::MUL, {flat, flat}, {square},
                       std::move(options), 2);
         b.AddOutput(square);
       }},
      // The sum's constant, broadcast over three batches, is sharded piece
      // by piece while the new pieces' arrays join the store it lives in.
      {"batched_constant_sum_sharded_into_pieces",
       [](ModelBuilder& b) {
         const int in = Input(b, {1, 934});
         const int soft = Activation(b, {1, 934}, "soft", 16.0f / 256, 127);
         tflite::schema::BuiltinOptionsUnion soft_options;
         soft_options.Set(tflite::schema::LogSoftmaxOptionsT());
         b.AddOperator(BuiltinOperator::LOG_SOFTMAX, {in}, {soft},
                       std::move(soft_options), 2);
         const int rows =
             Activation(b, {1, 2, 1, 467}, "rows", 16.0f / 256, 127);
         b.AddReshape(soft, rows, {1, 2, 1, 467});
         const int other =
             b.AddConstant(TensorType::INT8, {3, 1, 4, 1},
                           {3, 250, 17, 90, 128, 7, 66, 201, 45, 12, 180, 99},
                           "other", Quantization::PerTensor(0.03f, 5));
         const int sum = Activation(b, {3, 2, 4, 467}, "sum", 0.08f, -111);
         tflite::schema::BuiltinOptionsUnion add_options;
         add_options.Set(tflite::schema::AddOptionsT());
         b.AddOperator(BuiltinOperator::ADD, {rows, other}, {sum},
                       std::move(add_options), 2);
         std::vector<uint8_t> slopes(467);
         for (size_t i = 0; i < slopes.size(); ++i) {
           slopes[i] = static_cast<uint8_t>(i * 29);
         }
         const int alpha =
             b.AddConstant(TensorType::INT8, {1, 1, 467}, slopes, "alpha",
                           Quantization::PerTensor(0.014f, 3));
         const int out = Activation(b, {3, 2, 4, 467}, "out", 0.0092f, 95);
         b.AddOperator(BuiltinOperator::PRELU, {sum, alpha}, {out});
         b.AddOutput(out);
       }},
      // A slice of channels of the doubled image, then a slice of that:
      // each moves up through the interleaves of the transposed
      // convolution's phases, the second over the slices of the first.
      {"slice_of_a_channel_slice_of_a_transposed_convolution",
       [](ModelBuilder& b) {
         const int in = Input(b, {1, 7, 6, 3});
         const int shape = b.AddInt32Constant({4}, {1, 14, 12, 25}, "shape");
         std::vector<uint8_t> w(25 * 2 * 2 * 3);
         for (size_t i = 0; i < w.size(); ++i) {
           w[i] = static_cast<uint8_t>(i * 37);
         }
         const int filter =
             b.AddConstant(TensorType::INT8, {25, 2, 2, 3}, w, "w",
                           Quantization::PerTensor(0.01f, 0));
         const int doubled = Activation(b, {1, 14, 12, 25}, "doubled");
         tflite::schema::BuiltinOptionsUnion options;
         tflite::schema::TransposeConvOptionsT transpose;
         transpose.padding = Padding::SAME;
         transpose.stride_h = transpose.stride_w = 2;
         options.Set(std::move(transpose));
         b.AddOperator(BuiltinOperator::TRANSPOSE_CONV, {shape, filter, in},
                       {doubled}, std::move(options), 2);
         const int begin = b.AddInt32Constant({4}, {0, 0, 5, 21}, "begin");
         const int end = b.AddInt32Constant({4}, {1, 14, 12, 25}, "end");
         const int strides = b.AddInt32Constant({4}, {1, 1, 1, 1}, "strides");
         const int part = Activation(b, {1, 14, 7, 4}, "part");
         tflite::schema::BuiltinOptionsUnion slice_options;
         slice_options.Set(tflite::schema::StridedSliceOptionsT());
         b.AddOperator(BuiltinOperator::STRIDED_SLICE,
                       {doubled, begin, end, strides}, {part},
                       std::move(slice_options), 2);
         const int at = b.AddInt32Constant({4}, {0, 0, 1, 0}, "at");
         const int size = b.AddInt32Constant({4}, {1, 14, 2, 3}, "size");
         const int out = Activation(b, {1, 14, 2, 3}, "out");
         b.AddOperator(BuiltinOperator::SLICE, {part, at, size}, {out}, {}, 2);
         b.AddOutput(out);
       }},
      // The batched image's partition is converted before the vector's:
      // the vector's conversion must not take it for a batch.
      {"vector_after_a_batched_image",
       [](ModelBuilder& b) {
         const int in = Input(b, {4, 28, 15, 26});
         const int filter = b.AddConstant(TensorType::INT8, {1, 2, 2, 26},
                                          std::vector<uint8_t>(104, 3), "w",
                                          Quantization::PerTensor(0.01f, 0));
         const int depthwise = Activation(b, {4, 28, 15, 26}, "depthwise");
         b.AddDepthwiseConv2D(in, filter, -1, depthwise, 1, 1, Padding::SAME);
         const int flat = Activation(b, {43680}, "flat");
         b.AddReshape(depthwise, flat, {43680});
         const int five = b.AddInput(TensorType::INT8, {5}, "five",
                                     Quantization::PerTensor(0.05f, -3));
         const int eight = b.AddInput(TensorType::INT8, {8}, "eight",
                                      Quantization::PerTensor(0.05f, -3));
         const int ten =
             b.AddConstant(TensorType::INT8, {10}, std::vector<uint8_t>(10, 7),
                           "ten", Quantization::PerTensor(0.05f, -3));
         const int joined = Activation(b, {43703}, "joined");
         Concatenate(b, {flat, five, eight, ten}, joined, 0);
         const int weights = b.AddConstant(
             TensorType::INT8, {4, 43703}, std::vector<uint8_t>(4 * 43703, 5),
             "v", Quantization::PerTensor(0.01f, 0));
         const int scores = Activation(b, {1, 4}, "scores");
         b.AddFullyConnected(joined, weights, -1, scores);
         const int out = Activation(b, {1, 4, 1, 1}, "out");
         b.AddReshape(scores, out, {1, 4, 1, 1});
         b.AddOutput(out);
       }},
      // Rows of pixels regrouped into nine small images, a residual block
      // and a product over them, then a widely dilated window: a copy's
      // relocation walks more loops than the unit holds, and refuses it.
      {"dilated_window_after_rows_regrouped_into_images",
       [](ModelBuilder& b) {
         auto weights = [&b](std::vector<int32_t> shape,
                             const std::string& name) {
           int64_t count = 1;
           for (int32_t d : shape) count *= d;
           std::vector<uint8_t> w(static_cast<size_t>(count));
           for (size_t i = 0; i < w.size(); ++i) {
             w[i] = static_cast<uint8_t>(i * 37);
           }
           return b.AddConstant(TensorType::INT8, std::move(shape), w, name,
                                Quantization::PerTensor(0.01f, 0));
         };
         const int in = b.AddInput(TensorType::INT8, {1, 14, 63, 23}, "input",
                                   Quantization::PerTensor(0.0061f, -73));
         const int pairs = Activation(b, {882, 2}, "pairs", 0.107f, -13);
         b.AddFullyConnected(in, weights({2, 23}, "w1"), -1, pairs);
         const int columns =
             Activation(b, {882, 2, 1, 1}, "columns", 0.107f, -13);
         b.AddReshape(pairs, columns, {882, 2, 1, 1});
         const int wide = Activation(b, {882, 43}, "wide", 0.0212f, 127);
         b.AddFullyConnected(columns, weights({43, 2}, "w2"), -1, wide);
         const int images =
             Activation(b, {9, 7, 7, 86}, "images", 0.0212f, 127);
         b.AddReshape(wide, images, {9, 7, 7, 86});
         const int depthwise =
             Activation(b, {9, 7, 7, 86}, "depthwise", 0.018f, -128);
         b.AddDepthwiseConv2D(images, weights({1, 3, 3, 86}, "w3"), -1,
                              depthwise, 1, 1, Padding::SAME,
                              tflite::schema::ActivationFunctionType::RELU6);
         const int pointwise =
             Activation(b, {9, 7, 7, 86}, "pointwise", 0.0023f, 81);
         b.AddConv2D(depthwise, weights({86, 1, 1, 86}, "w4"), -1, pointwise, 1,
                     Padding::SAME);
         const int sum = Activation(b, {9, 7, 7, 86}, "sum", 0.0155f, 95);
         b.AddAdd(pointwise, images, sum);
         const int product =
             Activation(b, {9, 7, 7, 86}, "product", 1.0f / 127.5f, 0);
         tflite::schema::BuiltinOptionsUnion mul_options;
         tflite::schema::MulOptionsT mul;
         mul.fused_activation_function =
             tflite::schema::ActivationFunctionType::RELU_N1_TO_1;
         mul_options.Set(std::move(mul));
         b.AddOperator(BuiltinOperator::MUL, {sum, images}, {product},
                       std::move(mul_options), 2);
         const int out = Activation(b, {9, 7, 7, 86}, "out", 0.0446f, -5);
         b.AddDepthwiseConv2D(product, weights({1, 4, 4, 86}, "w5"), -1, out, 1,
                              1, Padding::SAME);
         tflite::schema::DepthwiseConv2DOptionsT* dilated =
             b.subgraph()
                 .operators.back()
                 ->builtin_options.AsDepthwiseConv2DOptions();
         dilated->dilation_h_factor = dilated->dilation_w_factor = 3;
         b.AddOutput(out);
       }},
      // Three batches moved into images one column wide, padded by two
      // columns each side and convolved 2 x 2 at stride 4: every window
      // falls in the padding, so no tile reads any of the moved tensor.
      {"convolution_of_padding_alone_after_a_movement",
       [](ModelBuilder& b) {
         const int in = Input(b, {3, 20});
         const int weights = b.AddConstant(TensorType::INT8, {12, 20},
                                           std::vector<uint8_t>(240, 3), "w",
                                           Quantization::PerTensor(0.01f, 0));
         const int fc = Activation(b, {3, 12}, "fc");
         b.AddFullyConnected(in, weights, -1, fc);
         const int image = Activation(b, {3, 4, 1, 3}, "image");
         b.AddReshape(fc, image, {3, 4, 1, 3});
         const int pads =
             b.AddInt32Constant({4, 2}, {0, 0, 0, 0, 2, 2, 0, 0}, "pads");
         const int padded = Activation(b, {3, 4, 5, 3}, "padded");
         b.AddOperator(BuiltinOperator::PAD, {image, pads}, {padded}, {}, 2);
         const int filter = b.AddConstant(TensorType::INT8, {8, 2, 2, 3},
                                          std::vector<uint8_t>(96, 5), "filter",
                                          Quantization::PerTensor(0.01f, 0));
         const int out = Activation(b, {3, 1, 1, 8}, "out", 0.17f, -128);
         b.AddConv2D(padded, filter, -1, out, 4, Padding::VALID);
         b.AddOutput(out);
       }},
      // Float values quantized, regrouped into an image, padded along z,
      // convolved and joined, then scaled by a constant of four batches: the
      // constant lands in parameter memory through a watcher whose one sync
      // entry its own readers already take.
      {"float_rows_regrouped_padded_and_convolved",
       [](ModelBuilder& b) {
         const int raw = b.AddInput(TensorType::FLOAT32, {776}, "input");
         const int in = Activation(b, {776}, "q", 0.00917149f, 77);
         b.AddOperator(BuiltinOperator::QUANTIZE, {raw}, {in}, {}, 1);
         const int image =
             Activation(b, {1, 2, 4, 97}, "image", 0.00917149f, 77);
         b.AddReshape(in, image, {1, 2, 4, 97});
         const int pads =
             b.AddInt32Constant({4, 2}, {0, 0, 0, 0, 0, 0, 1, 2}, "pads");
         const int padded =
             Activation(b, {1, 2, 4, 100}, "padded", 0.00917149f, 77);
         b.AddOperator(BuiltinOperator::PAD, {image, pads}, {padded}, {}, 2);
         std::vector<uint8_t> w(7 * 100);
         for (size_t i = 0; i < w.size(); ++i) w[i] = 1 + i % 7;
         const int filter =
             b.AddConstant(TensorType::INT8, {7, 1, 1, 100}, w, "filter",
                           Quantization::PerTensor(0.01f, 0));
         const int conv = Activation(b, {1, 2, 4, 7}, "conv", 0.0063256f, 104);
         b.AddConv2D(padded, filter, -1, conv, 1, Padding::SAME);
         const int requantized =
             Activation(b, {1, 2, 4, 7}, "requantized", 0.00917149f, 77);
         b.AddOperator(BuiltinOperator::QUANTIZE, {conv}, {requantized}, {}, 2);
         const int joined =
             Activation(b, {1, 2, 4, 204}, "joined", 0.00917149f, 77);
         Concatenate(b, {requantized, image, padded}, joined, 3);
         std::vector<uint8_t> factors(4 * 204);
         for (size_t i = 0; i < factors.size(); ++i) factors[i] = i * 13 % 101;
         const int constant =
             b.AddConstant(TensorType::INT8, {4, 1, 1, 204}, factors, "factors",
                           Quantization::PerTensor(0.02f, 0));
         const int out = Activation(b, {4, 2, 4, 204}, "out", 0.0166259f, -128);
         tflite::schema::BuiltinOptionsUnion options;
         options.Set(tflite::schema::MulOptionsT());
         b.AddOperator(BuiltinOperator::MUL, {joined, constant}, {out},
                       std::move(options), 2);
         b.AddOutput(out);
       }},
      // Three deep images of 3 x 3 pixels: the fitter splits the join and
      // the dilated window into column shards, and the window makes every
      // shard compute all three columns, so the second covers the first whole.
      {"deep_join_split_into_shards_that_cover_each_other",
       [](ModelBuilder& b) {
         const int deep = b.AddInput(TensorType::INT8, {3, 3, 3, 356}, "in",
                                     Quantization::PerTensor(0.0071f, 0));
         const int other = b.AddInput(TensorType::INT8, {3, 3, 3, 11}, "other",
                                      Quantization::PerTensor(0.0733349f, 0));
         const int joined =
             Activation(b, {3, 3, 3, 723}, "joined", 0.158094f, 42);
         Concatenate(b, {deep, other, deep}, joined, 3);
         std::vector<uint8_t> v(16 * 723);
         for (size_t i = 0; i < v.size(); ++i) v[i] = 1 + i % 11;
         const int window = b.AddConstant(
             TensorType::INT8, {1, 4, 4, 723}, v, "v",
             Quantization::PerAxis(std::vector<float>(723, 0.01f),
                                   std::vector<int64_t>(723, 0), 3));
         const int out = Activation(b, {3, 3, 3, 723}, "out", 0.00784314f, 0);
         const int bias = b.AddInt32Constant(
             {723}, std::vector<int32_t>(723, 100), "bias",
             Quantization::PerAxis(std::vector<float>(723, 0.00158f),
                                   std::vector<int64_t>(723, 0), 0));
         b.AddDepthwiseConv2D(
             joined, window, bias, out, 1, 1, Padding::SAME,
             tflite::schema::ActivationFunctionType::RELU_N1_TO_1);
         tflite::schema::DepthwiseConv2DOptionsT* wide =
             b.subgraph()
                 .operators.back()
                 ->builtin_options.AsDepthwiseConv2DOptions();
         wide->dilation_h_factor = 3;
         wide->dilation_w_factor = 3;
         b.AddOutput(out);
       }},
      // A row of 97 means, broadcast both ways by a product, is read by one
      // convolution on one tile and by 96 fully connected layers split in
      // depth over two; its softmax keeps part on the CPU, so the row is an
      // output too. The row's movement puts on each tile the whole depth
      // read there.
      {"row_of_means_broadcast_both_ways_and_softmaxed",
       [](ModelBuilder& b) {
         const int in = Input(b, {3, 97, 1});
         const int axes = b.AddInt32Constant({1}, {2}, "axes");
         const int mean = Activation(b, {3, 97, 1}, "mean");
         AddReduction(b, BuiltinOperator::MEAN, {in, axes}, {mean},
                      /*keep_dims=*/true, 2);
         const int row = Activation(b, {3, 1, 1, 97}, "row");
         b.AddReshape(mean, row, {3, 1, 1, 97});
         const int product = Activation(b, {3, 3, 97, 97}, "product");
         tflite::schema::BuiltinOptionsUnion options;
         options.Set(tflite::schema::MulOptionsT());
         b.AddOperator(BuiltinOperator::MUL, {row, mean}, {product},
                       std::move(options), 2);
         const int soft =
             Activation(b, {3, 1, 1, 97}, "soft", 1.0f / 256.0f, -128);
         b.AddSoftmax(row, soft);
         b.AddOutput(product);
         b.AddOutput(soft);
       }},
      // The strided VALID window leaves the input's last row unread, and
      // the whole-image pooling reads all 60 of them from the sharded input.
      {"pool_and_strided_window_over_a_sharded_input",
       [](ModelBuilder& b) {
         const int in = b.AddInput(TensorType::INT8, {52, 60, 17, 1}, "input",
                                   Quantization::PerTensor(0.117f, 82));
         const int pooled = Activation(b, {52, 1, 1, 1}, "pooled", 0.117f, 82);
         b.AddPool2D(BuiltinOperator::AVERAGE_POOL_2D, in, pooled, 60, 1,
                     Padding::VALID);
         b.subgraph()
             .operators.back()
             ->builtin_options.AsPool2DOptions()
             ->filter_width = 17;
         b.AddOutput(pooled);
         std::vector<uint8_t> w(25);
         for (size_t i = 0; i < w.size(); ++i)
           w[i] = static_cast<uint8_t>(i * 37);
         const int filter =
             b.AddConstant(TensorType::INT8, {1, 5, 5, 1}, w, "filter",
                           Quantization::PerTensor(0.01f, 0));
         const int out = Activation(b, {52, 28, 7, 1}, "out", 0.0078f, 0);
         b.AddDepthwiseConv2D(in, filter, -1, out, 2, 1, Padding::VALID);
         b.AddOutput(out);
       }},
  };
  for (const Case& c : cases) {
    ModelBuilder builder;
    c.build(builder);
    const std::string path = WriteModel(c.name + ".tflite", builder.Build());
    const RunResult run = Compile({"-o", out_, path});
    EXPECT_EQ(run.exit_status, 0) << c.name << "\n"
                                  << run.standard_output << run.standard_error;
    EXPECT_THAT(run.standard_output, Not(HasSubstr("Internal compiler error")))
        << c.name;
    EXPECT_TRUE(std::filesystem::exists(out_ + c.name + "_korvex.tflite"))
        << c.name;
  }
}

// A padded tensor lands on the edge tiles of its input's tiling; an
// element-wise layer pairs it with operands laid out afresh, and a pooling
// cuts its windows for its own output.
TEST_F(SmallValidModelsTest, PaddingBesideElementwiseOperandsCompiles) {
  using Activation = tflite::testing::QuantizedNet::Activation;
  const std::vector<std::pair<
      std::string, std::function<int(tflite::testing::QuantizedNet&)>>>
      cases = {
          {"padding_added_to_its_own_convolution",
           [](tflite::testing::QuantizedNet& net) {
             int x = net.Input({1, 15, 30, 8});
             x = net.Conv2D(x, 8, 1, 1, Padding::SAME, Activation::NONE, "c");
             const int pad = net.Pad(x, {3, 2}, {0, 0}, "pad");
             const int branch = net.Conv2D(pad, 8, 1, 1, Padding::SAME,
                                           Activation::NONE, "branch");
             return net.Add(branch, pad, Activation::NONE, "sum");
           }},
          {"softmax_of_padding",
           [](tflite::testing::QuantizedNet& net) {
             int x = net.Input({1, 5, 11, 4});
             x = net.Conv2D(x, 4, 1, 1, Padding::SAME, Activation::NONE, "c");
             return net.Softmax(net.Pad(x, {0, 0}, {0, 2}, "pad"), "softmax");
           }},
          {"pooling_of_padding",
           [](tflite::testing::QuantizedNet& net) {
             int x = net.Input({1, 5, 1, 8});
             x = net.DepthwiseConv2D(x, 1, 1, Padding::SAME, Activation::RELU6,
                                     "dw");
             return net.AveragePool(net.Pad(x, {2, 3}, {0, 3}, "pad"), 3, 3,
                                    Padding::SAME, "pool");
           }},
          {"padding_reaching_an_add_through_softmax",
           [](tflite::testing::QuantizedNet& net) {
             int x = net.Input({1, 6, 9, 16});
             x = net.Conv2D(x, 16, 1, 1, Padding::SAME, Activation::NONE, "c");
             const int soft =
                 net.Softmax(net.Pad(x, {0, 0}, {3, 1}, "pad"), "softmax");
             const int branch = net.Conv2D(soft, 16, 1, 1, Padding::SAME,
                                           Activation::NONE, "branch");
             return net.Add(branch, soft, Activation::NONE, "sum");
           }},
          // The padded tensor lies on fewer tiles than the layout the
          // pooling's copy of it takes: tiles that hold none of it still
          // read it.
          {"padding_of_a_two_pixel_row_before_pooling",
           [](tflite::testing::QuantizedNet& net) {
             const int x = net.Input({1, 4, 2, 8});
             return net.AveragePool(net.Pad(x, {0, 0}, {0, 3}, "pad"), 3, 1,
                                    Padding::VALID, "pool");
           }},
          // The padded pixel and the convolution of it are tiled apart:
          // the sum of the two stays on the CPU.
          {"padded_mean_beside_a_convolution_of_it",
           [](tflite::testing::QuantizedNet& net) {
             int x = net.Input({1, 28, 53, 4});
             x = net.GlobalAveragePool(x, "mean");
             const int pad = net.Pad(x, {1, 1}, {1, 0}, "pad");
             const int branch = net.Conv2D(pad, 4, 1, 1, Padding::SAME,
                                           Activation::NONE, "branch");
             return net.Add(branch, pad, Activation::NONE, "sum");
           }},
          {"padded_pixel_copied_beside_a_convolution_of_it",
           [](tflite::testing::QuantizedNet& net) {
             int x = net.Input({1, 3, 5, 8});
             x = net.GlobalAveragePool(x, "mean");
             const int pad = net.Pad(x, {0, 0}, {2, 1}, "pad");
             const int copy =
                 net.StridedSlice(pad, {0, 0, 0, 0}, net.Shape(pad), "copy");
             const int branch = net.Conv2D(copy, 8, 1, 1, Padding::SAME,
                                           Activation::NONE, "branch");
             return net.Add(branch, copy, Activation::NONE, "sum");
           }},
      };
  for (const auto& [name, build] : cases) {
    tflite::testing::QuantizedNet net;
    net.Output(build(net));
    const std::string path = WriteModel(name + ".tflite", net.Build());
    const RunResult run = Compile({"-o", out_, path});
    EXPECT_EQ(run.exit_status, 0) << name << "\n" << run.standard_error;
  }
}

// An initialisation subgraph run once by a CALL_ONCE beside compiled
// nodes: the output model keeps it at its index, so that it runs.
TEST_F(SmallValidModelsTest, SubgraphsThatKeptNodesCallAreWrittenToo) {
  using Activation = tflite::testing::QuantizedNet::Activation;
  tflite::testing::QuantizedNet net;
  const int in = net.Input({1, 8, 8, 8});
  net.Output(net.Conv2D(in, 8, 3, 1, Padding::SAME, Activation::RELU, "conv"));
  ModelBuilder& b = net.builder();
  tflite::schema::BuiltinOptionsUnion call;
  tflite::schema::CallOnceOptionsT call_once;
  call_once.init_subgraph_index = 1;
  call.Set(std::move(call_once));
  b.AddOperator(BuiltinOperator::CALL_ONCE, {}, {}, std::move(call));
  // Subgraph 1: a constant added to itself.
  auto init = std::make_unique<tflite::schema::SubGraphT>();
  init->name = "init";
  for (const char* name : {"seed", "sum"}) {
    auto tensor = std::make_unique<tflite::schema::TensorT>();
    tensor->type = TensorType::INT8;
    tensor->shape = {1, 4};
    tensor->name = name;
    tensor->quantization =
        std::make_unique<tflite::schema::QuantizationParametersT>();
    tensor->quantization->scale = {0.5f};
    tensor->quantization->zero_point = {0};
    init->tensors.push_back(std::move(tensor));
  }
  auto data = std::make_unique<tflite::schema::BufferT>();
  data->data = {1, 2, 3, 4};
  b.model().buffers.push_back(std::move(data));
  init->tensors[0]->buffer =
      static_cast<uint32_t>(b.model().buffers.size() - 1);
  // The ADD's operator code comes from a throwaway operator of subgraph 0.
  const int code_holder =
      b.AddAdd(in, in, b.AddTensor(TensorType::INT8, {1, 8, 8, 8}, "unused"));
  auto add = std::move(b.subgraph().operators[code_holder]);
  b.subgraph().operators.erase(b.subgraph().operators.begin() + code_holder);
  add->inputs = {0, 0};
  add->outputs = {1};
  init->operators.push_back(std::move(add));
  init->outputs = {1};
  b.model().subgraphs.push_back(std::move(init));

  const std::string path = WriteModel("call_once.tflite", net.Build());
  const RunResult run = Compile({"-o", out_, path});
  ASSERT_EQ(run.exit_status, 0) << run.standard_output << run.standard_error;
  const std::string written = *ReadWholeFile(out_ + "call_once_korvex.tflite");
  const tflite::schema::Model* model = tflite::schema::GetModel(written.data());
  ASSERT_EQ(model->subgraphs()->size(), 2u);
  const tflite::schema::SubGraph& kept = *model->subgraphs()->Get(1);
  EXPECT_EQ(kept.name()->str(), "init");
  ASSERT_EQ(kept.operators()->size(), 1u);
  EXPECT_EQ(model->operator_codes()
                ->Get(kept.operators()->Get(0)->opcode_index())
                ->builtin_code(),
            BuiltinOperator::ADD);
  const uint32_t seed = kept.tensors()->Get(0)->buffer();
  EXPECT_EQ(model->buffers()->Get(seed)->data()->size(), 4u);
}

// A reshape that folds pixels into one depth keeps each pixel's channels
// padded to the z alignment, one that unfolds a depth into pixels pads
// them, and a join along depth leaves padding between its parts; the
// transformer drops or adds that padding with an identity convolution
// pairing every input with every output channel. Beyond the tile array's
// wide memory (8.5 MB) the operator stays on the CPU: 15 x 15 pixels of 13
// channels need 10.5 MB, 61 x 61 pixels more than an int32 counts, a
// FULLY_CONNECTED over 31 x 56 pixels of 3 channels 36 MB, 6669 values
// computed and unfolded into 117 pixels of 57 channels 47 MB, two 1566-value
// vectors joined 9.8 MB, three zero channels around a depth of 4000 16 MB.
// The operators before or after it still compile, and the summary says what
// runs where.
TEST_F(SmallValidModelsTest, PaddingTooLargeForTheChipStaysOnTheCpu) {
  using Net = tflite::testing::QuantizedNet;
  constexpr Net::Activation kNone = Net::Activation::NONE;
  struct Refused {
    std::string name;
    std::function<int(Net&)> build;  // returns the output tensor
    std::string compiled, kept;      // operators on the chip and the CPU
  };
  auto flatten = [](std::vector<int32_t> shape) {
    return [shape](Net& net) {
      const int conv = net.Conv2D(net.Input(shape), shape[3], 1, 1,
                                  Padding::SAME, kNone, "conv");
      return net.Reshape(conv, {1, shape[1] * shape[2] * shape[3]}, "flat");
    };
  };
  const std::vector<Refused> cases = {
      {"flatten_15x15x13", flatten({1, 15, 15, 13}), "CONV_2D", "RESHAPE"},
      {"flatten_61x61x13", flatten({1, 61, 61, 13}), "CONV_2D", "RESHAPE"},
      {"fully_connected_over_31x56x3",
       [](Net& net) {
         const int conv = net.Conv2D(net.Input({1, 31, 56, 3}), 3, 1, 1,
                                     Padding::SAME, kNone, "conv");
         // Its weights read the image as one vector.
         ModelBuilder& b = net.builder();
         const int32_t values = 31 * 56 * 3;
         const int weights = b.AddConstant(
             TensorType::INT8, {27, values},
             std::vector<uint8_t>(static_cast<size_t>(27 * values), 3), "w",
             Quantization::PerTensor(0.01f, 0));
         const int fc = Activation(b, {1, 27}, "fc");
         b.AddFullyConnected(conv, weights, -1, fc);
         return fc;
       },
       "CONV_2D", "FULLY_CONNECTED"},
      {"unflatten_6669_into_9x13x57",
       [](Net& net) {
         const int in = net.Input({1, 6669});
         const int sum = net.Add(in, in, kNone, "sum");
         return net.Reshape(sum, {1, 9, 13, 57}, "image");
       },
       "ADD", "RESHAPE"},
      {"two_1566_value_vectors_joined",
       [](Net& net) {
         const int in = net.Input({1, 1566});
         const int sum = net.Add(in, in, kNone, "sum");
         ModelBuilder& b = net.builder();
         const int joined = Activation(b, {1, 3132}, "joined");
         Concatenate(b, {sum, sum}, joined, -1);
         return joined;
       },
       "ADD", "CONCATENATION"},
      // Zero channels around a depth of 4000: a 4000 x 4003 identity.
      {"depth_of_4000_padded_by_three_channels",
       [](Net& net) {
         const int in = net.Input({1, 4000});
         const int sum = net.Add(in, in, kNone, "sum");
         ModelBuilder& b = net.builder();
         const tflite::schema::QuantizationParametersT& q =
             *b.subgraph().tensors[sum]->quantization;
         const int pads = b.AddInt32Constant({2, 2}, {0, 0, 2, 1}, "pads");
         const int padded =
             Activation(b, {1, 4003}, "padded", q.scale[0], q.zero_point[0]);
         b.AddOperator(BuiltinOperator::PAD, {sum, pads}, {padded}, {}, 1);
         return padded;
       },
       "ADD", "PAD"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    Net net;
    net.Output(c.build(net));
    const RunResult run = CompileWithSummary(c.name, net.Build());
    EXPECT_THAT(run.standard_output,
                MatchesRegex("(.|\n)*\n" + c.compiled +
                             " +1 +Mapped to Korvex\n(.|\n)*"));
    EXPECT_THAT(run.standard_output,
                MatchesRegex("(.|\n)*\n" + c.kept +
                             " +1 +Operation is otherwise supported, but not "
                             "mapped(.|\n)*"));
    EXPECT_TRUE(OutputEntries().count(c.name + "_korvex.tflite"));
  }
}

// Sums and differences of 32-bit integers (two inputs, or an input and a
// constant) into an 8-bit result beside a convolution (a 32-bit result
// makes the model one that is not quantized): node selection keeps them
// on the CPU for their data type before any layer of them is built (whose
// scaling constants exist for 8- and 16-bit integers only, the others
// ending the process), and the convolution still maps.
TEST_F(SmallValidModelsTest, ThirtyTwoBitSumsAndDifferencesStayOnTheCpu) {
  using Net = tflite::testing::QuantizedNet;
  for (const BuiltinOperator op :
       {BuiltinOperator::ADD, BuiltinOperator::SUB}) {
    for (const bool constant : {false, true}) {
      const std::string name =
          absl::StrCat(tflite::schema::EnumNameBuiltinOperator(op),
                       constant ? "_constant" : "_inputs");
      SCOPED_TRACE(name);
      Net net;
      net.Output(net.Conv2D(net.Input({1, 4, 4, 8}), 8, 1, 1, Padding::SAME,
                            Net::Activation::NONE, "conv"));
      ModelBuilder& b = net.builder();
      const Quantization q = Quantization::PerTensor(0.5f, 0);
      const int x = b.AddInput(TensorType::INT32, {1, 4, 4, 8}, "x", q);
      const int y =
          constant ? b.AddInt32Constant({1, 4, 4, 8},
                                        std::vector<int32_t>(128, 3), "c", q)
                   : b.AddInput(TensorType::INT32, {1, 4, 4, 8}, "y", q);
      const int out = b.AddTensor(TensorType::INT8, {1, 4, 4, 8}, "out", q);
      tflite::schema::BuiltinOptionsUnion options;
      if (op == BuiltinOperator::SUB) {
        options.Set(tflite::schema::SubOptionsT());
      } else {
        options.Set(tflite::schema::AddOptionsT());
      }
      b.AddOperator(op, {x, y}, {out}, std::move(options), 1);
      net.Output(out);
      const RunResult run = CompileWithSummary(name, net.Build());
      EXPECT_THAT(
          run.standard_output,
          MatchesRegex("(.|\n)*\nCONV_2D +1 +Mapped to Korvex\n(.|\n)*"));
      EXPECT_THAT(run.standard_output,
                  MatchesRegex(absl::StrCat(
                      "(.|\n)*\n", tflite::schema::EnumNameBuiltinOperator(op),
                      " +1 +Operation is working on an unsupported data "
                      "type(.|\n)*")));
      EXPECT_TRUE(OutputEntries().count(name + "_korvex.tflite"));
    }
  }
}

// Reshapes whose padding the transformer handles within the chip's bound
// still compile on it: a small flattening by one identity convolution, a
// large one whose pixels group into whole words by a convolution between
// two reshapes (2048 pixels of 3 channels, 16 pixels a group), and a
// computed depth of whole words unfolded into 800 pixels of 5 channels,
// which the reshape pads itself.
TEST_F(SmallValidModelsTest, ReshapesWithinTheChipCompile) {
  using Net = tflite::testing::QuantizedNet;
  constexpr Net::Activation kNone = Net::Activation::NONE;
  auto flatten = [](std::vector<int32_t> shape) {
    return [shape](Net& net) {
      const int conv = net.Conv2D(net.Input(shape), shape[3], 1, 1,
                                  Padding::SAME, kNone, "conv");
      return net.Reshape(conv, {1, shape[1] * shape[2] * shape[3]}, "flat");
    };
  };
  const std::vector<std::pair<std::string, std::function<int(Net&)>>> cases = {
      {"flatten_5x6x3", flatten({1, 5, 6, 3})},
      {"flatten_32x64x3", flatten({1, 32, 64, 3})},
      {"unflatten_4000_into_1x800x5", [](Net& net) {
         const int in = net.Input({1, 4000});
         const int sum = net.Add(in, in, kNone, "sum");
         const int image = net.Reshape(sum, {1, 1, 800, 5}, "image");
         return net.Conv2D(image, 8, 1, 1, Padding::SAME, kNone, "conv");
       }}};
  for (const auto& [name, build] : cases) {
    SCOPED_TRACE(name);
    Net net;
    net.Output(build(net));
    const std::string path = WriteModel(name + ".tflite", net.Build());
    const RunResult run = Compile({"-s", "-o", out_, path});
    EXPECT_EQ(run.exit_status, 0) << run.standard_error;
    EXPECT_THAT(run.standard_output,
                MatchesRegex("(.|\n)*RESHAPE +1 +Mapped to Korvex\n(.|\n)*"));
  }
}

// Builds MUL(constant, MUL(input, input)) over a vector of n values, read
// by a FULLY_CONNECTED layer of 4.
void SquareTimesConstant(ModelBuilder& b, int32_t n) {
  const int in = Input(b, {1, n});
  const int square = Activation(b, {1, n}, "square");
  tflite::schema::BuiltinOptionsUnion square_options;
  square_options.Set(tflite::schema::MulOptionsT());
  b.AddOperator(BuiltinOperator::MUL, {in, in}, {square},
                std::move(square_options), 1);
  std::vector<uint8_t> c(static_cast<size_t>(n));
  for (size_t i = 0; i < c.size(); ++i) c[i] = 1 + i % 9;
  const int constant = b.AddConstant(TensorType::INT8, {1, n}, c, "c",
                                     Quantization::PerTensor(0.02f, 0));
  const int product = Activation(b, {1, n}, "product");
  tflite::schema::BuiltinOptionsUnion options;
  options.Set(tflite::schema::MulOptionsT());
  b.AddOperator(BuiltinOperator::MUL, {constant, square}, {product},
                std::move(options), 1);
  const int weights =
      b.AddConstant(TensorType::INT8, {4, n}, std::vector<uint8_t>(4 * n, 3),
                    "w", Quantization::PerTensor(0.01f, 0));
  const int fc = Activation(b, {1, 4}, "fc");
  b.AddFullyConnected(product, weights, -1, fc);
  b.AddOutput(fc);
}

// Two products of a vector joined along the depth, read by a
// FULLY_CONNECTED layer of 4: each product's buffer spans the joined depth.
void JoinedProducts(ModelBuilder& b, int32_t n) {
  const int in = Input(b, {1, n});
  std::vector<uint8_t> c(static_cast<size_t>(n));
  for (size_t i = 0; i < c.size(); ++i) c[i] = 1 + i % 9;
  const int constant = b.AddConstant(TensorType::INT8, {1, n}, c, "c",
                                     Quantization::PerTensor(0.02f, 0));
  std::vector<int> products;
  for (const int other : {in, constant}) {
    products.push_back(
        Activation(b, {1, n}, "product" + std::to_string(products.size())));
    tflite::schema::BuiltinOptionsUnion options;
    options.Set(tflite::schema::MulOptionsT());
    b.AddOperator(BuiltinOperator::MUL, {in, other}, {products.back()},
                  std::move(options), 1);
  }
  const int joined = Activation(b, {1, 2 * n}, "joined");
  Concatenate(b, products, joined, -1);
  const int weights = b.AddConstant(TensorType::INT8, {4, 2 * n},
                                    std::vector<uint8_t>(8 * n, 3), "w",
                                    Quantization::PerTensor(0.01f, 0));
  const int fc = Activation(b, {1, 4}, "fc");
  b.AddFullyConnected(joined, weights, -1, fc);
  b.AddOutput(fc);
}

// Multiplies of long vectors. Each tile keeps the unpacked products of the
// channels it computes, not of the whole depth its result buffer spans
// (the vector's whole depth, or the whole joined depth of a concatenation
// the product feeds); sized for that whole depth, these models did not fit
// a tile's narrow memory however the memory fitter split them. Each
// compiles whole into packages that verify, every wait released.
TEST_F(SmallValidModelsTest, LongProductsCompile) {
  const std::vector<std::pair<std::string, std::function<void(ModelBuilder&)>>>
      cases = {
          {"square_times_constant_35112",
           [](ModelBuilder& b) { SquareTimesConstant(b, 35112); }},
          {"square_times_constant_60000",
           [](ModelBuilder& b) { SquareTimesConstant(b, 60000); }},
          {"joined_products_16384",
           [](ModelBuilder& b) { JoinedProducts(b, 16384); }},
          {"joined_products_20000",
           [](ModelBuilder& b) { JoinedProducts(b, 20000); }},
      };
  const ChipConfig config = LoadChipConfig(kFirstGenerationChipKind);
  const CompilerOptions options = driver::CommandLineCompilerOptions(13, false);
  for (const auto& [name, build] : cases) {
    SCOPED_TRACE(name);
    ModelBuilder b;
    build(b);
    const std::string bytes = b.Build();
    const std::string path = WriteModel(name + ".tflite", bytes);
    const absl::StatusOr<std::vector<testing::CompiledRun>> runs =
        CompileTwice(name, {"-s", "-o", out_, path});
    ASSERT_TRUE(runs.ok()) << runs.status();
    EXPECT_THAT(runs->front().run.standard_output,
                MatchesRegex("(.|\n)*\nMUL +2 +Mapped to Korvex\n(.|\n)*"));
    EXPECT_EQ(runs->front().output.cpu_operators, 0);

    const testing::TransformedPartition partition =
        testing::TransformOnePartition(bytes, config, options);
    ASSERT_NE(partition.graph, nullptr);
    backend::ExecutableBuilder builder(config, partition.graph.get(), options);
    ASSERT_TRUE(builder.Build(nullptr).ok());
    codegen::ModelCodeGenerator& context =
        *builder.compilation()->code_generator();
    for (const program::UnsatisfiedWait& wait :
         testing::MainProgramOpenWaits(context)) {
      ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
    }
    testing::ExpectMainProgramOrdered(context);
    // A tile writes one row of products per element of its input slice,
    // after the buffer's first row.
    const int32_t row_bytes = config.tile_config().narrow_memory_row_bytes();
    int products = 0;
    for (const Layer* layer : context.compile_target().layers()) {
      if (layer->kind() != layer_kind::kVector) continue;
      for (const auto& row : context.compile_target().TileInfoOf(*layer).rows) {
        for (const TileInfo& tile : row) {
          const auto unpacked = tile.narrow_buffers.find(
              NarrowMemoryBufferKind::kVectorMultiplyUnpacked);
          if (unpacked == tile.narrow_buffers.end()) continue;
          const model::TensorBox& in = tile.input_buffers.at(0).slice().box;
          const int64_t written =
              int64_t{row_bytes} *
              (1 + int64_t{model::Extent(in.z)} * model::Extent(in.x) *
                       model::Extent(in.y) * model::Extent(in.batch));
          EXPECT_LE(written, model::Extent(unpacked->second.allocated().box.z))
              << layer->name() << " on tile " << tile.y << ", " << tile.x;
          ++products;
        }
      }
    }
    EXPECT_GT(products, 0);
  }
}

// A pooling keeps a band of its window's rows, each as wide as the input's
// columns on a tile, in that tile's wide memory. A MEAN or pooling whose
// band cannot fit (46 rows of 250 columns a tile: 2898 rows where 2048
// exist) stays on the CPU and the summary says so; narrower images compile.
// A maximum over a pixel's 256 or 1024 channels is too long for one pass:
// each tile reduces it into narrow maxima, then those into its output, each
// stage's operations waiting for their copies into the wide double buffer.
TEST_F(SmallValidModelsTest, LongChannelMaximaReduceInTwoOrderedStages) {
  const ChipConfig config = LoadChipConfig(kFirstGenerationChipKind);
  const CompilerOptions options = driver::CommandLineCompilerOptions(13, false);
  for (const int32_t channels : {256, 1024}) {
    SCOPED_TRACE(channels);
    ModelBuilder b;
    const int in = Input(b, {1, 4, 4, channels});
    const int axes = b.AddInt32Constant({1}, {3}, "axes");
    const int out = Activation(b, {1, 4, 4, 1}, "max");
    AddReduction(b, BuiltinOperator::REDUCE_MAX, {in, axes}, {out},
                 /*keep_dims=*/true, 1);
    b.AddOutput(out);
    const testing::TransformedPartition partition =
        testing::TransformOnePartition(b.Build(), config, options);
    ASSERT_NE(partition.graph, nullptr);
    backend::ExecutableBuilder builder(config, partition.graph.get(), options);
    ASSERT_TRUE(builder.Build(nullptr).ok());
    codegen::ModelCodeGenerator& context =
        *builder.compilation()->code_generator();
    const std::vector<Layer*>& layers = context.compile_target().layers();
    EXPECT_TRUE(std::any_of(layers.begin(), layers.end(), [&](const Layer* l) {
      return IsLongZReduction(*l, config);
    }));
    for (const program::UnsatisfiedWait& wait :
         testing::MainProgramOpenWaits(context)) {
      ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
    }
    testing::ExpectMainProgramOrdered(context);
  }
}

TEST_F(SmallValidModelsTest, PoolingBandsBeyondWideMemoryStayOnTheCpu) {
  using Net = tflite::testing::QuantizedNet;
  auto mean = [](std::vector<int32_t> shape) {
    return [shape](Net& net) {
      const int in = net.Input(shape);
      ModelBuilder& b = net.builder();
      const int axes = b.AddInt32Constant({2}, {1, 2}, "axes");
      const int out = Activation(b, {1, 1, 1, shape[3]}, "mean");
      AddReduction(b, BuiltinOperator::MEAN, {in, axes}, {out},
                   /*keep_dims=*/true, 2);
      return out;
    };
  };
  auto pool = [](BuiltinOperator op, std::vector<int32_t> shape) {
    return [op, shape](Net& net) {
      const int in = net.Input(shape);
      ModelBuilder& b = net.builder();
      const int out = Activation(b, {1, 1, 1, shape[3]}, "pool");
      b.AddPool2D(op, in, out, 1, 1, Padding::VALID);
      auto* options =
          b.subgraph().operators.back()->builtin_options.AsPool2DOptions();
      options->filter_height = shape[1];
      options->filter_width = shape[2];
      return out;
    };
  };
  struct Case {
    std::string name;
    std::function<int(Net&)> build;
    std::string op;
    bool compiled;
  };
  const std::vector<Case> cases = {
      {"mean_over_46x1000x5", mean({1, 46, 1000, 5}), "MEAN", false},
      {"average_pool_over_46x1000x5",
       pool(BuiltinOperator::AVERAGE_POOL_2D, {1, 46, 1000, 5}),
       "AVERAGE_POOL_2D", false},
      {"max_pool_over_46x1000x5",
       pool(BuiltinOperator::MAX_POOL_2D, {1, 46, 1000, 5}), "MAX_POOL_2D",
       false},
      // Too wide to split: the window's 128 columns lie on one tile.
      {"average_pool_over_128x128x4",
       pool(BuiltinOperator::AVERAGE_POOL_2D, {1, 128, 128, 4}),
       "AVERAGE_POOL_2D", false},
      // 46 rows of 500 columns, 125 per tile: a band of 46 x 32 rows fits.
      {"mean_over_46x500x5", mean({1, 46, 500, 5}), "MEAN", true},
      {"average_pool_over_46x500x5",
       pool(BuiltinOperator::AVERAGE_POOL_2D, {1, 46, 500, 5}),
       "AVERAGE_POOL_2D", true},
      // Split y first, its second pass one row high.
      {"max_pool_over_46x200x5",
       pool(BuiltinOperator::MAX_POOL_2D, {1, 46, 200, 5}), "MAX_POOL_2D",
       true},
      // 600 x 110 = 66000 elements, more than one window's multiplier
      // counts: the average is taken in passes of 110 and 600.
      {"mean_over_600x110x4", mean({1, 600, 110, 4}), "MEAN", true},
      {"average_pool_over_600x110x4",
       pool(BuiltinOperator::AVERAGE_POOL_2D, {1, 600, 110, 4}),
       "AVERAGE_POOL_2D", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Net net;
    net.Output(c.build(net));
    const RunResult run = CompileWithSummary(c.name, net.Build());
    EXPECT_THAT(run.standard_output,
                MatchesRegex("(.|\n)*\n" + c.op + " +1 +" +
                             (c.compiled ? std::string("Mapped to Korvex")
                                         : "Operation is otherwise supported, "
                                           "but not mapped") +
                             "(.|\n)*"));
    EXPECT_TRUE(OutputEntries().count(c.name + "_korvex.tflite"));
    if (c.compiled) {
      const absl::StatusOr<testing::OutputModelPackages> output =
          CheckedOutput(c.name);
      ASSERT_TRUE(output.ok()) << output.status();
      EXPECT_EQ(output->cpu_operators, 0);
    }
  }
}

// An image of unaligned depth is zero-padded on the tiles from rows
// streamed double-buffered into narrow memory; that read walks the whole
// image, so an image whose rows span more than the narrow-memory address
// field (46 rows of 1000 x 8 bytes) keeps the model on the CPU.
TEST_F(SmallValidModelsTest, PaddedImagesBeyondNarrowAddressesStayOnTheCpu) {
  struct Case {
    int32_t columns;
    bool compiled;
  };
  for (const Case& c : {Case{1000, false}, Case{500, true}}) {
    const std::string name = "add_of_two_46x" + std::to_string(c.columns);
    SCOPED_TRACE(name);
    const std::vector<int32_t> shape = {1, 46, c.columns, 5};
    ModelBuilder b;
    const int x = b.AddInput(TensorType::INT8, shape, "x",
                             Quantization::PerTensor(0.05f, -3));
    const int y = b.AddInput(TensorType::INT8, shape, "y",
                             Quantization::PerTensor(0.04f, 2));
    const int sum = Activation(b, shape, "sum");
    b.AddAdd(x, y, sum);
    b.AddOutput(sum);
    const RunResult run = CompileWithSummary(name, b.Build());
    EXPECT_THAT(run.standard_output,
                MatchesRegex("(.|\n)*\nADD +1 +" +
                             (c.compiled ? std::string("Mapped to Korvex")
                                         : "Operation is otherwise supported, "
                                           "but not mapped") +
                             "(.|\n)*"));
    EXPECT_TRUE(OutputEntries().count(name + "_korvex.tflite"));
    if (c.compiled) {
      const absl::StatusOr<testing::OutputModelPackages> output =
          CheckedOutput(name);
      ASSERT_TRUE(output.ok()) << output.status();
      EXPECT_EQ(output->cpu_operators, 0);
    }
  }
}

// A stride whose step along a window read passes the instruction field of
// the memory it walks keeps its node on the CPU: the convolution's x step
// of 2048 pixels of 128 bytes is 2^18, one past the narrow-memory field,
// and the pooling's of 16384 bytes one past the wide-memory field.
TEST_F(SmallValidModelsTest, StridesPastTheInstructionFieldsStayOnTheCpu) {
  struct Case {
    std::string name;
    std::function<int(ModelBuilder&)> build;  // returns the output
    std::string op;
  };
  const std::vector<Case> cases = {
      {"conv_1x1_stride_2048_over_128_channels",
       [](ModelBuilder& b) {
         const int in = Input(b, {1, 1, 1, 128});
         const int filter = b.AddConstant(TensorType::INT8, {8, 1, 1, 128},
                                          std::vector<uint8_t>(1024, 2), "w",
                                          Quantization::PerTensor(0.01f, 0));
         const int out = Activation(b, {1, 1, 1, 8}, "conv");
         b.AddConv2D(in, filter, -1, out, 1, Padding::VALID);
         b.subgraph()
             .operators.back()
             ->builtin_options.AsConv2DOptions()
             ->stride_w = 2048;
         return out;
       },
       "CONV_2D"},
      {"max_pool_stride_16384",
       [](ModelBuilder& b) {
         const int in = Input(b, {1, 1, 1, 4});
         const int out = Activation(b, {1, 1, 1, 4}, "pool", 0.05f, -3);
         b.AddPool2D(BuiltinOperator::MAX_POOL_2D, in, out, 1, 16384,
                     Padding::VALID);
         return out;
       },
       "MAX_POOL_2D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelBuilder builder;
    builder.AddOutput(c.build(builder));
    const std::string path = WriteModel(c.name + ".tflite", builder.Build());
    const std::string out = out_ + c.name + "/";
    std::filesystem::create_directory(out);
    const RunResult run = Compile({"-s", "-o", out, path});
    EXPECT_EQ(run.exit_status, 0) << run.standard_output << run.standard_error;
    EXPECT_EQ(run.standard_error, "");
    EXPECT_THAT(run.standard_output,
                MatchesRegex("(.|\n)*\n" + c.op +
                             " +1 +Operation is otherwise supported, but not "
                             "mapped(.|\n)*"));
    EXPECT_TRUE(std::filesystem::exists(out + c.name + "_korvex.tflite"));
    EXPECT_TRUE(std::filesystem::exists(out + c.name + "_korvex.log"));
  }
}

// Layers of valid models that the accelerator cannot take, which only the
// back end finds: the whole partition's memory plan, a padding whose tile
// gets none of its input, an identity convolution past its bound. Their
// operators run on the CPU and the rest compiles.
using RefusalNet = tflite::testing::QuantizedNet;

struct RefusalCase {
  std::string name;
  std::function<int(RefusalNet&)> build;  // returns the output
  std::string kept;                       // the operator on the CPU
  std::string compiled;                   // one on the chip, if any
};

std::vector<RefusalCase> BackEndRefusalCases() {
  using Net = RefusalNet;
  constexpr Net::Activation kNone = Net::Activation::NONE;
  return {
      // 1647 rows of 56 channels, all on one tile: no plan fits them.
      {"add_of_1647x56_rows",
       [](Net& net) {
         const int a = net.Input({1647, 56}, "a");
         const int b = net.Input({1647, 56}, "b");
         return net.Add(a, b, kNone, "sum");
       },
       "ADD", ""},
      // The padded rows land on a tile row that holds none of the input.
      {"padded_rows_of_a_fully_connected_vector",
       [](Net& net) {
         const int fc = net.FullyConnected(net.Input({1, 57}), 5,
                                           Net::Activation::RELU, "fc");
         const int image = net.Reshape(fc, {1, 1, 1, 5}, "image");
         ModelBuilder& b = net.builder();
         const int pads =
             b.AddInt32Constant({4, 2}, {0, 0, 2, 0, 0, 0, 1, 1}, "pads");
         const int out = Activation(b, {1, 3, 1, 7}, "padded");
         b.AddOperator(BuiltinOperator::PAD, {image, pads}, {out}, {}, 1);
         return out;
       },
       "PAD", "FULLY_CONNECTED"},
      // The rows padded above a joined mean land outside the rows its
      // identity convolution's tiles were given.
      {"padded_rows_of_a_joined_mean",
       [](Net& net) {
         const int mean =
             net.GlobalAveragePool(net.Input({1, 25, 33, 12}), "mean");
         ModelBuilder& b = net.builder();
         const int joined = Activation(b, {1, 1, 1, 36}, "joined");
         Concatenate(b, {mean, mean, mean}, joined, 3);
         const int pads =
             b.AddInt32Constant({4, 2}, {0, 0, 1, 3, 0, 0, 1, 3}, "pads");
         const int out = Activation(b, {1, 5, 1, 40}, "padded");
         b.AddOperator(BuiltinOperator::PAD, {joined, pads}, {out}, {}, 1);
         return out;
       },
       "PAD", "CONCATENATION"},
      // A padded pixel lies on one tile, while the other operand of the
      // element-wise layer it reaches is laid out over the tile rows: the
      // padding stays on the CPU (and the element-wise layer, a region of
      // its own, with it).
      {"minimum_of_a_padded_pixel",
       [](Net& net) {
         const int conv = net.Conv2D(net.Input({1, 1, 1, 9}), 9, 1, 1,
                                     Padding::SAME, kNone, "conv");
         const int pad = net.Pad(conv, {0, 1}, {0, 0}, "pad");
         ModelBuilder& b = net.builder();
         const int other = b.AddInput(TensorType::INT8, {1, 2, 1, 9}, "other",
                                      Quantization::PerTensor(0.05f, -3));
         const int out = Activation(b, {1, 2, 1, 9}, "minimum");
         b.AddOperator(BuiltinOperator::MINIMUM, {pad, other}, {out}, {}, 1);
         return out;
       },
       "PAD", "CONV_2D"},
      {"sum_of_a_padded_pixel",
       [](Net& net) {
         const int conv = net.Conv2D(net.Input({1, 1, 1, 9}), 9, 1, 1,
                                     Padding::SAME, kNone, "conv");
         const int pad = net.Pad(conv, {0, 1}, {0, 0}, "pad");
         return net.Add(pad, net.Input({1, 2, 1, 9}, "other"), kNone, "sum");
       },
       "PAD", "CONV_2D"},
      // A constant of 1081 rows of 54, requantized beside a convolution:
      // the zero-pad block of its unaligned depth lands past the reach of
      // the mesh receives that write it, so the QUANTIZE stays on the CPU
      // (the whole partition did).
      {"long_constant_requantized_beside_a_convolution",
       [](Net& net) {
         const int conv =
             net.Conv2D(net.Input({1, 47, 23, 7}), 41, 5, 1, Padding::SAME,
                        Net::Activation::RELU, "conv");
         const int rows = net.Reshape(conv, {1081, 41}, "rows");
         const int fc = net.FullyConnected(rows, 54, kNone, "fc");
         ModelBuilder& b = net.builder();
         std::vector<uint8_t> values(1081 * 54);
         for (size_t i = 0; i < values.size(); ++i) values[i] = i % 13;
         const int constant =
             b.AddConstant(TensorType::INT8, {1081, 54}, values, "k",
                           Quantization::PerTensor(0.02f, 1));
         const int requantized = Activation(b, {1081, 54}, "requantized");
         b.AddOperator(BuiltinOperator::QUANTIZE, {constant}, {requantized}, {},
                       1);
         const int out = Activation(b, {1081, 54}, "minimum");
         b.AddOperator(BuiltinOperator::MINIMUM, {fc, requantized}, {out}, {},
                       1);
         return out;
       },
       "QUANTIZE", "CONV_2D"},
      // A reshape of 49 x 54 x 62 into 62 x 42 x 63 overflows a tile and
      // cannot be sharded.
      {"reshape_of_a_convolution_past_a_tile",
       [](Net& net) {
         const int conv = net.Conv2D(net.Input({1, 50, 55, 6}), 62, 2, 1,
                                     Padding::VALID, kNone, "conv");
         const int image = net.Reshape(conv, {1, 62, 42, 63}, "image");
         return net.DepthwiseConv2D(image, 3, 1, Padding::SAME, kNone, "dw");
       },
       "RESHAPE", "CONV_2D"},
      // Two reshapes flatten 46 x 20 x 35 (36 on the chip): 33120 x 32200
      // identity weights.
      {"flattened_channels_of_a_convolution",
       [](Net& net) {
         const int conv = net.Conv2D(net.Input({1, 46, 20, 15}), 35, 3, 1,
                                     Padding::SAME, kNone, "conv");
         const int folded = net.Reshape(conv, {1, 23, 50, 28}, "folded");
         const int flat = net.Reshape(folded, {1, 32200}, "flat");
         return net.FullyConnected(flat, 3, kNone, "fc");
       },
       "RESHAPE", "CONV_2D"},
      // 5184 rows of partial sums, more than the wide memory's rows.
      {"fully_connected_over_5184_rows",
       [](Net& net) {
         const int padded =
             net.Pad(net.Input({3, 27, 59, 3}), {0, 0}, {3, 2}, "padded");
         return net.FullyConnected(padded, 23, kNone, "fc");
       },
       "FULLY_CONNECTED", ""},
      // Two batches whose halo rows, of more channels than one pass moves,
      // would take five traversal loops where the unit has four: the
      // join of each batch's rows, and a pooling of them, that a windowed
      // layer reads.
      {"batched_join_into_a_max_pooling",
       [](Net& net) {
         const int rows = net.Conv2D(net.Input({1, 40, 6, 36}), 36, 1, 1,
                                     Padding::SAME, kNone, "rows");
         const int batches = net.Reshape(rows, {2, 20, 6, 36}, "batches");
         const int dw =
             net.DepthwiseConv2D(batches, 1, 1, Padding::SAME, kNone, "dw");
         return net.MaxPool(net.Concatenation({dw, batches}, "joined"), 3, 2,
                            Padding::SAME, "pool");
       },
       "CONCATENATION", "DEPTHWISE_CONV_2D"},
      {"batched_max_pooling_into_a_strided_convolution",
       [](Net& net) {
         const int rows = net.Conv2D(net.Input({1, 32, 31, 68}), 68, 1, 1,
                                     Padding::SAME, kNone, "rows");
         const int batches = net.Reshape(rows, {2, 16, 31, 68}, "batches");
         const int pool = net.MaxPool(batches, 2, 2, Padding::SAME, "pool");
         return net.Conv2D(pool, 8, 5, 2, Padding::SAME, kNone, "conv");
       },
       "MAX_POOL_2D", "RESHAPE"},
      // 57 batches of 51 rows read as 2907 rows of one channel: the moves
      // of their many small pieces run longer between two sync-flag
      // operations than the instruction memory holds.
      {"fully_connected_over_57_batches_of_rows",
       [](Net& net) {
         const int fc =
             net.FullyConnected(net.Input({1, 57, 8}), 51, kNone, "fc");
         const int batches = net.Reshape(fc, {57, 51, 1, 1}, "batches");
         const int dw =
             net.DepthwiseConv2D(batches, 1, 1, Padding::SAME, kNone, "dw");
         ModelBuilder& b = net.builder();
         const int weights = b.AddConstant(
             TensorType::INT8, {28, 1}, std::vector<uint8_t>(28, 3), "rows_w",
             Quantization::PerTensor(0.01f, 0));
         const int out = Activation(b, {2907, 28}, "rows");
         b.AddFullyConnected(dw, weights, -1, out);
         return out;
       },
       "FULLY_CONNECTED", "DEPTHWISE_CONV_2D"},
      // A 2 x 2 image of 721 channels rearranged into one pixel of 2884: the
      // rearrangement is a convolution whose weights stream in one infeed of
      // more rows than the scalar core's 16-bit counters can count, so a
      // token after it could not tell the stream's end from a wrap.
      {"pixel_of_thousands_of_channels_scaled_by_a_constant",
       [](Net& net) {
         ModelBuilder& b = net.builder();
         const int in = net.Input({1, 2, 2, 721});
         // Rearranged in the input's quantization.
         const tflite::schema::QuantizationParametersT& q =
             *b.subgraph().tensors.at(in)->quantization;
         const int pixel = Activation(b, {1, 1, 1, 2884}, "pixel", q.scale[0],
                                      q.zero_point[0]);
         tflite::schema::BuiltinOptionsUnion rearranged;
         tflite::schema::SpaceToDepthOptionsT space_to_depth;
         space_to_depth.block_size = 2;
         rearranged.Set(std::move(space_to_depth));
         b.AddOperator(BuiltinOperator::SPACE_TO_DEPTH, {in}, {pixel},
                       std::move(rearranged), 2);
         std::vector<uint8_t> values(2884);
         for (size_t i = 0; i < values.size(); ++i) values[i] = i * 7 % 113;
         const int constant =
             b.AddConstant(TensorType::INT8, {2884}, values, "factors",
                           Quantization::PerTensor(0.02f, 0));
         const int out = Activation(b, {1, 1, 1, 2884}, "scaled");
         tflite::schema::BuiltinOptionsUnion options;
         options.Set(tflite::schema::MulOptionsT());
         b.AddOperator(BuiltinOperator::MUL, {pixel, constant}, {out},
                       std::move(options), 2);
         return out;
       },
       "SPACE_TO_DEPTH", "MUL"},
  };
}

// The node codes of the refusal cases where the roads part by design: the
// MLIR road lowers the joined mean's padding in a form the back end takes,
// and selects the fully connected node whose output the direct road's rule
// leaves out (8), which the back end then refuses.
const std::map<std::string, std::vector<int32_t>>& MlirRoadCodes() {
  static const auto* codes = new std::map<std::string, std::vector<int32_t>>{
      {"padded_rows_of_a_joined_mean", {1, 1, 1}},
      {"long_constant_requantized_beside_a_convolution", {1, 1, 15, 15, 2}},
      // The direct road keeps a fully connected layer over a 4-D input
      // off the chip by its rank (5); the MLIR road selects it, and the
      // back end refuses it and the padding it took in (15).
      {"fully_connected_over_5184_rows", {15, 15}},
      // The direct road's rule leaves these batched layers out (5); the
      // MLIR road selects them, the back end refuses the layer whose halos
      // its traversals cannot walk (15), and the layer after it would be a
      // second subgraph (2).
      {"batched_join_into_a_max_pooling", {1, 1, 1, 15, 2}},
      {"batched_max_pooling_into_a_strided_convolution", {1, 1, 15, 2}},
      // The direct road keeps every node off (the first fully connected
      // layer's output by its rule, the rest by their rank); the MLIR
      // road selects them, and the back end refuses the last.
      {"fully_connected_over_57_batches_of_rows", {1, 1, 1, 15}},
  };
  return *codes;
}

// From the command line, on the MLIR road: the refused layer's operator
// stays on the CPU, but where that road maps every node.
TEST_F(SmallValidModelsTest, LayersTheBackEndRefusesRunOnTheCpu) {
  const std::vector<RefusalCase> cases = BackEndRefusalCases();
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    RefusalNet net;
    net.Output(c.build(net));
    const std::string path = WriteModel(c.name + ".tflite", net.Build());
    const std::string out = out_ + c.name + "/";
    std::filesystem::create_directory(out);
    const RunResult run = Compile({"-s", "-o", out, path});
    EXPECT_EQ(run.exit_status, 0) << run.standard_output << run.standard_error;
    EXPECT_EQ(run.standard_error, "");
    const auto parted = MlirRoadCodes().find(c.name);
    const bool all_mapped =
        parted != MlirRoadCodes().end() &&
        std::all_of(parted->second.begin(), parted->second.end(),
                    [](int32_t code) { return code == 1; });
    EXPECT_THAT(
        run.standard_output,
        MatchesRegex("(.|\n)*\n" + c.kept +
                     (all_mapped ? " +1 +Mapped to Korvex\n(.|\n)*"
                                 : " +1 +Operation is otherwise supported, "
                                   "but not mapped(.|\n)*")));
    if (!c.compiled.empty()) {
      EXPECT_THAT(run.standard_output,
                  MatchesRegex("(.|\n)*\n" + c.compiled +
                               " +1 +Mapped to Korvex\n(.|\n)*"));
    }
    EXPECT_TRUE(std::filesystem::exists(out + c.name + "_korvex.tflite"));
    EXPECT_TRUE(std::filesystem::exists(out + c.name + "_korvex.log"));
  }
}

// The same refusals with the partitions converted through MLIR: its layers
// are named otherwise, yet only the refused layer's nodes stay on the CPU,
// those the direct road keeps there, and what it maps verifies.
TEST_F(SmallValidModelsTest, LayersRefusedOnTheMlirRoadKeepTheSameNodes) {
  const std::map<std::string, std::vector<int32_t>>& mlir_codes =
      MlirRoadCodes();
  const ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  const auto compile = [&](const std::string& path, bool mlir) {
    const CompileRequest request =
        driver::BuildCompileRequest({path}, {}, 13, false, false);
    frontend::DelegatedCompileSettings settings;
    settings.convert_directly = !mlir;
    CompileResponse response;
    frontend::RunDelegatedCompileWithSettings(request, &response, settings);
    EXPECT_EQ(response.status().code(), 1) << response.status().message();
    return response;
  };
  const auto codes = [](const CompileResponse& response) {
    std::vector<int32_t> node_codes;
    if (response.stats().model_stats_size() == 0) return node_codes;
    for (int32_t code :
         response.stats().model_stats(0).operation_log().node_codes()) {
      node_codes.push_back(code);
    }
    return node_codes;
  };
  for (const RefusalCase& c : BackEndRefusalCases()) {
    SCOPED_TRACE(c.name);
    RefusalNet net;
    net.Output(c.build(net));
    const std::string path = WriteModel(c.name + ".tflite", net.Build());
    const CompileResponse mlir = compile(path, true);
    const auto expected = mlir_codes.find(c.name);
    EXPECT_EQ(codes(mlir), expected != mlir_codes.end()
                               ? expected->second
                               : codes(compile(path, false)));
    ASSERT_EQ(mlir.compiled_models_size(), 1);
    const absl::StatusOr<testing::OutputModelPackages> packages =
        testing::CheckOutputModelPackages(mlir.compiled_models(0), chip);
    EXPECT_TRUE(packages.ok()) << packages.status();
  }
}

// An input of unaligned depth gets the zero-pad block in each tile's narrow
// memory, written by mesh receives whose byte addresses reach 64 KiB: past
// 1000 rows of 34 channels the block lies beyond, and the model stays on
// the CPU; 500 rows compile.
TEST_F(SmallValidModelsTest, ZeroPadBlocksPastTheMeshReachStayOnTheCpu) {
  for (const auto& [rows, compiled] : {std::pair{1000, false}, {500, true}}) {
    const std::string name = "product_of_" + std::to_string(rows) + "x34";
    SCOPED_TRACE(name);
    ModelBuilder b;
    const int in = b.AddInput(TensorType::INT8, {rows, 34}, "in",
                              Quantization::PerTensor(0.05f, -3));
    const int k =
        b.AddConstant(TensorType::INT8, {34}, std::vector<uint8_t>(34, 3), "k",
                      Quantization::PerTensor(0.02f, 0));
    const int out = Activation(b, {rows, 34}, "product");
    tflite::schema::BuiltinOptionsUnion options;
    options.Set(tflite::schema::MulOptionsT());
    b.AddOperator(BuiltinOperator::MUL, {in, k}, {out}, std::move(options), 1);
    b.AddOutput(out);
    const RunResult run = CompileWithSummary(name, b.Build());
    EXPECT_THAT(run.standard_output,
                MatchesRegex("(.|\n)*\nMUL +1 +" +
                             (compiled ? std::string("Mapped to Korvex")
                                       : "Operation is otherwise supported, "
                                         "but not mapped") +
                             "(.|\n)*"));
    EXPECT_TRUE(OutputEntries().count(name + "_korvex.tflite"));
    EXPECT_TRUE(OutputEntries().count(name + "_korvex.log"));
  }
}

// Transposed convolutions become one convolution per output phase, joined
// by interleaves: a kernel smaller than the stride leaves phases no tap
// reaches, a first kernel offset below a phase starts it with taps outside
// the kernel, an odd output size gives phases of different lengths, and
// every interleave slices its inputs through one table in wide memory. A
// slice of one column or row after it takes nothing from the other phases
// along it, which go. The interleave's code covers one batch: more batches at a
// stride above 1 keep the operator on the CPU.
TEST_F(SmallValidModelsTest, TransposedConvolutionsCompileOrdered) {
  struct Case {
    std::string name;
    int32_t kernel, stride;
    Padding padding;
    int32_t in, out;
    // The width, where it is not the height.
    int32_t in_x = 0, out_x = 0;
    int32_t batch = 1;
    // The column of a one-column SLICE of the output, or none; likewise a
    // row.
    int32_t column = -1, row = -1;
  };
  const std::vector<Case> cases = {
      {"kernel_1_stride_2_same", 1, 2, Padding::SAME, 5, 10},
      {"kernel_1_stride_3_valid", 1, 3, Padding::VALID, 3, 7},
      {"kernel_3_stride_2_same_odd", 3, 2, Padding::SAME, 4, 7},
      {"kernel_3_stride_3_same_odd", 3, 3, Padding::SAME, 3, 7},
      {"kernel_4_stride_2_same", 4, 2, Padding::SAME, 4, 8},
      // Outputs narrower than the stride: some phases write nothing.
      {"kernel_5_stride_3_same_narrower", 5, 3, Padding::SAME, 3, 9, 1, 2},
      {"kernel_3_stride_2_same_single", 3, 2, Padding::SAME, 1, 1},
      {"kernel_1_stride_3_valid_one_column", 1, 3, Padding::VALID, 3, 7, 0, 0,
       1, 4},
      {"kernel_2_stride_3_same_one_row", 2, 3, Padding::SAME, 3, 9, 0, 0, 1, -1,
       4},
      {"kernel_2_stride_2_same_two_batches", 2, 2, Padding::SAME, 1, 2, 8, 16,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelBuilder b;
    const int32_t depth = 8;
    const int32_t in_x = c.in_x == 0 ? c.in : c.in_x;
    const int32_t out_x = c.out_x == 0 ? c.out : c.out_x;
    const int shape =
        b.AddInt32Constant({4}, {c.batch, c.out, out_x, depth}, "shape");
    std::vector<uint8_t> w(depth * c.kernel * c.kernel * depth);
    for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<uint8_t>(i * 37);
    const int filter =
        b.AddConstant(TensorType::INT8, {depth, c.kernel, c.kernel, depth}, w,
                      "filter", Quantization::PerTensor(0.01f, 0));
    const int in = Input(b, {c.batch, c.in, in_x, depth});
    const int bias =
        b.AddInt32Constant({depth}, std::vector<int32_t>(depth, 40), "bias",
                           Quantization::PerTensor(0.0005f, 0));
    const int out =
        Activation(b, {c.batch, c.out, out_x, depth}, "out", 0.3f, 5);
    tflite::schema::BuiltinOptionsUnion options;
    tflite::schema::TransposeConvOptionsT transposed;
    transposed.stride_h = transposed.stride_w = c.stride;
    transposed.padding = c.padding;
    options.Set(std::move(transposed));
    b.AddOperator(BuiltinOperator::TRANSPOSE_CONV, {shape, filter, in, bias},
                  {out}, std::move(options), 3);
    int result = out;
    if (c.column >= 0 || c.row >= 0) {
      const bool column = c.column >= 0;
      const std::vector<int32_t> extent = {1, column ? c.out : 1,
                                           column ? 1 : out_x, depth};
      const int begin = b.AddInt32Constant(
          {4}, {0, std::max(c.row, 0), std::max(c.column, 0), 0}, "begin");
      const int size = b.AddInt32Constant({4}, extent, "size");
      result = Activation(b, extent, "part", 0.3f, 5);
      b.AddOperator(BuiltinOperator::SLICE, {out, begin, size}, {result}, {},
                    2);
    }
    b.AddOutput(result);
    const std::string path = WriteModel(c.name + ".tflite", b.Build());
    const RunResult run = Compile({"-o", out_, path});
    ASSERT_EQ(run.exit_status, 0) << run.standard_output << run.standard_error;
    const absl::StatusOr<testing::OutputModelPackages> output =
        CheckedOutput(c.name);
    ASSERT_TRUE(output.ok()) << output.status();
    // The interleave code builds one batch: batched phases stay on the CPU.
    EXPECT_EQ(output->cpu_operators, c.batch > 1 && c.stride > 1 ? 1 : 0);
    testing::ExpectOutputSound(*output, isa::testing::FirstGenerationChip(),
                               c.name);
  }
}

// Models the random-model sweep found ending in an internal error. Each
// compiles with `mapped` on the chip; `kept` names an operator that stays
// on the CPU (a pooling that would read, on a tile it gave part of its
// output, a buffer that holds nothing there), or is empty when every
// operator maps.
TEST_F(SmallValidModelsTest, SweptModelsCompile) {
  auto pixel_of_fully_connected = [](ModelBuilder& b, int32_t in_depth,
                                     int32_t depth) {
    const int in = Input(b, {1, in_depth});
    const int weights = b.AddConstant(
        TensorType::INT8, {depth, in_depth},
        std::vector<uint8_t>(static_cast<size_t>(depth * in_depth), 3), "w",
        Quantization::PerTensor(0.01f, 0));
    const int fc = Activation(b, {1, depth}, "fc");
    b.AddFullyConnected(in, weights, -1, fc);
    const int pixel = Activation(b, {1, 1, 1, depth}, "pixel");
    b.AddReshape(fc, pixel, {1, 1, 1, depth});
    return pixel;
  };
  auto pad = [](ModelBuilder& b, int in, std::vector<int32_t> amounts,
                std::vector<int32_t> shape) {
    const int paddings = b.AddInt32Constant({4, 2}, std::move(amounts), "pads");
    const int out = Activation(b, std::move(shape), "padded");
    b.AddOperator(BuiltinOperator::PAD, {in, paddings}, {out}, {}, 1);
    return out;
  };
  auto join = [](ModelBuilder& b, std::vector<int32_t> inputs, int axis,
                 std::vector<int32_t> shape) {
    const int out = Activation(b, std::move(shape), "joined");
    Concatenate(b, std::move(inputs), out, axis);
    return out;
  };
  // A 3 x 3 window over a pixel widened by one column of padding.
  auto pooled_padded_pixel = [=](BuiltinOperator op) {
    return [=](ModelBuilder& b) {
      const int pixel = pixel_of_fully_connected(b, 16, 35);
      const int padded = pad(b, pixel, {0, 0, 0, 0, 0, 1, 0, 0}, {1, 1, 2, 35});
      const int out = Activation(b, {1, 1, 2, 35}, "pool");
      b.AddPool2D(op, padded, out, 3, 1, Padding::SAME);
      b.AddOutput(out);
    };
  };
  // The input requantized: the quantization's tiles take the input as it
  // comes in.
  auto requantized = [](std::vector<int32_t> shape) {
    return [shape](ModelBuilder& b) {
      const int in = Input(b, shape);
      const int out = Activation(b, shape, "q", 0.25f, -128);
      b.AddOperator(BuiltinOperator::QUANTIZE, {in}, {out}, {}, 1);
      b.AddOutput(out);
    };
  };
  struct SweptCase {
    std::string name;
    std::function<void(ModelBuilder&)> build;
    std::string mapped;
    std::string kept;
  };
  const std::vector<SweptCase> cases = {
      // The movement's writers cover the image in pieces no two of which
      // join into one box.
      {"rows_reshaped_into_an_image",
       [](ModelBuilder& b) {
         const int in = Input(b, {693, 57});
         const int out = Activation(b, {1, 57, 63, 11}, "image");
         b.AddReshape(in, out, {1, 57, 63, 11});
         b.AddOutput(out);
       },
       "RESHAPE", ""},
      {"average_pool_over_padded_pixel",
       pooled_padded_pixel(BuiltinOperator::AVERAGE_POOL_2D), "PAD",
       "AVERAGE_POOL_2D"},
      {"max_pool_over_padded_pixel",
       pooled_padded_pixel(BuiltinOperator::MAX_POOL_2D), "PAD", "MAX_POOL_2D"},
      // The pixel is a slice: its buffer on the pooling's tile stops short
      // of the padding the window reads.
      {"max_pool_over_padded_slice_of_a_pixel",
       [=](ModelBuilder& b) {
         const int in = Input(b, {1, 1, 1, 38});
         const int begin = b.AddInt32Constant({4}, {0, 0, 0, 0}, "begin");
         const int end = b.AddInt32Constant({4}, {1, 1, 1, 32}, "end");
         const int strides = b.AddInt32Constant({4}, {1, 1, 1, 1}, "strides");
         const int part = Activation(b, {1, 1, 1, 32}, "part");
         tflite::schema::BuiltinOptionsUnion options;
         options.Set(tflite::schema::StridedSliceOptionsT());
         b.AddOperator(BuiltinOperator::STRIDED_SLICE,
                       {in, begin, end, strides}, {part}, std::move(options),
                       1);
         const int padded =
             pad(b, part, {0, 0, 0, 0, 1, 0, 0, 0}, {1, 1, 2, 32});
         const int out = Activation(b, {1, 1, 2, 32}, "pool");
         b.AddPool2D(BuiltinOperator::MAX_POOL_2D, padded, out, 3, 1,
                     Padding::SAME);
         b.AddOutput(out);
       },
       "PAD", "MAX_POOL_2D"},
      // The padded column lands on another tile: the fully connected
      // layer's output reaches it by the halo passes.
      // The sum's first operand is the broadcast constant, laid out for the
      // padding that reads the sum rather than over the sum's columns: the
      // column padded after the last one still lands in the sum's buffer.
      {"sum_with_a_channel_constant_padded_along_width",
       [=](ModelBuilder& b) {
         const int in = Input(b, {1, 6, 2, 10});
         std::vector<uint8_t> values(10);
         for (size_t i = 0; i < values.size(); ++i) values[i] = 3 * i;
         const int constant = b.AddConstant(TensorType::INT8, {10}, values, "c",
                                            Quantization::PerTensor(0.02f, 1));
         const int sum = Activation(b, {1, 6, 2, 10}, "sum");
         b.AddAdd(constant, in, sum);
         b.AddOutput(pad(b, sum, {0, 0, 0, 0, 1, 1, 0, 0}, {1, 6, 4, 10}));
       },
       "PAD", ""},
      // A pixel's channels lie split over the tiles, the convolution over
      // its padded image splits the image: the product cannot pair them
      // tile by tile. The convolution reads the padded image on tiles
      // beside no row or column of the pixel, which the halo passes bring
      // no padding: they take it from a fill after the passes, and the
      // padding and the reshape map.
      {"padded_pixel_times_its_convolution",
       [=](ModelBuilder& b) {
         const int image = Input(b, {1, 4, 16, 13});
         const int pixel = Activation(b, {1, 1, 1, 832}, "pixel");
         b.AddReshape(image, pixel, {1, 1, 1, 832});
         const int padded =
             pad(b, pixel, {0, 0, 2, 1, 0, 2, 0, 0}, {1, 4, 3, 832});
         const int filter =
             b.AddConstant(TensorType::INT8, {832, 1, 1, 832},
                           std::vector<uint8_t>(832 * 832, 2), "filter",
                           Quantization::PerTensor(0.01f, 0));
         const int conv = Activation(b, {1, 4, 3, 832}, "conv");
         b.AddConv2D(padded, filter, -1, conv, 1, Padding::SAME);
         const int out = Activation(b, {1, 4, 3, 832}, "product");
         tflite::schema::BuiltinOptionsUnion options;
         options.Set(tflite::schema::MulOptionsT());
         b.AddOperator(BuiltinOperator::MUL, {padded, conv}, {out},
                       std::move(options), 1);
         b.AddOutput(out);
       },
       "PAD", "MUL"},
      // The mean's first pass moves 54 channels of a joined image, not a
      // whole number of the rows a pass moves, into wide memory: the last
      // pass of those rows ends early on the stream's second loop.
      {"mean_of_channels_past_whole_rows",
       [=](ModelBuilder& b) {
         const int pixels = Input(b, {1, 39, 61, 9});
         const int doubler = b.AddConstant(
             TensorType::INT8, {1, 1, 1, 18}, std::vector<uint8_t>(18, 3),
             "doubler", Quantization::PerTensor(0.01f, 0));
         const int doubled = Activation(b, {1, 39, 61, 18}, "doubled");
         b.AddDepthwiseConv2D(pixels, doubler, -1, doubled, 1, 2,
                              Padding::SAME);
         const int image =
             join(b, {doubled, doubled, doubled}, 3, {1, 39, 61, 54});
         const int filter = b.AddConstant(
             TensorType::INT8, {1, 1, 4, 54}, std::vector<uint8_t>(4 * 54, 2),
             "filter", Quantization::PerTensor(0.01f, 0));
         const int in = Activation(b, {1, 20, 29, 54}, "dw");
         b.AddDepthwiseConv2D(image, filter, -1, in, 2, 1, Padding::VALID);
         const int axes = b.AddInt32Constant({2}, {1, 2}, "axes");
         const int out = Activation(b, {1, 54}, "mean");
         AddReduction(b, BuiltinOperator::MEAN, {in, axes}, {out},
                      /*keep_dims=*/false, 1);
         b.AddOutput(out);
       },
       "MEAN", ""},
      // A pointwise convolution over a padded join of three images is not
      // applied image by image: the padding before the first column would
      // land before each of them.
      {"pointwise_convolution_of_a_padded_join",
       [=](ModelBuilder& b) {
         const int in = Input(b, {1, 23, 56, 18});
         const int joined = join(b, {in, in, in}, 2, {1, 23, 168, 18});
         const int padded =
             pad(b, joined, {0, 0, 2, 0, 3, 0, 0, 0}, {1, 25, 171, 18});
         const int filter = b.AddConstant(
             TensorType::INT8, {7, 1, 1, 18}, std::vector<uint8_t>(7 * 18, 2),
             "filter", Quantization::PerTensor(0.01f, 0));
         const int out = Activation(b, {1, 25, 171, 7}, "conv");
         b.AddConv2D(padded, filter, -1, out, 1, Padding::VALID);
         b.AddOutput(out);
       },
       "CONV_2D", ""},
      // The padding folded into the convolution is as wide as its kernel:
      // the one window meets no column of the image.
      {"convolution_window_within_its_padding",
       [=](ModelBuilder& b) {
         const int in = Input(b, {1, 31, 1, 7});
         const int padded = pad(b, in, {0, 0, 0, 0, 2, 0, 0, 0}, {1, 31, 3, 7});
         const int filter =
             b.AddConstant(TensorType::INT8, {27, 2, 2, 7},
                           std::vector<uint8_t>(27 * 2 * 2 * 7, 2), "filter",
                           Quantization::PerTensor(0.01f, 0));
         const int out = Activation(b, {1, 10, 1, 27}, "conv");
         b.AddConv2D(padded, filter, -1, out, 3, Padding::VALID);
         b.AddOutput(out);
       },
       "CONV_2D", ""},
      // The constant is cut into shards, each of which keeps the depth of
      // 62 its values have, not the 64 the tiles pad it to.
      {"minimum_with_a_sharded_constant",
       [](ModelBuilder& b) {
         const int image = Input(b, {1, 25, 62, 12});
         const int weights = b.AddConstant(
             TensorType::INT8, {62, 12}, std::vector<uint8_t>(62 * 12, 3), "w",
             Quantization::PerTensor(0.01f, 0));
         const int in = Activation(b, {1550, 62}, "fc");
         b.AddFullyConnected(image, weights, -1, in);
         std::vector<uint8_t> values(1550 * 62);
         for (size_t i = 0; i < values.size(); ++i) values[i] = i % 7;
         const int constant =
             b.AddConstant(TensorType::INT8, {1550, 62}, values, "c",
                           Quantization::PerTensor(0.02f, 1));
         const int requantized = Activation(b, {1550, 62}, "requantized");
         b.AddOperator(BuiltinOperator::QUANTIZE, {constant}, {requantized}, {},
                       1);
         const int out = Activation(b, {1550, 62}, "minimum");
         b.AddOperator(BuiltinOperator::MINIMUM, {in, requantized}, {out}, {},
                       1);
         b.AddOutput(out);
       },
       // The command line's road maps the minimum too.
       "MINIMUM", ""},
      {"pixel_padded_along_width_and_depth",
       [=](ModelBuilder& b) {
         const int pixel = pixel_of_fully_connected(b, 10, 6);
         b.AddOutput(pad(b, pixel, {0, 0, 0, 0, 1, 0, 3, 2}, {1, 1, 2, 11}));
       },
       "PAD", ""},
      // Two batches of one deep pixel, each tile row taking a part of z:
      // the batches start inside a host transfer (764 and 516 bytes apart,
      // 8-byte transfers), so the input comes in whole through the ring
      // rather than row part by row part. The last row's part of each batch
      // (252 and 4 bytes) is no whole number of transfers.
      {"deep_pixels_of_two_batches", requantized({2, 1, 1, 764}), "QUANTIZE",
       ""},
      {"four_channels_of_each_batch_on_the_last_tile_row",
       requantized({2, 1, 1, 516}), "QUANTIZE", ""},
      // The halo of a padded image of four batches walks z in two chunks,
      // x, y and batch: five loops for a mesh transfer of four, two of which
      // walk one run.
      {"padded_image_of_four_batches",
       [=](ModelBuilder& b) {
         const int in = Input(b, {4, 84, 60});
         const int requantized = Activation(b, {4, 84, 60}, "q", 0.06f, 0);
         b.AddOperator(BuiltinOperator::QUANTIZE, {in}, {requantized}, {}, 1);
         const int image = Activation(b, {4, 24, 3, 70}, "image", 0.06f, 0);
         b.AddReshape(requantized, image, {4, 24, 3, 70});
         const int paddings =
             b.AddInt32Constant({4, 2}, {0, 0, 3, 0, 3, 0, 0, 0}, "pads");
         const int out = Activation(b, {4, 27, 6, 70}, "padded", 0.06f, 0);
         b.AddOperator(BuiltinOperator::PAD, {image, paddings}, {out}, {}, 1);
         b.AddOutput(out);
       },
       "PAD", ""},
      // Rows reshaped into images of nine batches and doubled: the last
      // outputs' samples fall between the images' last column and one past
      // it, which the reshape's buffer does not hold. The interpolation's
      // code builds one batch: it stays on the CPU, and so does what
      // follows it.
      {"reshaped_batches_doubled_by_nearest_neighbours",
       [](ModelBuilder& b) {
         const int in = b.AddInput(TensorType::INT8, {9, 819}, "input",
                                   Quantization::PerTensor(0.0191f, -126));
         const int axes = b.AddInt32Constant({1}, {0}, "axes");
         const int mean = Activation(b, {1, 819}, "mean", 0.0259f, -128);
         AddReduction(b, BuiltinOperator::MEAN, {in, axes}, {mean},
                      /*keep_dims=*/true, 2);
         const int rows = Activation(b, {9, 819}, "centred", 0.1327f, 0);
         tflite::schema::BuiltinOptionsUnion subtract;
         subtract.Set(tflite::schema::SubOptionsT());
         b.AddOperator(BuiltinOperator::SUB, {in, mean}, {rows},
                       std::move(subtract), 2);
         const int image = Activation(b, {9, 3, 3, 91}, "image", 0.1327f, 0);
         b.AddReshape(rows, image, {9, 3, 3, 91});
         const int size = b.AddInt32Constant({2}, {6, 6}, "size");
         const int out = Activation(b, {9, 6, 6, 91}, "resized", 0.1327f, 0);
         tflite::schema::BuiltinOptionsUnion options;
         options.Set(tflite::schema::ResizeNearestNeighborOptionsT{});
         b.AddOperator(BuiltinOperator::RESIZE_NEAREST_NEIGHBOR, {image, size},
                       {out}, std::move(options), 2);
         const int logistic =
             Activation(b, {9, 6, 6, 91}, "logistic", 1.0f / 256, -128);
         b.AddOperator(BuiltinOperator::LOGISTIC, {out}, {logistic}, {}, 2);
         b.AddOutput(logistic);
       },
       "SUB", "RESIZE_NEAREST_NEIGHBOR"},
      // Two batches of 64 channels, split along the channels over the
      // tiles, read by a pointwise convolution, which gathers them onto
      // one tile in their movement's buffer, and by a concatenation.
      {"channels_of_two_batches_gathered_for_a_pointwise_convolution",
       [](ModelBuilder& b) {
         const int in = b.AddInput(TensorType::INT8, {9, 64}, "input",
                                   Quantization::PerTensor(0.0283f, 106));
         const int soft = Activation(b, {9, 64}, "soft", 1.0f / 256, -128);
         b.AddSoftmax(in, soft);
         const int begin = b.AddInt32Constant({2}, {0, 0}, "begin");
         const int end = b.AddInt32Constant({2}, {2, 64}, "end");
         const int strides = b.AddInt32Constant({2}, {1, 1}, "strides");
         const int rows = Activation(b, {2, 64}, "rows", 1.0f / 256, -128);
         tflite::schema::BuiltinOptionsUnion options;
         options.Set(tflite::schema::StridedSliceOptionsT());
         b.AddOperator(BuiltinOperator::STRIDED_SLICE,
                       {soft, begin, end, strides}, {rows}, std::move(options),
                       2);
         const int pixels =
             Activation(b, {2, 1, 1, 64}, "pixels", 1.0f / 256, -128);
         b.AddReshape(rows, pixels, {2, 1, 1, 64});
         std::vector<uint8_t> w(10 * 64);
         for (size_t i = 0; i < w.size(); ++i)
           w[i] = static_cast<uint8_t>(i * 37);
         const int filter =
             b.AddConstant(TensorType::INT8, {10, 1, 1, 64}, w, "filter",
                           Quantization::PerTensor(0.01f, 0));
         const int conv = Activation(b, {2, 1, 1, 10}, "conv", 0.3f, 5);
         b.AddConv2D(pixels, filter, -1, conv, 1, Padding::SAME);
         const int requantized =
             Activation(b, {2, 1, 1, 10}, "requantized", 1.0f / 256, -128);
         b.AddOperator(BuiltinOperator::QUANTIZE, {conv}, {requantized}, {}, 2);
         const int out = Activation(b, {2, 1, 1, 74}, "out", 1.0f / 256, -128);
         Concatenate(b, {pixels, requantized}, out, 3);
         b.AddOutput(out);
       },
       "CONV_2D", ""},
      // A squeeze and excitation of deep pixels: the product is split along
      // its channels to fit, and its broadcast gate with it.
      {"deep_pixels_excited_by_their_mean",
       [](ModelBuilder& b) {
         const int in = b.AddInput(TensorType::INT8, {1, 3, 3, 826}, "input",
                                   Quantization::PerTensor(0.0057f, 17));
         const int axes = b.AddInt32Constant({2}, {1, 2}, "axes");
         const int mean = Activation(b, {1, 1, 1, 826}, "mean", 0.0072f, 0);
         AddReduction(b, BuiltinOperator::MEAN, {in, axes}, {mean},
                      /*keep_dims=*/true, 2);
         auto pointwise = [&](int from, int32_t depth, int32_t in_depth,
                              const char* name) {
           std::vector<uint8_t> w(static_cast<size_t>(depth * in_depth));
           for (size_t i = 0; i < w.size(); ++i)
             w[i] = static_cast<uint8_t>(i * 37);
           const int filter =
               b.AddConstant(TensorType::INT8, {depth, 1, 1, in_depth}, w,
                             "filter", Quantization::PerTensor(0.01f, 0));
           const int out = Activation(b, {1, 1, 1, depth}, name, 0.32f, -85);
           b.AddConv2D(from, filter, -1, out, 1, Padding::SAME);
           return out;
         };
         const int squeezed = pointwise(mean, 103, 826, "squeezed");
         const int expanded = pointwise(squeezed, 826, 103, "expanded");
         const int gate =
             Activation(b, {1, 1, 1, 826}, "gate", 1.0f / 256, -128);
         b.AddOperator(BuiltinOperator::LOGISTIC, {expanded}, {gate}, {}, 2);
         const int excited =
             Activation(b, {1, 3, 3, 826}, "excited", 0.095f, -30);
         tflite::schema::BuiltinOptionsUnion options;
         options.Set(tflite::schema::MulOptionsT());
         b.AddOperator(BuiltinOperator::MUL, {in, gate}, {excited},
                       std::move(options), 2);
         std::vector<uint8_t> w(7 * 5 * 5 * 826);
         for (size_t i = 0; i < w.size(); ++i)
           w[i] = static_cast<uint8_t>(i * 37);
         const int filter =
             b.AddConstant(TensorType::INT8, {7, 5, 5, 826}, w, "wide_filter",
                           Quantization::PerTensor(0.01f, 0));
         const int out = Activation(b, {1, 3, 3, 7}, "out", 0.033f, -128);
         b.AddConv2D(excited, filter, -1, out, 1, Padding::SAME,
                     tflite::schema::ActivationFunctionType::RELU);
         tflite::schema::Conv2DOptionsT* dilated =
             b.subgraph().operators.back()->builtin_options.AsConv2DOptions();
         dilated->dilation_h_factor = 3;
         dilated->dilation_w_factor = 2;
         b.AddOutput(out);
       },
       "MUL", ""},
      // A one-column image tiled three times along x and twice along the
      // channels, read by a wide dilated window: the join of the copies
      // cut into two column shards leaves a copy no column of its own at
      // the second, so that cut is refused rather than planned empty.
      {"one_column_tiled_along_x_into_a_dilated_convolution",
       [](ModelBuilder& b) {
         const int in = b.AddInput(TensorType::INT8, {3, 3, 1, 501}, "input",
                                   Quantization::PerTensor(0.0063f, -128));
         const int multiples =
             b.AddInt32Constant({4}, {1, 3, 3, 2}, "multiples");
         const int tiled =
             Activation(b, {3, 9, 3, 1002}, "tiled", 0.0063f, -128);
         b.AddOperator(BuiltinOperator::TILE, {in, multiples}, {tiled}, {}, 3);
         std::vector<uint8_t> w(4 * 7 * 7 * 1002);
         for (size_t i = 0; i < w.size(); ++i)
           w[i] = static_cast<uint8_t>(i * 37);
         const int filter =
             b.AddConstant(TensorType::INT8, {4, 7, 7, 1002}, w, "filter",
                           Quantization::PerTensor(0.01f, 0));
         const int conv = Activation(b, {3, 9, 3, 4}, "conv", 0.021f, -128);
         b.AddConv2D(tiled, filter, -1, conv, 1, Padding::SAME,
                     tflite::schema::ActivationFunctionType::RELU6);
         tflite::schema::Conv2DOptionsT* dilated =
             b.subgraph().operators.back()->builtin_options.AsConv2DOptions();
         dilated->dilation_h_factor = 2;
         dilated->dilation_w_factor = 2;
         const int axes = b.AddInt32Constant({3}, {1, 2, -1}, "axes");
         const int out = Activation(b, {3}, "out", 0.021f, -128);
         AddReduction(b, BuiltinOperator::REDUCE_MIN, {conv, axes}, {out},
                      /*keep_dims=*/false, 2);
         b.AddOutput(out);
       },
       "REDUCE_MIN", "CONV_2D"},
      // A depthwise convolution of many channels without a bias, split
      // along its channels to fit: its shards keep the empty bias list.
      {"wide_depthwise_convolution_without_a_bias",
       [](ModelBuilder& b) {
         constexpr int32_t kDepth = 1088;
         const int in =
             b.AddInput(TensorType::INT8, {1, 1, 36, kDepth}, "input",
                        Quantization::PerTensor(0.12f, -128));
         const int pooled =
             Activation(b, {1, 1, 36, kDepth}, "pooled", 0.12f, -128);
         b.AddPool2D(BuiltinOperator::AVERAGE_POOL_2D, in, pooled, 1, 1,
                     Padding::SAME);
         const int factors = b.AddConstant(
             TensorType::INT8, {2, 12, 1, 1}, std::vector<uint8_t>(24, 9),
             "factors", Quantization::PerTensor(0.01f, 0));
         const int copied =
             Activation(b, {2, 12, 36, kDepth}, "copied", 0.0078f, 0);
         tflite::schema::BuiltinOptionsUnion options;
         options.Set(tflite::schema::MulOptionsT());
         b.AddOperator(BuiltinOperator::MUL, {pooled, factors}, {copied},
                       std::move(options), 2);
         std::vector<uint8_t> w(5 * 5 * kDepth);
         for (size_t i = 0; i < w.size(); ++i)
           w[i] = static_cast<uint8_t>(i * 37);
         const int filter =
             b.AddConstant(TensorType::INT8, {1, 5, 5, kDepth}, w, "filter",
                           Quantization::PerTensor(0.01f, 0));
         const int out =
             Activation(b, {2, 12, 36, kDepth}, "out", 0.308f, -128);
         b.AddDepthwiseConv2D(copied, filter, -1, out, 1, 1, Padding::SAME,
                              tflite::schema::ActivationFunctionType::RELU);
         b.AddOutput(out);
       },
       "DEPTHWISE_CONV_2D", ""},
  };
  for (const SweptCase& c : cases) {
    SCOPED_TRACE(c.name);
    ModelBuilder builder;
    c.build(builder);
    const RunResult run = CompileWithSummary(c.name, builder.Build());
    if (c.kept.empty()) {
      EXPECT_THAT(run.standard_output, Not(HasSubstr("not mapped")));
    } else {
      EXPECT_THAT(run.standard_output,
                  MatchesRegex("(.|\n)*\n" + c.kept +
                               " +1 +Operation is otherwise supported, but not "
                               "mapped(.|\n)*"));
    }
    EXPECT_THAT(run.standard_output,
                MatchesRegex("(.|\n)*\n" + c.mapped +
                             " +1 +Mapped to Korvex\n(.|\n)*"));
    EXPECT_TRUE(CheckedOutput(c.name).ok());
  }
}

// Batch matrix multiplies the random-model sweep found ending in an
// internal error or in programs whose accesses no wait orders: each maps
// and compiles sound.
TEST_F(SmallValidModelsTest, BatchMatMulsCompileOrdered) {
  auto batch_matmul = [](ModelBuilder& b, int x, int y,
                         std::vector<int32_t> shape, bool adj_y) {
    const int out = Activation(b, std::move(shape), "product", 0.2f, 5);
    tflite::schema::BuiltinOptionsUnion options;
    tflite::schema::BatchMatMulOptionsT matmul;
    matmul.adj_y = adj_y;
    options.Set(std::move(matmul));
    b.AddOperator(BuiltinOperator::BATCH_MATMUL, {x, y}, {out},
                  std::move(options), 2);
    return out;
  };
  auto constant = [](ModelBuilder& b, std::vector<int32_t> shape) {
    int32_t count = 1;
    for (int32_t extent : shape) count *= extent;
    std::vector<uint8_t> values(static_cast<size_t>(count));
    for (size_t i = 0; i < values.size(); ++i) values[i] = (i * 7 + 3) % 23;
    return b.AddConstant(TensorType::INT8, std::move(shape), values, "right",
                         Quantization::PerTensor(0.02f, 1));
  };
  const std::vector<Case> cases = {
      // One operand read twice: the padding its right reading needs went
      // to its left reading.
      {"row_times_its_own_transpose",
       [=](ModelBuilder& b) {
         const int in = Input(b, {1, 619});
         b.AddOutput(batch_matmul(b, in, in, {1, 1}, true));
       }},
      // The slice starts inside an aligned group of channels: the product
      // contracts a range that starts with padding.
      {"channel_slice_times_a_constant",
       [=](ModelBuilder& b) {
         const int in = Input(b, {1, 660});
         const int begin = b.AddInt32Constant({2}, {0, 550}, "begin");
         const int size = b.AddInt32Constant({2}, {1, 7}, "size");
         const int part = Activation(b, {1, 7}, "part");
         b.AddOperator(BuiltinOperator::SLICE, {in, begin, size}, {part}, {},
                       2);
         b.AddOutput(
             batch_matmul(b, part, constant(b, {7, 14}), {1, 14}, false));
       }},
      // One wide buffer takes the right operand of each batch in turn: a
      // fill waits for the product of the one before.
      {"batches_through_one_wide_buffer",
       [=](ModelBuilder& b) {
         const int in = Input(b, {8, 2, 4});
         b.AddOutput(
             batch_matmul(b, in, constant(b, {8, 4, 16}), {8, 2, 16}, false));
       }},
      // The layers after the product wait for their own writes of the
      // narrow memory, counted past the product's.
      {"product_before_a_convolution_and_a_maximum",
       [=](ModelBuilder& b) {
         const int in = Input(b, {1, 16, 16, 8});
         const int product = batch_matmul(b, in, in, {1, 16, 16, 16}, true);
         const int filter = constant(b, {8, 3, 3, 16});
         const int conv = Activation(b, {1, 14, 14, 8}, "conv");
         b.AddConv2D(product, filter, -1, conv, 1, Padding::VALID);
         const int axes = b.AddInt32Constant({2}, {1, 2}, "axes");
         const int out = Activation(b, {1, 1, 1, 8}, "maximum");
         AddReduction(b, BuiltinOperator::REDUCE_MAX, {conv, axes}, {out},
                      /*keep_dims=*/true, 2);
         b.AddOutput(out);
       }},
      // The loads of the non-linear unit for the reshape after the product
      // wait for the product's operations.
      {"batches_reshaped",
       [=](ModelBuilder& b) {
         const int in = Input(b, {2, 8, 8});
         const int product =
             batch_matmul(b, in, constant(b, {2, 8, 17}), {2, 8, 17}, false);
         const int out = Activation(b, {2, 17, 1, 8}, "reshaped", 0.2f, 5);
         b.AddReshape(product, out, {2, 17, 1, 8});
         b.AddOutput(out);
       }},
      // A tiled join of channels: the right operand's columns have gaps,
      // and its rows take the left operand's padded channels.
      {"tiled_right_columns",
       [=](ModelBuilder& b) {
         const int in = Input(b, {1, 3, 5, 7});
         const int columns =
             b.AddInput(TensorType::INT8, {1, 3, 7, 3}, "columns",
                        Quantization::PerTensor(0.05f, -3));
         const int multiples = b.AddInt32Constant({4}, {1, 1, 1, 3}, "tiles");
         const int tiled = Activation(b, {1, 3, 7, 9}, "tiled");
         b.AddOperator(BuiltinOperator::TILE, {columns, multiples}, {tiled}, {},
                       3);
         b.AddOutput(batch_matmul(b, in, tiled, {1, 3, 5, 9}, false));
       }},
      // Each tile takes one left row of several heads: its sums, one row,
      // alternate with the row after them, which the right operand's
      // buffer took.
      {"heads_of_two_rows_times_their_own_transpose",
       [=](ModelBuilder& b) {
         const int in = Input(b, {1, 11, 2, 477});
         b.AddOutput(batch_matmul(b, in, in, {1, 11, 2, 2}, true));
       }},
      // The square root before the product streams its parameters through
      // the scalar core's first parameter row, where the constant's rows land
      // too: their first waits until the streamed row has been sent on.
      {"batches_times_constants_after_a_square_root",
       [=](ModelBuilder& b) {
         const int in = Input(b, {4, 98, 9, 1});
         const int rs = Activation(b, {4, 98, 9, 1}, "rsqrt", 0.00267f, 15);
         b.AddOperator(BuiltinOperator::RSQRT, {in}, {rs}, {}, 2);
         b.AddOutput(batch_matmul(b, rs, constant(b, {4, 98, 1, 4}),
                                  {4, 98, 9, 4}, false));
       }},
      // Rows of a wide odd length packed into batches, each times its own
      // transpose: the packed rows sit on one column of tiles, and the
      // tiles beside them, holding no row, multiply nothing.
      {"packed_rows_times_their_own_transpose",
       [=](ModelBuilder& b) {
         const int in = Input(b, {1, 2989});
         const int multiples = b.AddInt32Constant({2}, {1, 2}, "multiples");
         const int tiled = Activation(b, {1, 5978}, "tiled");
         b.AddOperator(BuiltinOperator::TILE, {in, multiples}, {tiled}, {}, 3);
         const int axis = b.AddInt32Constant({}, {-1}, "axis");
         const int first = Activation(b, {1, 2989}, "first");
         const int half = Activation(b, {1, 2989}, "half");
         tflite::schema::BuiltinOptionsUnion split_options;
         tflite::schema::SplitOptionsT split;
         split.num_splits = 2;
         split_options.Set(std::move(split));
         b.AddOperator(BuiltinOperator::SPLIT, {axis, tiled}, {first, half},
                       std::move(split_options), 2);
         const int second = b.AddInput(TensorType::INT8, {1, 2989}, "second",
                                       Quantization::PerTensor(0.05f, -3));
         const int packed = Activation(b, {4, 1, 2989}, "packed");
         tflite::schema::BuiltinOptionsUnion options;
         tflite::schema::PackOptionsT pack;
         pack.values_count = 4;
         pack.axis = 0;
         options.Set(std::move(pack));
         b.AddOperator(BuiltinOperator::PACK, {first, second, half, second},
                       {packed}, std::move(options), 2);
         b.AddOutput(batch_matmul(b, packed, packed, {4, 1, 1}, true));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelBuilder builder;
    c.build(builder);
    const std::string path = WriteModel(c.name + ".tflite", builder.Build());
    const RunResult run = Compile({"-s", "-o", out_, path});
    ASSERT_EQ(run.exit_status, 0) << run.standard_output << run.standard_error;
    EXPECT_THAT(
        run.standard_output,
        MatchesRegex("(.|\n)*\nBATCH_MATMUL +1 +Mapped to Korvex\n(.|\n)*"));
    ExpectAllMappedAndSound(c.name);
  }
}

// More models the random-model sweep found ending in an internal error or
// in programs the ordering checker faults: each compiles with every
// operator on the chip, and its programs meet every wait in order.
// 150 rows of a fully connected layer of 28 units made images of one row
// (or, `along_y`, one column) of 28, convolved 7 x 7 with stride 3 along them
// into 512 channels and then 1 x 1 into 4.
void WideConvolutionOfReshapedRows(ModelBuilder& b, bool along_y) {
  const int in = Input(b, {1, 150, 4});
  std::vector<uint8_t> w(28 * 4);
  for (size_t i = 0; i < w.size(); ++i) w[i] = i * 37 % 251;
  const int weights = b.AddConstant(TensorType::INT8, {28, 4}, w, "w",
                                    Quantization::PerTensor(0.01f, 0));
  const int fc = Activation(b, {150, 28}, "fc");
  b.AddFullyConnected(in, weights, -1, fc);
  const auto image = [&](int32_t extent, int32_t depth) {
    return along_y ? std::vector<int32_t>{150, extent, 1, depth}
                   : std::vector<int32_t>{150, 1, extent, depth};
  };
  const int images = Activation(b, image(28, 1), "images");
  b.AddReshape(fc, images, image(28, 1));
  std::vector<uint8_t> v(512 * 7 * 7);
  for (size_t i = 0; i < v.size(); ++i) v[i] = 1 + i % 7;
  const int window = b.AddConstant(TensorType::INT8, {512, 7, 7, 1}, v,
                                   "window", Quantization::PerTensor(0.01f, 0));
  const int wide = Activation(b, image(10, 512), "wide", 0.03f, -16);
  b.AddConv2D(images, window, -1, wide, 1, Padding::SAME);
  tflite::schema::Conv2DOptionsT* strides =
      b.subgraph().operators.back()->builtin_options.AsConv2DOptions();
  (along_y ? strides->stride_h : strides->stride_w) = 3;
  std::vector<uint8_t> u(4 * 512);
  for (size_t i = 0; i < u.size(); ++i) u[i] = i * 29 % 251;
  const int narrow = b.AddConstant(TensorType::INT8, {4, 1, 1, 512}, u,
                                   "narrow", Quantization::PerTensor(0.01f, 0));
  const int out = Activation(b, image(10, 4), "out", 0.03f, -16);
  b.AddConv2D(wide, narrow, -1, out, 1, Padding::SAME);
  b.AddOutput(out);
}

TEST_F(SmallValidModelsTest, SweptModelsCompileOrdered) {
  // A 3 x 3 depthwise convolution giving three outputs per channel, whose
  // outputs do not divide a narrow-memory row.
  auto depthwise_times_three = [](int32_t depth, int32_t stride,
                                  Padding padding, int32_t out_extent) {
    return [=](ModelBuilder& b) {
      const int in = Input(b, {1, 12, 12, depth});
      std::vector<uint8_t> w(9 * depth * 3);
      for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<uint8_t>(i * 37);
      const int filter =
          b.AddConstant(TensorType::INT8, {1, 3, 3, depth * 3}, w, "filter",
                        Quantization::PerTensor(0.01f, 0));
      const int out =
          Activation(b, {1, out_extent, out_extent, depth * 3}, "out", 0.3f, 5);
      b.AddDepthwiseConv2D(in, filter, -1, out, stride, 3, padding);
      b.AddOutput(out);
    };
  };
  // The input padded by `pads` (before and after along each axis) and the
  // padded tensor requantized twice, joined along the channels.
  auto padded_beside_its_requantization = [](std::vector<int32_t> shape,
                                             std::vector<int32_t> pads) {
    return [=](ModelBuilder& b) {
      const int rank = static_cast<int>(shape.size());
      const int in = b.AddInput(TensorType::INT8, shape, "input",
                                Quantization::PerTensor(0.0516f, 127));
      std::vector<int32_t> padded_shape = shape;
      for (int i = 0; i < rank; ++i)
        padded_shape[i] += pads[2 * i] + pads[2 * i + 1];
      const int paddings = b.AddInt32Constant({rank, 2}, pads, "pads");
      const int padded = Activation(b, padded_shape, "padded", 0.0516f, 127);
      b.AddOperator(BuiltinOperator::PAD, {in, paddings}, {padded}, {}, 1);
      const int coarse = Activation(b, padded_shape, "coarse", 0.0312f, 95);
      b.AddOperator(BuiltinOperator::QUANTIZE, {padded}, {coarse}, {}, 2);
      const int requantized =
          Activation(b, padded_shape, "requantized", 0.0516f, 127);
      b.AddOperator(BuiltinOperator::QUANTIZE, {coarse}, {requantized}, {}, 2);
      std::vector<int32_t> joined_shape = padded_shape;
      joined_shape.back() *= 2;
      const int out = Activation(b, joined_shape, "out", 0.0516f, 127);
      Concatenate(b, {padded, requantized}, out, rank - 1);
      b.AddOutput(out);
    };
  };
  // A 7 x 9 image of `depth` channels (or of `channels` through a 1 x 1
  // transposed convolution to `depth`), L2-normalized and, beside that,
  // max-pooled 3 x 3.
  auto l2_normalization_beside_max_pooling = [](int32_t depth,
                                                int32_t channels) {
    return [=](ModelBuilder& b) {
      int in = b.AddInput(TensorType::INT8,
                          {1, 7, 9, channels == 0 ? depth : channels}, "input",
                          Quantization::PerTensor(0.03f, 111));
      if (channels != 0) {
        std::vector<uint8_t> w(depth * channels);
        for (size_t i = 0; i < w.size(); ++i) {
          w[i] = static_cast<uint8_t>(i * 29);
        }
        const int filter =
            b.AddConstant(TensorType::INT8, {depth, 1, 1, channels}, w,
                          "filter", Quantization::PerTensor(0.01f, 0));
        const int shape = b.AddInt32Constant({4}, {1, 7, 9, depth}, "shape");
        const int bias =
            b.AddInt32Constant({depth}, std::vector<int32_t>(depth, 40), "bias",
                               Quantization::PerTensor(0.0005f, 0));
        const int convolution =
            Activation(b, {1, 7, 9, depth}, "convolution", 0.0071f, 98);
        tflite::schema::BuiltinOptionsUnion options;
        tflite::schema::TransposeConvOptionsT transposed;
        transposed.stride_h = transposed.stride_w = 1;
        transposed.padding = Padding::SAME;
        options.Set(std::move(transposed));
        b.AddOperator(BuiltinOperator::TRANSPOSE_CONV,
                      {shape, filter, in, bias}, {convolution},
                      std::move(options), 3);
        in = convolution;
      }
      const int normalized =
          Activation(b, {1, 7, 9, depth}, "normalized", 0.0078125f, 0);
      b.AddOperator(BuiltinOperator::L2_NORMALIZATION, {in}, {normalized}, {},
                    2);
      const int out = Activation(b, {1, 5, 7, depth}, "out", 0.0071f, 98);
      b.AddPool2D(BuiltinOperator::MAX_POOL_2D, in, out, 3, 1, Padding::VALID);
      b.AddOutput(normalized);
      b.AddOutput(out);
    };
  };
  // A 52 x 2 image of 136 channels, L2-normalized, then convolved to 47
  // channels: 3 x 3 SAME, or transposed 4 x 4 VALID.
  auto l2_normalization_before_convolution = [](bool transposed) {
    return [=](ModelBuilder& b) {
      const int in = b.AddInput(TensorType::INT8, {1, 52, 2, 136}, "input",
                                Quantization::PerTensor(0.026f, 127));
      const int normalized =
          Activation(b, {1, 52, 2, 136}, "normalized", 0.0078125f, 0);
      b.AddOperator(BuiltinOperator::L2_NORMALIZATION, {in}, {normalized}, {},
                    2);
      const int k = transposed ? 4 : 3;
      std::vector<uint8_t> w(47 * k * k * 136);
      for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<uint8_t>(i * 37);
      const int filter =
          b.AddConstant(TensorType::INT8, {47, k, k, 136}, w, "filter",
                        Quantization::PerTensor(0.01f, 0));
      int out;
      if (transposed) {
        const int shape = b.AddInt32Constant({4}, {1, 55, 5, 47}, "shape");
        out = Activation(b, {1, 55, 5, 47}, "out", 0.19f, -42);
        tflite::schema::BuiltinOptionsUnion options;
        tflite::schema::TransposeConvOptionsT transpose;
        transpose.stride_h = transpose.stride_w = 1;
        transpose.padding = Padding::VALID;
        options.Set(std::move(transpose));
        b.AddOperator(BuiltinOperator::TRANSPOSE_CONV,
                      {shape, filter, normalized}, {out}, std::move(options),
                      2);
      } else {
        out = Activation(b, {1, 52, 2, 47}, "out", 0.19f, -42);
        b.AddConv2D(normalized, filter, -1, out, 1, Padding::SAME);
      }
      b.AddOutput(out);
    };
  };
  const std::vector<Case> cases = {
      {"depthwise_times_three_of_ten_channels",
       depthwise_times_three(10, 2, Padding::VALID, 5)},
      {"depthwise_times_three_of_five_channels",
       depthwise_times_three(5, 1, Padding::SAME, 12)},
      // The requantization before the PRELU is a rescaling that the
      // PRELU's, of a predicated scale, is not merged with.
      {"prelu_after_a_requantization",
       [](ModelBuilder& b) {
         const int in = b.AddInput(TensorType::INT8, {12, 300}, "input",
                                   Quantization::PerTensor(0.083f, -100));
         const int requantized =
             Activation(b, {12, 300}, "requantized", 0.083f, 0);
         b.AddOperator(BuiltinOperator::QUANTIZE, {in}, {requantized}, {}, 2);
         std::vector<uint8_t> slopes(300);
         for (size_t i = 0; i < slopes.size(); ++i) slopes[i] = i * 7;
         const int alpha =
             b.AddConstant(TensorType::INT8, {300}, slopes, "alpha",
                           Quantization::PerTensor(0.01f, 3));
         const int out = Activation(b, {12, 300}, "out", 0.063f, -41);
         b.AddOperator(BuiltinOperator::PRELU, {requantized, alpha}, {out});
         b.AddOutput(out);
       }},
      // The vector is gathered onto one tile before it is normalized: the
      // normalization reads it after its last rows have landed.
      {"l2_normalization_of_a_gathered_vector",
       [](ModelBuilder& b) {
         const int in = b.AddInput(TensorType::INT8, {1, 316}, "input",
                                   Quantization::PerTensor(0.18f, -16));
         const int out = Activation(b, {1, 316}, "out", 0.0078125f, 0);
         b.AddOperator(BuiltinOperator::L2_NORMALIZATION, {in}, {out}, {}, 2);
         b.AddOutput(out);
       }},
      // The mean of the rows broadcast over them is the product's first
      // operand: the products cover every row of the other.
      {"product_of_a_broadcast_mean_and_its_rows",
       [](ModelBuilder& b) {
         const int in = b.AddInput(TensorType::INT8, {9, 16}, "input",
                                   Quantization::PerTensor(0.008f, 80));
         const int axes = b.AddInt32Constant({1}, {0}, "axes");
         const int mean = Activation(b, {1, 16}, "mean", 0.02f, -2);
         AddReduction(b, BuiltinOperator::MEAN, {in, axes}, {mean},
                      /*keep_dims=*/true, 2);
         const int out = Activation(b, {9, 16}, "out", 0.0078f, 0);
         tflite::schema::BuiltinOptionsUnion multiply;
         multiply.Set(tflite::schema::MulOptionsT());
         b.AddOperator(BuiltinOperator::MUL, {mean, in}, {out},
                       std::move(multiply), 2);
         b.AddOutput(out);
       }},
      // The mean over the channels is relocated for the convolution's
      // halo once the mean has been written.
      {"convolution_over_a_mean_of_channels",
       [](ModelBuilder& b) {
         const int in = Input(b, {1, 8, 8, 4});
         const int axes = b.AddInt32Constant({1}, {3}, "axes");
         const int mean = Activation(b, {1, 8, 8, 1}, "mean", 0.007f, -128);
         AddReduction(b, BuiltinOperator::MEAN, {in, axes}, {mean},
                      /*keep_dims=*/true, 2);
         std::vector<uint8_t> w(8 * 3 * 3);
         for (size_t i = 0; i < w.size(); ++i)
           w[i] = static_cast<uint8_t>(i * 37);
         const int filter =
             b.AddConstant(TensorType::INT8, {8, 3, 3, 1}, w, "filter",
                           Quantization::PerTensor(0.01f, 0));
         const int out = Activation(b, {1, 8, 8, 8}, "out", 0.0176f, -128);
         b.AddConv2D(mean, filter, -1, out, 1, Padding::SAME);
         b.AddOutput(out);
       }},
      // A max pooling of three images whose rows are gathered onto one tile
      // for the mean after it: its input moves into wide memory once
      // per image, and each ring send waits for its own staging fill.
      {"mean_after_a_max_pooling_of_three_images",
       [](ModelBuilder& b) {
         const int in = Input(b, {3, 60});
         const int weights = b.AddConstant(
             TensorType::INT8, {70, 60}, std::vector<uint8_t>(70 * 60, 3), "w",
             Quantization::PerTensor(0.01f, 0));
         const int fc = Activation(b, {3, 70}, "fc");
         b.AddFullyConnected(in, weights, -1, fc);
         const int images = Activation(b, {3, 14, 1, 5}, "images");
         b.AddReshape(fc, images, {3, 14, 1, 5});
         const int product =
             Activation(b, {3, 14, 1, 5}, "product", 0.0078f, 0);
         tflite::schema::BuiltinOptionsUnion multiply;
         multiply.Set(tflite::schema::MulOptionsT());
         b.AddOperator(BuiltinOperator::MUL, {images, images}, {product},
                       std::move(multiply), 2);
         const int pooled = Activation(b, {3, 14, 1, 5}, "pooled", 0.0078f, 0);
         b.AddPool2D(BuiltinOperator::MAX_POOL_2D, product, pooled, 2, 1,
                     Padding::SAME);
         const int axes = b.AddInt32Constant({2}, {1, 2}, "axes");
         const int out = Activation(b, {3, 1, 1, 5}, "out", 0.0043f, -112);
         AddReduction(b, BuiltinOperator::MEAN, {pooled, axes}, {out},
                      /*keep_dims=*/true, 2);
         b.AddOutput(out);
       }},
      // Two outputs of one image, one through a sum with a constant and
      // one reshaped by a movement: a layer emitted between that movement
      // and its output reads wide rows the output's ring staging buffers
      // reuse, so the output's moves wait for it.
      {"output_of_a_movement_after_another_layer",
       [](ModelBuilder& b) {
         const int in = b.AddInput(TensorType::UINT8, {1, 40, 5, 5}, "input",
                                   Quantization::PerTensor(3.58f, 55));
         const int image = Activation(b, {1, 40, 5, 5}, "image", 3.58f, -73);
         b.AddOperator(BuiltinOperator::QUANTIZE, {in}, {image}, {}, 2);
         const int rows = Activation(b, {40, 5, 5}, "rows", 3.58f, -73);
         b.AddReshape(image, rows, {40, 5, 5});
         std::vector<uint8_t> values(40 * 5 * 5);
         for (size_t i = 0; i < values.size(); ++i) values[i] = i * 13;
         const int other =
             b.AddConstant(TensorType::INT8, {40, 5, 5}, values, "other",
                           Quantization::PerTensor(0.05f, 0));
         const int sum = Activation(b, {40, 5, 5}, "sum", 0.09f, -128);
         b.AddAdd(rows, other, sum,
                  tflite::schema::ActivationFunctionType::RELU);
         const int reshaped =
             Activation(b, {40, 25, 1, 1}, "reshaped", 3.58f, -73);
         b.AddReshape(rows, reshaped, {40, 25, 1, 1});
         const int sum_out =
             b.AddTensor(TensorType::UINT8, {40, 5, 5}, "sum_out",
                         Quantization::PerTensor(0.09f, 0));
         b.AddOperator(BuiltinOperator::QUANTIZE, {sum}, {sum_out}, {}, 2);
         const int reshaped_out =
             b.AddTensor(TensorType::UINT8, {40, 25, 1, 1}, "reshaped_out",
                         Quantization::PerTensor(3.58f, 55));
         b.AddOperator(BuiltinOperator::QUANTIZE, {reshaped}, {reshaped_out},
                       {}, 2);
         b.AddOutput(sum_out);
         b.AddOutput(reshaped_out);
       }},
      // The copy's output stream walks its columns and rows as one loop,
      // three passes to each row of the copy: the drain feeding it waits
      // for the rows it reads as they go.
      {"channels_tiled_twice_over_many_rows",
       [](ModelBuilder& b) {
         const int in = b.AddInput(TensorType::INT8, {62, 1, 10, 28}, "input",
                                   Quantization::PerTensor(0.0091f, 100));
         const int multiples = b.AddInt32Constant({4}, {1, 1, 1, 2}, "tiles");
         const int out = Activation(b, {62, 1, 10, 56}, "out", 0.0091f, 100);
         b.AddOperator(BuiltinOperator::TILE, {in, multiples}, {out}, {}, 3);
         b.AddOutput(out);
       }},
      // A padded image beside its requantization, joined along the
      // channels: the padding's rows (or columns) lie over the tiles
      // otherwise than the joined image's, and both write into its buffer
      // in place.
      {"channels_of_a_padded_image_and_its_requantization",
       padded_beside_its_requantization({1, 20, 22}, {0, 0, 3, 0, 0, 0})},
      {"channels_of_an_image_padded_along_x_and_its_requantization",
       padded_beside_its_requantization({1, 6, 20, 8},
                                        {0, 0, 0, 0, 3, 0, 0, 0})},
      // An image read by an L2 normalization and by a 3 x 3 max pooling:
      // its producer relays halo rows into the tiles for the pooling, some
      // of which the normalization reads, so the normalization reads its
      // input once they have landed, whatever the depth.
      {"l2_normalization_beside_a_pooling_of_52_channels",
       l2_normalization_beside_max_pooling(52, 0)},
      {"l2_normalization_beside_a_pooling_of_64_channels",
       l2_normalization_beside_max_pooling(64, 0)},
      {"l2_normalization_beside_a_pooling_after_a_transposed_convolution",
       l2_normalization_beside_max_pooling(52, 1)},
      // The normalization's output operation signals once, after its whole
      // output: each of the three z chunks its relocation sends for the
      // convolution's halos waits for that one signal.
      {"l2_normalization_of_three_chunks_before_a_convolution",
       l2_normalization_before_convolution(false)},
      {"l2_normalization_of_three_chunks_before_a_transposed_convolution",
       l2_normalization_before_convolution(true)},
      // A pooling in wide memory after a convolution over seven batches:
      // the moves into wide memory wait for the convolution's chunks of
      // every batch, no further than the convolution went.
      {"wide_memory_pooling_of_batches_after_a_convolution",
       [](ModelBuilder& b) {
         const int in = Input(b, {7, 1, 7, 16});
         std::vector<uint8_t> w(64 * 2 * 2 * 16);
         for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<uint8_t>(i);
         const int filter =
             b.AddConstant(TensorType::INT8, {64, 2, 2, 16}, w, "filter",
                           Quantization::PerTensor(0.01f, 0));
         const int conv = Activation(b, {7, 1, 7, 64}, "conv", 0.06f, 42);
         b.AddConv2D(in, filter, -1, conv, 1, Padding::SAME);
         const int out = Activation(b, {7, 1, 4, 64}, "pool", 0.06f, 42);
         b.AddPool2D(BuiltinOperator::MAX_POOL_2D, conv, out, 1, 2,
                     Padding::VALID);
         b.AddOutput(out);
       }},
      // A requantized input padded along its batch and rows (a padding
      // convolution, reading a halo around each tile's piece), reshaped,
      // and offset by a constant last: the offset may not overwrite the
      // requantized input in place, whose buffer holds the halo.
      {"requantization_padded_in_batches_then_offset_in_place",
       [](ModelBuilder& b) {
         const int in = b.AddInput(TensorType::INT8, {1, 12, 52}, "input",
                                   Quantization::PerTensor(0.0261f, -17));
         const int requantized =
             Activation(b, {1, 12, 52}, "requantized", 0.0261f, 111);
         b.AddOperator(BuiltinOperator::QUANTIZE, {in}, {requantized}, {}, 2);
         const int pads =
             b.AddInt32Constant({3, 2}, {2, 3, 3, 0, 0, 0}, "pads");
         const int padded = Activation(b, {6, 15, 52}, "padded", 0.0261f, 111);
         b.AddOperator(BuiltinOperator::PAD, {requantized, pads}, {padded}, {},
                       2);
         const int rows = Activation(b, {12, 4, 13}, "rows", 0.0261f, 111);
         b.AddReshape(requantized, rows, {12, 4, 13});
         const int one = b.AddConstant(TensorType::INT8, {1}, {7}, "one",
                                       Quantization::PerTensor(0.0261f, 0));
         const int offset = Activation(b, {1, 12, 52}, "offset", 0.41f, 88);
         b.AddAdd(one, requantized, offset);
         b.AddOutput(padded);
         b.AddOutput(rows);
         b.AddOutput(offset);
       }},
      // A constant of 36 batches lands in the scalar core's parameter rows
      // from the first, which the rescalings after the fully connected layer
      // streamed their parameters through: its rows wait until those have
      // been sent on.
      {"batched_constant_after_streamed_parameters",
       [](ModelBuilder& b) {
         const int in = b.AddInput(TensorType::INT8, {1, 36, 3, 4}, "input",
                                   Quantization::PerTensor(0.0164f, 99));
         std::vector<uint8_t> f(24 * 4 * 4 * 4);
         for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i);
         const int filter =
             b.AddConstant(TensorType::INT8, {24, 4, 4, 4}, f, "filter",
                           Quantization::PerTensor(0.01f, 0));
         const int conv = Activation(b, {1, 18, 2, 24}, "conv", 0.0031f, 124);
         b.AddConv2D(in, filter, -1, conv, 2, Padding::SAME);
         std::vector<uint8_t> w(503 * 24);
         for (size_t i = 0; i < w.size(); ++i) {
           w[i] = static_cast<uint8_t>(i * 13);
         }
         const int weights = b.AddConstant(TensorType::INT8, {503, 24}, w, "w",
                                           Quantization::PerTensor(0.01f, 0));
         const int fc = Activation(b, {36, 503}, "fc", 0.0078f, 0);
         b.AddFullyConnected(conv, weights, -1, fc);
         const int axes = b.AddInt32Constant({1}, {-1}, "axes");
         const int mean = Activation(b, {36, 1}, "mean", 0.0043f, -57);
         AddReduction(b, BuiltinOperator::MEAN, {fc, axes}, {mean},
                      /*keep_dims=*/true, 2);
         const int soft = Activation(b, {36, 1}, "soft", 0.00390625f, -128);
         b.AddSoftmax(mean, soft);
         std::vector<uint8_t> c(36);
         for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<uint8_t>(i);
         const int constant = b.AddConstant(TensorType::INT8, {36, 1}, c, "c",
                                            Quantization::PerTensor(0.02f, 0));
         const int product = Activation(b, {36, 1}, "product", 0.014f, -128);
         tflite::schema::BuiltinOptionsUnion options;
         options.Set(tflite::schema::MulOptionsT());
         b.AddOperator(BuiltinOperator::MUL, {soft, constant}, {product},
                       std::move(options), 2);
         // Read as 36 batches, which the constant then takes too.
         const int batches =
             Activation(b, {36, 1, 1, 1}, "batches", 0.014f, -128);
         b.AddReshape(product, batches, {36, 1, 1, 1});
         b.AddOutput(batches);
       }},
      // A requantized input, averaged over its rows and columns and padded
      // by a column: the mean reads whole rows around each tile's piece,
      // which the padding's buffer then holds too, so the requantization
      // after the padding may not take that buffer in place (sized for its
      // own pieces, it left the padding's one-hot rows inside the rows the
      // padding fills).
      {"requantization_averaged_and_padded_then_requantized",
       [](ModelBuilder& b) {
         const int in = b.AddInput(TensorType::INT8, {1, 55, 59, 14}, "input",
                                   Quantization::PerTensor(0.0102f, -117));
         const int requantized =
             Activation(b, {1, 55, 59, 14}, "requantized", 0.0102f, 11);
         b.AddOperator(BuiltinOperator::QUANTIZE, {in}, {requantized}, {}, 2);
         const int axes = b.AddInt32Constant({2}, {1, 2}, "axes");
         const int mean = Activation(b, {1, 1, 1, 14}, "mean", 0.0028f, 127);
         AddReduction(b, BuiltinOperator::MEAN, {requantized, axes}, {mean},
                      /*keep_dims=*/true, 2);
         const int pads =
             b.AddInt32Constant({4, 2}, {0, 0, 0, 0, 1, 0, 0, 0}, "pads");
         const int padded =
             Activation(b, {1, 55, 60, 14}, "padded", 0.0102f, 11);
         b.AddOperator(BuiltinOperator::PAD, {requantized, pads}, {padded}, {},
                       2);
         const int out = Activation(b, {1, 55, 60, 14}, "out", 0.0102f, -117);
         b.AddOperator(BuiltinOperator::QUANTIZE, {padded}, {out}, {}, 2);
         b.AddOutput(mean);
         b.AddOutput(out);
       }},
      // Two batches flattened into one vector with a slope per element: the
      // vector's values stay its channels, which the slopes go with.
      {"slopes_of_flattened_batches",
       [](ModelBuilder& b) {
         const int in = b.AddInput(TensorType::INT8, {2, 12, 34, 2}, "input",
                                   Quantization::PerTensor(0.0297f, -114));
         const int flat = Activation(b, {1632}, "flat", 0.0297f, -114);
         b.AddReshape(in, flat, {1632});
         std::vector<uint8_t> slopes(1632);
         for (size_t i = 0; i < slopes.size(); ++i) {
           slopes[i] = static_cast<uint8_t>(i * 37);
         }
         const int alpha =
             b.AddConstant(TensorType::INT8, {1632}, slopes, "alpha",
                           Quantization::PerTensor(0.01f, 0));
         const int out = Activation(b, {1632}, "out", 0.027f, 81);
         b.AddOperator(BuiltinOperator::PRELU, {flat, alpha}, {out});
         b.AddOutput(out);
       }},
      // Rows of a doubled image reshaped: a tile's piece of the output
      // starts inside an input row its neighbour also holds.
      {"doubled_image_reshaped_into_rows",
       [](ModelBuilder& b) {
         const int pixels = Input(b, {1, 63, 56, 13});
         const int doubler =
             b.AddConstant(TensorType::INT8, {1, 4, 5, 26},
                           std::vector<uint8_t>(4 * 5 * 26, 3), "doubler",
                           Quantization::PerTensor(0.01f, 0));
         const int doubled = Activation(b, {1, 63, 56, 26}, "doubled");
         b.AddDepthwiseConv2D(pixels, doubler, -1, doubled, 1, 2,
                              Padding::SAME);
         const int out = Activation(b, {1, 63, 1456}, "rows");
         b.AddReshape(doubled, out, {1, 63, 1456});
         b.AddOutput(out);
       }},
      // Two images packed with a constant: the batched constant lies
      // whole on the first tile, apart from the packed image's buffer.
      {"two_images_packed_with_a_constant",
       [](ModelBuilder& b) {
         const int first = Input(b, {2, 1, 10});
         const int second = b.AddInput(TensorType::INT8, {2, 1, 10}, "second",
                                       Quantization::PerTensor(0.05f, -3));
         std::vector<uint8_t> values(20);
         for (size_t i = 0; i < values.size(); ++i) values[i] = i * 11 % 97;
         const int constant =
             b.AddConstant(TensorType::INT8, {2, 1, 10}, values, "constant",
                           Quantization::PerTensor(0.05f, -3));
         const int out = Activation(b, {2, 1, 10, 4}, "packed");
         tflite::schema::BuiltinOptionsUnion options;
         tflite::schema::PackOptionsT pack;
         pack.values_count = 4;
         pack.axis = -1;
         options.Set(std::move(pack));
         b.AddOperator(BuiltinOperator::PACK, {first, constant, second, first},
                       {out}, std::move(options), 2);
         b.AddOutput(out);
       }},
      // A 3 x 3 SAME max-pool over 2501 four-row images (every fourth of
      // 13 rows), one row a tile: the padding columns of all the images,
      // every third narrow word, lie between the rows the mesh brings
      // from the neighbours.
      {"padding_columns_of_thousands_of_images",
       [](ModelBuilder& b) {
         const int in = Input(b, {2501, 14});
         std::vector<uint8_t> w(13 * 14);
         for (size_t i = 0; i < w.size(); ++i) w[i] = i * 23 % 89;
         const int weights = b.AddConstant(TensorType::INT8, {13, 14}, w, "w",
                                           Quantization::PerTensor(0.01f, 0));
         const int fc = Activation(b, {2501, 13}, "fc");
         b.AddFullyConnected(in, weights, -1, fc);
         const int rows = Activation(b, {2501, 13, 1, 1}, "rows");
         b.AddReshape(fc, rows, {2501, 13, 1, 1});
         const int images = Activation(b, {2501, 4, 1, 1}, "images");
         b.AddPool2D(BuiltinOperator::MAX_POOL_2D, rows, images, 1, 4,
                     Padding::SAME);
         const int out = Activation(b, {2501, 4, 1, 1}, "pooled");
         b.AddPool2D(BuiltinOperator::MAX_POOL_2D, images, out, 3, 1,
                     Padding::SAME);
         b.AddOutput(out);
       }},
      // A row padded by three rows before it and two after, and a constant
      // of its shape scaled by the row: the row, the product's second
      // operand, lives in place in the padding's buffer, and its copy into
      // wide memory walks its one row, not the padding rows after it that
      // the product never reads.
      {"row_scaled_beside_its_padding",
       [](ModelBuilder& b) {
         const int raw = Input(b, {1, 1, 309});
         const int in = Activation(b, {1, 1, 309}, "row", 0.0135f, 16);
         b.AddOperator(BuiltinOperator::QUANTIZE, {raw}, {in}, {}, 2);
         const int pads =
             b.AddInt32Constant({3, 2}, {0, 0, 3, 2, 0, 0}, "pads");
         const int padded = Activation(b, {1, 6, 309}, "padded", 0.0135f, 16);
         b.AddOperator(BuiltinOperator::PAD, {in, pads}, {padded}, {}, 2);
         std::vector<uint8_t> values(309);
         for (size_t i = 0; i < values.size(); ++i) values[i] = i * 7 % 113;
         const int constant =
             b.AddConstant(TensorType::INT8, {1, 1, 309}, values, "factors",
                           Quantization::PerTensor(0.02f, 0));
         const int out = Activation(b, {1, 1, 309}, "scaled", 0.0127f, -128);
         tflite::schema::BuiltinOptionsUnion options;
         options.Set(tflite::schema::MulOptionsT());
         b.AddOperator(BuiltinOperator::MUL, {constant, in}, {out},
                       std::move(options), 2);
         b.AddOutput(padded);
         b.AddOutput(out);
       }},
      // An image joined with eleven columns of zeros, and scaled by a
      // constant of its shape: the constant, read beside the image, takes
      // the zeros' columns into its buffer on the last tile column, and
      // lives in the product's buffer, which must hold it whole there or
      // the product's scratch rows lie over its last columns.
      {"image_scaled_beside_its_zero_columns",
       [](ModelBuilder& b) {
         const std::vector<int32_t> shape = {1, 16, 18, 21};
         const int in = b.AddInput(TensorType::INT8, shape, "input",
                                   Quantization::PerTensor(0.135f, -79));
         const int zeros =
             b.AddConstant(TensorType::INT8, {1, 16, 11, 21},
                           std::vector<uint8_t>(16 * 11 * 21, 0xB1), "zeros",
                           Quantization::PerTensor(0.135f, -79));
         const int joined =
             Activation(b, {1, 16, 29, 21}, "joined", 0.135f, -79);
         Concatenate(b, {in, zeros}, joined, 2);
         std::vector<uint8_t> values(16 * 18 * 21);
         for (size_t i = 0; i < values.size(); ++i) values[i] = i * 7 % 113;
         const int factors =
             b.AddConstant(TensorType::INT8, shape, values, "factors",
                           Quantization::PerTensor(0.02f, 0));
         const int out = Activation(b, shape, "scaled", 0.0946f, -128);
         tflite::schema::BuiltinOptionsUnion options;
         options.Set(tflite::schema::MulOptionsT());
         b.AddOperator(BuiltinOperator::MUL, {in, factors}, {out},
                       std::move(options), 2);
         b.AddOutput(joined);
         b.AddOutput(out);
       }},
      // Four rows of 338 channels (a fully connected row padded into
      // four), split along the channels between the tiles, joined along
      // the channels with a copy of themselves: the copy, gathered whole
      // onto the first tile, goes from there alone to each row's tile.
      {"padded_rows_joined_with_their_copy",
       [](ModelBuilder& b) {
         const int in = b.AddInput(TensorType::INT8, {1, 16}, "input",
                                   Quantization::PerTensor(0.002f, -105));
         std::vector<uint8_t> w(338 * 16);
         for (size_t i = 0; i < w.size(); ++i) w[i] = i * 29 % 97;
         const int weights = b.AddConstant(TensorType::INT8, {338, 16}, w, "w",
                                           Quantization::PerTensor(0.01f, 0));
         const int fc = Activation(b, {1, 338}, "fc", 0.0049f, -44);
         b.AddFullyConnected(in, weights, -1, fc);
         const int pads = b.AddInt32Constant({2, 2}, {2, 1, 0, 0}, "pads");
         const int rows = Activation(b, {4, 338}, "rows", 0.0049f, -44);
         b.AddOperator(BuiltinOperator::PAD, {fc, pads}, {rows}, {}, 2);
         const int copy = Activation(b, {4, 338}, "copy", 0.0049f, -44);
         b.AddOperator(BuiltinOperator::QUANTIZE, {rows}, {copy}, {}, 2);
         const int joined = Activation(b, {4, 676}, "joined", 0.0049f, -44);
         Concatenate(b, {rows, copy}, joined, 1);
         b.AddOutput(joined);
       }},
      // The larger of a column and a scalar, the column also read by a
      // convolution: the scalar is broadcast to every tile twice, once
      // for each half of the maximum, into the same addresses, and the
      // second broadcast waits for the first one's reads there.
      {"column_above_a_scalar_broadcast_twice",
       [](ModelBuilder& b) {
         const int x = b.AddInput(TensorType::INT8, {1, 7, 1, 3}, "x",
                                  Quantization::PerTensor(0.0204f, 127));
         const int s = b.AddInput(TensorType::INT8, {1, 1, 1, 1}, "s",
                                  Quantization::PerTensor(0.30347f, -13));
         const int q = Activation(b, {1, 1, 1, 1}, "q", 0.0204f, 127);
         b.AddOperator(BuiltinOperator::QUANTIZE, {s}, {q}, {}, 2);
         std::vector<uint8_t> w(3 * 5);
         for (size_t i = 0; i < w.size(); ++i) w[i] = i * 31 % 101;
         const int filter =
             b.AddConstant(TensorType::INT8, {5, 1, 1, 3}, w, "filter",
                           Quantization::PerTensor(0.01f, 0));
         const int conv = Activation(b, {1, 7, 1, 5}, "conv", 0.0128f, -128);
         b.AddConv2D(x, filter, -1, conv, 1, Padding::SAME);
         const int out = Activation(b, {1, 7, 1, 3}, "out", 0.0204f, 127);
         b.AddOperator(BuiltinOperator::MAXIMUM, {x, q}, {out}, {}, 2);
         b.AddOutput(conv);
         b.AddOutput(out);
       }},
      // A run of 576 channels, split between the tiles, padded into five
      // columns and split into four runs of 144: a tile holding none of a
      // run's channels sends none of it, where it once sent what its buffer
      // held there over the piece of the tile that has them.
      {"padded_channels_split_into_runs",
       [](ModelBuilder& b) {
         const int in = Input(b, {1, 874});
         const int begin = b.AddInt32Constant({2}, {0, 298}, "begin");
         const int end = b.AddInt32Constant({2}, {1, 874}, "end");
         const int strides = b.AddInt32Constant({2}, {1, 1}, "strides");
         const int part = Activation(b, {1, 576}, "part");
         tflite::schema::BuiltinOptionsUnion slice;
         slice.Set(tflite::schema::StridedSliceOptionsT());
         b.AddOperator(BuiltinOperator::STRIDED_SLICE,
                       {in, begin, end, strides}, {part}, std::move(slice), 2);
         const int row = Activation(b, {1, 1, 576}, "row");
         b.AddReshape(part, row, {1, 1, 576});
         const int pads =
             b.AddInt32Constant({3, 2}, {0, 0, 2, 2, 0, 0}, "pads");
         const int padded = Activation(b, {1, 5, 576}, "padded");
         b.AddOperator(BuiltinOperator::PAD, {row, pads}, {padded}, {}, 2);
         const int axis = b.AddInt32Constant({}, {2}, "axis");
         std::vector<int32_t> runs;
         for (const char* name : {"r0", "r1", "r2", "r3"}) {
           runs.push_back(Activation(b, {1, 5, 144}, name));
         }
         tflite::schema::BuiltinOptionsUnion split;
         tflite::schema::SplitOptionsT parts;
         parts.num_splits = 4;
         split.Set(std::move(parts));
         b.AddOperator(BuiltinOperator::SPLIT, {axis, padded}, runs,
                       std::move(split), 1);
         for (const int run : runs) b.AddOutput(run);
       }},
      // Three copies of one flattened pixel, split along its channels,
      // joined along y: the pixel is gathered onto the first tile, which
      // alone sends it down its column to the rows of the other copies
      // (the tiles it was gathered from, in other rows and columns, send
      // nothing).
      {"flattened_pixel_joined_along_rows",
       [](ModelBuilder& b) {
         const int in = Input(b, {1, 16, 8, 3});
         std::vector<uint8_t> w(3 * 3);
         for (size_t i = 0; i < w.size(); ++i) w[i] = 1 + i % 5;
         const int filter =
             b.AddConstant(TensorType::INT8, {3, 1, 1, 3}, w, "w",
                           Quantization::PerTensor(0.01f, 0));
         const int conv = Activation(b, {1, 16, 8, 3}, "conv");
         b.AddConv2D(in, filter, -1, conv, 1, Padding::SAME);
         const int flat = Activation(b, {1, 1, 1, 384}, "flat");
         b.AddReshape(conv, flat, {1, 1, 1, 384});
         const int joined = Activation(b, {1, 3, 1, 384}, "joined");
         Concatenate(b, {flat, flat, flat}, joined, 1);
         b.AddOutput(joined);
       }},
      // 512 images one column wide, convolved 1 x 1 and then transposed 5 x 5
      // into five columns: the memory fitter cuts the output in two column
      // shards, and the one column the 1 x 1 convolution writes is read whole
      // by both.
      {"one_column_under_a_transposed_convolution_cut_in_columns",
       [](ModelBuilder& b) {
         const int in = Input(b, {512, 3, 1, 4});
         std::vector<uint8_t> w(12 * 4);
         for (size_t i = 0; i < w.size(); ++i) w[i] = i * 37 % 251;
         const int filter =
             b.AddConstant(TensorType::INT8, {12, 1, 1, 4}, w, "filter",
                           Quantization::PerTensor(0.01f, 0));
         const int column = Activation(b, {512, 3, 1, 12}, "column");
         b.AddConv2D(in, filter, -1, column, 1, Padding::VALID);
         std::vector<uint8_t> v(2 * 5 * 5 * 12);
         for (size_t i = 0; i < v.size(); ++i) v[i] = i * 29 % 251;
         const int window =
             b.AddConstant(TensorType::INT8, {2, 5, 5, 12}, v, "window",
                           Quantization::PerTensor(0.01f, 0));
         const int shape = b.AddInt32Constant({4}, {512, 7, 5, 2}, "shape");
         const int out = Activation(b, {512, 7, 5, 2}, "out", 0.03f, -3);
         tflite::schema::BuiltinOptionsUnion options;
         tflite::schema::TransposeConvOptionsT transposed;
         transposed.stride_h = transposed.stride_w = 1;
         transposed.padding = Padding::VALID;
         options.Set(std::move(transposed));
         b.AddOperator(BuiltinOperator::TRANSPOSE_CONV, {shape, window, column},
                       {out}, std::move(options), 2);
         b.AddOutput(out);
       }},
      // Batched inputs written straight into their places in a join along
      // the channels: each tile copies its rows one padded pixel at a time,
      // the pixels as far apart as the joined channels.
      {"batched_rows_joined_with_themselves_along_channels",
       [](ModelBuilder& b) {
         const int in = Input(b, {15, 574});
         const int image = Activation(b, {15, 7, 41, 2}, "image");
         b.AddReshape(in, image, {15, 7, 41, 2});
         const int joined = Activation(b, {15, 7, 41, 4}, "joined");
         Concatenate(b, {image, image}, joined, -1);
         const int axes = b.AddInt32Constant({2}, {1, 2}, "axes");
         const int mean = Activation(b, {15, 4}, "mean", 0.0001f, -85);
         AddReduction(b, BuiltinOperator::MEAN, {joined, axes}, {mean}, false,
                      2);
         b.AddOutput(mean);
       }},
      {"batched_images_packed_along_channels",
       [](ModelBuilder& b) {
         const int first = Input(b, {4, 51, 7});
         const int second = b.AddInput(TensorType::INT8, {4, 51, 7}, "second",
                                       Quantization::PerTensor(0.05f, -3));
         const int packed = Activation(b, {4, 51, 7, 3}, "packed");
         tflite::schema::BuiltinOptionsUnion options;
         tflite::schema::PackOptionsT pack;
         pack.values_count = 3;
         pack.axis = 3;
         options.Set(std::move(pack));
         b.AddOperator(BuiltinOperator::PACK, {first, second, first}, {packed},
                       std::move(options), 2);
         std::vector<uint8_t> w(19 * 4 * 4 * 3);
         for (size_t i = 0; i < w.size(); ++i) w[i] = i * 31 % 253;
         const int filter =
             b.AddConstant(TensorType::INT8, {19, 4, 4, 3}, w, "filter",
                           Quantization::PerTensor(0.01f, 0));
         const int out = Activation(b, {4, 48, 4, 19}, "out", 0.23f, -128);
         b.AddConv2D(packed, filter, -1, out, 1, Padding::VALID);
         b.AddOutput(out);
       }},
      // Five pixels of 89 channels, split along the channels over the
      // tiles for their RELU6, each also multiplied by the five rows of the
      // tensor they were reshaped from: the pixels are gathered onto one
      // tile and sent from there whole to every tile, each copying all of
      // them into its columns.
      {"channels_gathered_for_a_broadcast_along_columns",
       [](ModelBuilder& b) {
         const int in = b.AddInput(TensorType::INT8, {5, 89}, "input",
                                   Quantization::PerTensor(0.0079f, 88));
         const int pixels = Activation(b, {5, 1, 1, 89}, "pixels", 0.0079f, 88);
         b.AddReshape(in, pixels, {5, 1, 1, 89});
         const int relu = Activation(b, {5, 1, 1, 89}, "relu", 0.0079f, 88);
         b.AddOperator(BuiltinOperator::RELU6, {pixels}, {relu}, {}, 1);
         const int product =
             Activation(b, {5, 1, 5, 89}, "product", 0.2313f, -7);
         tflite::schema::BuiltinOptionsUnion options;
         options.Set(tflite::schema::MulOptionsT());
         b.AddOperator(BuiltinOperator::MUL, {pixels, in}, {product},
                       std::move(options), 2);
         b.AddOutput(relu);
         b.AddOutput(product);
       }},
      // 150 rows of a fully connected layer made images one row of 28
      // columns, convolved 7 x 7 with stride 3 into 512 channels and then
      // 1 x 1 into 4: the reshaped images hold their own three columns of
      // padding on each side, and the memory fitter cuts the wide
      // convolution in five column shards, of which the first and the last
      // read those columns as padding, not as image.
      {"column_shards_over_an_image_holding_its_padding",
       [](ModelBuilder& b) { WideConvolutionOfReshapedRows(b, false); }},
      // An image shifted per channel and split into its three channels:
      // the first is added to a convolution of itself, the other two are
      // joined along the channels with a second input. Padded to whole
      // lanes, each channel's slice takes the shifted image whole and goes
      // away; the shifted image must still reach the join through a copy,
      // not be written into the join's buffer, where the sum would read it
      // in another layout than the convolution's.
      {"split_channels_summed_beside_a_join",
       [](ModelBuilder& b) {
         const int in = Input(b, {1, 13, 8, 3});
         const int shifts =
             b.AddConstant(TensorType::INT8, {3}, {9, 200, 77}, "shifts",
                           Quantization::PerTensor(0.02f, 0));
         const int shifted =
             Activation(b, {1, 13, 8, 3}, "shifted", 0.01f, -128);
         b.AddAdd(in, shifts, shifted,
                  tflite::schema::ActivationFunctionType::RELU);
         const int axis = b.AddInt32Constant({}, {3}, "axis");
         std::vector<int32_t> channels;
         for (const char* name : {"c0", "c1", "c2"}) {
           channels.push_back(Activation(b, {1, 13, 8, 1}, name, 0.01f, -128));
         }
         tflite::schema::BuiltinOptionsUnion split;
         tflite::schema::SplitOptionsT parts;
         parts.num_splits = 3;
         split.Set(std::move(parts));
         b.AddOperator(BuiltinOperator::SPLIT, {axis, shifted}, channels,
                       std::move(split), 2);
         const int filter =
             b.AddConstant(TensorType::INT8, {2, 1, 1, 1}, {5, 251}, "filter",
                           Quantization::PerTensor(0.01f, 0));
         const int widened =
             Activation(b, {1, 13, 8, 2}, "widened", 0.014f, -128);
         b.AddConv2D(channels[0], filter, -1, widened, 1, Padding::SAME,
                     tflite::schema::ActivationFunctionType::RELU6);
         const int narrowing =
             b.AddConstant(TensorType::INT8, {1, 1, 1, 2}, {3, 250},
                           "narrowing", Quantization::PerTensor(0.01f, 0));
         const int narrowed =
             Activation(b, {1, 13, 8, 1}, "narrowed", 0.46f, 127);
         b.AddConv2D(widened, narrowing, -1, narrowed, 1, Padding::SAME);
         const int sum = Activation(b, {1, 13, 8, 1}, "sum", 0.004f, 0);
         b.AddAdd(narrowed, channels[0], sum);
         b.AddOutput(sum);
         const int other = b.AddInput(TensorType::INT8, {1, 13, 8, 9}, "other",
                                      Quantization::PerTensor(0.01f, -128));
         const int joined =
             Activation(b, {1, 13, 8, 11}, "joined", 0.01f, -128);
         Concatenate(b, {channels[1], other, channels[2]}, joined, 3);
         b.AddOutput(joined);
       }},
      // The same images one column of 28 rows, convolved with stride 3 along
      // y: cut in two row shards, the movement that holds the padded images
      // feeds two slices, and spreads its rows over the tiles from its first
      // padding row, not from row 0.
      {"row_shards_over_an_image_holding_its_padding",
       [](ModelBuilder& b) { WideConvolutionOfReshapedRows(b, true); }},
      // A transposed convolution of 11991 channels, whose cached weights
      // relay through the scalar core in turn, tens of thousands of rows
      // each: the core waits for the earlier relays before one that would
      // count its rows past what its waits reach.
      {"transposed_convolution_of_thousands_of_channels",
       [](ModelBuilder& b) {
         const int row = Input(b, {1, 3, 1, 3997});
         const int multiples = b.AddInt32Constant({4}, {1, 1, 3, 3}, "tiles");
         const int in = Activation(b, {1, 3, 3, 11991}, "tiled");
         b.AddOperator(BuiltinOperator::TILE, {row, multiples}, {in}, {}, 3);
         std::vector<uint8_t> v(25 * 11991);
         for (size_t i = 0; i < v.size(); ++i) v[i] = (i * 11 + 5) % 61;
         const int window =
             b.AddConstant(TensorType::INT8, {1, 5, 5, 11991}, v, "window",
                           Quantization::PerTensor(0.01f, 0));
         const int shape = b.AddInt32Constant({4}, {1, 9, 9, 1}, "shape");
         const int out = Activation(b, {1, 9, 9, 1}, "out", 6.5f, -128);
         tflite::schema::BuiltinOptionsUnion options;
         tflite::schema::TransposeConvOptionsT transposed;
         transposed.stride_h = transposed.stride_w = 3;
         transposed.padding = Padding::SAME;
         options.Set(std::move(transposed));
         b.AddOperator(BuiltinOperator::TRANSPOSE_CONV, {shape, window, in},
                       {out}, std::move(options), 2);
         b.AddOutput(out);
       }},
      // 2 x 2 pixels of 12648 channels: the 3 x 3 convolution after the
      // depthwise one relays more weight rows through the scalar core than
      // its counters count, and so streams them instead.
      {"convolution_of_twelve_thousand_channels_after_a_depthwise_one",
       [](ModelBuilder& b) {
         const int in = Input(b, {1, 2, 2, 12648});
         std::vector<uint8_t> d(9 * 12648);
         for (size_t i = 0; i < d.size(); ++i) d[i] = (i * 7 + 1) % 53;
         const int dw_filter =
             b.AddConstant(TensorType::INT8, {1, 3, 3, 12648}, d, "dw_filter",
                           Quantization::PerTensor(0.01f, 0));
         const int dw = Activation(b, {1, 2, 2, 12648}, "dw", 0.0078f, 0);
         b.AddDepthwiseConv2D(in, dw_filter, -1, dw, 1, 1, Padding::SAME);
         const int filter =
             b.AddConstant(TensorType::INT8, {1, 3, 3, 12648}, d, "filter",
                           Quantization::PerTensor(0.01f, 0));
         const int out = Activation(b, {1, 2, 2, 1}, "out", 0.0286f, 23);
         b.AddConv2D(dw, filter, -1, out, 1, Padding::SAME);
         b.AddOutput(out);
       }},
      // A batch of long vectors given a unit axis: a tile row's input
      // pieces start inside a batch row, and the copy its outputs are cut
      // from still spans whole rows. Rows share their copies down and then
      // up the tile column, relaying both ways through the middle rows.
      {"padded_batch_of_long_vectors_expanded",
       [](ModelBuilder& b) {
         const int in = b.AddInput(TensorType::INT8, {1, 1794}, "input",
                                   Quantization::PerTensor(0.0133f, 127));
         const int ahead = b.AddInt32Constant({2, 2}, {0, 0, 2, 0}, "ahead");
         const int shifted = Activation(b, {1, 1796}, "shifted", 0.0133f, 127);
         b.AddOperator(BuiltinOperator::PAD, {in, ahead}, {shifted}, {}, 2);
         const int gate = Activation(b, {1, 1796}, "gate", 1.0f / 256, -128);
         b.AddOperator(BuiltinOperator::LOGISTIC, {shifted}, {gate}, {}, 2);
         const int above = b.AddInt32Constant({2, 2}, {3, 0, 0, 0}, "above");
         const int batch = Activation(b, {4, 1796}, "batch", 1.0f / 256, -128);
         b.AddOperator(BuiltinOperator::PAD, {gate, above}, {batch}, {}, 2);
         const int squared = Activation(b, {4, 1796}, "squared", 0.1267f, -128);
         tflite::schema::BuiltinOptionsUnion options;
         tflite::schema::MulOptionsT mul;
         mul.fused_activation_function =
             tflite::schema::ActivationFunctionType::RELU;
         options.Set(std::move(mul));
         b.AddOperator(BuiltinOperator::MUL, {batch, batch}, {squared},
                       std::move(options), 2);
         const int axis = b.AddInt32Constant({1}, {2}, "axis");
         const int out = Activation(b, {4, 1796, 1}, "out", 0.1267f, -128);
         b.AddOperator(BuiltinOperator::EXPAND_DIMS, {squared, axis}, {out});
         b.AddOutput(out);
       }},
      // Two single-pixel tensors both added and joined along the channels:
      // each lives in the join's buffer at its own channel offset, and the
      // sum reads one of them through a copy of its own.
      {"single_pixels_added_and_joined_along_channels",
       [](ModelBuilder& b) {
         const int x = b.AddInput(TensorType::INT8, {3, 1, 1, 4}, "x",
                                  Quantization::PerTensor(0.09f, -128));
         const int y = b.AddInput(TensorType::INT8, {3, 1, 1, 4}, "y",
                                  Quantization::PerTensor(0.09f, -128));
         const int sum = Activation(b, {3, 1, 1, 4}, "sum", 0.02f, -128);
         b.AddAdd(y, x, sum, tflite::schema::ActivationFunctionType::NONE);
         const int joined = Activation(b, {3, 1, 1, 8}, "joined", 0.09f, -128);
         Concatenate(b, {x, y}, joined, 3);
         b.AddOutput(sum);
         b.AddOutput(joined);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelBuilder builder;
    c.build(builder);
    const std::string path = WriteModel(c.name + ".tflite", builder.Build());
    const RunResult run = Compile({"-o", out_, path});
    ASSERT_EQ(run.exit_status, 0) << run.standard_output << run.standard_error;
    ExpectAllMappedAndSound(c.name);
  }
}

// Relays through scalar memory of more rows than half a global counter's
// range (a long input, a large filter): what follows them on the scalar core
// waits for their end, and the outputs come back through scalar memory only
// once the relay's rows have all been moved.
TEST_F(SmallValidModelsTest, RelaysLongerThanHalfACounterCompileOrdered) {
  const std::vector<Case> cases = {
      // The input reaches the tiles through scalar memory in more rows than
      // half a global counter's range; the outputs then come back through
      // scalar memory, received once the relay's rows have all been moved.
      {"fully_connected_over_a_relay_longer_than_half_a_counter",
       [](ModelBuilder& b) {
         constexpr int32_t kDepth = 41664;
         const int in = b.AddInput(TensorType::INT8, {2, kDepth}, "input",
                                   Quantization::PerTensor(0.0078f, 0));
         std::vector<uint8_t> w(3 * kDepth);
         for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<uint8_t>(i);
         const int weights =
             b.AddConstant(TensorType::INT8, {3, kDepth}, w, "w",
                           Quantization::PerTensor(0.001f, 0));
         const int fc = Activation(b, {2, 3}, "fc", 0.0233f, -128);
         b.AddFullyConnected(in, weights, -1, fc);
         const int out = Activation(b, {1, 2, 1, 3}, "out", 0.0233f, -128);
         b.AddReshape(fc, out, {1, 2, 1, 3});
         b.AddOutput(out);
       }},
      // The 7 x 7 x 1002 x 3 filter of a convolution after a sum relays
      // through scalar memory in more rows than half a counter's range; the
      // next layer's relay waits for its end.
      {"convolution_whose_filter_relays_longer_than_half_a_counter",
       [](ModelBuilder& b) {
         constexpr int32_t kDepth = 1002;
         const int in = b.AddInput(TensorType::INT8, {1, 2, 3, kDepth}, "input",
                                   Quantization::PerTensor(0.05f, 127));
         std::vector<uint8_t> w(3 * 7 * 7 * kDepth);
         for (size_t i = 0; i < w.size(); ++i) {
           w[i] = static_cast<uint8_t>(i * 37);
         }
         const int filter =
             b.AddConstant(TensorType::INT8, {3, 7, 7, kDepth}, w, "filter",
                           Quantization::PerTensor(0.001f, 0));
         std::vector<uint8_t> c(kDepth);
         for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<uint8_t>(i);
         const int constant =
             b.AddConstant(TensorType::INT8, {1, 1, 1, kDepth}, c, "c",
                           Quantization::PerTensor(0.05f, 127));
         const int sum = Activation(b, {1, 2, 3, kDepth}, "sum", 0.0021f, -128);
         b.AddAdd(constant, in, sum,
                  tflite::schema::ActivationFunctionType::RELU);
         const int conv = Activation(b, {1, 2, 3, 3}, "conv", 0.0078f, 0);
         b.AddConv2D(sum, filter, -1, conv, 1, Padding::SAME);
         // Its relay reuses the rows of scalar memory the filter's took.
         std::vector<uint8_t> d(2 * 2 * 9);
         for (size_t i = 0; i < d.size(); ++i)
           d[i] = static_cast<uint8_t>(i * 29);
         const int depthwise_filter =
             b.AddConstant(TensorType::INT8, {1, 2, 2, 9}, d, "depthwise",
                           Quantization::PerTensor(0.01f, 0));
         const int out = Activation(b, {1, 1, 2, 9}, "out", 0.267f, -128);
         b.AddDepthwiseConv2D(conv, depthwise_filter, -1, out, 1, 3,
                              Padding::VALID,
                              tflite::schema::ActivationFunctionType::RELU);
         b.AddOutput(out);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelBuilder builder;
    c.build(builder);
    const std::string path = WriteModel(c.name + ".tflite", builder.Build());
    const RunResult run = Compile({"-o", out_, path});
    ASSERT_EQ(run.exit_status, 0) << run.standard_output << run.standard_error;
    ExpectAllMappedAndSound(c.name);
  }
}

}  // namespace
}  // namespace korvex
