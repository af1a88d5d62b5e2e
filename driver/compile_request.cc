/*
 * Builds the request that carries the models, their per-model settings and the compiler options
 * into a compile. Both public builders go through RequestOf and differ only in the callable that
 * supplies model i's bytes, either from disk or from memory. The same arguments and bytes
 * therefore give the same request content by either route.
 */
#include "driver/compile_request.h"

#include "config/chip_config_loader.h"
#include "config/default_compiler_options.h"
#include "driver/whole_file.h"
#include "tflite/flatbuffer_model.h"

namespace korvex::driver {

CompilerOptions CommandLineCompilerOptions(int32_t min_runtime_version,
                                           bool allocator_switch) {
  // The chip's defaults come first and the setters below override single fields, so fields not
  // named here keep their default. Replacing `options` later in the function would lose the
  // overrides.
  CompilerOptions options =
      DefaultCompilerOptionsForChip(LoadChipConfig(kFirstGenerationChipKind));
  options.mutable_parameter_caching()->set_enabled(true);
  MemoryAllocatorOptions& allocator = *options.mutable_memory_allocator();
  // Limits are in milliseconds: 300000 is five minutes, against a fifth of a second for the second
  // limit.
  allocator.set_time_limit_ms(300000);
  allocator.set_second_allocator_first(allocator_switch);
  allocator.set_second_time_limit_ms(200);
  options.set_min_runtime_version(min_runtime_version);
  options.set_embed_compiled_model_info(false);
  options.mutable_extension()->set_enabled(true);
  return options;
}

namespace {

// The request without its models; `contents` gives model i's bytes.
template <typename Contents>
CompileRequest RequestOf(
    size_t model_count, Contents contents,
    const std::vector<std::vector<std::string>>& intermediate_tensors,
    int32_t min_runtime_version, bool allocator_switch,
    bool enable_multiple_subgraphs) {
  CompileRequest request;
  *request.mutable_compiler_options() =
      CommandLineCompilerOptions(min_runtime_version, allocator_switch);
  request.set_chip_type(1);
  // Contents and spec are added in the same pass, so index i means the same model in both lists.
  // The loop over the tensor names relies on this and needs the specs to exist already.
  for (size_t i = 0; i < model_count; ++i) {
    request.add_model_contents(contents(i));
    request.add_model_specs()->set_enable_multiple_subgraphs(
        enable_multiple_subgraphs);
  }
  // One list per model; a longer list of lists is never read past the
  // models (the command line rejects any other count).
  for (size_t i = 0; i < intermediate_tensors.size() && i < model_count; ++i) {
    // An empty list adds no names. With one list and two models, the second model's spec simply
    // has none.
    for (const std::string& name : intermediate_tensors[i]) {
      request.mutable_model_specs(static_cast<int>(i))
          ->add_intermediate_tensors(name);
    }
  }
  return request;
}

}  // namespace

CompileRequest BuildCompileRequest(
    const std::vector<std::string>& model_paths,
    const std::vector<std::vector<std::string>>& intermediate_tensors,
    int32_t min_runtime_version, bool allocator_switch,
    bool enable_multiple_subgraphs) {
  // Files are read one at a time while the request is being filled. A failed read ends the
  // process, so no caller receives a request with a model left out.
  return RequestOf(
      model_paths.size(),
      [&](size_t i) {
        return ReadWholeFileOrExit(model_paths[i], tflite::kMaxModelFileBytes);
      },
      intermediate_tensors, min_runtime_version, allocator_switch,
      enable_multiple_subgraphs);
}

CompileRequest BuildCompileRequestOf(
    const std::vector<std::string>& model_contents,
    const std::vector<std::vector<std::string>>& intermediate_tensors,
    int32_t min_runtime_version, bool allocator_switch,
    bool enable_multiple_subgraphs) {
  // The explicit reference return type avoids an extra copy of each model, since a lambda returns
  // by value by default. `model_contents` has to outlive this call only, because the request
  // stores its own bytes.
  return RequestOf(
      model_contents.size(),
      [&](size_t i) -> const std::string& { return model_contents[i]; },
      intermediate_tensors, min_runtime_version, allocator_switch,
      enable_multiple_subgraphs);
}

}  // namespace korvex::driver
