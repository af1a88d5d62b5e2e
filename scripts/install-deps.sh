#!/usr/bin/env bash
# Installs the Debian packages the build needs. Quick and quiet when all are
# present: dpkg is asked first, and apt-get runs only for what is missing.
#
#   scripts/install-deps.sh              packages for building and testing
#   scripts/install-deps.sh --sanitize   also the clang sanitizer runtime
#   scripts/install-deps.sh --fuzz       the same, for libFuzzer
set -euo pipefail

packages=(
  libmlir-19-dev mlir-19-tools llvm-19-dev libzstd-dev
  libprotobuf-dev protobuf-compiler
  libflatbuffers-dev flatbuffers-compiler
  libabsl-dev libfarmhash-dev coinor-libcbc-dev
  libgtest-dev libgmock-dev libbenchmark-dev libmimalloc-dev
  cmake ninja-build pkg-config ccache lld-19 clang-19 clang-format
  strace linux-perf valgrind
)
for option in "$@"; do
  case "$option" in
    --sanitize | --fuzz) packages+=(libclang-rt-19-dev) ;;
    *)
      echo "usage: $0 [--sanitize | --fuzz]" >&2
      exit 2
      ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=""
if [[ $(id -u) -ne 0 ]]; then
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq \
  --no-install-recommends "${missing[@]}" >/dev/null
