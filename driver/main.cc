#include <string>
#include <vector>

#include "driver/compiler_main.h"

int main(int argc, char** argv) {
  return korvex::driver::RunCompiler(
      std::vector<std::string>(argv, argv + argc));
}
