/*
 * Turns a proto traversal configuration into a loop nest, from which sync signals are counted
 * afresh for each enabled entry queried, and writes the sync-producer entries that those queries
 * read.
 */
#include "loops/nests/ttu_config_loops.h"

#include "support/check.h"

namespace korvex::tiles {

TensorTraversalLoops LoopsFromTtuConfig(const isa::TtuConfigProto& config) {
  TensorTraversalLoops loops;
  loops.base = static_cast<int32_t>(config.base_address());
  for (const isa::TtuLoopProto& entry : config.loops()) {
    // The proto holds the last value a loop takes, not its end: limit 12 with step 4 gives end 16,
    // four passes.
    loops.loops.emplace_back(entry.name(), 0, entry.limit() + entry.step(),
                             entry.step(), entry.computes_address());
  }
  const int32_t outer = config.last_iteration_loop_index();
  // Index 0 means no alternate end, since loop 0 is the loop being shortened.
  if (outer > 0) {
    KORVEX_CHECK(!loops.loops.empty());
    Loop& innermost = loops.loops.front();
    innermost.alternate_end = AlternateEnd{
        innermost.step + config.last_iteration_inner_limit(), {outer}};
  }
  return loops;
}

int64_t ProducerSignals(const isa::TtuConfigProto& config, int index) {
  if (index < 0 || index >= config.sync_producers_size() ||
      !config.sync_producers(index).enabled()) {
    return 0;
  }
  return LoopsFromTtuConfig(config).TotalIterations(
      config.sync_producers(index).producer_loop_index());
}

void SetTtuConfigPart6Entry(int index, int32_t value,
                            isa::TtuConfigProto& config) {
  KORVEX_CHECK(index >= 0);
  // Existing entries keep their values; index 2 on an empty list appends three, and only the last
  // is then enabled.
  while (config.sync_producers_size() <= index) {
    isa::TtuConfigPart6Proto* entry = config.add_sync_producers();
    entry->set_enabled(false);
    entry->set_producer_loop_index(0);
  }
  isa::TtuConfigPart6Proto* entry = config.mutable_sync_producers(index);
  entry->set_enabled(true);
  entry->set_producer_loop_index(value);
}

}  // namespace korvex::tiles
