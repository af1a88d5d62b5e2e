#ifndef KORVEX_TOOLS_MODEL_MUTATE_MODEL_MUTATION_H_
#define KORVEX_TOOLS_MODEL_MUTATE_MODEL_MUTATION_H_

// Seeded mutants of a TensorFlow Lite model, for finding the inconsistent
// or out-of-range contents that reach past the compiler's checks: each
// mutant changes one or two things of the model (a tensor's shape, type,
// scale or zero point, an operator's option or operator code, a value of
// an int32 constant, or one byte of the file).

#include <cstdint>
#include <string>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"

namespace korvex::model_mutate {

struct Mutant {
  std::string bytes;
  // One line per change: what changed, from what to what.
  std::string description;
  // The mutant loads as a model (the loader's checks pass).
  bool loads = false;
};

// The mutant of `seed`: the same model and seed give the same mutant on
// every machine and build. Mostly draws again, a bounded number of times,
// while the mutant does not load, so that most mutants reach the compiler
// and some still meet the loader's refusals; the last draw is returned
// either way. Fails only when `model` itself does not parse.
absl::StatusOr<Mutant> MutateModel(absl::string_view model, uint64_t seed);

}  // namespace korvex::model_mutate

#endif  // KORVEX_TOOLS_MODEL_MUTATE_MODEL_MUTATION_H_
