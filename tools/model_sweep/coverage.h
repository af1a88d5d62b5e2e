#ifndef KORVEX_TOOLS_MODEL_SWEEP_COVERAGE_H_
#define KORVEX_TOOLS_MODEL_SWEEP_COVERAGE_H_

// How many generated models reach each operator and each form of it, for
// judging what a sweep of some seeds tries.

#include <map>
#include <ostream>
#include <string>

#include "tools/model_sweep/random_model.h"

namespace korvex::model_sweep {

class FormTally {
 public:
  void Add(const RandomModel& model);
  int models() const { return models_; }
  // Models that reached `form` ("CONV_2D", "CONV_2D: stride 2").
  int count(const std::string& form) const;
  // One line per operator, "<count> <name>", its forms below it indented,
  // "<count>   <form>"; the graph's forms last.
  void Print(std::ostream& out) const;

 private:
  int models_ = 0;
  std::map<std::string, int> counts_;
};

}  // namespace korvex::model_sweep

#endif  // KORVEX_TOOLS_MODEL_SWEEP_COVERAGE_H_
