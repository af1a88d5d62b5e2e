// The write of a compile's output pair (the compiled model and its log) as
// the compiler makes it: both put in place together, synced, over the
// earlier pair. For a small model this is most of the compile's wall time:
// the syncs wait for the disk, so the figure is the real time.
//
// The folder is made under TMPDIR (or /tmp): the figure is that of the file
// system there.

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "absl/strings/str_cat.h"
#include "benchmark/benchmark.h"
#include "support/file_io.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the temporary folder, removed when it goes.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern =
        (fs::temp_directory_path() / "korvex-pair-write-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Writes a pair whose model has state.range(0) bytes, again and again over
// the pair before it.
void BM_WriteOutputPair(benchmark::State& state) {
  const ScratchFolder folder;
  if (folder.path().empty()) {
    state.SkipWithError("no folder could be made under the temporary folder");
    return;
  }
  const std::string model(static_cast<size_t>(state.range(0)), 'm');
  const std::string log(2048, 'l');
  const FileToWrite pair[] = {{folder.path() + "/m_korvex.tflite", model},
                              {folder.path() + "/m_korvex.log", log}};
  for (auto _ : state) {
    const absl::Status status = WriteWholeFiles(pair);
    if (!status.ok()) {
      state.SkipWithError(std::string(status.message()).c_str());
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(model.size() + log.size()));
}
BENCHMARK(BM_WriteOutputPair)
    ->Arg(4 << 10)
    ->Arg(300 << 10)
    ->Arg(4 << 20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvex
