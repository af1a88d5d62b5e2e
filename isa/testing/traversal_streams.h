#ifndef KORVEX_ISA_TESTING_TRAVERSAL_STREAMS_H_
#define KORVEX_ISA_TESTING_TRAVERSAL_STREAMS_H_

// The memory streams of an instruction, named, for tests that check where a
// generator's traversals start and whether their loops address memory.

#include <string>
#include <vector>

#include "isa/instruction.pb.h"

namespace korvex::isa::testing {

struct TraversalHeader {
  std::string stream;
  uint32_t base_address = 0;
  // computes_address of each loop, innermost first.
  std::vector<bool> addressed;

  bool operator==(const TraversalHeader& other) const {
    return stream == other.stream && base_address == other.base_address &&
           addressed == other.addressed;
  }
};

// The set streams of a tensor operation ("main_operation", "read",
// "memory_write", "wide_memory_read_for_parameters",
// "wide_memory_read_for_sums") or of a DMA ("read", "write"), in that order.
std::vector<TraversalHeader> TraversalHeaders(
    const InstructionProto& instruction);

// The header of the stream named `stream`; a test failure when there is none.
TraversalHeader StreamHeader(const InstructionProto& instruction,
                             const std::string& stream);

std::string ToString(const TraversalHeader& header);

}  // namespace korvex::isa::testing

#endif  // KORVEX_ISA_TESTING_TRAVERSAL_STREAMS_H_
