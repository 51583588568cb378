#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages qztajzsz-common, qztajzsz-client and qztajzsz-server with
# debhelper (debian/) into build-pkg/packages, from a copy of the source tree in build-pkg/src
# (dpkg-buildpackage builds inside the tree and writes beside it), then runs lintian on them.
#   scripts/package.sh [OUTPUT_DIR]
# Install them with: apt install ./build-pkg/packages/qztajzsz-*.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-pkg"
out=${1:-"$build/packages"}
for tool in dpkg-buildpackage dh fakeroot; do
  command -v "$tool" >/dev/null || { echo "package.sh: $tool is missing; run scripts/install-deps.sh" >&2; exit 1; }
done
version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
src="$build/src/qztajzsz-$version"
rm -rf "$build/src"
mkdir -p "$src"
# The tracked and the new files of the tree, never a build folder.
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$root" ls-files -z --cached --others --exclude-standard \
    | (cd "$root" && tar --null --no-recursion -T - -cf - 2>/dev/null) | tar -xf - -C "$src"
else
  tar -C "$root" --exclude='./build*' --exclude='./.git' -cf - . | tar -xf - -C "$src"
fi
(cd "$src" && DEB_BUILD_OPTIONS="parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -b -uc -us)
mkdir -p "$out"
rm -f "$out"/qztajzsz-*.deb "$out"/qztajzsz-*.ddeb "$out"/qztajzsz_*.changes "$out"/qztajzsz_*.buildinfo
mv "$build/src"/qztajzsz-*.deb "$build/src"/qztajzsz_*.changes "$build/src"/qztajzsz_*.buildinfo "$out"/
mv "$build/src"/qztajzsz-*.ddeb "$out"/ 2>/dev/null || true
ls -l "$out"/qztajzsz-*.deb
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$out"/qztajzsz-common_*.deb "$out"/qztajzsz-client_*.deb "$out"/qztajzsz-server_*.deb
fi
