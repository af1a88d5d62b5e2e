#ifndef KORVEX_TOOLS_VTL_OPT_TEST_PASSES_H_
#define KORVEX_TOOLS_VTL_OPT_TEST_PASSES_H_

// Passes that exist only for the lit suites: each runs one check of the
// layer utilities on every function and fails where it reports.

namespace korvex::vtl_opt {

// "vtl-test-check-translatable": the translation's pre-check.
void RegisterTestPasses();

}  // namespace korvex::vtl_opt

#endif  // KORVEX_TOOLS_VTL_OPT_TEST_PASSES_H_
