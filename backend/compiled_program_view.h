#ifndef KORVEX_BACKEND_COMPILED_PROGRAM_VIEW_H_
#define KORVEX_BACKEND_COMPILED_PROGRAM_VIEW_H_

// A compilation's program as the debug outputs read it: a copy of the
// code generator's main program and, for every layer in the order the
// compile state lists them, the layer's name and its tile records, row
// after row.

#include "backend/model_compilation.h"
#include "debug/layer_tags.h"

namespace korvex::backend {

class CompilationProgramView : public debug::CopiedProgramView {
 public:
  // Without a code generator the program is empty, and without a compile
  // state so are the layers. A layer entry that names no layer is fatal.
  explicit CompilationProgramView(const ModelCompilation& compilation);
};

}  // namespace korvex::backend

#endif  // KORVEX_BACKEND_COMPILED_PROGRAM_VIEW_H_
