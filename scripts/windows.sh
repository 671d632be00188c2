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

# -- libmosquitto and OpenSSL for Windows, from Debian's source packages, built once per version ----
# velkast-ctl's serve talks MQTT through libmosquitto, with TLS through OpenSSL. Both are cross-built as
# static libraries from Debian's source packages (Debian's patches applied, as dpkg-source -x does) of the
# versions the Linux build links, into build/windows/deps/<name>-<version>; build/windows/deps/<name>
# points at the one in use, and the preset `windows` finds them there (CMAKE_FIND_ROOT_PATH). Each is
# built again only when the version or its recipe below changes, libmosquitto also when OpenSSL does.
deps=$out/deps
mkdir -p "$deps"

# Debian's source packages through apt, with a source list, lists and cache of this script's own under
# build/windows/deps/apt: deb-src for each Debian archive the machine's sources name (Debian 12's own
# archives if apt has not read those yet). The machine's apt set-up is left as it is.
apt_src=(-o "Dir::Etc::SourceList=$deps/apt/sources.list" -o "Dir::Etc::SourceParts=$deps/apt/sources.list.d"
  -o "Dir::State::Lists=$deps/apt/lists" -o "Dir::Cache=$deps/apt/cache")
# As root, apt would hand the downloads to its user _apt, which may not write to the work tree.
((EUID)) || apt_src+=(-o APT::Sandbox::User=root)
apt_src_read=0
read_debian_sources() {
  ((apt_src_read)) && return
  mkdir -p "$deps/apt/sources.list.d" "$deps/apt/lists/partial" "$deps/apt/cache/archives/partial"
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  # shellcheck disable=SC2016 # apt's own $(...) fields
  apt-get indextargets --format '$(ORIGIN) $(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' |
    awk -v keyring="$keyring" '$1 == "Debian" { print "deb-src [signed-by=" keyring "] " $2 " " $3 " " $4 }' |
    sort -u >"$deps/apt/sources.list"
  if [[ ! -s $deps/apt/sources.list ]]; then
    printf 'deb-src [signed-by=%s] http://deb.debian.org/debian %s main\n' \
      "$keyring" bookworm "$keyring" bookworm-updates >"$deps/apt/sources.list"
    printf 'deb-src [signed-by=%s] http://deb.debian.org/debian-security bookworm-security main\n' \
      "$keyring" >>"$deps/apt/sources.list"
  fi
  apt-get "${apt_src[@]}" -qq update || { echo "apt could not read Debian's source lists" >&2; exit 1; }
  apt_src_read=1
}

# Unpacks Debian's source package $1 into the new folder $3, Debian's patches applied, and sets
# unpacked_version to the version unpacked: $2 (the version the Linux build links) while Debian still
# offers it, otherwise the newest that Debian offers and that can be downloaded (a machine whose package
# is older than the archive's, or a mirror that lacks a file).
unpack_debian_source() {
  local name=$1 wanted=$2 dest=$3 version versions
  read_debian_sources
  mapfile -t versions < <({
    echo "$wanted"
    apt-cache "${apt_src[@]}" showsrc --only-source "$name" | sed -n 's/^Version: //p' | sort -rVu
  } | awk '!seen[$0]++')
  unpacked_version=
  for version in "${versions[@]}"; do
    rm -rf "$dest.download"
    mkdir -p "$dest.download"
    if (cd "$dest.download" && apt-get "${apt_src[@]}" -qq source --download-only "$name=$version") \
      >"$dest.log" 2>&1; then
      unpacked_version=$version
      break
    fi
  done
  [[ -n $unpacked_version ]] || { echo "no source of $name could be downloaded:" >&2; cat "$dest.log" >&2; exit 1; }
  [[ $unpacked_version == "$wanted" ]] ||
    echo "   $name $wanted's source cannot be downloaded; building $unpacked_version, the newest that can"
  dpkg-source -x "$dest.download/${name}_${unpacked_version#*:}.dsc" "$dest" >"$dest.log" 2>&1 ||
    { cat "$dest.log" >&2; exit 1; }
  rm -rf "$dest.download"
}

