/*
 * Walks the register fields of one instruction in four groups, predicate and scalar, read and
 * written, and either reports each number or replaces it in place. One template per group serves
 * both uses: a const instruction makes the walk report only, a mutable one makes it store what the
 * map returns. The public functions choose the walk and wrap a plain callback in a functor that
 * hands the value back. Descriptor words are indexes, not registers, so they have report-only
 * functions of their own. The walk by role runs the four groups and then the descriptor words over
 * one const instruction.
 */
#include "isa/operand_visitors.h"

#include <type_traits>

#include "isa/instruction_queries.h"
#include "support/check.h"

namespace korvex::isa {
namespace {

// Visits one operand: reports its value and, on a mutable walk, stores the
// mapped value back through `store`.
template <typename Message, typename Map, typename Store>
void Visit(Message& message, int32_t value, Map& map, Store store) {
  // The map runs in both modes, on a value read before the store. A const walk drops its result.
  const int32_t mapped = map(value);
  // This has to be if constexpr: for a const message the call is discarded, so the generic store
  // lambdas with their mutable_ calls are never instantiated on a const type, where they would not
  // compile.
  if constexpr (!std::is_const_v<Message>) store(message, mapped);
}

// Instr is deduced as const or mutable from the argument, and Visit picks its mode from that. An
// instruction with both predicates reports both, its own first, even when the numbers are equal.
template <typename Instr, typename Map>
void WalkA(Instr& instruction, Map& map) {
  if (instruction.has_predicate()) {
    Visit(instruction, instruction.predicate().register_(), map,
          [](auto& i, int32_t v) { i.mutable_predicate()->set_register_(v); });
  }
  if (instruction.has_jump() && instruction.jump().has_condition()) {
    Visit(instruction, instruction.jump().condition().register_(), map,
          [](auto& i, int32_t v) {
            i.mutable_jump()->mutable_condition()->set_register_(v);
          });
  }
}

// An ALU destination belongs either here or to WalkD, and AluOpcodeInClassA alone decides. The two
// tests must stay exact opposites, or a destination would be visited twice or not at all.
template <typename Instr, typename Map>
void WalkB(Instr& instruction, Map& map) {
  if (instruction.has_scalar_bundle() &&
      instruction.scalar_bundle().has_alu() &&
      AluOpcodeInClassA(instruction.scalar_bundle().alu().opcode())) {
    Visit(instruction, instruction.scalar_bundle().alu().destination(), map,
          [](auto& i, int32_t v) {
            i.mutable_scalar_bundle()->mutable_alu()->set_destination(v);
          });
  }
}

// Reads are visited in the order of the code below and duplicates are kept: an ALU slot with
// register 6 as both x and y gives 6 twice. Moving a block changes the order that callers and
// tests see.
template <typename Instr, typename Map>
void WalkC(Instr& instruction, Map& map) {
  if (InstructionIsTensorOp(instruction) && instruction.has_tile_control()) {
    const InstructionField5Proto& control = instruction.tile_control();
    // The mask field can hold a number while tiles_from_register is false; visiting it then would
    // count a read that does not take place.
    if (control.tiles_from_register()) {
      Visit(instruction, control.tile_mask_register(), map,
            [](auto& i, int32_t v) {
              i.mutable_tile_control()->set_tile_mask_register(v);
            });
    }
    // The base register field counts as a read only for a DMA in mode 1 or a tensor operation
    // whose flag is 1. A number left in the field otherwise is passed over.
    const bool uses_base =
        (instruction.has_dma() && instruction.dma().dma_mode() == 1) ||
        (instruction.has_tensor_operation() &&
         instruction.tensor_operation().operation().flag_38() == 1);
    if (uses_base && control.has_base_address_register()) {
      Visit(instruction, control.base_address_register(), map,
            [](auto& i, int32_t v) {
              i.mutable_tile_control()->set_base_address_register(v);
            });
    }
  }
  if (instruction.has_scalar_bundle()) {
    // This reference stays good across the stores below: they write into submessages that are
    // already present, and mutable_ returns the same object for those.
    const ScalarBundleProto& bundle = instruction.scalar_bundle();
    if (bundle.has_alu()) {
      if (bundle.alu().has_x_register()) {
        Visit(instruction, bundle.alu().x_register(), map,
              [](auto& i, int32_t v) {
                i.mutable_scalar_bundle()->mutable_alu()->set_x_register(v);
              });
      }
      // y is a oneof, so the case is tested first. Storing a register while another member is set
      // would clear that member.
      if (bundle.alu().y_case() == AluSlotProto::kYRegister) {
        Visit(instruction, bundle.alu().y_register(), map,
              [](auto& i, int32_t v) {
                i.mutable_scalar_bundle()->mutable_alu()->set_y_register(v);
              });
      }
    }
    if (bundle.has_load() && bundle.load().has_address()) {
      Visit(instruction, bundle.load().address().base_register(), map,
            [](auto& i, int32_t v) {
              i.mutable_scalar_bundle()
                  ->mutable_load()
                  ->mutable_address()
                  ->set_base_register(v);
            });
    }
    if (bundle.has_store()) {
      // Base before source, whatever the order in which the fields were set.
      if (bundle.store().has_address()) {
        Visit(instruction, bundle.store().address().base_register(), map,
              [](auto& i, int32_t v) {
                i.mutable_scalar_bundle()
                    ->mutable_store()
                    ->mutable_address()
                    ->set_base_register(v);
              });
      }
      if (bundle.store().has_source_register()) {
        Visit(instruction, bundle.store().source_register(), map,
              [](auto& i, int32_t v) {
                i.mutable_scalar_bundle()->mutable_store()->set_source_register(
                    v);
              });
      }
    }
    if (bundle.has_eup()) {
      // A slot without a source would otherwise read as register 0, the protobuf default, and be
      // reported as a real operand.
      if (!bundle.eup().has_source_register()) {
        Fatal("EUP slot without a source register");
      }
      Visit(instruction, bundle.eup().source_register(), map,
            [](auto& i, int32_t v) {
              i.mutable_scalar_bundle()->mutable_eup()->set_source_register(v);
            });
    }
  }
  if (instruction.has_tile_register_access()) {
    const TileRegisterAccessProto& access = instruction.tile_register_access();
    // Source 0 reads no scalar register, 1 and 2 read one, and 3 reads a pair. With register 10
    // and source 3 the map sees 10 and then 11, and only the result for 10 is stored, so a mapper
    // has to keep pairs adjacent: 10 to 110 implies 11 to 111.
    const int32_t source = access.value_source();
    if (source > 3) Fatal("Tile-register value source out of range");
    if (source >= 1) {
      const int32_t scalar = static_cast<int32_t>(access.scalar_register());
      Visit(instruction, scalar, map, [](auto& i, int32_t v) {
        i.mutable_tile_register_access()->set_scalar_register(v);
      });
      // Source 3 also reads the register after it; that number is reported
      // but not stored.
      if (source == 3) map(scalar + 1);
    }
  }
}

// Without a scalar bundle there is nothing to visit, as the scalar writes handled here all come
// from its slots.
template <typename Instr, typename Map>
void WalkD(Instr& instruction, Map& map) {
  if (!instruction.has_scalar_bundle()) return;
  const ScalarBundleProto& bundle = instruction.scalar_bundle();
  // The complement of the test in WalkB: destinations of the remaining opcodes are scalar
  // registers.
  if (bundle.has_alu() && !AluOpcodeInClassA(bundle.alu().opcode())) {
    Visit(instruction, bundle.alu().destination(), map, [](auto& i, int32_t v) {
      i.mutable_scalar_bundle()->mutable_alu()->set_destination(v);
    });
  }
  if (bundle.has_load()) {
    if (!bundle.load().has_destination_register()) {
      Fatal("Load slot without a destination register");
    }
    Visit(instruction, bundle.load().destination_register(), map,
          [](auto& i, int32_t v) {
            i.mutable_scalar_bundle()->mutable_load()->set_destination_register(
                v);
          });
    // A post-incrementing load also writes its base, so the base is visited here as well as in
    // WalkC. A mapper run through C and then D on the same instruction gets that field twice, the
    // second time with the number already replaced.
    if (bundle.load().opcode() == LOAD_POST_INCREMENT) {
      Visit(instruction, bundle.load().address().base_register(), map,
            [](auto& i, int32_t v) {
              i.mutable_scalar_bundle()
                  ->mutable_load()
                  ->mutable_address()
                  ->set_base_register(v);
            });
    }
  }
  // A store has no destination register; the updated base of the post-increment form is its one
  // scalar write.
  if (bundle.has_store() && bundle.store().opcode() == STORE_POST_INCREMENT) {
    Visit(instruction, bundle.store().address().base_register(), map,
          [](auto& i, int32_t v) {
            i.mutable_scalar_bundle()
                ->mutable_store()
                ->mutable_address()
                ->set_base_register(v);
          });
  }
  if (bundle.has_eup()) {
    if (!bundle.eup().has_destination_register()) {
      Fatal("EUP slot without a destination register");
    }
    Visit(
        instruction, bundle.eup().destination_register(), map,
        [](auto& i, int32_t v) {
          i.mutable_scalar_bundle()->mutable_eup()->set_destination_register(v);
        });
  }
}

// Gives a void callback the shape of a map. It returns the value unchanged, and since it is used
// on const instructions nothing is stored. The callback is a non-owning function reference, so it
// must not outlive the call.
struct Reporter {
  RegisterCallback callback;
  int32_t operator()(int32_t value) const {
    callback(value);
    return value;
  }
};

// Like Reporter, with a fixed role passed ahead of each number, so one callback can tell the four
// walks apart.
struct RoleReporter {
  absl::FunctionRef<void(OperandRole, int32_t)> callback;
  OperandRole role;
  int32_t operator()(int32_t value) const {
    callback(role, value);
    return value;
  }
};

}  // namespace

void MapInstructionOperandsA(RegisterMapper mapper,
                             InstructionProto& instruction) {
  WalkA(instruction, mapper);
}
void MapInstructionOperandsB(RegisterMapper mapper,
                             InstructionProto& instruction) {
  WalkB(instruction, mapper);
}
void MapInstructionOperandsC(RegisterMapper mapper,
                             InstructionProto& instruction) {
  WalkC(instruction, mapper);
}
void MapInstructionOperandsD(RegisterMapper mapper,
                             InstructionProto& instruction) {
  WalkD(instruction, mapper);
}

void MapInstructionOperandsWithCallbackA(RegisterCallback callback,
                                         const InstructionProto& instruction) {
  Reporter reporter{callback};
  WalkA(instruction, reporter);
}
void MapInstructionOperandsWithCallbackB(RegisterCallback callback,
                                         const InstructionProto& instruction) {
  Reporter reporter{callback};
  WalkB(instruction, reporter);
}
void MapInstructionOperandsWithCallbackC(RegisterCallback callback,
                                         const InstructionProto& instruction) {
  Reporter reporter{callback};
  WalkC(instruction, reporter);
}
void MapInstructionOperandsWithCallbackD(RegisterCallback callback,
                                         const InstructionProto& instruction) {
  Reporter reporter{callback};
  WalkD(instruction, reporter);
}

void MapInstructionIndices4(RegisterCallback callback,
                            const InstructionProto& instruction) {
  // An instruction of another kind reports nothing, which lets callers pass any instruction
  // without asking first.
  if (!BundleSlotIsKind6(instruction)) return;
  for (int32_t word = 0; word < 4; ++word) callback(word);
}

void MapInstructionKind30Index(RegisterCallback callback,
                               const InstructionProto& instruction) {
  if (!BundleSlotIsKind5(instruction)) return;
  const StoreSlotProto& store = instruction.scalar_bundle().store();
  // The word index is known only for an absolute address. A store through a register could write
  // any word, so it stops here instead of being left out of the report.
  if (store.location_case() != StoreSlotProto::kAbsoluteAddress) {
    Fatal("Descriptor-word store without an absolute word index");
  }
  callback(static_cast<int32_t>(store.absolute_address()));
}

void MapInstructionOperandsByRole(
    absl::FunctionRef<void(OperandRole, int32_t)> callback,
    const InstructionProto& instruction) {
  // Each walk needs its own reporter because the role is fixed when the reporter is made. The
  // sequence of the walks is the order of the OperandRole values.
  RoleReporter a{callback, kPredicateRead};
  WalkA(instruction, a);
  RoleReporter b{callback, kPredicateWrite};
  WalkB(instruction, b);
  RoleReporter c{callback, kScalarRead};
  WalkC(instruction, c);
  RoleReporter d{callback, kScalarWrite};
  WalkD(instruction, d);
  MapInstructionIndices4([&](int32_t word) { callback(kDescriptorRead, word); },
                         instruction);
  MapInstructionKind30Index(
      [&](int32_t word) { callback(kDescriptorWrite, word); }, instruction);
}

}  // namespace korvex::isa
