#ifndef KORVEX_DRIVER_COMPILER_MAIN_H_
#define KORVEX_DRIVER_COMPILER_MAIN_H_

#include <string>
#include <vector>

namespace korvex::driver {

// The whole korvex_compiler run for a command line (program name first):
// parses it, prints what it asks for, compiles or segments and compiles,
// and returns the process's exit status. Interrupted runs leave no
// temporaries behind.
int RunCompiler(const std::vector<std::string>& args);

}  // namespace korvex::driver

#endif  // KORVEX_DRIVER_COMPILER_MAIN_H_
