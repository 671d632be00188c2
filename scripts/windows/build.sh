#!/usr/bin/env bash
# Cross-builds Velkast with the preset `windows` against what libraries.sh prepared, then assembles the
# portable folder (build/windows/Velkast: both programs, the Qt DLLs and plugins they load, the MinGW
# runtime, the licences of what is linked in) and its zip.
#
#   scripts/windows/build.sh
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=scripts/windows/paths.sh
source "$here/paths.sh"
# shellcheck source=scripts/lib/common.sh
source "$here/../lib/common.sh"
cd "$root"

# -- cross-build ----------------------------------------------------------------------------
section "windows build"
cmake --preset windows >/dev/null
cmake --build --preset windows -j2

# -- the portable folder: the program, the Qt DLLs and plugins it loads, the MinGW runtime --------
section "portable folder"
rm -rf "$folder"
mkdir -p "$folder/platforms" "$folder/styles"
cp "$build/app/Velkast.exe" "$folder/"
# Qt finds its plugins in these folders beside the executable.
cp "$qt/plugins/platforms/qwindows.dll" "$folder/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$folder/styles/"

# Copies beside the executable every DLL the given modules import, and theirs in turn.
copy_imported_dlls() {
  local module name source
  local waiting=("$@")
  while ((${#waiting[@]})); do
    module=${waiting[0]}
    waiting=("${waiting[@]:1}")
    while read -r name; do
      [[ -n $name && ! -f $folder/$name ]] || continue
      if source=$(locate_dll "$name"); then
        cp "$source" "$folder/$name"
        waiting+=("$folder/$name")
      fi
    done < <("$objdump" -p "$module" | sed -n 's/^[[:space:]]*DLL Name: //p')
  done
}
copy_imported_dlls "$folder/Velkast.exe" "$folder/platforms/qwindows.dll" "$folder/styles/qwindowsvistastyle.dll"

# -- velkast-ctl: the console program beside the window, and the DLLs it imports -------------------
cp "$build/ctl/velkast-ctl.exe" "$folder/"
copy_imported_dlls "$folder/velkast-ctl.exe"
# libmosquitto and OpenSSL are linked into velkast-ctl.exe, libmodbus is its DLL beside it: their
# licences go with them.
mkdir -p "$folder/licenses"
cp "$deps"/mosquitto/share/licenses/* "$deps"/openssl/share/licenses/* "$deps"/modbus/share/licenses/* \
  "$folder/licenses/"

# The symbols of the runtime and of Qt are of no use to an operator and make up a third of the size.
find "$folder" -name '*.dll' -exec x86_64-w64-mingw32-strip --strip-unneeded {} +

rm -f "$zip"
(cd "$out" && zip -qr9 "$zip" Velkast)
echo "portable folder: $folder"
echo "zip: $zip ($(stat -c %s "$zip") bytes)"
(cd "$out" && find Velkast -type f -printf '  %p %s\n' | sort)
