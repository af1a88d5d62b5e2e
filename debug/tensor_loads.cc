// Marks the scalar loads that read the host address of a tensor
// description: the exclusion log starts from them.

#include "absl/strings/str_cat.h"
#include "debug/instruction_decoder.h"
#include "support/check.h"

namespace korvex::debug {
namespace {

// The part of `description` that an absolute load of `address` reads: 1
// for its first row, 2 for its second, 0 for neither.
int32_t LoadedPart(const TensorDescription& description, uint32_t address) {
  const model::RowMemoryBuffer& buffer = description.buffer;
  if (!buffer.has_address() || buffer.row_width <= 0 ||
      buffer.address() % buffer.row_width != 0) {
    Fatal(absl::StrCat("Tensor description ", description.name,
                       " has no address of whole rows"));
  }
  const int64_t first_row = buffer.address() / buffer.row_width;
  if (address == first_row) return 1;
  if (buffer.RowCount() < 2) {
    Fatal(absl::StrCat("Tensor description ", description.name,
                       " holds fewer than two rows"));
  }
  return address == first_row + 1 ? 2 : 0;
}

}  // namespace

void AnnotateTensorLoads(absl::Span<const TensorDescription> descriptions,
                         std::vector<std::vector<DecodedInstruction>>& chunks) {
  if (descriptions.empty()) return;
  for (std::vector<DecodedInstruction>& chunk : chunks) {
    for (DecodedInstruction& record : chunk) {
      if (record.opcode != 32) continue;  // not a scalar bundle
      isa::InstructionProto& instruction = *record.instruction;
      if (!instruction.has_scalar_bundle() ||
          !instruction.scalar_bundle().has_load()) {
        continue;
      }
      const isa::LoadSlotProto& load = instruction.scalar_bundle().load();
      if (load.opcode() != isa::LOAD_ABSOLUTE ||
          load.location_case() != isa::LoadSlotProto::kAbsoluteAddress) {
        continue;
      }
      // Every match is written, so the last matching description stands.
      for (const TensorDescription& description : descriptions) {
        const int32_t part = LoadedPart(description, load.absolute_address());
        if (part == 0) continue;
        if (description.kind == 3 && description.value != 0) {
          Fatal(absl::StrCat("Tensor description ", description.name,
                             " of kind 3 has value ", description.value));
        }
        isa::InstructionField200Proto& patch = *instruction.mutable_patch();
        patch.set_kind(static_cast<isa::PatchKind>(description.kind));
        patch.set_name(description.name);
        patch.set_part(static_cast<isa::PatchPart>(part));
        patch.set_value(description.kind == 3 ? 0 : description.value);
      }
    }
  }
}

}  // namespace korvex::debug
