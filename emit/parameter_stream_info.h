#ifndef KORVEX_EMIT_PARAMETER_STREAM_INFO_H_
#define KORVEX_EMIT_PARAMETER_STREAM_INFO_H_

// Byte offsets of the named blocks of streamed parameters: the first
// request for a name appends a block at the running total, later requests
// for the name return the same offset.

#include <cstdint>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"

namespace korvex::emit {

class ParameterStreamInfo {
 public:
  // The offset of the block named `name`; a new name gets a block of
  // `bytes` bytes at the end. A repeat asking for more bytes than the block
  // holds would overlap the next block: fatal.
  int64_t Offset(const std::string& name, int32_t bytes);
  void Reset();

  int64_t total() const { return total_; }

  // Parameter tensors whose scalar-core transfer, and whose host DMA,
  // another road already provides (a cached parameter is in both). Offsets
  // are reset without them.
  absl::flat_hash_set<std::string>& transfer_done() { return transfer_done_; }
  // Records a tensor whose transfer, or whose DMA, a road has just
  // emitted; recording one twice is fatal.
  void MarkStreamed(const std::string& name);
  void MarkDmaEmitted(const std::string& name);
  const absl::flat_hash_set<std::string>& transfer_done() const {
    return transfer_done_;
  }
  absl::flat_hash_set<std::string>& dma_done() { return dma_done_; }
  const absl::flat_hash_set<std::string>& dma_done() const { return dma_done_; }

 private:
  struct Block {
    int64_t offset = 0;
    int32_t bytes = 0;
  };
  int64_t total_ = 0;
  absl::flat_hash_map<std::string, Block> blocks_;
  absl::flat_hash_set<std::string> transfer_done_;
  absl::flat_hash_set<std::string> dma_done_;
};

}  // namespace korvex::emit

#endif  // KORVEX_EMIT_PARAMETER_STREAM_INFO_H_
