/*
 * Null-checks the configuration pointer first, because the thread count is read through it.
 */
#include "tiles/compute_graph/config_ref.h"

#include "support/check.h"

namespace korvex::tiles {

ConfigRef::ConfigRef(const ChipConfig* config)
    : config(CheckNotNull(config, "config")),
      thread_count(config->tile_config().threads_per_tile()) {}

}  // namespace korvex::tiles
