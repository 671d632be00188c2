#!/usr/bin/env bash
# Cross-builds Velkast for 64-bit Windows with MinGW-w64, assembles the portable folder and its zip,
# then runs the Windows checks under wine on a private X server.
#
#   scripts/windows.sh [--no-check] [QT_ARCHIVE]
#
# QT_ARCHIVE is Qt 6 built for Windows with MinGW-w64, a .tar.xz holding one folder (default:
# ../shared/windows/qt-6.4.2-mingw64.tar.xz beside the repository). It is unpacked once into
# build/windows/qt and again only when the archive changes.
#
# Results: build/windows/Velkast/ (the portable folder) and build/windows/Velkast-windows-x86_64.zip.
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

out=$root/build/windows
mkdir -p "$out"

# -- Qt for Windows, unpacked once per archive -------------------------------------------------
qt=$out/qt
sum=$(sha256sum <"$archive" | cut -d' ' -f1)
if [[ $(cat "$qt/.archive-sha256" 2>/dev/null) != "$sum" ]]; then
  echo "== unpacking $archive"
  rm -rf "$qt"
  mkdir -p "$qt"
  tar -xJf "$archive" -C "$qt" --strip-components=1
  echo "$sum" >"$qt/.archive-sha256"
fi

# -- cross-build ----------------------------------------------------------------------------
echo "== windows build"
cmake --preset windows >/dev/null
cmake --build --preset windows -j2
build=$out/build

# -- the portable folder: the program, the Qt DLLs and plugins it loads, the MinGW runtime --------
echo "== portable folder"
objdump=x86_64-w64-mingw32-objdump
cxx=x86_64-w64-mingw32-g++-posix
folder=$out/Velkast
rm -rf "$folder"
mkdir -p "$folder/platforms" "$folder/styles"
cp "$build/app/Velkast.exe" "$folder/"
# Qt finds its plugins in these folders beside the executable.
cp "$qt/plugins/platforms/qwindows.dll" "$folder/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$folder/styles/"

