/*
 * Builds the message that describes a compiled model: the exported graph, chip settings, tile
 * group count and, per layer, how its parameters are laid out. BuildCompiledModelInfo asks for the
 * layout decisions and passes each to ToLayerParameterLayout, which yields either exact
 * interpolation positions or a loop nest. BuildLayerParameterLoopNest appends the loops first and
 * then connects them by index, so a loop must exist before it is linked.
 */
#include "backend/compiled_model_info.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "backend/model_export.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/index_range.h"
#include "support/check.h"

namespace korvex::backend {
namespace {

namespace k = layer_kind;

const char* SymbolName(LoopSymbol symbol) {
  switch (symbol) {
    case LOOP_KX:
      return "kx";
    case LOOP_KY:
      return "ky";
    case LOOP_KW:
      return "kw";
    case LOOP_ZIN:
      return "zin";
    default:
      return "none";
  }
}

void AppendKernelLoops(const std::optional<ParameterKernel>& kernel,
                       LayerParameterLoopNest& nest) {
  if (!kernel) return;
  nest.Append(LOOP_KX, 1, kernel->kx);
  nest.Append(LOOP_KY, 1, kernel->ky);
  // A kernel of w = 1 gets no loop for it, so a three-dimensional convolution of that size has the
  // same nest as a flat one.
  if (kernel->w >= 2) nest.Append(LOOP_KW, 1, kernel->w);
}

}  // namespace

std::string ParameterLoopToString(const ParameterLoop& loop) {
  const std::string start =
      loop.start ? absl::StrCat(*loop.start) : std::string("null");
  // The end depends on `start` too: a loop without a start holds a plain 0 as its end, which would
  // read as a real bound.
  const std::string end =
      loop.start ? absl::StrCat(loop.end) : std::string("null");
  return absl::StrFormat("symbol:%s, range:%d, step:%d, start:%s, end:%s",
                         SymbolName(loop.symbol), loop.range, loop.step, start,
                         end);
}

// Returns the new loop's index. Callers keep it for linking, since the number of kernel loops
// before a later loop varies from none to three.
int32_t LayerParameterLoopNest::Append(LoopSymbol symbol, int32_t step,
                                       int32_t range) {
  KORVEX_CHECK(count_ < kMaxLoops);
  loops_[count_] = {symbol, step, range, std::nullopt, 0};
  return count_++;
}

// An inner loop has at most one outer loop, and it must come earlier in the nest. Several inner
// loops may share one outer, as the last loop of a packed nest does.
void LayerParameterLoopNest::LinkInnerToOuter(int32_t inner, int32_t outer) {
  KORVEX_CHECK(0 <= inner && inner < outer && outer < count_);
  KORVEX_CHECK(!outer_loop_of_.contains(inner));
  // Linked loops must run over the same symbol; a mismatch is fatal and prints both loops.
  if (loops_[inner].symbol != loops_[outer].symbol) {
    Fatal(absl::StrFormat("Inner loop[%d]: %s, Outer loop[%d]: %s", inner,
                          ParameterLoopToString(loops_[inner]), outer,
                          ParameterLoopToString(loops_[outer])));
  }
  outer_loop_of_[inner] = outer;
}

void LayerParameterLoopNest::SetParentLoop(int32_t parent, int32_t child) {
  KORVEX_CHECK(0 <= parent && parent < child && child < count_);
  // Parents form a chain that starts at loop 0, so links have to be set from there outward: (0, 1)
  // before (1, cell).
  KORVEX_CHECK(parent == 0 || parent_loop_of_.contains(parent));
  KORVEX_CHECK(!parent_loop_of_.contains(child));
  parent_loop_of_[child] = parent;
}

ParameterLoopNestProto LayerParameterLoopNest::ToProto() const {
  ParameterLoopNestProto proto;
  for (int32_t i = 0; i < count_; ++i) {
    ParameterLoopProto* loop = proto.add_loops();
    loop->set_symbol(loops_[i].symbol);
    loop->set_step(loops_[i].step);
    loop->set_range(loops_[i].range);
  }
  for (const auto& [inner, outer] : outer_loop_of_) {
    (*proto.mutable_outer_loop_of())[inner] = outer;
  }
  for (const auto& [child, parent] : parent_loop_of_) {
    (*proto.mutable_parent_loop_of())[child] = parent;
  }
  return proto;
}

// The linked depth loops chain by size, each one's step being the range of the loop before it.
// Take a flat kernel, divisor 4, 4 cells of 8 elements, padded depth 64 and input depth 50. As
// step and range, loop 0 is 1, 4; loop 1 is 4, 8; loop 2 is 32, 64; loops 3 and 4 are kx and ky;
// loop 5 is 64, 50; loop 6 is 8, 32; loop 7 is 50, 50. The outer links are 0 to 1, 1 to 2, 2 to 5,
// 5 to 7 and 6 to 7.
LayerParameterLoopNest BuildLayerParameterLoopNest(
    const std::optional<ParameterKernel>& kernel, int32_t input_depth,
    const executable::ParameterLayoutDecision& decision) {
  const int32_t divisor = decision.depth_divisor;
  const int32_t depth = decision.padded_depth.value_or(input_depth);
  LayerParameterLoopNest nest;
  nest.Append(LOOP_ZIN, 1, divisor);
  if (decision.cell_packing) {
    const int32_t cells = decision.cell_packing->cells_per_group;
    const int32_t elements = decision.cell_packing->elements_per_cell;
    const int32_t group = cells * elements;
    if (decision.padded_depth) {
      // A padded depth must hold whole groups: with groups of 32, 64 passes and 50 is fatal. An
      // unpadded depth is not checked.
      KORVEX_CHECK(group > 0 && *decision.padded_depth % group == 0);
    }
    nest.Append(LOOP_ZIN, divisor, elements);
    nest.LinkInnerToOuter(0, 1);
    nest.SetParentLoop(0, 1);
    const int32_t groups = nest.Append(LOOP_ZIN, group, depth);
    nest.LinkInnerToOuter(1, groups);
    AppendKernelLoops(kernel, nest);
    const int32_t padded = nest.Append(LOOP_ZIN, depth, input_depth);
    nest.LinkInnerToOuter(groups, padded);
    const int32_t cell = nest.Append(LOOP_ZIN, elements, group);
    nest.SetParentLoop(1, cell);
    const int32_t whole = nest.Append(LOOP_ZIN, input_depth, input_depth);
    nest.LinkInnerToOuter(padded, whole);
    nest.LinkInnerToOuter(cell, whole);
    return nest;
  }
  // Without cell packing one loop steps over the whole depth. Divisor 4, padded depth 12 and input
  // depth 10 give depth loops of 1, 4, then 4, 12, then 12, 10 and 10, 10 as step and range.
  nest.Append(LOOP_ZIN, divisor, depth);
  nest.LinkInnerToOuter(0, 1);
  nest.SetParentLoop(0, 1);
  AppendKernelLoops(kernel, nest);
  const int32_t padded = nest.Append(LOOP_ZIN, depth, input_depth);
  nest.LinkInnerToOuter(1, padded);
  const int32_t whole = nest.Append(LOOP_ZIN, input_depth, input_depth);
  nest.SetParentLoop(1, whole);
  return nest;
}

std::optional<LayerParameterLayoutProto> ToLayerParameterLayout(
    const Layer& layer, const executable::ParameterLayoutDecision& decision) {
  const model::LayerProto& proto = layer.layer_proto();
  std::optional<ParameterKernel> kernel;
  switch (layer.kind()) {
    case k::kConvolution:
      // The kernel's order is w, y, x; a flat convolution gets w = 1.
      kernel = ParameterKernel{1, proto.kernel_y_dim(), proto.kernel_x_dim()};
      break;
    case k::kConvolution3d:
      kernel = ParameterKernel{proto.kernel_w_dim(), proto.kernel_y_dim(),
                               proto.kernel_x_dim()};
      break;
    // These kinds have no kernel, so their nest holds depth loops only.
    case k::kFullyConnected:
    case k::kSfc:
    case k::kMatrixMultiply:
      break;
    case k::kImageInterpolation: {
      // An interpolation without exact positions has no layout to record, and the caller leaves
      // the layer out.
      if (!decision.exact_positions) return std::nullopt;
      const executable::ExactPositions& positions = *decision.exact_positions;
      KORVEX_CHECK(!positions.x.empty() || !positions.y.empty());
      LayerParameterLayoutProto layout;
      InterpolationExactPositionsProto* exact =
          layout.mutable_exact_positions();
      for (const int32_t y : positions.y) exact->add_y_indices(y);
      for (const int32_t x : positions.x) exact->add_x_indices(x);
      return layout;
    }
    default:
      Fatal(absl::StrCat("Parameter layout decision for layer ", layer.name(),
                         " of kind ", LayerTypeToString(layer.kind())));
  }
  // The unpadded depth of the first input; padding comes from the decision alone.
  const int32_t input_depth =
      static_cast<int32_t>(model::RangeSize(layer.InputShape(0).z));
  LayerParameterLayoutProto layout;
  *layout.mutable_loop_nest() =
      BuildLayerParameterLoopNest(kernel, input_depth, decision).ToProto();
  return layout;
}

CompiledModelInfoProto BuildCompiledModelInfo(
    const ChipConfig& config, const CompilerOptions& options,
    const LayerGraph& model, const tiles::ModelCompileState* compile_state) {
  CompiledModelInfoProto info;
  *info.mutable_model() = ExportModelWithConstants(model);
  ChipSettingsProto* chip = info.mutable_chip_settings();
  chip->set_float_support(config.tile_config().compiled_info_mode()
                              ? FLOAT_SUPPORTED
                              : FLOAT_UNSUPPORTED);
  chip->set_interpolation_fraction_bits(config.fixed_point().fraction_bits());
  // The layouts need the state of a full compile, so `compile_state` may be null only when regions
  // alone are prepared.
  if (!options.prepare_regions_only()) {
    KORVEX_CHECK(compile_state != nullptr);
    const executable::ParameterLayoutDecisions decisions =
        executable::DecideParameterLayout(config, model, *compile_state);
    for (const auto& [layer, decision] : decisions) {
      std::optional<LayerParameterLayoutProto> layout =
          ToLayerParameterLayout(*layer, decision);
      if (layout) {
        (*info.mutable_parameter_layouts())[layer->name()] = *std::move(layout);
      }
    }
  }
  // Two row groups by four column groups make 8 tile groups.
  info.set_num_tile_groups(options.parallelism().row_groups() *
                           options.parallelism().column_groups());
  return info;
}

}  // namespace korvex::backend
