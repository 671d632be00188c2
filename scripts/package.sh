#!/usr/bin/env bash
# Builds an installable package of Velkast from the tree.
#
#   scripts/package.sh deb    build/deb/velkast_<version>_<arch>.deb: the programs alone (no tests),
#                             with Debian's hardening flags; its path is printed last
#
# scripts/check-deb.sh installs it and checks it as a person meets it; docs/packages.md tells what it
# holds.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

case "${1:-}" in
  deb) ;;
  *) echo "usage: scripts/package.sh deb" >&2 && exit 2 ;;
esac

scripts/install-deps.sh
# The flags Debian builds its own packages with, every hardening included.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
cmake --preset deb -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  >/dev/null
cmake --build --preset deb
rm -f build/deb/velkast_*.deb
log=build/deb/cpack.log
cpack --preset deb >"$log" 2>&1 || {
  cat "$log" >&2
  exit 1
}
ls "$PWD"/build/deb/velkast_*.deb
