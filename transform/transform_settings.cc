/*
 * Keeps two process-wide values in atomics that the setters overwrite and the getters load; a
 * value set by one test stays in force until it is set again.
 */
#include "transform/transform_settings.h"

#include <atomic>

namespace korvex {
namespace {

std::atomic<bool> loop_fusion_disabled{false};
std::atomic<double> interpolation_subdivision_tolerance{0.0};

}  // namespace

void SetLoopFusionDisabled(bool disabled) { loop_fusion_disabled = disabled; }

bool LoopFusionDisabled() { return loop_fusion_disabled; }

void SetInterpolationSubdivisionTolerance(double tolerance) {
  interpolation_subdivision_tolerance = tolerance;
}

double InterpolationSubdivisionTolerance() {
  return interpolation_subdivision_tolerance;
}

}  // namespace korvex
