#ifndef KORVEX_CODEGEN_LAYERS_CONVOLUTION_RELAYED_ROWS_H_
#define KORVEX_CODEGEN_LAYERS_CONVOLUTION_RELAYED_ROWS_H_

// The scalar-memory rows of the relay of cached parameters through the
// scalar core that a later relay's receive may find not yet sent. Each
// relay walks its buffer's halves in turn from the buffer's first row, its
// send one row behind its receive; each pass of a receive waits until
// fewer than P rows received before it (its own relay's and the earlier
// ones') are not yet sent, so the last P - 1 rows of the earlier relays
// may still be waiting for their send when the next receive starts.

#include <cstdint>
#include <vector>

#include "model/shapes/memory_buffer.h"

namespace korvex::codegen {

// The scalar-memory row a relay's send or receive walks on pass `pass`.
int32_t RelayRow(const model::ScalarMemoryBuffer& buffer, int64_t pass);

// Whether a receive of `rows` rows into `buffer`, each pass waiting until
// fewer than `p` rows received before it are not yet sent, may write a
// row that an earlier relay's send has still to take out. `in_flight`
// holds the rows of the last relayed rows, oldest first (as
// RecordRowsInFlight keeps them); on pass i all but the last p - 1 - i of
// them are known sent.
bool OverwritesRowsInFlight(const std::vector<int32_t>& in_flight,
                            const model::ScalarMemoryBuffer& buffer, int32_t p,
                            int64_t rows);

// Appends the rows a relay's send of `rows` rows out of `buffer` takes
// out, keeping the last p - 1.
void RecordRowsInFlight(std::vector<int32_t>& in_flight,
                        const model::ScalarMemoryBuffer& buffer, int32_t p,
                        int64_t rows);

// Each receive also writes the rows its relay pulls past what the send
// needs (fewer than P); no send reads them, so nothing but a wait for
// every row received orders a later receive's write of the same row after
// them. `unsent` holds those rows of the relays since the last such wait.

// Whether a receive of `rows` rows into `buffer` writes one of `unsent`.
bool OverwritesRowsNeverSent(const std::vector<int32_t>& unsent,
                             const model::ScalarMemoryBuffer& buffer,
                             int64_t rows);

// Appends the rows a receive of `received` rows into `buffer` writes past
// the `sent` rows its send takes out.
void RecordRowsNeverSent(std::vector<int32_t>& unsent,
                         const model::ScalarMemoryBuffer& buffer, int64_t sent,
                         int64_t received);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_CONVOLUTION_RELAYED_ROWS_H_
