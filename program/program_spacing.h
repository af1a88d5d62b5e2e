#ifndef KORVEX_PROGRAM_PROGRAM_SPACING_H_
#define KORVEX_PROGRAM_PROGRAM_SPACING_H_

#include <vector>

#include "absl/types/span.h"
#include "isa/instruction.pb.h"

namespace korvex::program {

// NOP insertion followed by dummy-fence insertion (when `fences_required`)
// over every program of a model, in one walk and one rebuild per program.
// The result is that of the two passes run one after the other: NOPs follow
// scalar bundles only and keep every branch target, so each sync-flag
// operation has the same flow successors before and after them, and the
// fences can be decided on the program as it was. (A loop whose body ends
// before it is the exception: NOP insertion leaves its length alone, which
// moves its edge; the fences are still decided on the program as it was.)
void InsertNopsAndDummyFences(
    bool load_rule, bool fences_required,
    const isa::InstructionProto& empty_fence,
    absl::Span<std::vector<isa::InstructionProto>> programs);

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_PROGRAM_SPACING_H_
