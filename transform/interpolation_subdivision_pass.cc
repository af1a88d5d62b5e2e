/*
 * Replaces bilinear interpolations by a grid of slices, smaller interpolations and concatenations.
 * Run walks the graph in topological order, and for each bilinear layer picks the Subdivide
 * instance for the hardware's fraction bits. Subdivide has the whole grid computed and checked
 * before it inserts anything, so a refused layer is left as it was. It then builds the pieces row
 * by row through a Placement, which keeps them in data-flow order, moves the readers to the last
 * concatenation and removes the original layer.
 */
#include "transform/interpolation_subdivision_pass.h"

#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "model/builders/data_layer_builders.h"
#include "model/numeric/interpolation_subdivision.h"
#include "model/shapes/index_range.h"
#include "support/check.h"
#include "transform/transform_settings.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::ImageInterpolationLayerParameters;
using model::ImageInterpolationSubParameters;

// Turns the plan for one axis of a piece into layer parameters. Offset and stride count in units
// of 2^-kFractionBits, so with 7 bits a stride of 256 means two input pixels per output pixel. The
// bit count has to be stored along with them, or the numbers could not be read.
template <int kFractionBits>
ImageInterpolationSubParameters Steps(
    const InterpolationChunk<kFractionBits>& chunk) {
  ImageInterpolationSubParameters steps;
  steps.set_offset(static_cast<uint32_t>(chunk.start_fraction));
  steps.set_stride(static_cast<uint32_t>(chunk.stride));
  steps.set_fractional_bits(kFractionBits);
  return steps;
}

template <int kFractionBits>
bool ReadsPadding(const InterpolationChunk<kFractionBits>& chunk) {
  return chunk.padding_before != 0 || chunk.padding_after != 0;
}

// Inserts each new layer after the one inserted before it, so that the
// pieces stand in data-flow order right after the interpolation's input.
class Placement {
 public:
  Placement(TransformationPass& pass, std::string anchor)
      : pass_(pass), anchor_(std::move(anchor)) {}
  // The returned reference points at anchor_, which the next call overwrites. Callers therefore
  // copy the name into a string or a vector before they insert again.
  const std::string& Insert(const model::LayerProto& layer) {
    pass_.InsertLayerAfter(layer, anchor_);
    anchor_ = layer.name();
    return anchor_;
  }

 private:
  TransformationPass& pass_;
  std::string anchor_;
};

}  // namespace

absl::Status InterpolationSubdivision::Run() {
  // Zero is the off switch and is tested exactly. It comes before everything else, so the pass
  // then changes nothing and does not look at the fraction bits either.
  if (InterpolationSubdivisionTolerance() == 0.0) return absl::OkStatus();
  for (const std::string& name : name_graph().TopologicalOrder()) {
    const model::LayerProto& layer = LayerProtoOf(name);
    if (KindOf(layer) != k::kImageInterpolation ||
        layer.image_interpolation().mode() !=
            ImageInterpolationLayerParameters::BILINEAR) {
      continue;
    }
    absl::Status status;
    // The bit count is a template argument, so the value known at run time has to be mapped to one
    // of two instances. The check sits inside the loop: a graph without bilinear interpolations
    // succeeds with any count.
    if (hardware_fractional_bits == 16) {
      status = Subdivide<16>(name);
    } else if (hardware_fractional_bits == 7) {
      status = Subdivide<7>(name);
    } else {
      return absl::InvalidArgumentError("Unsupported hardware fractional bits");
    }
    if (!status.ok()) return status;
  }
  return absl::OkStatus();
}

