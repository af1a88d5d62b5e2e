/*
 * Words the reason a model was refused by code generation and passes it to the refusal observer.
 * ReportUnsupportedModel finds the first unsupported layer and has DescribeUnsupportedLayer build
 * the sentence from the generator table and the caching entries held in the context.
 */
#include "backend/code_generation_refusal.h"

#include "absl/strings/str_cat.h"
#include "codegen/core/parameter_caching.h"
#include "codegen/model/model_code_generation.h"
#include "support/refusal_observer.h"

namespace korvex::backend {

std::string DescribeUnsupportedLayer(const codegen::LayerGeneratorTable& table,
                                     const codegen::ModelCodeGenerator& context,
                                     const Layer& layer) {
  // The relocation is blamed by elimination: a refused layer that does have a generator. The text
  // is therefore only meaningful for a layer already known to be unsupported.
  const bool generator = !codegen::HasLayerGenerator(table, context, layer);
  const char* road = "no caching entry";
  if (codegen::HasParameterCachingEntry(context, layer) ||
      codegen::FindParameterCachingEntry(context, layer)) {
    road = "parameters cached in place";
  } else if (codegen::HasCachingEntry(context, layer)) {
    road = "parameters cached, not in place";
  }
  return absl::StrCat(
      codegen::UnsupportedLayerRefusal(layer).message(), " Refused by ",
      generator ? "its generator" : "the relocation of its output", "; ", road,
      ".");
}

void ReportUnsupportedModel(const codegen::LayerGeneratorTable& table,
                            const codegen::ModelCodeGenerator& context) {
  // A null result means that no layer is unsupported, and nothing is reported.
  if (const Layer* layer = codegen::FirstUnsupportedLayer(table, context)) {
    ReportRefusal(DescribeUnsupportedLayer(table, context, *layer));
  }
}

}  // namespace korvex::backend