# The source version of the Debian package that the Linux build links.
linked_version() { dpkg-query -W -f='${source:Version}' "$1"; }

# Builds dependency $1 of version $3 with the function $2 unless build/windows/deps/$1 was built from that
# version with the same recipe ($4). $2 gets the unpacked source and the prefix to install into.
build_dep() {
  local name=$1 recipe=$2 wanted=$3 key="$3 $4"
  if [[ $(cat "$deps/$name/.key" 2>/dev/null) == "$key" ]]; then
    echo "== $(readlink "$deps/$name") for Windows: built before"
    return
  fi
  local start=$SECONDS work=$deps/work/$name
  rm -rf "$work"
  mkdir -p "$work"
  unpack_debian_source "$name" "$wanted" "$work/source"
  local version=$unpacked_version
  local prefix=$deps/$name-$version
  echo "== $name $version for Windows"
  rm -rf "$prefix"
  # A subshell of its own, started apart from the condition, so that set -e holds inside it.
  ("$recipe" "$work/source" "$prefix") >"$work/build.log" 2>&1 &
  wait $! || { tail -n 60 "$work/build.log" >&2; echo "$name did not build; log: $work/build.log" >&2; exit 1; }
  echo "$key" >"$prefix/.key"
  ln -sfn "$name-$version" "$deps/$name"
  find "$deps" -maxdepth 1 -name "$name-*" ! -name "$name-$version" -exec rm -rf {} +
  rm -rf "$work"
  rmdir "$deps/work" 2>/dev/null || true
  echo "   built in $((SECONDS - start)) s into $prefix"
}

# OpenSSL: libssl and libcrypto, static (no-shared), every provider built in (no-module), no programs,
# tests or documentation. Its folders are those of OpenSSL on Windows: Configure would take them for
# paths under the prefix (they are not absolute on Linux), so they are given to make. The certificates
# that MOSQ_OPT_TLS_USE_OS_CERTS loads are OpenSSL's default ones, under OPENSSLDIR (docs/windows.md).
openssl_options=(mingw64 no-shared no-module no-tests --libdir=lib)
openssl_folders=("OPENSSLDIR=C:/Program Files/Common Files/SSL"
  "ENGINESDIR=C:/Program Files/OpenSSL/lib/engines-3" "MODULESDIR=C:/Program Files/OpenSSL/lib/ossl-modules")
build_openssl() {
  cd "$1"
  ./Configure "${openssl_options[@]}" --cross-compile-prefix=x86_64-w64-mingw32- CC=gcc-posix --prefix="$2"
  make -j2 build_libs "${openssl_folders[@]}"
  make install_dev
  rmdir "$2/bin" # left empty: the programs are not built
  mkdir -p "$2/share/licenses"
  cp LICENSE.txt "$2/share/licenses/openssl.txt"
}
build_dep openssl build_openssl "$(linked_version libssl-dev)" "${openssl_options[*]} ${openssl_folders[*]}"

# libmosquitto: the static client library alone (no broker, clients, plugins, C++ wrapper, cJSON or
# documentation), with TLS against the OpenSSL above and no thread of its own (velkast-ctl drives it from
# Qt's event loop); its headers beside.
mosquitto_options=(-DWITH_TLS=ON -DWITH_THREADING=OFF -DWITH_STATIC_LIBRARIES=ON -DWITH_CJSON=OFF
  -DWITH_CLIENTS=OFF -DWITH_BROKER=OFF -DWITH_APPS=OFF -DWITH_PLUGINS=OFF -DWITH_LIB_CPP=OFF -DDOCUMENTATION=OFF)
