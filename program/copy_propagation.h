#ifndef KORVEX_PROGRAM_COPY_PROPAGATION_H_
#define KORVEX_PROGRAM_COPY_PROPAGATION_H_

#include <cstdint>
#include <map>
#include <vector>

#include "isa/instruction.pb.h"
#include "program/register_definitions.h"

namespace korvex::program {

// Scalar copy propagation over one chunk: register moves onto themselves
// lose their ALU slot, and a read of a moved register reads the move's
// source instead wherever that provably holds the same value (the move is
// the read register's only reaching write, and the source's reaching
// writes are those it had at the move). The moves themselves stay for
// dead-slot elimination. Construction runs the pass.
class CopyPropagation {
 public:
  explicit CopyPropagation(std::vector<isa::InstructionProto>* instructions);

 private:
  struct Copy {
    RegisterDefinitions::Definitions source_definitions;
    int32_t source = 0;
    int32_t destination = 0;
  };

  std::vector<isa::InstructionProto>* instructions_;
  // Index of a register move -> what it copies.
  std::map<int32_t, Copy> copies_;
};

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_COPY_PROPAGATION_H_
