#!/usr/bin/env bash
# Builds the two installers of packaging/windows/Velkast.nsi (NSIS's makensis) from the portable folder
# that build.sh assembled, beside its zip: the one for one user, and with MACHINE the one for the machine
# (an administrator's, into Program Files, for the stations that run as services). Each installs the
# folder as it is, with an uninstaller that removes the folder's files one by one, so that whatever else
# is there (Velkast.ini) stays.
#
#   scripts/windows/installer.sh
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=scripts/windows/paths.sh
source "$here/paths.sh"
# shellcheck source=scripts/lib/common.sh
source "$here/../lib/common.sh"
cd "$root"

section "installer"
start=$SECONDS
# The uninstaller's list: each file of the folder, then each folder, deepest first.
list=$out/uninstall-list.nsh
# shellcheck disable=SC2016 # $INSTDIR is the installer's
(
  cd "$folder"
  find . -type f | sort | sed 's|^\./||; s|/|\\|g; s|.*|Delete "$INSTDIR\\&"|'
  find . -mindepth 1 -type d | sort -r | sed 's|^\./||; s|/|\\|g; s|.*|RMDir "$INSTDIR\\&"|'
) >"$list"
defines=(-DFOLDER="$folder" -DUNINSTALL_LIST="$list" -DVERSION_HEADER="$build/version/VelkastVersion.h"
  -DNUMBERS_HEADER="$build/version/VelkastVersionNumbers.h" -DICON="$root/app/icons/velkast.ico")
makensis -V2 -WX "${defines[@]}" -DOUTFILE="$installer" packaging/windows/Velkast.nsi
echo "installer: $installer ($(stat -c %s "$installer") bytes, made in $((SECONDS - start)) s)"

start=$SECONDS
sed 's/$/\r/' packaging/windows/Velkast.ini >"$first_settings"
makensis -V2 -WX "${defines[@]}" -DMACHINE -DFIRST_SETTINGS="$first_settings" -DOUTFILE="$machine_installer" \
  packaging/windows/Velkast.nsi
echo "installer for the machine: $machine_installer ($(stat -c %s "$machine_installer") bytes, made in $((SECONDS - start)) s)"
