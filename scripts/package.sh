#!/usr/bin/env bash
# Builds the Debian packages qztajzsz-common, qztajzsz-client and qztajzsz-server into
# build-pkg/packages (a Release build of its own in build-pkg, only the programs and modules).
#   scripts/package.sh [OUTPUT_DIR]
# Install them with: apt install ./build-pkg/packages/qztajzsz-*.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-pkg"
out=${1:-"$build/packages"}
for tool in cmake cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "package.sh: $tool is missing; run scripts/install-deps.sh" >&2; exit 1; }
done
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" -j"$(nproc)" --target qzshell qzlocald qzbm qzserverd qzTAJZSZ qzCommon qzSkin
mkdir -p "$out"
rm -f "$out"/qztajzsz-*.deb
cpack --config "$build/CPackConfig.cmake" -B "$out"
rm -rf "$out/_CPack_Packages"
ls -l "$out"/qztajzsz-*.deb
