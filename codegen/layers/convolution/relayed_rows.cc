/*
 * Keeps track of buffer rows that were received but not yet sent on, so that a new relay can be
 * tested for writing over them. The caller owns the lists and has to run the Overwrites test for a
 * relay before recording that relay's own rows.
 */
#include "codegen/layers/convolution/relayed_rows.h"

#include <algorithm>

namespace korvex::codegen {

int32_t RelayRow(const model::ScalarMemoryBuffer& buffer, int64_t pass) {
  // Wraps round the buffer: start row 10 with 4 rows puts pass 5 on row 11.
  return buffer.StartRow() + static_cast<int32_t>(pass % buffer.RowCount());
}

bool OverwritesRowsInFlight(const std::vector<int32_t>& in_flight,
                            const model::ScalarMemoryBuffer& buffer, int32_t p,
                            int64_t rows) {
  const int64_t earlier = static_cast<int64_t>(in_flight.size());
  for (int64_t pass = 0; pass < p - 1 && pass < rows; ++pass) {
    // The list runs oldest first and one earlier row drops out per pass: with p = 4 and three rows
    // listed, passes 0, 1 and 2 check the last 3, 2 and 1.
    const int64_t unsent = std::min<int64_t>(earlier, p - 1 - pass);
    if (std::find(in_flight.end() - unsent, in_flight.end(),
                  RelayRow(buffer, pass)) != in_flight.end()) {
      return true;
    }
  }
  return false;
}

void RecordRowsInFlight(std::vector<int32_t>& in_flight,
                        const model::ScalarMemoryBuffer& buffer, int32_t p,
                        int64_t rows) {
  const int64_t kept = std::max(p - 1, 0);
  for (int64_t pass = std::max<int64_t>(rows - kept, 0); pass < rows; ++pass) {
    in_flight.push_back(RelayRow(buffer, pass));
  }
  if (static_cast<int64_t>(in_flight.size()) > kept) {
    in_flight.erase(in_flight.begin(), in_flight.end() - kept);
  }
}

bool OverwritesRowsNeverSent(const std::vector<int32_t>& unsent,
                             const model::ScalarMemoryBuffer& buffer,
                             int64_t rows) {
  // Later passes revisit the same rows, so the buffer's row count caps the rows written.
  const int64_t written = std::min<int64_t>(rows, buffer.RowCount());
  return std::any_of(unsent.begin(), unsent.end(), [&](int32_t row) {
    return row >= buffer.StartRow() && row - buffer.StartRow() < written;
  });
}

void RecordRowsNeverSent(std::vector<int32_t>& unsent,
                         const model::ScalarMemoryBuffer& buffer, int64_t sent,
                         int64_t received) {
  for (int64_t pass = sent; pass < received; ++pass) {
    unsent.push_back(RelayRow(buffer, pass));
  }
}

}  // namespace korvex::codegen
