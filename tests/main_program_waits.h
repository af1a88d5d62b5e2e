#ifndef KORVEX_TESTS_MAIN_PROGRAM_WAITS_H_
#define KORVEX_TESTS_MAIN_PROGRAM_WAITS_H_

// The waits of a compiled model's main program that nothing before them
// satisfies, replayed from the sync flags' start values, and its ring
// lines received and sent that differ.

#include <vector>

#include "codegen/core/model_code_generator.h"
#include "program/ring_balance.h"
#include "program/testing/ordering_expectations.h"
#include "program/wait_checker.h"

namespace korvex::testing {

inline std::vector<program::UnsatisfiedWait> MainProgramOpenWaits(
    codegen::ModelCodeGenerator& context) {
  const tiles::SyncFlags start(&context.config(),
                               &context.config().interconnect(),
                               &context.parallelism(), &context.id_manager());
  return program::FindUnsatisfiedWaits({context.instructions()},
                                       context.id_manager(), start);
}

// Fails the test with each pair of the main program's accesses that no
// wait orders.
inline void ExpectMainProgramOrdered(codegen::ModelCodeGenerator& context) {
  const tiles::SyncFlags start(&context.config(),
                               &context.config().interconnect(),
                               &context.parallelism(), &context.id_manager());
  program::testing::ExpectAccessesOrdered({context.instructions()},
                                          context.config(), &start);
}

inline std::vector<program::RingMismatch> MainProgramRingMismatches(
    codegen::ModelCodeGenerator& context) {
  return program::FindRingMismatches({context.instructions()},
                                     context.id_manager(), context.config());
}

}  // namespace korvex::testing

#endif  // KORVEX_TESTS_MAIN_PROGRAM_WAITS_H_
