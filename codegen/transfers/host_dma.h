#ifndef KORVEX_CODEGEN_TRANSFERS_HOST_DMA_H_
#define KORVEX_CODEGEN_TRANSFERS_HOST_DMA_H_

// Host memory is addressed through register pairs that the runtime fills
// before a program runs (Programs set them up): one per model input and
// thread, one per output and thread, one for the parameter area and an
// optional one for the scratch area. A host DMA adds a byte offset to such
// a pair in two fresh registers and starts one transfer of the host
// interface.

#include <cstdint>
#include <optional>
#include <string>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "model/schema/layer_model.pb.h"

namespace korvex::codegen {

// The tables of host-address registers.
enum class HostTable : int32_t {
  kInputs = 1,
  kParameters = 2,
  kOutputs = 3,
  kScratch = 4,
};

// The pair holding a host address: element `index` of the input or output
// tensor `name`'s pairs, the parameter pair, or the scratch pair (name and
// index ignored). A missing name or index, and an absent scratch pair, are
// fatal.
RegisterPair LookupName(ModelCodeGenerator& context, HostTable table,
                        const std::string& name, int32_t index);

// A register whose value a DMA adds to its address, after `index_stride`
// x index bytes when a stride is given.
struct HostDmaAddend {
  int32_t addend_register = 0;
  std::optional<int32_t> index_stride;
};

// A host-to-chip DMA of `size` bytes from table `table` (inputs or scratch)
// entry (`table_name`, `index`) plus the named offset of `dma_name` (0 for
// a new name, which is then kept), plus the addend. INTERNAL "Compiler
// internal error." for a size of 0 or less or another table, before
// anything is emitted. Failures of the address arithmetic and the DMA are
// returned unchanged (the two registers then stay allocated).
absl::Status EmitHostDma(ModelCodeGenerator& context, HostTable table,
                         int32_t size, const std::string& table_name,
                         int32_t index, const std::string& dma_name,
                         const std::optional<HostDmaAddend>& addend);

// Whether a source layer's rows cannot reach the tiles one host transfer
// each: an INPUT of two or more batches whose one-batch bytes are no whole
// number of host words, on chips of variant 7; a CONSTANT of two or more
// batches while the chip has no direct host transfers. A host word that is
// no whole number of bytes is fatal.
bool IsOutputRowMisaligned(const model::LayerProto& layer,
                           const ChipConfig& config);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_TRANSFERS_HOST_DMA_H_
