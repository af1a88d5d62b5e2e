#ifndef KORVEX_BACKEND_BACKEND_SESSION_H_
#define KORVEX_BACKEND_BACKEND_SESSION_H_

// The layer path's back end for one invocation. The front end's first pass
// collects the transformed models; the session compiles them together and
// keeps, for every model, the package that becomes its custom operator's
// payload, the memory figures of the summary and the timings, which the
// second pass reads by model index.
//
// Every back-end failure here but one is a broken contract: the process
// ends with exit status 1 after one line on standard error that names the
// failed stage, the layer when known, and the reason. The exception is a
// layer the accelerator cannot take (AsLayerRefusal): the session keeps the
// refusal, packs nothing, and the front end compiles again with that
// layer's operator on the CPU.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/time/time.h"
#include "backend/compiler.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "isa/instruction.pb.h"
#include "model/graph/layer_graph.h"

namespace korvex::backend {

// The custom operator's payload of one built model: its main executable,
// then its parameter-caching executable when caching is on and one was
// written, packed into one package. Empty for a model whose build wrote no
// executable (its code generation was refused); its partitions then stay
// on the CPU.
std::string PackModelExecutables(const ExecutableBuilder& builder);
// The same package, the builder's executables released as soon as the
// package holds them: a large model's weights are not held once more while
// it is finished.
std::string PackModelExecutablesReleasing(ExecutableBuilder& builder);

class BackendSession {
 public:
  // Loads the configuration of `chip_kind` and runs the whole compile;
  // `options` holds one entry per model. The models stay the caller's and
  // must outlive the session.
  BackendSession(std::vector<const LayerGraph*> models, int chip_kind,
                 const std::vector<CompilerOptions>& options);
  BackendSession(const BackendSession&) = delete;
  BackendSession& operator=(const BackendSession&) = delete;
  virtual ~BackendSession();

  // Compiles `models` with a new Compiler and packs each model's
  // executables. The constructor's body after loading the configuration.
  void Run(std::vector<const LayerGraph*> models,
           const std::vector<CompilerOptions>& options);

  int model_count() const { return static_cast<int>(models_.size()); }
  // By model index, in the order of the models given.
  const std::string& package(int index) const { return packages_.at(index); }
  int32_t cache_bytes_left(int index) const {
    return cache_bytes_left_.at(index);
  }
  int32_t cache_bytes_used(int index) const {
    return cache_bytes_used_.at(index);
  }
  int32_t streamed_bytes(int index) const { return streamed_bytes_.at(index); }
  // The packed model's program, read from its builder (the session keeps
  // no copy); empty for a model not packed here.
  const std::vector<isa::InstructionProto>& program(int index) const;
  // Zero for a model whose build never ran.
  absl::Duration build_duration(int index) const;
  // Time spent making builders and planning parameter caching.
  absl::Duration setup_duration() const { return setup_duration_; }
  const ChipConfig& chip_config() const { return chip_config_; }
  // OK, or the refusal of a layer of model `refused_model()` that ended the
  // compile before anything was packed.
  const absl::Status& refusal() const { return refusal_; }
  int refused_model() const { return refused_model_; }

 protected:
  // A session that compiles nothing, for doubles that fill the results
  // themselves.
  BackendSession();

  // One more model's results, as Run leaves them.
  void AddResult(const LayerGraph* model, std::string package,
                 int32_t cache_bytes_used, int32_t cache_bytes_left,
                 int32_t streamed_bytes, absl::Duration build_duration);

 private:
  void PackModel(int index);

  std::vector<std::string> packages_;
  std::vector<int32_t> cache_bytes_left_;
  std::vector<int32_t> cache_bytes_used_;
  std::vector<int32_t> streamed_bytes_;
  // Whether the model's program is its builder's: packed here with a
  // non-empty package.
  std::vector<bool> has_program_;
  absl::Duration setup_duration_;
  absl::flat_hash_map<const LayerGraph*, absl::Duration> build_durations_;
  std::vector<const LayerGraph*> models_;
  std::unique_ptr<Compiler> compiler_;
  ChipConfig chip_config_;
  absl::Status refusal_;
  int refused_model_ = -1;
};

}  // namespace korvex::backend

#endif  // KORVEX_BACKEND_BACKEND_SESSION_H_
