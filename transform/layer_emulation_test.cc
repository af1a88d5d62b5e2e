/*
 * Exercises the layer emulation pass, which replaces layers such as comparisons, one-hots, fully
 * connected layers, paddings, transpositions and unpoolings with simpler ones. A typical test
 * builds a small graph, runs the pass through Emulate or EmulateOk, and compares the names,
 * inputs, extents or stored weights of the resulting layers. Where structure alone can't show that
 * a rewrite is right, Evaluator computes the new graph on real numbers and the test compares them
 * with values worked out by hand or by index arithmetic. Generated layer names are part of what is
 * checked, so renaming a layer in the pass breaks these tests.
 */
#include "transform/layer_emulation.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "model/splines/spline_numbers.h"
#include "support/error_context.h"
#include "transform/testing/test_graphs.h"

namespace korvex {
namespace {

using ::korvex::testing::BuildGraph;
using ::korvex::testing::EntryOf;
using ::korvex::testing::Extents;
using ::korvex::testing::Input;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using Vector = model::VectorLayerParameters;
using Extent4 = std::array<int64_t, 4>;

// A reference evaluator for the layers the emulations build, on real
// values (unit scales, so stored values are the values): enough to check
// that a rewritten graph computes what the replaced layer did.
class Evaluator {
 public:
  // Keeps a reference to the graph, which therefore has to outlive the evaluator.
  explicit Evaluator(const LayerGraph& graph) : graph_(graph) {}

  // Gives a layer its values before evaluation. Input layers need this, because Compute has no
  // case for them and would report a failure. The values are taken in batch, y, x, z order, with z
  // running fastest.
  void SetInput(const std::string& name, std::vector<float> values) {
    values_[name] = std::move(values);
  }

  // Walks the layers in graph order and computes those that have no values yet, up to and
  // including the named one. This relies on the graph listing a layer after its inputs. Results
  // stay in values_, so a second call reuses them. The returned reference points into the map, so
  // use it before evaluating anything further.
  const std::vector<float>& Evaluate(const std::string& name) {
    for (const Layer* layer : graph_.layers()) {
      if (!values_.contains(layer->name())) Compute(*layer);
      // Stopping here means that a layer kind without a reference does no harm as long as it comes
      // after the requested layer.
      if (layer->name() == name) break;
    }
    return values_.at(name);
  }

 private:
  static std::array<int64_t, 4> Dims(const Layer& layer) {
    return testing::Extents(layer.output_region());
  }
  // Flat row-major index of an element. With extents {1, 2, 3, 5}, the element y = 1, x = 2, z = 4
  // is at (1 * 3 + 2) * 5 + 4 = 29, the last of 30.
  static int64_t At(const std::array<int64_t, 4>& d, int64_t b, int64_t y,
                    int64_t x, int64_t z) {
    return ((b * d[1] + y) * d[2] + x) * d[3] + z;
  }
  // Applies a spline of three constant pieces, chosen by the sign of v: negative, exactly zero,
  // positive. Just the constant coefficient is read, so a piece with a slope would lose it. A
  // function without pieces, a clamp for instance, returns v unchanged.
  static float Activate(const model::FlexibleActivationFunctionProto& f,
                        float v) {
    if (!f.has_piecewise_polynomial()) return v;
    const auto& pieces = f.piecewise_polynomial().pieces();
    const int piece = v < 0 ? 0 : (v == 0 ? 1 : 2);
    return model::DecodeSplineNumber(pieces[piece].coefficients(0));
  }

