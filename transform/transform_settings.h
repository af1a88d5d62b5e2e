#ifndef KORVEX_TRANSFORM_TRANSFORM_SETTINGS_H_
#define KORVEX_TRANSFORM_TRANSFORM_SETTINGS_H_

// Process-wide switches of the model transformer that no command-line
// option sets; code (tests, tools) changes them. The compile runs on one
// thread, but the switches are atomic all the same.

namespace korvex {

// When set, the transformer skips loop fusion. Off by default.
void SetLoopFusionDisabled(bool disabled);
bool LoopFusionDisabled();

// The largest distance, in input samples, that interpolation subdivision
// allows between a stepped and an exact sample position. 0.0, the default,
// switches the subdivision off.
void SetInterpolationSubdivisionTolerance(double tolerance);
double InterpolationSubdivisionTolerance();

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_TRANSFORM_SETTINGS_H_
