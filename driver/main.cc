#include <string>
#include <vector>

#include "driver/compiler_main.h"
#include "support/out_of_memory.h"

#ifdef KORVEX_MIMALLOC
#include <mimalloc.h>

#include <cerrno>
#endif

namespace {

#ifdef KORVEX_MIMALLOC
// mimalloc's operator new aborts without a word when memory runs out, and
// its malloc returns null: both report the error here first.
void OnAllocatorError(int error, void*) {
  if (error == ENOMEM) korvex::EndOutOfMemory();
}
#endif

// Before the shared libraries' initializers, which allocate: under a low
// address-space limit the first allocation already fails (one of them
// recursed until the stack overflowed).
void InstallBeforeTheLibraries(int, char**, char**) {
  korvex::InstallOutOfMemoryHandler();
#ifdef KORVEX_MIMALLOC
  mi_register_error(&OnAllocatorError, nullptr);
#endif
}

[[gnu::used, gnu::section(".preinit_array")]] void (*const kAtStart)(
    int, char**, char**) = &InstallBeforeTheLibraries;

}  // namespace

int main(int argc, char** argv) {
  return korvex::driver::RunCompiler(
      std::vector<std::string>(argv, argv + argc));
}