build_mosquitto() {
  local openssl
  openssl=$(realpath "$deps/openssl")
  cmake -S "$1" -B "$1/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_FIND_ROOT_PATH="$openssl" -DOPENSSL_USE_STATIC_LIBS=ON \
    "${mosquitto_options[@]}"
  cmake --build "$1/build" --target libmosquitto_static -j2
  mkdir -p "$2/include" "$2/lib" "$2/share/licenses"
  cp "$1/include/mosquitto.h" "$1/include/mqtt_protocol.h" "$2/include/"
  cp "$1/build/lib/libmosquitto_static.a" "$2/lib/"
  cp "$1/epl-v20" "$2/share/licenses/mosquitto-epl-v20.txt"
  cp "$1/edl-v10" "$2/share/licenses/mosquitto-edl-v10.txt"
}
build_dep mosquitto build_mosquitto "$(linked_version libmosquitto-dev)" \
  "${mosquitto_options[*]} openssl $(cat "$deps/openssl/.key")"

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
# libmosquitto and OpenSSL are linked into velkast-ctl.exe: their licences go with it.
mkdir -p "$folder/licenses"
cp "$deps"/mosquitto/share/licenses/* "$deps"/openssl/share/licenses/* "$folder/licenses/"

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

# A port of 127.0.0.1 that nothing listens on; it is printed.
free_port() {
  local port
  for _ in {1..100}; do
    port=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
  echo "found no free port" >&2
  return 1
}

# A private MQTT broker (Debian's mosquitto) for the checks under wine, anonymous, on 127.0.0.1: a plain
# listener on broker_port and a TLS listener on broker_tls_port, whose certificate (for 127.0.0.1) the CA
# in broker_ca signed. Its configuration (the lines given are added to it), certificates and log
# (broker.log, every message) are in broker_dir. It ends at stop_broker or with the checks.
# shellcheck disable=SC2120 # no caller adds lines yet
start_broker() {
  broker_dir=$(mktemp -d "$work/broker.XXXXXX")
  broker_ca=$broker_dir/ca.crt
  local key="-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
  # shellcheck disable=SC2086 # the key's options
  {
    openssl req -x509 $key -keyout "$broker_dir/ca.key" -out "$broker_ca" -days 2 -subj /CN=velkast-check-ca &&
      openssl req $key -keyout "$broker_dir/server.key" -out "$broker_dir/server.csr" -subj /CN=127.0.0.1 &&
      openssl x509 -req -in "$broker_dir/server.csr" -CA "$broker_ca" -CAkey "$broker_dir/ca.key" \
        -CAcreateserial -days 2 -extfile <(echo subjectAltName=IP:127.0.0.1) -out "$broker_dir/server.crt"
  } >"$broker_dir/certificates.log" 2>&1 || { cat "$broker_dir/certificates.log" >&2; return 1; }
  # A port taken between its choice and the broker's start ends the broker: then again, on others.
  local line
  for _ in 1 2 3; do
    broker_port=$(free_port)
    broker_tls_port=$(free_port)
    [[ $broker_port != "$broker_tls_port" ]] || continue
    {
      # Run as root, mosquitto would change to the user mosquitto, which cannot read these files.
      echo "user $(id -un)"
      echo "log_dest stderr"
      echo "log_type all"
      echo "allow_anonymous true"
      echo "listener $broker_port 127.0.0.1"
      echo "listener $broker_tls_port 127.0.0.1"
      echo "cafile $broker_ca"
      echo "certfile $broker_dir/server.crt"
      echo "keyfile $broker_dir/server.key"
      for line in "$@"; do echo "$line"; done
    } >"$broker_dir/mosquitto.conf"
    mosquitto -c "$broker_dir/mosquitto.conf" 2>"$broker_dir/broker.log" &
    broker_pid=$!
    pids+=("$broker_pid")
    if await 10 broker_settled && kill -0 "$broker_pid" 2>/dev/null; then
      return
    fi
    stop_broker
  done
  echo "the broker did not start:" >&2
  cat "$broker_dir/broker.log" >&2
  return 1
}
# The broker has either ended or opened its listeners (it says it is running once they are open).
broker_settled() { ! kill -0 "$broker_pid" 2>/dev/null || grep -q "mosquitto version .* running" "$broker_dir/broker.log"; }
stop_broker() {
  kill "$broker_pid" 2>/dev/null || true
  wait "$broker_pid" 2>/dev/null || true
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
winepath=$(IFS=';' && echo "${runtime_dirs[*]}")
WINEPATH=$winepath ctest --preset windows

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

# The window Velkast shows, once it is there (within 60 s). A search meets every window on the display
# and fails as a whole when one of them goes away meanwhile (X's BadWindow), so it is asked again.
velkast_window() {
  local found deadline=$((SECONDS + 60))
  while ((SECONDS < deadline)); do
    found=$(xdotool search --onlyvisible --name '^Velkast$' 2>/dev/null | head -n1) || true
    [[ -n $found ]] && { echo "$found"; return; }
    sleep 0.2
  done
  return 1
}

"$wine" "$app/Velkast.exe" >"$work/velkast.log" 2>&1 &
velkast=$!
pids+=("$velkast")
window=$(velkast_window) ||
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
  session_window=$(velkast_window) ||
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

# -- velkast-ctl serve under wine: over TLS to a private broker, a set on the mapped port -----------
serve_check() {
  echo "-- velkast-ctl serve on COM3, over TLS to a broker on 127.0.0.1"
  # shellcheck disable=SC2119 # no lines to add
  start_broker
  local ctl=$work/ctl-app before status=0
  before=$(wc -c <"$work/ctl-received")
  # Wine never delivers what the module sends back, so a command's state stays unknown: a short time-out.
  "$wine" "$ctl/velkast-ctl.exe" serve --port COM3 --station wine --broker "mqtts://127.0.0.1:$broker_tls_port" \
    --cafile "$(windows_path "$broker_ca")" --timeout 1 --retries 0 >"$work/serve.out" 2>"$work/serve.err" &
  local serve=$!
  pids+=("$serve")
  local sub=(mosquitto_sub -h 127.0.0.1 -p "$broker_port" -W 60)
  [[ $("${sub[@]}" -t velkast/wine/status -C 1 2>&1 | tr -d '\r') == online ]] ||
    { echo "serve did not say online" && cat "$work/serve.err" "$broker_dir/broker.log"; return 1; } >&2
  local configs
  configs=$("${sub[@]}" -t 'homeassistant/switch/+/config' -C 8 | grep -c '"unique_id":"velkast_wine_[1-8]"') || true
  [[ $configs == 8 ]] || { echo "discovery: $configs of 8 configs" >&2; return 1; }
  await 30 grep -q "Received SUBSCRIBE from velkast-wine" "$broker_dir/broker.log" ||
    { echo "serve did not subscribe to its set topics" >&2; cat "$work/serve.err" >&2; return 1; }
  "${sub[@]}" -i velkast-check-responses -t velkast/wine/response -C 1 >"$work/serve-response" 2>&1 &
  local responses=$!
  pids+=("$responses")
  await 10 grep -q "Received SUBSCRIBE from velkast-check-responses" "$broker_dir/broker.log" ||
    { echo "mosquitto_sub did not subscribe" >&2; return 1; }
  mosquitto_pub -h 127.0.0.1 -p "$broker_port" -t velkast/wine/output/5/set -m TOGGLE
  local expected
  expected=$(printf 'TXDA54454C564F525100000010\r\n' | od -An -c)
  serve_sent() { [[ $(tail -c +"$((before + 1))" "$work/ctl-received" | od -An -c) == "$expected" ]]; }
  await 20 serve_sent || {
    echo "expected on COM3 after the set:"; echo "$expected"
    echo "received:"; tail -c +"$((before + 1))" "$work/ctl-received" | od -An -c
    cat "$work/serve.err"
    return 1
  } >&2
  wait "$responses" || true
  # Neither the module's reply nor an answer-back is received under wine.
  grep -q '"reason":"no_answer_back"' "$work/serve-response" ||
    { echo "the set's response:" && cat "$work/serve-response"; return 1; } >&2
  echo "serve: online, 8 discovery configs, a set put its 28 bytes on COM3; response: $(tr -d '\r\n' <"$work/serve-response")"
  kill "$serve" 2>/dev/null || true
  wait "$serve" 2>/dev/null || status=$?
  [[ $("${sub[@]}" -t velkast/wine/status -C 1 2>&1 | tr -d '\r') == offline ]] ||
    { echo "the broker does not say offline after serve ended" >&2; return 1; }
  echo "serve ended (status $status): the broker says offline"
  stop_broker
}
serve_check

echo "== windows checks passed"
