#include "debug/metadata_checks.h"

#include <map>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "support/check.h"

namespace korvex::debug {
namespace {

struct KindInfo {
  const char* source;
  int32_t category;
};

constexpr KindInfo kKinds[] = {
    {"common", kCommonMetadata},              // 0
    {"compiler", kCompilerMetadata},          // 1
    {"compiler", kCompilerMetadata},          // 2
    {"compiler", kCompilerMetadata},          // 3
    {"compiler", kCompilerMetadata},          // 4
    {"compiler", kCompilerMetadata},          // 5
    {"compiler", kCompilerMetadata},          // 6
    {"reference model", kReferenceMetadata},  // 7
    {"reference model", kReferenceMetadata},  // 8
    {"reference model", kReferenceMetadata},  // 9
    {"common", kCommonMetadata},              // 10
    {"compiler", kCompilerMetadata},          // 11
    {"compiler", kCompilerMetadata},          // 12
    {"compiler", kCompilerMetadata},          // 13
    {"reference model", kReferenceMetadata},  // 14
};

const KindInfo& Kind(int32_t kind) {
  if (kind < 0 || kind > 14) {
    Fatal(absl::StrCat("No metadata error kind ", kind));
  }
  return kKinds[kind];
}

bool ValidElementBytes(int32_t bytes) {
  return bytes == 1 || bytes == 2 || bytes == 4;
}

void Append(MetadataReport& report, MetadataReport part) {
  report.incomplete |= part.incomplete;
  for (MetadataError& error : part.errors) {
    report.errors.push_back(std::move(error));
  }
}

}  // namespace

MetadataError MakeMetadataError(int32_t kind, absl::string_view tensor_name,
                                absl::string_view message) {
  return {kind, std::string(tensor_name), std::string(message)};
}

MetadataReport CheckNarrowMemoryTensorLayout(
    const MetadataChecker& checker, absl::string_view tensor_name,
    const metadata::NarrowMemoryTensorLayout& layout) {
  MetadataReport report;
  const auto error = [&](int32_t kind, std::string message) {
    report.errors.push_back(MakeMetadataError(kind, tensor_name, message));
  };
  const int32_t allocated = layout.allocated_info_size();
  const int32_t sliced = layout.slice_info_size();
  if (allocated == 0) {
    error(kNoAllocatedDimensions, "allocated_info has no defined dimensions");
  }
  if (sliced == 0) {
    error(kNoSliceDimensions, "slice_info has no defined dimensions");
  }
  if (allocated != 0 && sliced != 0 && allocated != sliced) {
    error(kDimensionCountsDiffer,
          absl::StrFormat("allocated_info (%d) and slice_info (%d) have "
                          "different dimensions",
                          allocated, sliced));
  }
  if (!ValidElementBytes(layout.bytes_per_tensor_element())) {
    error(kLayoutElementBytes,
          absl::StrFormat("bytes_per_tensor_element (%d) expected to be 1, 2, "
                          "or 4",
                          layout.bytes_per_tensor_element()));
  }
  if (!checker.chip.has_value()) {
    report.incomplete |= 1u << kCompilerMetadata;
    return report;
  }
  const int32_t columns = checker.chip->tile_config().tile_columns();
  const int32_t rows = checker.chip->tile_config().tile_rows();
  if (layout.tile_x() >= columns) {
    error(kTileXOutsideGrid,
          absl::StrFormat("tile_x (%d) is invalid for configuration with %d "
                          "x-tiles",
                          layout.tile_x(), columns));
  }
  if (layout.tile_y() >= rows) {
    error(kTileYOutsideGrid,
          absl::StrFormat("tile_y (%d) is invalid for configuration with %d "
                          "y-tiles",
                          layout.tile_y(), rows));
  }
  return report;
}

MetadataReport CheckReferenceTensorInfo(
    absl::string_view tensor_name, const metadata::ReferenceTensorInfo& info) {
  MetadataReport report;
  const auto error = [&](int32_t kind, std::string message) {
    report.errors.push_back(MakeMetadataError(kind, tensor_name, message));
  };
  if (info.layout_size() == 0) {
    error(kNoReferenceDimensions, "layout has no defined dimensions");
  }
  const int32_t element_bytes = info.bytes_per_tensor_element();
  if (!ValidElementBytes(element_bytes)) {
    error(kReferenceElementBytes,
          absl::StrFormat("bytes_per_tensor_element (%d) expected to be 1, 2, "
                          "or 4",
                          element_bytes));
  }
  if (info.layout_size() > 0) {
    int64_t elements = 1;
    for (const metadata::DimensionInterval& dimension : info.layout()) {
      elements *= int64_t{dimension.last()} - dimension.first() + 1;
    }
    const int64_t size = static_cast<int64_t>(info.tensor_data().size());
    if (size != element_bytes * elements) {
      error(kReferenceSize,
            absl::StrFormat("tensor is %d bytes, but expected to be %d bytes "
                            "based on %d %d-byte elements",
                            size, element_bytes * elements, elements,
                            element_bytes));
    }
  }
  return report;
}

MetadataReport CheckTensorMetadata(const MetadataChecker& checker,
                                   const metadata::TensorMetadata& tensor) {
  MetadataReport report;
  const std::string& name = tensor.tensor_name();
  const auto error = [&](int32_t kind, std::string message) {
    report.errors.push_back(MakeMetadataError(kind, name, message));
  };
  if (name.empty()) error(kNoTensorName, "tensor_name is not specified");
  if (checker.chip.has_value()) {
    const int32_t tiles = checker.chip->tile_config().tile_columns() *
                          checker.chip->tile_config().tile_rows();
    if (tensor.instruction_tag_size() != tiles) {
      error(kTagCount,
            absl::StrFormat("instruction_tag size (%d) does not match number "
                            "of tiles (%d)",
                            tensor.instruction_tag_size(), tiles));
    }
  } else {
    report.incomplete |= 1u << kCompilerMetadata;
  }
  if (tensor.narrow_memory_tensor_layout_size() == 0) {
    error(kNoLayout, "narrow_memory_tensor_layout is not defined");
  }
  // Keyed by (tile_y, tile_x): duplicates are reported row by row.
  std::map<std::pair<int32_t, int32_t>, int32_t> layouts_per_tile;
  for (const metadata::NarrowMemoryTensorLayout& layout :
       tensor.narrow_memory_tensor_layout()) {
    ++layouts_per_tile[{layout.tile_y(), layout.tile_x()}];
  }
  for (const auto& [tile, count] : layouts_per_tile) {
    if (count > 1) {
      error(kDuplicateLayout,
            absl::StrFormat("duplicate narrow_memory_tensor_layout tile-x "
                            "(%d), tile-y (%d) detected",
                            tile.second, tile.first));
    }
  }
  if (!tensor.has_reference_tensor_info()) {
    error(kNoReference, "reference_tensor_info is not defined");
  }
  for (const metadata::NarrowMemoryTensorLayout& layout :
       tensor.narrow_memory_tensor_layout()) {
    Append(report, CheckNarrowMemoryTensorLayout(checker, name, layout));
  }
  if (tensor.has_reference_tensor_info()) {
    Append(report,
           CheckReferenceTensorInfo(name, tensor.reference_tensor_info()));
  }
  return report;
}

MetadataReport CheckExecutableMetadata(const MetadataChecker& checker,
                                       const metadata::DebugEvents& events) {
  MetadataReport report;
  for (const metadata::DebugEvent& event : events.events()) {
    if (event.has_tensor_metadata()) {
      Append(report, CheckTensorMetadata(checker, event.tensor_metadata()));
    }
  }
  return report;
}

MetadataReport FilterMetadataErrors(const MetadataReport& report,
                                    int32_t category) {
  MetadataReport filtered;
  for (const MetadataError& error : report.errors) {
    if (Kind(error.kind).category == category) {
      filtered.errors.push_back(error);
    }
  }
  return filtered;
}

bool MetadataCategoryComplete(const MetadataReport& report, int32_t category) {
  if (category < 0 || category >= 32) {
    Fatal(absl::StrCat("No metadata category ", category));
  }
  return (report.incomplete & (1u << category)) == 0;
}

std::string TensorMetadataError(const MetadataError& error) {
  return absl::StrFormat("%s metadata error for tensor '%s': %s",
                         Kind(error.kind).source, error.tensor_name,
                         error.message);
}

}  // namespace korvex::debug