  // Computes one layer from the stored values of its inputs and stores the result under the
  // layer's name. The inputs have to be present already, as Evaluate ensures by its order.
  void Compute(const Layer& layer) {
    const std::array<int64_t, 4> d = Dims(layer);
    // Zero-filled, so a layer without a reference still leaves values of the right size for the
    // layers that read it.
    std::vector<float> out(d[0] * d[1] * d[2] * d[3], 0);
    const model::LayerProto& proto = layer.layer_proto();
    // Returns a reference into values_, which stays valid because nothing is inserted into the map
    // until the end of Compute.
    auto in = [&](int i) -> const std::vector<float>& {
      return values_.at(layer.inputs()[i]->name());
    };
    auto in_dims = [&](int i) { return Dims(*layer.inputs()[i]); };
    switch (layer.kind()) {
      case layer_kind::kReshape:
      case layer_kind::kConcatenation:
      case layer_kind::kIdentity:
        // A reshape keeps the row-major order of the elements, so the flat values carry over as
        // they are. For a concatenation this copy covers the case of a single input.
        out = in(0);
        break;
      case layer_kind::kConstant: {
        const TypedArray* array =
            graph_.store()->FindArray(layer.parameter_key());
        // The stored bits are taken as the value itself, which holds for unit scale and zero point
        // 0.
        for (int64_t n = 0; n < array->size(); ++n) out[n] = array->GetBits(n);
        break;
      }
      case layer_kind::kConvolution: {
        const TypedArray* w = graph_.store()->FindArray(layer.parameter_key());
        const auto di = in_dims(0);
        const int ky = proto.kernel_y_dim(), kx = proto.kernel_x_dim();
        for (int64_t b = 0; b < d[0]; ++b)
          for (int64_t y = 0; y < d[1]; ++y)
            for (int64_t x = 0; x < d[2]; ++x)
              for (int64_t o = 0; o < d[3]; ++o) {
                // Plain sum of products without padding, bias or activation: the window of output
                // y starts at input row y * stride and has to lie inside the input.
                float sum = 0;
                for (int j = 0; j < ky; ++j)
                  for (int k = 0; k < kx; ++k)
                    for (int64_t i = 0; i < di[3]; ++i) {
                      // Weights are ordered by output channel, kernel row, kernel column and input
                      // channel. For 6 outputs, a 1 x 1 kernel and 3 inputs, the weight from input
                      // 2 to output 4 is at 4 * 3 + 2 = 14.
                      sum += in(0)[At(di, b, y * proto.y_stride() + j,
                                      x * proto.x_stride() + k, i)] *
                             w->GetBits(((o * ky + j) * kx + k) * di[3] + i);
                    }
                out[At(d, b, y, x, o)] = sum;
              }
        break;
      }
      case layer_kind::kPooling: {
        const auto di = in_dims(0);
        for (int64_t b = 0; b < d[0]; ++b)
          for (int64_t y = 0; y < d[1]; ++y)
            for (int64_t x = 0; x < d[2]; ++x)
              for (int64_t z = 0; z < d[3]; ++z) {
                // Starts far below any value used here, so that a window holding just negative
                // values still yields its own maximum and not 0.
                float best = -1e30f;
                for (int j = 0; j < proto.kernel_y_dim(); ++j)
                  for (int k = 0; k < proto.kernel_x_dim(); ++k)
                    best =
                        std::max(best, in(0)[At(di, b, y * proto.y_stride() + j,
                                                x * proto.x_stride() + k, z)]);
                out[At(d, b, y, x, z)] = best;
              }
        break;
      }
      case layer_kind::kInterleave: {
        const int64_t n = layer.inputs().size();
        const bool along_y =
            proto.interleave().mode() == model::InterleaveLayerParameters::Y;
        for (int64_t b = 0; b < d[0]; ++b)
          for (int64_t y = 0; y < d[1]; ++y)
            for (int64_t x = 0; x < d[2]; ++x)
              for (int64_t z = 0; z < d[3]; ++z) {
                // Position i along the interleaved axis comes from input i % n at position i / n.
                // With two inputs along y, output row 5 is row 2 of input 1.
                const int64_t i = along_y ? y : x;
                const auto di = in_dims(static_cast<int>(i % n));
                out[At(d, b, y, x, z)] = in(
                    static_cast<int>(i % n))[along_y ? At(di, b, i / n, x, z)
                                                     : At(di, b, y, i / n, z)];
              }
        break;
      }
      case layer_kind::kVector: {
        const auto da = in_dims(0), db = in_dims(1);
        // Broadcasts an operand: a dimension of extent 1 is read at index 0 for every output
        // position, so one operand can be smaller than the output.
        auto pick = [](const std::array<int64_t, 4>& di, int64_t b, int64_t y,
                       int64_t x, int64_t z) {
          return At(di, di[0] == 1 ? 0 : b, di[1] == 1 ? 0 : y,
                    di[2] == 1 ? 0 : x, di[3] == 1 ? 0 : z);
        };
        for (int64_t b = 0; b < d[0]; ++b)
          for (int64_t y = 0; y < d[1]; ++y)
            for (int64_t x = 0; x < d[2]; ++x)
              for (int64_t z = 0; z < d[3]; ++z) {
                const float a = in(0)[pick(da, b, y, x, z)];
                const float c = in(1)[pick(db, b, y, x, z)];
                // SUBTRACT and MULTIPLY are told apart, and what remains is computed as an
                // addition. The activation is applied afterwards, which is how a subtraction with
                // a spline becomes a comparison.
                float v = proto.vector().op() == Vector::SUBTRACT   ? a - c
                          : proto.vector().op() == Vector::MULTIPLY ? a * c
                                                                    : a + c;
                out[At(d, b, y, x, z)] =
                    Activate(proto.vector().flexible_activation_function(), v);
              }
        break;
      }
      case layer_kind::kRescaling:
        for (size_t n = 0; n < out.size(); ++n) {
          // Works element by element, so the input must have as many elements as the output.
          out[n] = Activate(proto.rescaling().activation_function(), in(0)[n]);
        }
        break;
      default:
        // Records a test failure without stopping, so the run goes on with zeros for this layer.
        ADD_FAILURE() << "no reference for " << layer.name();
    }
    // Stored last: inserting into the map can move its entries and would invalidate the references
    // that in() handed out.
    values_[layer.name()] = std::move(out);
  }

