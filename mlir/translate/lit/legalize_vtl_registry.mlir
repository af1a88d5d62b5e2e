// The registry's pass has no configuration; its testing set-up reads the
// system configuration, which has no name here. Both fail the pass with an
// error instead of ending the process.
// RUN: not vtl-opt %s -legalize-vtl=use_testing_setup 2>&1 | FileCheck %s --check-prefix=SETUP
// RUN: not vtl-opt %s -legalize-vtl 2>&1 | FileCheck %s --check-prefix=BARE
// SETUP: error: 'builtin.module' op system_config_filename can't be empty.
// BARE: error: 'builtin.module' op has no configuration to compile with
func.func @main() {
  return
}
