/*
 * Reduces the traversals of a tensor operation or a DMA to small records that tests can compare
 * and print. TraversalHeaders offers every stream of the instruction to Add, which keeps the ones
 * that are set, and StreamHeader searches that list by name. An instruction of another type gives
 * an empty list.
 */
#include "isa/testing/traversal_streams.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"

namespace korvex::isa::testing {
namespace {

void Add(const char* stream, bool present, const TtuConfigProto& traversal,
         std::vector<TraversalHeader>& headers) {
  // Reading an unset submessage yields a default one, so presence has to be passed in separately
  // to tell an unset stream from one at address 0.
  if (!present) return;
  TraversalHeader header;
  header.stream = stream;
  header.base_address = traversal.base_address();
  for (const TtuLoopProto& loop : traversal.loops()) {
    header.addressed.push_back(loop.computes_address());
  }
  headers.push_back(std::move(header));
}

}  // namespace

std::vector<TraversalHeader> TraversalHeaders(
    const InstructionProto& instruction) {
  std::vector<TraversalHeader> headers;
  if (instruction.has_tensor_operation()) {
    const TensorOperationProto& op = instruction.tensor_operation();
    Add("main_operation", op.has_main_operation(), op.main_operation(),
        headers);
    Add("read", op.has_read(), op.read(), headers);
    Add("memory_write", op.has_memory_write(), op.memory_write(), headers);
    Add("wide_memory_read_for_parameters",
        op.has_wide_memory_read_for_parameters(),
        op.wide_memory_read_for_parameters(), headers);
    Add("wide_memory_read_for_sums", op.has_wide_memory_read_for_sums(),
        op.wide_memory_read_for_sums(), headers);
  } else if (instruction.has_dma()) {
    Add("read", instruction.dma().has_read(), instruction.dma().read(),
        headers);
    Add("write", instruction.dma().has_write(), instruction.dma().write(),
        headers);
  }
  return headers;
}

TraversalHeader StreamHeader(const InstructionProto& instruction,
                             const std::string& stream) {
  for (TraversalHeader& header : TraversalHeaders(instruction)) {
    if (header.stream == stream) return header;
  }
  // The name differs from the one asked for, so comparing with an expected header fails and shows
  // what was missing.
  return TraversalHeader{absl::StrCat("no stream ", stream), 0, {}};
}

// Two loops of which only the first computes an address print as "read @64 [a,-]".
std::string ToString(const TraversalHeader& header) {
  return absl::StrCat(header.stream, " @", header.base_address, " [",
                      absl::StrJoin(header.addressed, ",",
                                    [](std::string* out, bool addressed) {
                                      out->append(addressed ? "a" : "-");
                                    }),
                      "]");
}

}  // namespace korvex::isa::testing
