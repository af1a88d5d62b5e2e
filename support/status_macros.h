#ifndef KORVEX_SUPPORT_STATUS_MACROS_H_
#define KORVEX_SUPPORT_STATUS_MACROS_H_

#include <utility>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

// Returns from the enclosing function with the status of `expr` when it is
// not OK. `expr` is an absl::Status or anything with a `status()` accessor.
#define KORVEX_RETURN_IF_ERROR(expr)                                    \
  do {                                                                  \
    ::absl::Status korvex_status_ = ::korvex::internal::AsStatus(expr); \
    if (!korvex_status_.ok()) return korvex_status_;                    \
  } while (false)

// Evaluates `rexpr` (an absl::StatusOr<T>); on error returns its status,
// otherwise moves the value into `lhs`, which may be a declaration:
//   KORVEX_ASSIGN_OR_RETURN(auto model, LoadModel(bytes));
#define KORVEX_ASSIGN_OR_RETURN(lhs, rexpr) \
  KORVEX_ASSIGN_OR_RETURN_IMPL_(            \
      KORVEX_STATUS_CONCAT_(korvex_statusor_, __LINE__), lhs, rexpr)

#define KORVEX_ASSIGN_OR_RETURN_IMPL_(statusor, lhs, rexpr) \
  auto statusor = (rexpr);                                  \
  if (!statusor.ok()) return std::move(statusor).status();  \
  lhs = std::move(statusor).value()

#define KORVEX_STATUS_CONCAT_(a, b) KORVEX_STATUS_CONCAT_INNER_(a, b)
#define KORVEX_STATUS_CONCAT_INNER_(a, b) a##b

namespace korvex::internal {

inline const absl::Status& AsStatus(const absl::Status& status) {
  return status;
}
template <typename T>
const absl::Status& AsStatus(const absl::StatusOr<T>& status_or) {
  return status_or.status();
}

}  // namespace korvex::internal

#endif  // KORVEX_SUPPORT_STATUS_MACROS_H_
