/*
 * Lays out named parameter blocks back to back and records which tensors already have their
 * transfer or DMA; Reset drops the layout but keeps those records.
 */
#include "emit/parameter_stream_info.h"

#include "absl/strings/str_cat.h"
#include "support/check.h"

namespace korvex::emit {

int64_t ParameterStreamInfo::Offset(const std::string& name, int32_t bytes) {
  // Starting empty, new blocks of 64 and 32 bytes get offsets 0 and 64, leaving total_ at 96.
  auto [it, inserted] = blocks_.try_emplace(name, Block{total_, bytes});
  if (inserted) {
    total_ += bytes;
  } else if (bytes > it->second.bytes) {
    Fatal(absl::StrCat("parameter block ", name, " of ", it->second.bytes,
                       " bytes asked again for ", bytes, " bytes"));
  }
  return it->second.offset;
}

void ParameterStreamInfo::Reset() {
  total_ = 0;
  blocks_.clear();
}

void ParameterStreamInfo::MarkStreamed(const std::string& name) {
  KORVEX_CHECK(transfer_done_.insert(name).second);
}

void ParameterStreamInfo::MarkDmaEmitted(const std::string& name) {
  KORVEX_CHECK(dma_done_.insert(name).second);
}

}  // namespace korvex::emit
