/*
 * Tallies forms under flat string keys and splits the keys into operator and form only when
 * printing, so adding and looking up need no parsing.
 */
#include "tools/model_sweep/coverage.h"

#include <iomanip>
#include <utility>

namespace korvex::model_sweep {
namespace {

constexpr char kGraph[] = "graph";

}  // namespace

void FormTally::Add(const RandomModel& model) {
  ++models_;
  for (const std::string& form : model.forms) ++counts_[form];
}

int FormTally::count(const std::string& form) const {
  // A lookup with find leaves the map unchanged, so asking about an unreached form adds no zero
  // entry for Print to list.
  const auto it = counts_.find(form);
  return it == counts_.end() ? 0 : it->second;
}

void FormTally::Print(std::ostream& out) const {
  // Operator -> its own count (-1 for the graph) and its forms.
  std::map<std::string, std::pair<int, std::map<std::string, int>>> grouped;
  for (const auto& [form, count] : counts_) {
    // The first ": " splits the key: "CONV_2D: stride 2" becomes operator "CONV_2D" with form
    // "stride 2".
    const size_t colon = form.find(": ");
    if (colon == std::string::npos) {
      grouped[form].first = count;
    } else {
      grouped[form.substr(0, colon)].second[form.substr(colon + 2)] = count;
    }
  }
  out << models_ << " models\n";
  auto print = [&](const std::string& op, int count,
                   const std::map<std::string, int>& forms) {
    out << std::setw(7) << count << " " << op << "\n";
    for (const auto& [form, n] : forms) {
      out << std::setw(7) << n << "   " << form << "\n";
    }
  };
  for (const auto& [op, entry] : grouped) {
    if (op != kGraph) print(op, entry.first, entry.second);
  }
  if (const auto graph = grouped.find(kGraph); graph != grouped.end()) {
    // The graph's line shows the number of models, not a count from its own key.
    print(kGraph, models_, graph->second.second);
  }
}

}  // namespace korvex::model_sweep