  const LayerGraph& graph_;
  absl::flat_hash_map<std::string, std::vector<float>> values_;
};

// Gives every element its own flat index as value, so a value found in an output tells which input
// element it came from.
std::vector<float> Counting(int64_t n) {
  std::vector<float> values(n);
  for (int64_t i = 0; i < n; ++i) values[i] = static_cast<float>(i);
  return values;
}

// Runs the pass with its default settings. Tests that change a setting or a region create the pass
// themselves, because the change has to be made before the pass runs.
absl::StatusOr<std::unique_ptr<LayerGraph>> Emulate(const LayerGraph& graph) {
  LayerEmulation pass(graph);
  return RunTransformationPass(pass);
}

// For graphs that are expected to be accepted. On an error it records the status as a test failure
// and returns null instead of a graph.
std::unique_ptr<LayerGraph> EmulateOk(const LayerGraph& graph) {
  auto result = Emulate(graph);
  EXPECT_TRUE(result.ok()) << result.status();
  return result.ok() ? *std::move(result) : nullptr;
}

// Input b has the output's type while the type of a can be chosen, so a test decides whether a has
// to be rescaled. The layer "other" is a second reader of a and shows what a rescale does to the
// readers outside the emulated layer.
std::unique_ptr<LayerGraph> MinMax(Vector::VectorOperation op,
                                   const model::TensorTypeProto& a_type,
                                   const model::TensorTypeProto& out) {
  return BuildGraph({Input("a", 1, 2, 2, 4, a_type),
                     Input("b", 1, 2, 2, 4, out),
                     model::MakeVectorLayerForActivationKind(
                         "m", out, op, model::NONE, {"a", "b"}),
                     model::MakeIdentityLayer("after", "m"),
                     model::MakeIdentityLayer("other", "a")});
}

// A maximum is rebuilt as b + max(a - b, 0) and a minimum as b + min(a - b, 0). For a = 7 and b =
// 4 the maximum is 4 + 3, and for a = 4 and b = 7 it is 7 + 0.
TEST(EmulateMinMaxTest, DifferenceIsClippedToOneSide) {
  const model::TensorTypeProto out = testing::U8(0.5, 10);
  auto maximum = EmulateOk(*MinMax(Vector::MAXIMUM, out, out));
  EXPECT_THAT(LayerNames(*maximum),
              ElementsAre("a", "b", "m.diff", "m.add", "after", "other"));
  // [0, 127.5] over 256 values.
  EXPECT_DOUBLE_EQ(EntryOf(*maximum, "m.diff").scale(), 0.5);
  // The clipped difference has one sign, so its 8 bits are spent on that side alone. Here stored 0
  // means 0 and stored 255 means 255 * 0.5 = 127.5.
  EXPECT_EQ(EntryOf(*maximum, "m.diff").zero_point(), 0);
  EXPECT_THAT(InputNames(*maximum, "m.add"), ElementsAre("b", "m.diff"));
  EXPECT_THAT(InputNames(*maximum, "after"), ElementsAre("m.add"));
  // [-127.5, 0].
  auto minimum = EmulateOk(*MinMax(Vector::MINIMUM, out, out));
  EXPECT_DOUBLE_EQ(EntryOf(*minimum, "m.diff").scale(), 0.5);
  // For the minimum, zero sits at the top of the range: stored 255 means 0 and stored 0 means
  // -127.5.
  EXPECT_EQ(EntryOf(*minimum, "m.diff").zero_point(), 255);
}

// Only a differs from the output's quantization, so only a gets a rescale layer. Its readers are
// redirected to the rescaled values, including "other", which has no part in the minimum.
TEST(EmulateMinMaxTest, InputOfAnotherQuantizationIsRescaledForAll) {
  auto result = EmulateOk(
      *MinMax(Vector::MINIMUM, testing::U8(0.25, 3), testing::U8(0.5, 10)));
  EXPECT_THAT(LayerNames(*result), Contains("a.rescale"));
  EXPECT_THAT(LayerNames(*result), Not(Contains("b.rescale")));
  EXPECT_THAT(InputNames(*result, "m.diff"), ElementsAre("a.rescale", "b"));
  EXPECT_THAT(InputNames(*result, "other"), ElementsAre("a.rescale"));
}

// A float type has no quantized range to cut off the unwanted sign, so the difference needs an
// explicit clamp: positive values go to zero for the minimum, negative ones for the maximum.
TEST(EmulateMinMaxTest, FloatDifferenceIsClampedToo) {
  const model::TensorTypeProto out = testing::FloatType(3);
  for (auto [op, clamp] : {std::pair{Vector::MINIMUM, "CLAMP_POSITIVE_TO_ZERO"},
                           std::pair{Vector::MAXIMUM, "RELU"}}) {
    auto result = EmulateOk(*MinMax(op, out, out));
    const model::LayerProto& diff = result->LayerByName("m.diff").layer_proto();
    EXPECT_EQ(
        diff.vector().flexible_activation_function().clamp().function_name(),
        clamp);
    EXPECT_EQ(diff.output_type().data_type(), 3);
  }
}

// Lists the constant terms of the pieces in order, which for a comparison are the results for a
// negative, a zero and a positive difference.
std::vector<float> SplineValues(
    const model::FlexibleActivationFunctionProto& f) {
  std::vector<float> values;
  for (const auto& piece : f.piecewise_polynomial().pieces()) {
    values.push_back(model::DecodeSplineNumber(piece.coefficients(0)));
  }
  return values;
}

// a > b holds exactly when a - b is positive, so the spline on the difference gives 1 for its
// positive piece and 0 for the other two.
TEST(EmulateComparisonTest, GreaterBecomesOneSubtraction) {
  auto graph = BuildGraph(
      {Input("a", 1, 2, 2, 4), Input("b", 1, 2, 2, 4),
       model::MakeVectorLayerForActivationKind(
           "g", testing::U8(), Vector::GREATER, model::NONE, {"a", "b"}),
       model::MakeIdentityLayer("after", "g")});
  auto result = EmulateOk(*graph);
  const std::string name = "a#b.comparison_emulated_as_vector_subtract";
  EXPECT_THAT(LayerNames(*result), ElementsAre("a", "b", name, "after"));
  const model::LayerProto& sub = result->LayerByName(name).layer_proto();
  EXPECT_EQ(sub.vector().op(), Vector::SUBTRACT);
  EXPECT_EQ(sub.vector()
                .flexible_activation_function()
                .piecewise_polynomial()
                .function_name(),
            "10");
  EXPECT_THAT(SplineValues(sub.vector().flexible_activation_function()),
              ElementsAre(0, 0, 1));
}

// The second argument is the result where the comparison holds and the third where it doesn't.
// LESS_EQUAL with 7 and 3 gives 7 for a negative or zero difference and 3 for a positive one.
TEST(MakeComparisonSplineTest, Table) {
  EXPECT_THAT(SplineValues(MakeComparisonSpline(Vector::EQUAL, 7, 3)),
              ElementsAre(3, 7, 3));
  EXPECT_THAT(SplineValues(MakeComparisonSpline(Vector::LESS_EQUAL, 7, 3)),
              ElementsAre(7, 7, 3));
  EXPECT_THAT(SplineValues(MakeComparisonSpline(Vector::GREATER_EQUAL, 7, 3)),
              ElementsAre(3, 7, 7));
}

TEST(EmulateSelectAndLogicalTest, Structure) {
  auto graph =
      BuildGraph({Input("c", 1, 2, 2, 4), Input("a", 1, 2, 2, 4),
                  Input("b", 1, 2, 2, 4), model::MakeIdentityLayer("s", "c"),
                  model::MakeVectorLayerForActivationKind(
                      "and", testing::U8(), Vector::LOGICAL_AND, model::NONE,
                      {"a", "b"})});
  // A SELECT of c, a and b in place of the identity.
  model::LayerProto select = graph->LayerByName("s").layer_proto();
  auto selected = BuildGraph(
      {Input("c", 1, 2, 2, 4), Input("a", 1, 2, 2, 4), Input("b", 1, 2, 2, 4),
       [&] {
         // The copied layer already reads c, so appending a and b gives the input order c, a, b.
         model::LayerProto s = select;
         s.add_input_layers("a");
         s.add_input_layers("b");
         // Calling the mutable accessor is enough to make the empty select message present; there
         // is no field to fill in.
         s.mutable_select();
         return s;
       }(),
       model::MakeIdentityLayer("after", "s"),
       model::MakeVectorLayerForActivationKind("and", testing::U8(),
                                               Vector::LOGICAL_AND, model::NONE,
                                               {"a", "b"})});
  auto result = EmulateOk(*selected);
  EXPECT_THAT(
      LayerNames(*result),
      ElementsAre("c", "s.emulation.c2", "a", "b", "s.emulation.c1",
                  "s.emulation.a1", "s.emulation.a2", "s.emulation.output",
                  "after", "and.vector_logical_emulation"));
  // The branch for b is paired with c2, the second layer derived from the condition, and not with
  // the condition itself.
  EXPECT_THAT(InputNames(*result, "s.emulation.a2"),
              ElementsAre("s.emulation.c2", "b"));
  // On values of 0 and 1 a product is 1 only if both factors are 1, which is a logical AND.
  EXPECT_EQ(result->LayerByName("and.vector_logical_emulation")
                .layer_proto()
                .vector()
                .op(),
            Vector::MULTIPLY);
}

// An OR over z is the maximum of values brought to 0 or 1. An AND is the inverted maximum of the
// inverted values: 1, 1, 0, 1 inverts to 0, 0, 1, 0, whose maximum 1 inverts to 0. A plain MAX
// stays untouched. The expected list also fixes the order, with the layers for "any" ahead of
// those for "all".
TEST(EmulateReductionTest, LogicalReductionsBecomeMaximums) {
  using R = model::ReductionLayerParameters;
  auto graph = BuildGraph(
      {Input("x", 1, 2, 2, 4),
       model::MakeReductionLayer("all", testing::U8(), R::LOGICAL_AND,
                                 model::NONE, {R::Z}, "x"),
       model::MakeReductionLayer("any", testing::U8(), R::LOGICAL_OR,
                                 model::NONE, {R::Z}, "x"),
       model::MakeReductionLayer("max", testing::U8(), R::MAX, model::NONE,
                                 {R::Z}, "x")});
  auto result = EmulateOk(*graph);
  EXPECT_THAT(LayerNames(*result),
              ElementsAre("x", "any.emulate_reduce_any_rescale_to_bool",
                          "any.emulate_reduce_any_reduce_max",
                          "all.emulate_reduce_all_pre_invert",
                          "all.emulate_reduce_all_reduce_max",
                          "all.emulate_reduce_all_post_invert", "max"));
}

// Four indices along x are expanded to 10 channels, with 1 where the channel matches the index and
// 0 elsewhere. The fill values are given as floats or, on request, as integers, which the pass
// rejects.
std::unique_ptr<LayerGraph> OneHot(const model::TensorTypeProto& indices,
                                   bool integer_values = false) {
  model::LayerProto one_hot = model::MakeIdentityLayer("oh", "i");
  model::OneHotLayerParameters* p = one_hot.mutable_one_hot();
  p->set_depth(10);
  // The layer takes integer fill values for integer outputs only.
  if (integer_values) {
    p->mutable_on_value()->set_int_value(1);
    p->mutable_off_value()->set_int_value(0);
    *one_hot.mutable_output_type() = testing::U8();
  } else {
    p->mutable_on_value()->set_float_value(1);
    p->mutable_off_value()->set_float_value(0);
    *one_hot.mutable_output_type() = testing::FloatType(3);
  }
  return BuildGraph({Input("i", 1, 1, 4, 1, indices), one_hot,
                     model::MakeIdentityLayer("after", "oh")});
}

// The one-hot turns into a comparison between a constant holding the channel numbers and the
// indices.
TEST(EmulateOneHotTest, MaskConstantAndComparison) {
  auto result = EmulateOk(*OneHot(testing::U16()));
  EXPECT_THAT(LayerNames(*result),
              ElementsAre("i", "oh.one_hot_mask",
                          "oh.one_hot_mask#i.comparison_emulated_as_vector_"
                          "subtract",
                          "after"));
  const Layer& mask = result->LayerByName("oh.one_hot_mask");
  const TypedArray* values = result->store()->FindArray(mask.parameter_key());
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(values->type(), model::UFIXED_INT16);
  // The constant counts 0 to 9 again for each x position, so element 13 = 10 + 3 is channel 3 of
  // the second position.
  EXPECT_EQ(values->GetBits(13), 3u);
}

// Statuses are compared as a whole, so the message matters as well as the code.
TEST(EmulateOneHotTest, Failures) {
  // The 64-bit cast is needed because shifting a 32-bit 1 by 32 places is undefined.
  const model::TensorTypeProto int32_indices =
      model::MakeQuantizedTensorType(2, 0, int64_t{1} << 32, 1.0);
  EXPECT_EQ(Emulate(*OneHot(int32_indices)).status(),
            absl::InternalError("EmulateOneHot: invalid input indices type."));
  EXPECT_EQ(Emulate(*OneHot(testing::U8(), true)).status(),
            absl::UnimplementedError("EmulateOneHot: unimplemented if on- or "
                                     "off-value is integral type."));
  auto graph = OneHot(testing::U8());
  LayerEmulation pass(*graph);
  // An output of 12 channels for a depth of 10.
  pass.SetRegion("oh", model::DenseRegion(1, 1, 4, 12));
  EXPECT_EQ(pass.Run(),
            absl::InternalError("EmulateOneHot: not supported output shape."));
}

// The weights are 16 x 1 x 1 x 64: they combine the 64 input channels of one position into 16
// outputs, and y and x just say how many positions there are.
std::unique_ptr<LayerGraph> FullyConnectedOver(int y, int x) {
  auto graph = BuildGraph(
      {Input("in", 1, y, x, 64),
       model::MakeFullyConnectedLayerDefault("fc", testing::U8(), testing::U8(),
                                             model::NONE, 16, "in"),
       model::MakeIdentityLayer("after", "fc")});
  testing::StoreWeights(*graph, "fc", TypedArray(0, {16, 1, 1, 64}),
                        std::vector<int32_t>(16, 0));
  return graph;
}

// Since the same weights apply at every position, a 1 x 1 convolution computes the same result. A
// single row is first folded into two dimensions, 12 into 6 x 2, and unfolded afterwards. The
// prime 7 can't be split and becomes 7 x 1, while a 3 x 4 grid needs no reshape.
TEST(EmulateFullyConnectedTest, SpatialInputsBecomePointwiseConvolutions) {
  auto row = EmulateOk(*FullyConnectedOver(1, 12));
  EXPECT_THAT(LayerNames(*row), ElementsAre("in", "fc.input_reshape", "fc.conv",
                                            "fc.output_reshape", "after"));
  EXPECT_EQ(Extents(*row, "fc.input_reshape"), (Extent4{1, 6, 2, 64}));
  EXPECT_EQ(Extents(*row, "fc.output_reshape"), (Extent4{1, 1, 12, 16}));
  EXPECT_EQ(Extents(*EmulateOk(*FullyConnectedOver(1, 7)), "fc.input_reshape"),
            (Extent4{1, 7, 1, 64}));
  auto grid = EmulateOk(*FullyConnectedOver(3, 4));
  EXPECT_THAT(LayerNames(*grid), ElementsAre("in", "fc.conv", "after"));
  // The convolution goes on using the stored weights under their old key. The expected key comes
  // from a second, separately built graph, so keys have to be the same from one build to the next.
  EXPECT_EQ(grid->LayerByName("fc.conv").parameter_key(),
            FullyConnectedOver(3, 4)->LayerByName("fc").parameter_key());
}

TEST(EmulateFullyConnectedTest, LimitKeepsSmallInputs) {
  auto graph = FullyConnectedOver(3, 4);
  LayerEmulation pass(*graph);
  // The input has 3 * 4 = 12 positions, so this also shows that the limit is inclusive.
  pass.fully_connected_spatial_limit = 12;
  auto result = RunTransformationPass(pass);
  ASSERT_TRUE(result.ok());
  EXPECT_THAT(LayerNames(**result), ElementsAre("in", "fc", "after"));
}

// Padding z by 2 before and 1 after turns 3 channels into 6. A 1 x 1 convolution does this with a
// single 1 in the rows of copied channels, output channel = input channel + 2, and with zero rows
// for the padding.
TEST(EmulateZeroPaddingTest, ZPaddingBecomesAnIdentityConvolution) {
  auto graph =
      BuildGraph({Input("in", 1, 2, 2, 3),
                  model::MakeZeroPaddingLayer(
                      "zp", model::ZeroPaddingLayerParameters::Z, 2, 1, "in"),
                  model::MakeIdentityLayer("after", "zp")});
  auto result = EmulateOk(*graph);
  EXPECT_THAT(LayerNames(*result),
              ElementsAre("in", "in.identity_conv", "after"));
  const Layer& conv = result->LayerByName("in.identity_conv");
  EXPECT_EQ(Extents(*result, "in.identity_conv"), (Extent4{1, 2, 2, 6}));
  const TypedArray* weights = result->store()->FindArray(conv.parameter_key());
  ASSERT_NE(weights, nullptr);
  EXPECT_THAT(weights->dims(), ElementsAre(6, 1, 1, 3));
  std::vector<uint32_t> row_sums;
  for (int out = 0; out < 6; ++out) {
    uint32_t sum = 0;
    for (int in = 0; in < 3; ++in) sum += weights->GetBits(out * 3 + in);
    row_sums.push_back(sum);
  }
  // The unit-scale 8-bit one is stored as 1.
  EXPECT_THAT(row_sums, ElementsAre(0, 0, 1, 1, 1, 0));
  // The row sums don't show which column holds the 1, so the first and last copied channels are
  // checked by position.
  EXPECT_EQ(weights->GetBits(2 * 3 + 0), 1u);
  EXPECT_EQ(weights->GetBits(4 * 3 + 2), 1u);
}

// The 3 x 6 weights of the padding above are 18 bytes: at that bound the
// padding is emulated, one byte below it is refused, keeping it on the CPU.
TEST(EmulateZeroPaddingTest, PaddingPastTheWeightBoundIsRefused) {
  for (const int64_t limit : {18, 17}) {
    auto graph =
        BuildGraph({Input("in", 1, 2, 2, 3),
                    model::MakeZeroPaddingLayer(
                        "zp", model::ZeroPaddingLayerParameters::Z, 2, 1, "in"),
                    model::MakeIdentityLayer("after", "zp")});
    LayerEmulation pass(*graph);
    pass.identity_convolution_byte_limit = limit;
    auto result = RunTransformationPass(pass);
    if (limit == 18) {
      EXPECT_TRUE(result.ok()) << result.status();
      continue;
    }
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.status().code(), absl::StatusCode::kResourceExhausted);
    // The error has to be recognisable as the refusal of one layer and name that layer, which is
    // more than the status code says.
    EXPECT_TRUE(IsLayerRefusal(result.status()));
    EXPECT_EQ(ErrorLayerOf(result.status()), "zp");
  }
}

// Entry i of the positions is the input dimension that output dimension i takes. {0, 1, 3, 2}
// turns an input of y 4, x 6, z 8 into an output of y 4, x 8, z 6. Input and output share one
// type, so no requantization is involved.
std::unique_ptr<LayerGraph> Transposed(
    std::array<int, 4> positions, int y, int x, int z,
    const model::TensorTypeProto& type = testing::U8()) {
  model::LayerProto transpose =
      model::MakeTransposeLayerFromDimensionIndexes("t", positions, "in");
  *transpose.mutable_output_type() = type;
  return BuildGraph({Input("in", 1, y, x, z, type), transpose,
                     model::MakeIdentityLayer("after", "t")});
}

int CountConvolutions(const LayerGraph& graph) {
  return static_cast<int>(graph.LayersOfType(layer_kind::kConvolution).size());
}

TEST(EmulateTransposeTest, IdentityIsANoop) {
  auto result = EmulateOk(*Transposed({0, 1, 2, 3}, 4, 6, 8));
  EXPECT_THAT(LayerNames(*result), ElementsAre("in", "in.noop", "after"));
}

// The reshape joins y and x into 4 * 6 = 24 rows and lays z out along x, which leaves the
// row-major order as it was. One convolution then gathers 6 rows at a time into 6 channels, giving
// 24 / 6 = 4 rows.
TEST(EmulateTransposeTest, YZXIsOneStepOfSix) {
  auto result = EmulateOk(*Transposed({0, 1, 3, 2}, 4, 6, 8));
  EXPECT_EQ(Extents(*result, "in.reshape"), (Extent4{1, 24, 8, 1}));
  EXPECT_EQ(CountConvolutions(*result), 1);
  EXPECT_EQ(Extents(*result, "in.reshape.conv2d"), (Extent4{1, 4, 8, 6}));
  EXPECT_THAT(InputNames(*result, "after"), ElementsAre("in.reshape.conv2d"));
}

// Element (y, x, z) of a transposed 2 x 3 x 5 input, by the positions the
// output's y, x and z take.
float Transposed235(const std::array<int, 4>& p, int64_t oy, int64_t ox,
                    int64_t oz) {
  // Works backwards from the output: each output coordinate is written to the input dimension it
  // was taken from. For {0, 3, 1, 2}, output (4, 1, 2) comes from input y = 1, x = 2, z = 4, whose
  // value under Counting is (1 * 3 + 2) * 5 + 4 = 29.
  std::array<int64_t, 4> source = {0, 0, 0, 0};
  source[p[1]] = oy;
  source[p[2]] = ox;
  source[p[3]] = oz;
  return static_cast<float>((source[1] * 3 + source[2]) * 5 + source[3]);
}

TEST(EmulateTransposeTest, EverySupportedPermutationMovesTheValues) {
  // With the batch dimension fixed there are six permutations; these are the five besides the
  // identity.
  const std::array<int, 4> permutations[] = {
      {0, 2, 1, 3}, {0, 1, 3, 2}, {0, 3, 2, 1}, {0, 2, 3, 1}, {0, 3, 1, 2}};
  for (const auto& p : permutations) {
    auto graph = Transposed(p, 2, 3, 5);
    auto result = EmulateOk(*graph);
    // The name of the last emulating layer depends on the permutation, so it is looked up as the
    // input of "after".
    const std::string last = InputNames(*result, "after").front();
    const Extent4 shape = Extents(*graph, "t");
    // Has to stop the test on a mismatch, because the loops below index the evaluated values by
    // this shape.
    ASSERT_EQ(Extents(*result, last), shape);
    Evaluator evaluator(*result);
    evaluator.SetInput("in", Counting(30));
    const std::vector<float>& out = evaluator.Evaluate(last);
    for (int64_t y = 0; y < shape[1]; ++y)
      for (int64_t x = 0; x < shape[2]; ++x)
        for (int64_t z = 0; z < shape[3]; ++z) {
          EXPECT_EQ(out[(y * shape[2] + x) * shape[3] + z],
                    Transposed235(p, y, x, z))
              << p[1] << p[2] << p[3] << " at " << y << x << z;
        }
  }
}

TEST(EmulateTransposeTest, LargeStepsAreSplit) {
  // x = 64 moves into z: one step of 2 inside one of 32.
  auto result = EmulateOk(*Transposed({0, 1, 3, 2}, 2, 64, 4));
  EXPECT_EQ(CountConvolutions(*result), 2);
  const std::string last = InputNames(*result, "after").front();
  EXPECT_EQ(Extents(*result, last), (Extent4{1, 2, 4, 64}));
  Evaluator evaluator(*result);
  evaluator.SetInput("in", Counting(2 * 64 * 4));
  const std::vector<float>& out = evaluator.Evaluate(last);
  for (int64_t y = 0; y < 2; ++y)
    for (int64_t z = 0; z < 4; ++z)
      for (int64_t x = 0; x < 64; ++x) {
        // The output is ordered y, z, x and the input y, x, z, so the expected value is the flat
        // index in the input.
        ASSERT_EQ(out[(y * 4 + z) * 64 + x], (y * 64 + x) * 4 + z)
            << y << " " << z << " " << x;
      }
}

TEST(EmulateTransposeTest, WhatCannotBeEmulated) {
  EXPECT_EQ(Emulate(*Transposed({1, 0, 2, 3}, 4, 6, 8)).status(),
            absl::UnimplementedError(
                "Layer t transposes the batch dimension, which cannot be "
                "emulated"));
  // 37 is prime and above 32, so it can't be split into smaller steps the way 64 is split into 2
  // and 32.
  EXPECT_EQ(Emulate(*Transposed({0, 1, 3, 2}, 2, 37, 4)).status(),
            absl::UnimplementedError(
                "Layer t needs a y-to-depth step of 37, which has no divisor "
                "of at most 32"));
  // The step of 3 would be small enough, so the refusal comes from the float type.
  EXPECT_EQ(Emulate(*Transposed({0, 1, 3, 2}, 2, 3, 4, testing::FloatType(5)))
                .status()
                .code(),
            absl::StatusCode::kUnimplemented);
  LayerEmulation kept(*Transposed({1, 0, 2, 3}, 4, 6, 8));
  kept.emulate_transpose = false;
  EXPECT_TRUE(kept.Run().ok());
}

// values -> pool (ARGMAX, window and strides s) -> unpool of `values`.
std::unique_ptr<LayerGraph> Unpooled(int kernel, int stride,
                                     bool second_consumer = false) {
  // The pool yields the position of the maximum in each window, which the unpool reads as its
  // second input after the values.
  model::LayerProto pool = model::MakePoolingLayerForMode(
      "pool", testing::U8(), model::PoolingLayerParameters::ARGMAX,
      model::VALID, {kernel, kernel, stride, stride}, "x");
  model::LayerProto unpool = model::MakeIdentityLayer("unpool", "v");
  unpool.add_input_layers("pool");
  unpool.mutable_index_unpool()->set_y_out_length(4);
  unpool.mutable_index_unpool()->set_x_out_length(4);
  *unpool.mutable_output_type() = testing::U8();
  // The values have one element per pooling window: (4 - 2) / 2 + 1 = 2 a side for kernel and
  // stride 2, and (4 - 3) / 2 + 1 = 1 for kernel 3 and stride 2.
  std::vector<model::LayerProto> layers = {
      Input("x", 1, 4, 4, 1),
      Input("v", 1, (4 - kernel) / stride + 1, (4 - kernel) / stride + 1, 1),
      pool, unpool, model::MakeIdentityLayer("after", "unpool")};
  if (second_consumer) layers.push_back(model::MakeIdentityLayer("y", "pool"));
  return BuildGraph(layers);
}

// Pool and unpool are replaced together, by layers that never produce the positions. That works
// when the windows tile the input without overlap and nobody else reads the pool. Kernel 3 with
// stride 2, or a second reader, leaves the unpool in place.
TEST(EmulateIndexUnpoolTest, WhichUnpoolingsAreEmulated) {
  auto graph = Unpooled(2, 2);
  auto result = EmulateOk(*graph);
  EXPECT_EQ(result->FindLayer("pool"), nullptr);
  EXPECT_EQ(result->FindLayer("unpool"), nullptr);
  EXPECT_THAT(InputNames(*result, "after"),
              ElementsAre("pool#unpool.emulation"));
  EXPECT_NE(EmulateOk(*Unpooled(3, 2))->FindLayer("unpool"), nullptr);
  EXPECT_NE(EmulateOk(*Unpooled(2, 2, true))->FindLayer("unpool"), nullptr);
}

// Evaluates the replacement on numbers: a value from v has to land on exactly one element of its
// window, even when the maximum occurs more than once.
TEST(EmulateIndexUnpoolTest, MaskMarksOneMaximumPerWindow) {
  auto result = EmulateOk(*Unpooled(2, 2));
  Evaluator evaluator(*result);
  // Window (0, 0) holds 5, 7, 7, 1 row by row; the later 7 is chosen.
  evaluator.SetInput("x", {5, 7, 0, 0,  //
                           7, 1, 0, 0,  //
                           0, 0, 0, 0,  //
                           0, 0, 0, 0});
  evaluator.SetInput("v", {10, 20, 30, 40});
  const std::vector<float>& out = evaluator.Evaluate("pool#unpool.emulation");
  // Rows are 4 wide, so window (0, 0) covers the flat indices 0, 1, 4 and 5. The chosen 7 is at
  // index 4 and receives 10, the first value of v.
  EXPECT_EQ((std::vector<float>{out[0], out[1], out[4], out[5]}),
            (std::vector<float>{0, 0, 10, 0}));
  // Ties over a whole window go to its last element.
  EXPECT_EQ((std::vector<float>{out[2], out[3], out[6], out[7]}),
            (std::vector<float>{0, 0, 0, 20}));
}

}  // namespace
}  // namespace korvex
