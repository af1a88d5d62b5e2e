#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a while each.
#
#   scripts/fuzz.sh <build dir> <seconds per target>
#
# Seeds: the models beside the checkout (../shared/models) when present and
# the bundled demo model. Corpora and crash files stay in the build folder;
# a crash makes the script fail and names the file to turn into a test.
set -euo pipefail

build_dir=${1:?usage: scripts/fuzz.sh <build dir> <seconds>}
seconds=${2:?usage: scripts/fuzz.sh <build dir> <seconds>}
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "$build_dir" && pwd)

seeds="$build_dir/fuzz/seeds"
mkdir -p "$seeds"
if [[ -d "$root/../shared/models" ]]; then
  cp "$root/../shared/models/"*.tflite "$seeds/" 2>/dev/null || true
fi
# Graph flatbuffers for the graph verifier's target.
cp "$root/mlir/vts/testdata/"*.vts "$seeds/" 2>/dev/null || true
if [[ -x "$build_dir/tools/korvex_make_demo_model" ]]; then
  "$build_dir/tools/korvex_make_demo_model" "$seeds/demo.tflite"
fi

status=0
while IFS= read -r fuzzer; do
  name=$(basename "$fuzzer")
  corpus="$build_dir/fuzz/corpus/$name"
  artifacts="$build_dir/fuzz/artifacts/$name/"
  mkdir -p "$corpus" "$artifacts"
  echo "== $name for ${seconds}s"
  if ! ASAN_OPTIONS=allow_user_poisoning=0 "$fuzzer" "$corpus" "$seeds" \
      -max_total_time="$seconds" -rss_limit_mb=4096 -max_len=1048576 \
      -artifact_prefix="$artifacts" -print_final_stats=1 < /dev/null; then
    echo "$name found a failure; the input is in $artifacts" >&2
    status=1
  fi
done < <(find "$build_dir" -path "$build_dir/fuzz" -prune -o \
           -type f -name '*_fuzzer' -perm -u+x -print | sort)
exit $status
