# Shared by scripts/run and scripts/test: installs what the build needs from
# Debian's packages, and nothing else. Sourced, not run.
set -euo pipefail

DIRCOMP_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Package name and a file that shows it is installed.
dircomp_packages=(
  "cmake:/usr/bin/cmake"
  "ninja-build:/usr/bin/ninja"
  "g++:/usr/bin/g++"
  "pkg-config:/usr/bin/pkg-config"
  "libsqlite3-dev:/usr/include/sqlite3.h"
  "sqlite3:/usr/bin/sqlite3"
  "libutf8proc-dev:/usr/include/utf8proc.h"
  "qt6-base-dev:/usr/lib/x86_64-linux-gnu/cmake/Qt6Widgets/Qt6WidgetsConfig.cmake"
  "libgl-dev:/usr/include/GL/gl.h"
  "libgtest-dev:/usr/include/gtest/gtest.h"
  "libgmock-dev:/usr/include/gmock/gmock.h"
  "libbenchmark-dev:/usr/include/benchmark/benchmark.h"
  "fonts-liberation:/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"
  "poppler-utils:/usr/bin/pdftotext"
  "clang:/usr/bin/clang++"
  "libclang-rt-14-dev:/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a"
)

dircomp_install() {
  local missing=()
  local entry pkg file
  for entry in "${dircomp_packages[@]}" "$@"; do
    pkg=${entry%%:*}
    file=${entry#*:}
    if [ ! -e "$file" ]; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "dircomp needs these Debian packages. Install them, then run this again:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 2
  fi
  echo "Installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}
