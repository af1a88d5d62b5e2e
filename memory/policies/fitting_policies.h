#ifndef KORVEX_MEMORY_POLICIES_FITTING_POLICIES_H_
#define KORVEX_MEMORY_POLICIES_FITTING_POLICIES_H_

// Per-layer answers that memory planning needs from the compiler options
// and the chip configuration: whether a layer's output depth is split over
// the tiles (the memory-fitter policy), and the small output modes of
// OUTPUT and OUTPUT_SHARD layers (the three output-mode policies). The
// objects are made once from the options and hold nothing but their
// settings; the configuration and options must outlive them.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "model/layers/layer.h"
#include "model/shapes/tensor_distribution.h"
#include "model/shapes/tensor_layout.h"

namespace korvex {

// Per-tile output boxes, [row][column].
using TileBoxRows = std::vector<std::vector<model::TensorBox>>;

class MemoryFitterPolicy {
 public:
  virtual ~MemoryFitterPolicy() = default;
  // ShouldSplitZForDistribution with an empty distribution.
  virtual bool ShouldSplitZ(const Layer& layer) const;
  // Whether the layer's output depth is split over the tiles, given the
  // distribution of its output (empty when none is known yet).
  virtual bool ShouldSplitZForDistribution(
      const Layer& layer, const model::TensorDistribution& output) const = 0;
};

// Never splits.
class NoZSplitPolicy : public MemoryFitterPolicy {
 public:
  explicit NoZSplitPolicy(const ChipConfig* config);
  bool ShouldSplitZForDistribution(
      const Layer& layer,
      const model::TensorDistribution& output) const override;

 private:
  const ChipConfig* config_;
};

// Splits when the split computes faster and the unsplit form does not fit.
class ZSplitCostPolicy : public MemoryFitterPolicy {
 public:
  ZSplitCostPolicy(const ChipConfig* config, const CompilerOptions* options);
  bool ShouldSplitZForDistribution(
      const Layer& layer,
      const model::TensorDistribution& output) const override;

  bool UnsplitIsCheaper(const Layer& layer, int32_t z) const;
  bool ConvolutionNeedsSplit(const Layer& layer, int32_t z) const;
  bool SmallOutputDepth(const Layer& layer) const;
  // Tile-context bytes over the bytes of one wide row.
  int32_t capacity() const { return capacity_; }

 private:
  const ChipConfig* config_;
  const CompilerOptions* options_;
  int32_t capacity_;
  bool flexible_partitioner_;
};

// Splits by the layer's kind and shapes.
class ZSplitShapePolicy : public MemoryFitterPolicy {
 public:
  ZSplitShapePolicy(const ChipConfig* config, const CompilerOptions* options);
  bool ShouldSplitZForDistribution(
      const Layer& layer,
      const model::TensorDistribution& output) const override;

 private:
  const ChipConfig* config_;
  const CompilerOptions* options_;
};

// Option 25.1: 1 the cost policy, 2 the shape policy, else none. A null
// configuration is fatal, and so are null options.
std::unique_ptr<MemoryFitterPolicy> MakeMemoryFitterPolicy(
    const ChipConfig* config, const CompilerOptions* options);

// A small mode for OUTPUT and OUTPUT_SHARD layers; none for other kinds.
class OutputModePolicy {
 public:
  OutputModePolicy(const ChipConfig* config, const CompilerOptions* options);
  virtual ~OutputModePolicy() = default;
  std::optional<int32_t> ModeFor(const Layer& layer) const;

 protected:
  // The mode of an OUTPUT or OUTPUT_SHARD layer.
  virtual int32_t OutputMode(const Layer& layer) const = 0;

  const ChipConfig& config() const { return *config_; }
  const CompilerOptions& options() const { return *options_; }

 private:
  const ChipConfig* config_;
  const CompilerOptions* options_;
};

class OutputLayoutPolicy : public OutputModePolicy {
 public:
  using OutputModePolicy::OutputModePolicy;
  // Asked only for layers whose layout does not keep their depth (fatal
  // otherwise).
  bool OutputIsAligned(const Layer& layer) const;
};

class OutputLayoutPolicyByDepth : public OutputLayoutPolicy {
 public:
  using OutputLayoutPolicy::OutputLayoutPolicy;

 protected:
  int32_t OutputMode(const Layer& layer) const override;
};

class OutputLayoutPolicyOne : public OutputLayoutPolicy {
 public:
  using OutputLayoutPolicy::OutputLayoutPolicy;

 protected:
  int32_t OutputMode(const Layer&) const override { return 1; }
};

class OutputLayoutPolicyDefault : public OutputLayoutPolicy {
 public:
  using OutputLayoutPolicy::OutputLayoutPolicy;

 protected:
  int32_t OutputMode(const Layer& layer) const override;
};

class OutputShapePolicy : public OutputModePolicy {
 public:
  using OutputModePolicy::OutputModePolicy;
};

class OutputShapePolicyTwo : public OutputShapePolicy {
 public:
  using OutputShapePolicy::OutputShapePolicy;

 protected:
  int32_t OutputMode(const Layer&) const override { return 2; }
};

class OutputShapePolicyBySize : public OutputShapePolicy {
 public:
  using OutputShapePolicy::OutputShapePolicy;

 protected:
  int32_t OutputMode(const Layer& layer) const override;
};

class OutputFitterPolicy : public OutputModePolicy {
 public:
  using OutputModePolicy::OutputModePolicy;
  bool OutputIsAligned(const Layer& layer) const;
  // For a layer of mode 2 (fatal otherwise) and its planned per-tile output
  // boxes (at least the chip's tile rows and columns): whether the output
  // can be written from the layer's own bytes.
  bool DecideForLayer(const Layer& layer, const TileBoxRows& boxes) const;
};

class FitterPolicyOne : public OutputFitterPolicy {
 public:
  using OutputFitterPolicy::OutputFitterPolicy;

 protected:
  int32_t OutputMode(const Layer&) const override { return 1; }
};

class FitterPolicyByAlignment : public OutputFitterPolicy {
 public:
  using OutputFitterPolicy::OutputFitterPolicy;

 protected:
  int32_t OutputMode(const Layer& layer) const override;
};

class FitterPolicyByKind : public OutputFitterPolicy {
 public:
  using OutputFitterPolicy::OutputFitterPolicy;

 protected:
  int32_t OutputMode(const Layer& layer) const override;
};

class FitterPolicyDefault : public OutputFitterPolicy {
 public:
  using OutputFitterPolicy::OutputFitterPolicy;

 protected:
  int32_t OutputMode(const Layer& layer) const override;
};

struct FitterPolicies {
  std::unique_ptr<OutputLayoutPolicy> first;
  std::unique_ptr<OutputShapePolicy> second;
  std::unique_ptr<OutputFitterPolicy> third;
};

// Options 38.1, 38.2 and 38.3 pick the three policies; option 37 forces the
// first two. Null configuration or options are fatal.
FitterPolicies MakeFitterPolicies(const ChipConfig* config,
                                  const CompilerOptions* options);

// Whether the output layout keeps the source's depth, or the output is a
// single position.
bool OutputLayoutKeepsDepth(const Layer& layer);

}  // namespace korvex

#endif  // KORVEX_MEMORY_POLICIES_FITTING_POLICIES_H_
