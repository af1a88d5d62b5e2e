#ifndef KORVEX_TESTS_RELAY_BUFFER_REPLAY_H_
#define KORVEX_TESTS_RELAY_BUFFER_REPLAY_H_

// Replays, row by row, the scalar core's relay of cached parameters
// through its scalar-memory buffer: the sends (infeeds out of scalar
// memory, one queue) and the receives that wait on how many rows the sends
// took (outfeeds into scalar memory waiting on global counter 4, the other
// queue). Each queue runs in its own order; the only order between them is
// what their counter waits force. A receive's pass runs after as many
// send passes as its wait, or an earlier pass of its queue, names; a
// send's pass after as many receive passes (counter 7); a global sync
// token waiting on either counter holds back every feed after it. The
// k-th send
// takes out the rows the k-th receive brought in, pass for pass.
//
// Other writers of scalar memory are not replayed: model outputs staged
// there arrive only after the layers that read the relayed rows.

#include <cstdint>
#include <string>
#include <vector>

#include "isa/instruction.pb.h"

namespace korvex::testing {

struct RelayReplay {
  int relays = 0;
  // Every row a receive may write while the row it replaces still waits
  // for its send, every row a send may read before its receive brought it
  // in, and every send that reads elsewhere than its receive wrote.
  std::vector<std::string> faults;
};

// `global_mask` is the global counters' mask: wait values wrap at it.
RelayReplay ReplayRelayBuffers(
    const std::vector<isa::InstructionProto>& program, uint32_t global_mask);

}  // namespace korvex::testing

#endif  // KORVEX_TESTS_RELAY_BUFFER_REPLAY_H_
