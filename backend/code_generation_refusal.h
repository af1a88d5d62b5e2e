#ifndef KORVEX_BACKEND_CODE_GENERATION_REFUSAL_H_
#define KORVEX_BACKEND_CODE_GENERATION_REFUSAL_H_

// What keeps a model on the CPU when code generation refuses it, told to
// the refusal observer (support/refusal_observer.h).

#include <string>

#include "codegen/core/model_code_generator.h"
#include "codegen/model/layer_generator_table.h"
#include "model/layers/layer.h"

namespace korvex::backend {

// "Unsupported layer <kind>: <name>." followed by who refuses it (its
// generator, or the relocation of its output) and its entry in the caching
// plan: "Refused by its generator; parameters cached, not in place." The
// context still holds the plan it was refused under.
std::string DescribeUnsupportedLayer(const codegen::LayerGeneratorTable& table,
                                     const codegen::ModelCodeGenerator& context,
                                     const Layer& layer);

// A refused model: the description of its first unsupported layer to the
// observer.
void ReportUnsupportedModel(const codegen::LayerGeneratorTable& table,
                            const codegen::ModelCodeGenerator& context);

}  // namespace korvex::backend

#endif  // KORVEX_BACKEND_CODE_GENERATION_REFUSAL_H_
