# Shared by scripts/run and scripts/test: installs what the build needs from
# Debian's packages, and nothing else. Sourced, not run.
set -euo pipefail

DIRCOMP_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The Debian multiarch triplet of this machine (x86_64-linux-gnu, aarch64-linux-gnu, ...).
dircomp_multiarch() {
  dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch 2>/dev/null ||
    echo "$(uname -m)-linux-gnu"
}

# The major version of the clang that `clang` runs, or of the one Debian's
# clang package would install when there is none yet.
dircomp_clang_major() {
  if command -v clang >/dev/null; then
    clang -dumpversion | cut -d. -f1
  else
    apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1 || true
  fi
}

# The fuzzer runtime of that clang: its package, and a pattern for its archive
# (lib/linux/libclang_rt.fuzzer-ARCH.a up to clang 15, lib/TRIPLE/libclang_rt.fuzzer.a
# after), looked for under the resource directory clang reports.
dircomp_fuzzer_runtime() {
  local major resource
  major=$(dircomp_clang_major)
  resource=$(clang -print-resource-dir 2>/dev/null || echo "/usr/lib/llvm-$major/lib/clang/$major")
  echo "libclang-rt-${major:-14}-dev:$resource/lib/*/libclang_rt.fuzzer*.a"
}

# Package name and a file that shows it is installed (a shell pattern: any
# match will do).
dircomp_packages=(
  "cmake:/usr/bin/cmake"
  "ninja-build:/usr/bin/ninja"
  "g++:/usr/bin/g++"
  "pkg-config:/usr/bin/pkg-config"
  "libsqlite3-dev:/usr/include/sqlite3.h"
  "sqlite3:/usr/bin/sqlite3"
  "libutf8proc-dev:/usr/include/utf8proc.h"
  "libxxhash-dev:/usr/include/xxhash.h"
  "libsimdjson-dev:/usr/include/simdjson.h"
  "xxhash:/usr/bin/xxhsum"
  # SHA-256 for other machines' hashes, and the key of the content cache's entries.
  "nettle-dev:/usr/include/nettle/sha2.h"
  "rsync:/usr/bin/rsync"
  # The compare document checked against its schema (tests/app/formats_test.py).
  "python3-jsonschema:/usr/lib/python3/dist-packages/jsonschema/__init__.py"
  "strace:/usr/bin/strace"
  "qt6-base-dev:/usr/lib/$(dircomp_multiarch)/cmake/Qt6Widgets/Qt6WidgetsConfig.cmake"
  "libgl-dev:/usr/include/GL/gl.h"
  "libgtest-dev:/usr/include/gtest/gtest.h"
  "libgmock-dev:/usr/include/gmock/gmock.h"
  "libbenchmark-dev:/usr/include/benchmark/benchmark.h"
  "fonts-liberation:/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"
  "poppler-utils:/usr/bin/pdftotext"
  "clang:/usr/bin/clang++"
  # The source checks (scripts/lint).
  "clang-format:/usr/bin/clang-format"
  "clang-tidy:/usr/bin/clang-tidy"
  # The man page, the package and the checks of what it installs.
  "scdoc:/usr/bin/scdoc"
  "man-db:/usr/bin/man"
  "dpkg-dev:/usr/bin/dpkg-shlibdeps"
  "file:/usr/bin/file"
  "desktop-file-utils:/usr/bin/desktop-file-validate"
  "appstream:/usr/bin/appstreamcli"
  "lintian:/usr/bin/lintian"
  "bash-completion:/usr/share/bash-completion/bash_completion"
  "zsh:/usr/bin/zsh"
  "fish:/usr/bin/fish"
  # Remote sides: the tests' private sshd on 127.0.0.1.
  "openssh-server:/usr/sbin/sshd"
  "openssh-client:/usr/bin/ssh"
  # Sides kept by rclone, and the tests' rclone servers on 127.0.0.1.
  "rclone:/usr/bin/rclone"
  # A real display with a window manager, for trying the window as users see it.
  "xvfb:/usr/bin/Xvfb"
  "openbox:/usr/bin/openbox"
  "xdotool:/usr/bin/xdotool"
)

# Prints the packages of the entries given whose files are missing.
dircomp_missing() {
  local entry
  for entry in "$@"; do
    # Unquoted on purpose: the file part is a pattern.
    compgen -G "${entry#*:}" >/dev/null || echo "${entry%%:*}"
  done
}

# Installs what is missing: first the packages above, then the fuzzer runtime
# of the clang that is then installed.
dircomp_install() {
  dircomp_install_entries "${dircomp_packages[@]}" "$@"
  dircomp_install_entries "$(dircomp_fuzzer_runtime)"
}

dircomp_install_entries() {
  local missing
  mapfile -t missing < <(dircomp_missing "$@")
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
