#!/usr/bin/env bash
# Cross-builds Velkast for 64-bit Windows with MinGW-w64, assembles the portable folder and its zip,
# then runs the Windows checks under wine 10 on a private X server (wine from a Debian 13 root file system
# of its own, made once per machine and kept in a cache: scripts/windows/wine-root.sh). The one entry
# point; each step is a script of its own under scripts/windows/, run in turn:
#
#   libraries.sh  Qt for Windows unpacked, libmosquitto, OpenSSL and libmodbus cross-built; each kept
#                 until its source changes
#   build.sh      the cross-build, the portable folder and its zip
#   installer.sh  the installers for one user and for the machine, beside the zip
#   checks.sh     the checks under wine, receiving from the simulated module (left out with --no-check)
#   installer-checks.sh   the installer under wine, in a fresh prefix (left out with --no-check too)
#   service-checks.sh     the installer for the machine and serve as a service under wine, in a fresh
#                 prefix (left out with --no-check too)
#
#   scripts/windows.sh [--no-check] [QT_ARCHIVE]
#
# QT_ARCHIVE is Qt 6 built for Windows with MinGW-w64, a .tar.xz holding one folder (default:
# ../shared/windows/qt-6.4.2-mingw64.tar.xz beside the repository). It is unpacked once into
# build/windows/qt and again only when the archive changes.
#
# Results: build/windows/Velkast/ (the portable folder), build/windows/Velkast-windows-x86_64.zip and
# build/windows/Velkast-windows-x86_64-setup.exe and build/windows/Velkast-windows-x86_64-machine-setup.exe.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD

check=1
archive=
for arg in "$@"; do
  case "$arg" in
    --no-check) check=0 ;;
    -*) echo "usage: scripts/windows.sh [--no-check] [QT_ARCHIVE]" >&2; exit 2 ;;
    *) archive=$arg ;;
  esac
done
archive=${archive:-$root/../shared/windows/qt-6.4.2-mingw64.tar.xz}
[[ -f $archive ]] || { echo "Qt for Windows not found: $archive" >&2; exit 1; }

scripts/install-deps.sh packages.txt packages-windows.txt

scripts/windows/libraries.sh "$archive"
scripts/windows/build.sh
scripts/windows/installer.sh
if ((check)); then
  scripts/windows/checks.sh
  scripts/windows/installer-checks.sh
  scripts/windows/service-checks.sh
fi
