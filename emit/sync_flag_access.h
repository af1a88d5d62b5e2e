#ifndef KORVEX_EMIT_SYNC_FLAG_ACCESS_H_
#define KORVEX_EMIT_SYNC_FLAG_ACCESS_H_

#include "loops/sync/sync_flag_access.h"

namespace korvex::emit {

using tiles::SyncFlagAccess;

}  // namespace korvex::emit

#endif  // KORVEX_EMIT_SYNC_FLAG_ACCESS_H_
