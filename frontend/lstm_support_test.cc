/*
 * Checks the LSTM support decisions through whole model selection: each Case builds a model, runs
 * selection on it and compares the code logged for its single node. With starts from a default
 * model, which is supported for both kernels, and applies the case's changes, so a case shows the
 * effect of what its lambda sets. Where a case sets two faults, the expected code also pins the
 * order of the checker's tests. RescaledBiasValue is tested directly, with numbers.
 */
#include "frontend/lstm_support.h"

#include <functional>
#include <string>

#include "frontend/lstm_test_models.h"
#include "frontend/op_support_code.h"
#include "frontend/test_graphs.h"
#include "gtest/gtest.h"

namespace korvex::frontend {
namespace {

namespace code = support_code;
using lstm_test_models::BasicLstm;
using lstm_test_models::FullLstm;
using lstm_test_models::TensorType;
using Activation = tflite::schema::ActivationFunctionType;
using Kernel = tflite::schema::LSTMKernelType;

// The name becomes the test's suffix, so it must be unique within the suite and use only
// characters GoogleTest accepts in a test name.
struct Case {
  std::string name;
  // Held as a function so that a model is built when its test runs, not when the cases are
  // registered.
  std::function<std::string()> model;
  int32_t code;
  // Cases leave this out to test direct mode, where the checkers apply their extra limits; false
  // at the end of a case skips those.
  bool direct = true;
};

class LstmSupportTest : public ::testing::TestWithParam<Case> {};

TEST_P(LstmSupportTest, SelectionLogsTheCode) {
  ModelCompileSpec model_spec = test_graphs::DirectSettings();
  model_spec.set_use_direct_converter(GetParam().direct);
  const test_graphs::Selection selection =
      test_graphs::Select(GetParam().model(), model_spec);
  // An assertion that ends the test is needed here, since the code of node 0 is read next; the
  // trace is printed on failure.
  ASSERT_EQ(selection.log.node_codes_size(), 1) << selection.log.node_trace();
  EXPECT_EQ(test_graphs::CodeOf(selection, 0), GetParam().code);
}

// The change is copied into the returned function, which outlives this call. Callers spell out
// Model because it cannot be deduced from a lambda passed as a std::function.
template <typename Model>
std::function<std::string()> With(std::function<void(Model&)> change) {
  return [change] {
    Model model;
    change(model);
    return model.Build();
  };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LstmSupportTest,
    ::testing::Values(
        Case{"Basic", With<BasicLstm>([](BasicLstm&) {}), code::kSupported},
        Case{"Version3", With<BasicLstm>([](BasicLstm& m) { m.version = 3; }),
             code::kVersionNotSupported},
        Case{"Version4", With<FullLstm>([](FullLstm& m) { m.version = 4; }),
             code::kVersionNotSupported},
        Case{"Version2OfTheFullKernel",
             With<BasicLstm>([](BasicLstm& m) { m.kernel = Kernel::FULL; }),
             code::kOnlyBasicLstm},
        Case{"Version1OfTheBasicKernel",
             With<FullLstm>([](FullLstm& m) { m.kernel = Kernel::BASIC; }),
             code::kOnlyBasicLstm},
        Case{"BasicWithSixInputs",
             With<BasicLstm>([](BasicLstm& m) { m.extra_input = true; }),
             code::kNotMapped},
        Case{"BasicUint8State", With<BasicLstm>([](BasicLstm& m) {
               m.state_type = TensorType::UINT8;
             }),
             code::kUnsupportedDataType},
        Case{"BasicBiasComputedAtRunTime",
             With<BasicLstm>([](BasicLstm& m) { m.constant_bias = false; }),
             code::kParameterNotConstant},
        Case{"BasicConstantState",
             With<BasicLstm>([](BasicLstm& m) { m.constant_state = true; }),
             code::kSupported},
        Case{"BasicStatesAsGraphInputs",
             With<BasicLstm>([](BasicLstm& m) { m.variable_states = false; }),
             code::kSupported},
        // The gates split the weight rows four ways, on every path.
        Case{"BasicRowsNotInFourParts",
             With<BasicLstm>([](BasicLstm& m) { m.weight_rows = 62; }),
             code::kMalformed},
        Case{"BasicRowsNotInFourPartsOutsideDirectMode",
             With<BasicLstm>([](BasicLstm& m) { m.weight_rows = 62; }),
             code::kMalformed, false},
        // Input and previous output are concatenated as they are.
        Case{"BasicPreviousOutputOfAnotherScale",
             With<BasicLstm>([](BasicLstm& m) { m.h_prev_scale = 0.01f; }),
             code::kMalformed},
        Case{"BasicCellClip",
             With<BasicLstm>([](BasicLstm& m) { m.cell_clip = 2.0f; }),
             code::kOnlyBasicLstm},
        Case{"BasicCellClipOutsideDirectMode",
             With<BasicLstm>([](BasicLstm& m) { m.cell_clip = 2.0f; }),
             code::kSupported, false},

        Case{"Full", With<FullLstm>([](FullLstm&) {}), code::kSupported},
        Case{"FullWithLayerNorm",
             With<FullLstm>([](FullLstm& m) { m.layer_norm = true; }),
             code::kSupported},
        Case{"FullPeepholeBeforeTypes", With<FullLstm>([](FullLstm& m) {
               // Either change alone would give its own code: the peephole kOnlyBasicLstm, the
               // float input kUnsupportedDataType. The expected code shows that peepholes are
               // tested first.
               m.peephole = true;
               m.input_type = TensorType::FLOAT32;
             }),
             code::kOnlyBasicLstm},
        Case{"FullWith20Inputs",
             With<FullLstm>([](FullLstm& m) { m.input_count = 20; }),
             code::kNotMapped},
        Case{"FullInputOfRank1",
             With<FullLstm>([](FullLstm& m) { m.input_shape = {8}; }),
             code::kNotMapped},
        Case{"FullInt16Input", With<FullLstm>([](FullLstm& m) {
               m.input_type = TensorType::INT16;
             }),
             code::kUnsupportedDataType},
        Case{"FullProjectionComputedAtRunTime",
             With<FullLstm>([](FullLstm& m) { m.constant_projection = false; }),
             code::kParameterNotConstant},
        Case{"FullUint8Projection", With<FullLstm>([](FullLstm& m) {
               // Input 16 lies between bias slots but holds weights, so int8 is expected of it,
               // not int32.
               m.projection_type = TensorType::UINT8;
             }),
             code::kUnsupportedDataType},
        Case{"FullFloatInput", With<FullLstm>([](FullLstm& m) {
               m.input_type = TensorType::FLOAT32;
             }),
             code::kUnsupportedDataType},
        // The states' types are tested before the input's.
        Case{"FullFloatOutputState", With<FullLstm>([](FullLstm& m) {
               m.output_state_type = TensorType::FLOAT32;
               // On its own this gives kUnsupportedDataType, as in the case above, so kMalformed
               // can only come from the state.
               m.input_type = TensorType::FLOAT32;
             }),
             code::kMalformed},
        Case{"FullCellStateNotVariable",
             With<FullLstm>([](FullLstm& m) { m.variable_cell_state = false; }),
             code::kOnlyBasicLstm},
        Case{"FullOutputStateNotVariable", With<FullLstm>([](FullLstm& m) {
               // Either state missing from the variable tensors is enough; the cell state is
               // covered by the case above.
               m.variable_output_state = false;
             }),
             code::kOnlyBasicLstm},
        // What the direct translation does not decompose.
        Case{"FullCoupledInputAndForgetGates",
             With<FullLstm>([](FullLstm& m) { m.input_gate = false; }),
             code::kOnlyBasicLstm},
        Case{"FullProjectionWithoutBias",
             With<FullLstm>([](FullLstm& m) { m.projection_bias = false; }),
             code::kOnlyBasicLstm},
        Case{"FullTwoSteps", With<FullLstm>([](FullLstm& m) {
               // Axis 0 of a rank 3 input counts steps, so this is two steps of a batch of 1 with
               // depth 8.
               m.input_shape = {2, 1, 8};
             }),
             code::kOnlyBasicLstm},
        Case{"FullOneStepOfRank3", With<FullLstm>([](FullLstm& m) {
               m.input_shape = {1, 1, 8};
             }),
             code::kSupported},
        Case{"FullBatchOf2", With<FullLstm>([](FullLstm& m) {
               // With rank 2 there is no step axis, and the 2 is the batch extent.
               m.input_shape = {2, 8};
             }),
             code::kOnlyBasicLstm},
        Case{"FullLayerNormBatchOf2", With<FullLstm>([](FullLstm& m) {
               m.layer_norm = true;
               // The batch limit is tested before the layer normalisation inputs are looked at,
               // and applies with or without them.
               m.input_shape = {2, 8};
             }),
             code::kOnlyBasicLstm},
        Case{"FullSomeLayerNorms",
             With<FullLstm>([](FullLstm& m) { m.some_layer_norms = true; }),
             code::kOnlyBasicLstm},
        Case{"FullCellClip",
             With<FullLstm>([](FullLstm& m) { m.cell_clip = 1.0f; }),
             code::kOnlyBasicLstm},
        Case{"FullReluActivation", With<FullLstm>([](FullLstm& m) {
               m.fused_activation = Activation::RELU;
             }),
             code::kOnlyBasicLstm},
        // A zero coefficient leaves the gate's bias nothing to scale.
        Case{"FullZeroLayerNormCoefficient", With<FullLstm>([](FullLstm& m) {
               // Needed for the coefficient to matter: without normalisation the checker returns
               // before it reads one.
               m.layer_norm = true;
               m.coefficient = 0;
             }),
             code::kOnlyBasicLstm},
        Case{"FullCellClipOutsideDirectMode",
             With<FullLstm>([](FullLstm& m) { m.cell_clip = 1.0f; }),
             code::kSupported, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(RescaledBiasValueTest, TruncatesAndRefusesWhatInt32CannotHold) {
  // 1024 * (1 / 1024) is 1, and 1 / 0.5 is 2.
  EXPECT_EQ(RescaledBiasValue(1024, 0.5f, 1.0f / 1024), 2);
  // The quotient -1.5 is truncated toward zero; rounding down would give -2.
  EXPECT_EQ(RescaledBiasValue(-3, 1.0f, 0.5f), -1);
  EXPECT_EQ(RescaledBiasValue(5, 0.0f, 1.0f), std::nullopt);
  // 2^30 / 0.25 is 2^32, beyond the int32 range.
  EXPECT_EQ(RescaledBiasValue(1 << 30, 0.25f, 1.0f), std::nullopt);
}

}  // namespace
}  // namespace korvex::frontend
