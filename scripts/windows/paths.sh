# shellcheck shell=bash disable=SC2034 # the scripts that source this use what it sets
# What the parts of scripts/windows.sh share; sourced, never run: the folders under build/windows, the
# cross tools, and where a DLL comes from.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
out=$root/build/windows
# Qt for Windows, unpacked by libraries.sh.
qt=$out/qt
# libmosquitto, OpenSSL and libmodbus for Windows, built by libraries.sh; the preset `windows` finds them here.
deps=$out/deps
# The preset `windows`'s build folder.
build=$out/build
# The portable folder and its zip, and beside them the installers for one user and for the machine.
folder=$out/Velkast
zip=$out/Velkast-windows-x86_64.zip
installer=$out/Velkast-windows-x86_64-setup.exe
machine_installer=$out/Velkast-windows-x86_64-machine-setup.exe
# The first Velkast.ini the installer for the machine makes, with Windows' line ends.
first_settings=$out/Velkast.ini
objdump=x86_64-w64-mingw32-objdump
cxx=x86_64-w64-mingw32-g++-posix

# Where a DLL that a module imports comes from: Qt's own, libmodbus's, or the compiler's runtime;
# anything else (kernel32.dll, user32.dll, ...) belongs to Windows.
locate_dll() {
  local folder
  for folder in "$qt/bin" "$deps/modbus/bin"; do
    if [[ -f $folder/$1 ]]; then
      echo "$folder/$1"
      return
    fi
  done
  local path
  path=$("$cxx" -print-file-name="$1")
  [[ $path == /* && -f $path ]] && realpath "$path"
}
# The folders of the MinGW runtime's DLLs and libmodbus's, one a line: the test programs load them from
# there.
runtime_dll_dirs() {
  local dll
  for dll in libstdc++-6.dll libwinpthread-1.dll libmodbus-5.dll; do dirname "$(locate_dll "$dll")"; done
}

# What the checks under wine take from the Linux build (the preset `release`): the simulated radio module,
# and the modem lines' stand-in that wine loads (tests/support/PtyModemLines.cpp).
linux_build=$root/build/release
sim=$linux_build/tools/sim/velkast-sim
modem_lines=$linux_build/tests/support/libpty-modem-lines.so
