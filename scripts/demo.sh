#!/usr/bin/env bash
# Runs the compiler on the bundled sample model and prints its summary.
set -euo pipefail
build_dir=${1:-build}
"$build_dir/driver/korvex_compiler"
