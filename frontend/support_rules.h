#ifndef KORVEX_FRONTEND_SUPPORT_RULES_H_
#define KORVEX_FRONTEND_SUPPORT_RULES_H_

// The support decisions of node selection as a reader sees them: for each
// operator the conditions a node must meet to map, each with the support
// code of a node that fails it, in the order the checks test them. Each
// list is written beside the check that decides it (op_support.cc,
// value_ranges.cc, window_fields.cc, declared_shapes.cc, resize_support.cc,
// lstm_support.cc), and the limits in its text are the constants the check
// reads, so that a check and its description change together. They describe the
// compile the command line runs for the first-generation chip: the MLIR
// conversion, whose rules are those of field 4 clear, with the conditions
// only the direct translation (of tests and benchmarks) adds marked as
// such.

#include <cstdint>
#include <string>
#include <vector>

#include "config/chip_config.pb.h"
#include "config/tile_array_config.pb.h"

namespace korvex::frontend {

// One condition: what a node needs, as a short phrase, and the support
// code (op_support_code.h) of a node that does not meet it.
struct SupportCondition {
  std::string text;
  int32_t code = 0;
  // Checked by the direct translation's rules only (field 4 set).
  bool direct_only = false;
};

// An operator and the highest version of it that maps (0: the check
// reads no version).
struct OperatorVersion {
  int32_t builtin_code = 0;
  int max_version = 0;
};

// The rule of operators that one check decides alike. A version above an
// operator's highest gives support_code::kVersionNotSupported first.
struct OperatorSupportRule {
  std::vector<OperatorVersion> operators;
  std::vector<SupportCondition> conditions;
  // Whether NodeSupportConditions apply (QUANTIZE is exempt).
  bool node_conditions = true;
};

// What every node needs before its operator's rule (CheckNodeSupport), on
// the chip of `tiles`.
std::vector<SupportCondition> NodeSupportConditions(
    const TileArrayConfig& tiles);

// What every node needs once its operator's rule takes it
// (CheckLayerModelValues), on `chip`.
std::vector<SupportCondition> NodeValueConditions(const ChipConfig& chip);

// One rule per check of CheckOpSupport, on `chip`; together they name
// every operator IsSupportedBuiltinOp takes, each once.
std::vector<OperatorSupportRule> OperatorSupportRules(const ChipConfig& chip);

// The parts of NodeValueConditions, beside their checks.
std::vector<SupportCondition> WindowValueConditions();  // value_ranges.cc
std::vector<SupportCondition> WindowFieldConditions(    // window_fields.cc
    const ChipConfig& chip);
std::vector<SupportCondition> TensorValueConditions();      // value_ranges.cc
std::vector<SupportCondition> ActivationRangeConditions();  // value_ranges.cc
std::vector<SupportCondition> DeclaredShapeConditions();  // declared_shapes.cc

// The rules of the checks in their own files.
OperatorSupportRule ResizeSupportRule(
    const ChipConfig& chip);            // resize_support.cc
OperatorSupportRule LstmSupportRule();  // lstm_support.cc

}  // namespace korvex::frontend

#endif  // KORVEX_FRONTEND_SUPPORT_RULES_H_