# Where a DLL that a module imports comes from: Qt's own, or the compiler's runtime; anything else
# (kernel32.dll, user32.dll, ...) belongs to Windows.
locate_dll() {
  if [[ -f $qt/bin/$1 ]]; then
    echo "$qt/bin/$1"
    return
  fi
  local path
  path=$("$cxx" -print-file-name="$1")
  [[ $path == /* && -f $path ]] && realpath "$path"
}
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

# The symbols of the runtime and of Qt are of no use to an operator and make up a third of the size.
find "$folder" -name '*.dll' -exec x86_64-w64-mingw32-strip --strip-unneeded {} +

zip=$out/Velkast-windows-x86_64.zip
rm -f "$zip"
(cd "$out" && zip -qr9 "$zip" Velkast)
echo "portable folder: $folder"
echo "zip: $zip ($(stat -c %s "$zip") bytes)"
(cd "$out" && find Velkast -type f -printf '  %p %s\n' | sort)

if ((!check)); then
  exit 0
fi

# -- checks under wine -------------------------------------------------------------------------
echo "== windows checks (wine)"
subsystem=$("$objdump" -p "$folder/Velkast.exe" | grep '^Subsystem')
[[ $subsystem == *"(Windows GUI)" ]] || { echo "Velkast.exe is not a windowed program: $subsystem" >&2; exit 1; }

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
work=$(mktemp -d)
pids=()
cleanup() {
  local status=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [[ -n ${WINEPREFIX:-} ]] && "$wineserver" -k 2>/dev/null || true
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

# The path wine gives a file of this machine (drive Z: is /).
windows_path() {
  local path=$1
  echo "Z:${path//\//\\}"
}

# Waits until a command succeeds, for at most $1 seconds.
await() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# A private X server; it names its display once it is ready.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
await 30 test -s "$work/display" || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=:$(cat "$work/display")

# A private wine prefix, kept between runs; no Mono or Gecko installers.
export WINEPREFIX=$out/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "creating the wine prefix $WINEPREFIX"
  "$wine" wineboot -i >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log" >&2; exit 1; }
  "$wineserver" -w
fi

echo "-- tests"
# The test programs find Qt and the MinGW runtime through wine's search path.
runtime_dirs=("$(windows_path "$qt/bin")")
for dll in libstdc++-6.dll libwinpthread-1.dll; do
  runtime_dirs+=("$(windows_path "$(dirname "$(locate_dll "$dll")")")")
done
WINEPATH=$(IFS=';' && echo "${runtime_dirs[*]}") ctest --preset windows

echo "-- the window on COM3 and COM7, pseudo-terminals"
# The other side of COM3 records every byte it receives; COM7 is a second port to choose.
socat -u PTY,link="$work/com3",raw,echo=0 CREATE:"$work/received" 2>"$work/socat3.log" &
socat3=$!
pids+=($!)
socat -u PTY,link="$work/com7",raw,echo=0 CREATE:/dev/null 2>"$work/socat7.log" &
socat7=$!
pids+=($!)
await 10 test -e "$work/com3" -a -e "$work/com7" ||
  { echo "socat made no pseudo-terminals" >&2; cat "$work"/socat*.log >&2; exit 1; }

# Wine maps COMn to the device named in the registry, and COM1 to /dev/ttyS0 unless told otherwise:
# every other port is set to no device, so the scan touches only the pseudo-terminals.
{
  printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n'
  for n in $(seq 1 32); do
    device=
    ((n == 3 || n == 7)) && device=$work/com$n
    printf '"COM%d"="%s"\n' "$n" "$device"
  done
} >"$work/ports.reg"
"$wine" regedit /S "$(windows_path "$work/ports.reg")"
# Wine reads the ports when its server starts: let this one save the registry and end.
"$wineserver" -w

# A copy of the portable folder, with a settings file that remembers COM3 among other content.
app=$work/app
cp -r "$folder" "$app"
printf '; kept by the operator\r\n[Comport]\r\nComName=COM3\r\n[Operator]\r\nName=check\r\n' >"$work/settings"
cp "$work/settings" "$app/Velkast.ini"

"$wine" "$app/Velkast.exe" >"$work/velkast.log" 2>&1 &
velkast=$!
pids+=("$velkast")
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Velkast$' | head -n1) ||
  { echo "the window did not appear" >&2; cat "$work/velkast.log" >&2; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$window")"
click() { xdotool mousemove $((X + $1)) $((Y + $2)) click 1; }

# OPEN, then OUT1: with COM3 listed and remembered, the command reaches the line.
click 226 20
click 54 75
expected=$(printf 'TXDA54454C564F525100000001\r\n' | od -An -c)
received() { [[ $(od -An -c "$work/received") == "$expected" ]]; }
await 20 received || {
  echo "expected on COM3:"; echo "$expected"
  echo "received:"; od -An -c "$work/received"
  exit 1
} >&2
echo "OUT1 sent its 28 bytes on COM3"

# The mouse wheel over the port selector moves to the next port listed, COM7, to be remembered.
xdotool mousemove $((X + 95)) $((Y + 22)) click 5

# Closed as a window manager's close does (wine turns Alt+F4 into the same close request).
xdotool windowfocus --sync "$window" key alt+F4
await 30 bash -c "! kill -0 $velkast 2>/dev/null" || { echo "Velkast did not end" >&2; exit 1; }
wait "$velkast" || { echo "Velkast ended with status $?" >&2; exit 1; }
received || { echo "COM3 got more than the one command:" && od -An -c "$work/received"; exit 1; } >&2

# The close wrote the chosen port into its line; every other byte stays.
sed 's/^ComName=COM3/ComName=COM7/' "$work/settings" >"$work/settings-expected"
cmp -s "$work/settings-expected" "$app/Velkast.ini" || {
  echo "expected settings file:"
  od -c "$work/settings-expected"
  echo "written:"
  od -c "$app/Velkast.ini"
  exit 1
} >&2
echo "settings file: ComName=COM7, the comment, the other section and the line ends kept"

# -- the session ends with the window open ------------------------------------------------------
# Sign-out, shutdown and restart: Windows sends WM_QUERYENDSESSION and WM_ENDSESSION to the open window
# and ends the process soon after, without closing the window; wineboot --end-session does the same.
# The port chosen must be in the settings file all the same, with every other byte as it was.
check_session_end() {
  echo "-- the session ends with COM7 chosen and open (wineboot --end-session)"
  # COM3 to be listed, COM7 recording what it receives; each a pseudo-terminal under the name wine maps.
  local pid
  for pid in "$socat3" "$socat7"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -f "$work/com3" "$work/com7"
  socat -u PTY,link="$work/com3",raw,echo=0 CREATE:/dev/null 2>"$work/socat3-session.log" &
  pids+=($!)
  socat -u PTY,link="$work/com7",raw,echo=0 CREATE:"$work/received7" 2>"$work/socat7-session.log" &
  pids+=($!)
  await 10 test -e "$work/com3" -a -e "$work/com7" || { echo "socat made no pseudo-terminals" >&2; exit 1; }
  cp "$work/settings" "$app/Velkast.ini" # remembers COM3

  # Started from a subshell, so that this shell does not report the kill that ends it as a job's.
  local session_velkast
  session_velkast=$(
    "$wine" "$app/Velkast.exe" >"$work/velkast-session.log" 2>&1 &
    echo $!
  )
  pids+=("$session_velkast")
  local session_window
  session_window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Velkast$' | head -n1) ||
    { echo "the window did not appear" >&2; cat "$work/velkast-session.log" >&2; exit 1; }
  eval "$(xdotool getwindowgeometry --shell "$session_window")"
  # COM7 chosen with the wheel, OPEN, OUT1: once OUT1's command is on COM7's line, the window has
  # handled all three (its input keeps its order).
  xdotool mousemove $((X + 95)) $((Y + 22)) click 5
  click 226 20
  click 54 75
  received7() { [[ $(od -An -c "$work/received7") == "$expected" ]]; }
  await 20 received7 || { echo "OUT1 did not reach COM7:" && od -An -c "$work/received7"; exit 1; } >&2

  "$wine" wineboot --end-session >"$work/wineboot-end.log" 2>&1 ||
    { echo "wineboot --end-session failed" >&2; cat "$work/wineboot-end.log" >&2; exit 1; }
  await 30 bash -c "! kill -0 $session_velkast 2>/dev/null" ||
    { echo "Velkast outlived the session's end" >&2; exit 1; }
  cmp -s "$work/settings-expected" "$app/Velkast.ini" || {
    echo "expected settings file after the session's end:"
    od -c "$work/settings-expected"
    echo "written:"
    od -c "$app/Velkast.ini"
    exit 1
  } >&2
  echo "session end: the settings file holds ComName=COM7, every other byte kept"
}
check_session_end
# -- velkast-ctl under wine: a console program; its port list and one press on a mapped port --------
ctl_checks() {
  echo "-- velkast-ctl on COM3, a pseudo-terminal"
  local subsystem status
  subsystem=$("$objdump" -p "$folder/velkast-ctl.exe" | grep '^Subsystem')
  [[ $subsystem == *"(Windows CUI)" ]] || { echo "velkast-ctl.exe is not a console program: $subsystem" >&2; return 1; }

  socat -u PTY,link="$work/ctl-com3",raw,echo=0 CREATE:"$work/ctl-received" 2>"$work/socat-ctl.log" &
  pids+=($!)
  await 10 test -e "$work/ctl-com3" || { echo "socat made no pseudo-terminal" >&2; cat "$work/socat-ctl.log" >&2; return 1; }
  # COM3 alone is mapped; the window's wine server has to end first, as the ports are read at its start.
  "$wineserver" -w
  {
    printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n'
    for n in $(seq 1 32); do
      device=
      ((n == 3)) && device=$work/ctl-com3
      printf '"COM%d"="%s"\n' "$n" "$device"
    done
  } >"$work/ctl-ports.reg"
  "$wine" regedit /S "$(windows_path "$work/ctl-ports.reg")"
  "$wineserver" -w

  # A fresh copy of the portable folder: no settings file, so nothing is remembered.
  local ctl=$work/ctl-app
  cp -r "$folder" "$ctl"
  status=0
  "$wine" "$ctl/velkast-ctl.exe" ports >"$work/ctl-ports.out" 2>"$work/ctl-ports.err" || status=$?
  [[ $status == 0 ]] && grep -q '^COM3	' "$work/ctl-ports.out" || {
    echo "velkast-ctl ports: status $status, expected 0 and COM3 listed"
    cat "$work/ctl-ports.out" "$work/ctl-ports.err"
    return 1
  } >&2
  echo "ports: $(tr '\t\r\n' '  ;' <"$work/ctl-ports.out")"
  # Without opening, the system's list of ports answers, and wine's names every port of its Ports key,
  # mapped or not; opening tells which have a device: COM3 alone.
  status=0
  "$wine" "$ctl/velkast-ctl.exe" ports --probe >"$work/ctl-probe.out" 2>"$work/ctl-probe.err" || status=$?
  [[ $status == 0 && $(cut -f1 "$work/ctl-probe.out" | tr -d '\r') == COM3 ]] || {
    echo "velkast-ctl ports --probe: status $status, expected 0 and COM3 alone"
    cat "$work/ctl-probe.out" "$work/ctl-probe.err"
    return 1
  } >&2
  echo "ports --probe: $(tr '\t\r\n' '  ;' <"$work/ctl-probe.out")"

  status=0
  "$wine" "$ctl/velkast-ctl.exe" press 9 >/dev/null 2>"$work/ctl-usage.err" || status=$?
  [[ $status == 64 ]] || { echo "velkast-ctl press 9: status $status, expected 64" >&2; return 1; }

  # Wine never delivers what the module sends back (see docs/windows.md), so no answer-back comes: the
  # command goes out whole, once (no retries), and the status is 75.
  status=0
  "$wine" "$ctl/velkast-ctl.exe" press 3 --port COM3 --timeout 1 --retries 0 >"$work/ctl-press.out" \
    2>"$work/ctl-press.err" || status=$?
  local expected
  expected=$(printf 'TXDA54454C564F525100000004\r\n' | od -An -c)
  ctl_received() { [[ $(od -An -c "$work/ctl-received") == "$expected" ]]; }
  await 10 ctl_received || {
    echo "expected on COM3:"; echo "$expected"
    echo "received:"; od -An -c "$work/ctl-received"
    return 1
  } >&2
  [[ $status == 75 ]] || { echo "velkast-ctl press 3: status $status, expected 75"; cat "$work/ctl-press.err"; return 1; } >&2
  echo "press 3 sent its 28 bytes on COM3 and ended with 75: $(tr -d '\r\n' <"$work/ctl-press.err")"
  [[ ! -e $ctl/Velkast.ini ]] || { echo "velkast-ctl wrote a settings file" >&2; return 1; }
}
ctl_checks

echo "== windows checks passed"
