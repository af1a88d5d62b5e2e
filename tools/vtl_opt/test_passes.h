#ifndef KORVEX_TOOLS_VTL_OPT_TEST_PASSES_H_
#define KORVEX_TOOLS_VTL_OPT_TEST_PASSES_H_

// Passes that exist only for the lit suites: one check of the layer
// utilities, or one part of a pass, on every function.

namespace korvex::vtl_opt {

// "vtl-test-check-translatable": the translation's pre-check, failing where
// it reports; "vtl-test-legalize-tfl-hand-written": vtl-legalize-tfl's
// hand-written patterns alone.
void RegisterTestPasses();

}  // namespace korvex::vtl_opt

#endif  // KORVEX_TOOLS_VTL_OPT_TEST_PASSES_H_
