#ifndef KORVEX_MODEL_LAYERS_KIND_SUPPORT_H_
#define KORVEX_MODEL_LAYERS_KIND_SUPPORT_H_

// Small helpers the layer kind classes share: the construction checks and
// the values their output stages read of a layer.

#include <cstdint>
#include <string>
#include <vector>

#include "model/layers/layer.h"
#include "model/layers/output_stage_inputs.h"
#include "model/layers/rescaling_output_stage.h"
#include "model/schema/tensor_schema.pb.h"

namespace korvex {

// Fatal unless `layer` is of `kind` and names exactly `input_count` inputs.
void CheckKindAndInputCount(const Layer& layer, LayerType kind,
                            int input_count);

StageQuantization StageRecord(const QuantizationParams& record);
std::vector<StageQuantization> StageRecords(
    const std::vector<QuantizationParams>& records);

// The data type of the output tensor of the layer's first input (0 when
// the layer has no input linked).
int32_t InputDataType(const Layer& layer);

// The data type of input `index`: a source layer's own output type (it
// reads no input), else the output type of that input. Fatal at 6 or more,
// and for an index past the inputs of a layer that is no source.
int32_t InputDataType(const Layer& layer, int index);

// The layer's own output data type, fatal at 6 or more.
int32_t OutputDataType(const Layer& layer);

// "output_byte_width: <bytes of the output type>, <shapes>": the parameter
// text of the kinds that only hold or pass data.
std::string OutputByteWidthText(const Layer& layer);

// A reader of the layer's 32-bit value list in the parameter store.
BiasSource LayerValueListReader(const Layer& layer);

// The function mode of a fused activation kind: 1 square root, 3
// reciprocal, 2 reciprocal square root, 0 (a polynomial over its domain)
// for every other kind.
int32_t FunctionCaseTableValue(int32_t activation);

// The function mode of an element-wise function's case (0 for a custom
// polynomial and the table functions without a mode of their own).
int32_t FunctionCaseMode(const model::FlexibleActivationFunctionProto& f);

// Whether a function unit computes the element-wise function (its case is
// evaluated by a polynomial). An unset case is fatal.
bool FunctionCaseNeedsPolynomial(
    const model::FlexibleActivationFunctionProto& f);

// The polynomial of an element-wise function: the shared table's for the
// built-in functions, its own spline (5 coefficients a piece) otherwise.
// The reader refers to `f`, which must outlive it.
SplineReader ActivationCaseSplineReader(
    const model::FlexibleActivationFunctionProto& f);

// CombineScales of the function with extra per-channel scales. The combiner
// refers to `f`, which must outlive it.
ScaleCombiner ScaleCombinerFor(const model::FlexibleActivationFunctionProto& f);

// A reader of the built-in polynomial of a fused activation kind.
SplineReader ActivationSplineReader(int32_t activation);

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_KIND_SUPPORT_H_
