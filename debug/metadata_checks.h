#ifndef KORVEX_DEBUG_METADATA_CHECKS_H_
#define KORVEX_DEBUG_METADATA_CHECKS_H_

// Checks of the debug metadata of a compiled program before it is trusted:
// every missing or inconsistent field of a tensor entry becomes one error.
// The checks only report; what to do about an error is the caller's.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "config/chip_config.pb.h"
#include "debug/debug_metadata.pb.h"

namespace korvex::debug {

// Categories of the error kinds.
inline constexpr int32_t kCommonMetadata = 0;
inline constexpr int32_t kCompilerMetadata = 1;
inline constexpr int32_t kReferenceMetadata = 2;

// Error kinds, 0 to 14; kind 0 is never produced.
enum MetadataErrorKind : int32_t {
  kNoAllocatedDimensions = 1,
  kNoSliceDimensions = 2,
  kDimensionCountsDiffer = 3,
  kLayoutElementBytes = 4,
  kTileXOutsideGrid = 5,
  kTileYOutsideGrid = 6,
  kNoReferenceDimensions = 7,
  kReferenceElementBytes = 8,
  kReferenceSize = 9,
  kNoTensorName = 10,
  kTagCount = 11,
  kNoLayout = 12,
  kDuplicateLayout = 13,
  kNoReference = 14,
};

struct MetadataError {
  int32_t kind = 0;
  std::string tensor_name;
  std::string message;
};

struct MetadataReport {
  // Bit c: some check of category c could not run.
  uint32_t incomplete = 0;
  std::vector<MetadataError> errors;
};

// The chip whose tile grid the layouts and tags must fit; without one
// those checks are skipped and the report says so.
struct MetadataChecker {
  std::optional<ChipConfig> chip;
};

MetadataError MakeMetadataError(int32_t kind, absl::string_view tensor_name,
                                absl::string_view message);

MetadataReport CheckNarrowMemoryTensorLayout(
    const MetadataChecker& checker, absl::string_view tensor_name,
    const metadata::NarrowMemoryTensorLayout& layout);
MetadataReport CheckReferenceTensorInfo(
    absl::string_view tensor_name, const metadata::ReferenceTensorInfo& info);
MetadataReport CheckTensorMetadata(const MetadataChecker& checker,
                                   const metadata::TensorMetadata& tensor);
MetadataReport CheckExecutableMetadata(const MetadataChecker& checker,
                                       const metadata::DebugEvents& events);

// The errors of one category, in order, with an empty mask.
MetadataReport FilterMetadataErrors(const MetadataReport& report,
                                    int32_t category);
// Whether every check of the category ran; the category must be below 32.
bool MetadataCategoryComplete(const MetadataReport& report, int32_t category);

// "<source> metadata error for tensor '<name>': <message>".
std::string TensorMetadataError(const MetadataError& error);

}  // namespace korvex::debug

#endif  // KORVEX_DEBUG_METADATA_CHECKS_H_
