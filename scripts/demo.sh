#!/usr/bin/env bash
# Writes the bundled demo model (a small int8 image classifier) and compiles
# it, printing the summary and the operation table.
set -euo pipefail
build_dir=${1:-build}
demo_dir="$build_dir/demo"
mkdir -p "$demo_dir"
"$build_dir/tools/korvex_make_demo_model" "$demo_dir/demo_image_classifier.tflite"
"$build_dir/driver/korvex_compiler" --show_operations --out_dir "$demo_dir" \
  "$demo_dir/demo_image_classifier.tflite"