template <int kFractionBits>
absl::Status InterpolationSubdivision::Subdivide(const std::string& name) {
  const std::vector<std::string>& inputs = name_graph().Predecessors(name);
  if (inputs.size() != 1) {
    Fatal(absl::StrCat("interpolation ", name, " without exactly one input"));
  }
  const std::string input = inputs.front();
  const model::Region& from = OutputRegion(input);
  const model::Region& to = OutputRegion(name);
  // Held as a copy because its output type is read for each piece, at a time when insertions are
  // already changing the graph.
  const model::LayerProto layer = LayerProtoOf(name);
  // Any stride mode other than align-corners is sampled the default way.
  const SamplingMethod method =
      layer.image_interpolation().stride_mode() ==
              ImageInterpolationLayerParameters::TENSORFLOW_ALIGN_CORNERS
          ? SamplingMethod::kTensorFlowAlignCorners
          : SamplingMethod::kTensorFlowDefault;
  const absl::StatusOr<Interpolation2DChunks<kFractionBits>> grid =
      Subdivide2DInterpolation<kFractionBits>(
          InterpolationSubdivisionTolerance(), method,
          {static_cast<int32_t>(model::RangeSize(from.y)),
           static_cast<int32_t>(model::RangeSize(from.x))},
          {static_cast<int32_t>(model::RangeSize(to.y)),
           static_cast<int32_t>(model::RangeSize(to.x))});
  if (!grid.ok()) return grid.status();
  const int32_t rows = grid->y_chunk_count;
  const int32_t columns = grid->x_chunk_count;
  // A single piece would equal the layer itself, so it stays. From here on there are at least two
  // rows or two columns.
  if (rows == 1 && columns == 1) return absl::OkStatus();
  // A piece whose window reaches past the input would read padding that
  // nothing provides.
  for (const auto& [y, x] : grid->chunks) {
    if (ReadsPadding(y) || ReadsPadding(x)) {
      return absl::UnimplementedError(absl::StrFormat(
          "Interpolation %s cannot be subdivided: a piece reads beyond its "
          "input.",
          name));
    }
  }

  const std::string final_name = MakeUniqueNameJoined(name, "subdivided");
  Placement placement(*this, input);
  std::vector<std::string> row_results;
  for (int32_t r = 0; r < rows; ++r) {
    // The chunks are stored row by row, and all pieces of a row share the same y part, so the
    // first of the row is enough. With 2 columns, row 1 starts at index 2.
    const auto& y_chunk = grid->chunks[static_cast<size_t>(r * columns)].first;
    std::string row_input = input;
    // With a single row the pieces read the input directly, since a slice over all of y would do
    // nothing.
    if (rows > 1) {
      row_input = placement.Insert(model::MakeSliceLayer(
          MakeUniqueNameJoined(name, absl::StrCat("y_slice_", r)),
          model::DIMENSION_MODE_Y, y_chunk.input_start, y_chunk.input_count,
          input));
    }
    std::vector<std::string> pieces;
    for (int32_t c = 0; c < columns; ++c) {
      const auto& x_chunk =
          grid->chunks[static_cast<size_t>(r * columns + c)].second;
      const std::string piece = absl::StrCat("y_slice_", r, "_x_slice_", c);
      std::string piece_input = row_input;
      // The x slice is taken from the row's slice, not from the input, so piece (r, c) sees only
      // the rows of r and the columns of c.
      if (columns > 1) {
        piece_input = placement.Insert(model::MakeSliceLayer(
            MakeUniqueNameJoined(name, piece), model::DIMENSION_MODE_X,
            x_chunk.input_start, x_chunk.input_count, row_input));
      }
      const std::string interpolation =
          MakeUniqueNameJoined(name, absl::StrCat(piece, "_interpolation"));
      // Each piece keeps the numeric type of the original output, but the copied type also carries
      // the old name and has to be renamed.
      model::TensorTypeProto type = layer.output_type();
      type.set_name(interpolation);
      pieces.push_back(placement.Insert(model::MakeImageInterpolationLayer(
          interpolation, type, ImageInterpolationLayerParameters::BILINEAR,
          Steps(y_chunk), Steps(x_chunk), y_chunk.output_count,
          x_chunk.output_count, piece_input)));
    }
    // The row is complete with its one piece. There must be several rows in this case, so the y
    // concatenation below still produces final_name.
    if (columns == 1) {
      row_results.push_back(pieces.front());
      continue;
    }
    // With one row this is the last layer and takes the final name itself; otherwise it is one
    // input of the y concatenation.
    const std::string concatenation =
        rows == 1 ? final_name
                  : MakeUniqueNameJoined(name, absl::StrCat("x_concat_", r));
    row_results.push_back(placement.Insert(model::MakeConcatenationLayer(
        concatenation, model::ConcatenationLayerParameters::X, pieces)));
  }
  if (rows > 1) {
    placement.Insert(model::MakeConcatenationLayer(
        final_name, model::ConcatenationLayerParameters::Y, row_results));
  }
  // Copied before the redirection, which changes the list of successors it comes from.
  const std::vector<std::string> readers = name_graph().Successors(name);
  // Every reading moves over: the interpolation is removed.
  RedirectConsumers(name, final_name, readers, /*first_only=*/false);
  // Comes last, because the readers must have their new input before the old one goes.
  RemoveLayer(name);
  return absl::OkStatus();
}

}  // namespace korvex
