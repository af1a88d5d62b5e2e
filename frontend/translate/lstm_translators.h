#ifndef KORVEX_FRONTEND_TRANSLATE_LSTM_TRANSLATORS_H_
#define KORVEX_FRONTEND_TRANSLATE_LSTM_TRANSLATORS_H_

// The translation of the builtin LSTM operator: the basic kernel (version
// 2) as one cell of elementary layers, the full integer kernel (version 1)
// as one time step with its weights, biases and state outputs.

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/translate/partition_translator.h"
#include "model/schema/layer_model.pb.h"
#include "tflite/node.h"

namespace korvex::frontend {

// Dispatches on the version; the node must pass its support check again.
void TranslateLstm(PartitionTranslator& t, const tflite::Node& node,
                   int version, int32_t builtin_code);
void TranslateBasicLstm(PartitionTranslator& t, const tflite::Node& node);
void TranslateFullLstm(PartitionTranslator& t, const tflite::Node& node);

// Attaches the weights of a matrix-product slot (15 .. 22) to its layer in
// `layers`, and without layer normalisation the gate's bias to the
// input-side layer (slots 15, 17, 19, 21).
void AttachLstmGateWeights(PartitionTranslator& t, const tflite::Node& node,
                           const std::string& prefix, int slot, bool layer_norm,
                           std::vector<model::LayerProto>& layers);
// Attaches the bias of a normalised gate (norm slot 25, 28, 31 or 34) to
// its RESCALING layer, divided by the gate's coefficients.
void AddLayerNormGateBias(PartitionTranslator& t, const tflite::Node& node,
                          const std::string& prefix, int slot,
                          const std::vector<float>& coefficients,
                          std::vector<model::LayerProto>& layers);
// An int32 bias constant holding bias[k] * factor / coefficients[k],
// truncated toward zero.
void AddRescaledBiasConstant(PartitionTranslator& t, const tflite::Tensor& bias,
                             const std::vector<float>& coefficients,
                             model::LayerProto& layer, float factor);

}  // namespace korvex::frontend

#endif  // KORVEX_FRONTEND_TRANSLATE_LSTM_TRANSLATORS_H_
