#!/usr/bin/env bash
# The libraries the Windows build links, each prepared once and kept under build/windows until what it
# is made from changes: Qt for Windows unpacked from QT_ARCHIVE, and libmosquitto, OpenSSL and libmodbus
# cross-built from Debian's source packages.
#
#   scripts/windows/libraries.sh QT_ARCHIVE
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=scripts/windows/paths.sh
source "$here/paths.sh"
# shellcheck source=scripts/lib/common.sh
source "$here/../lib/common.sh"
(($# == 1)) || { echo "usage: scripts/windows/libraries.sh QT_ARCHIVE" >&2; exit 2; }
archive=$1
mkdir -p "$out"

# -- Qt for Windows, unpacked once per archive -------------------------------------------------
sum=$(sha256sum <"$archive" | cut -d' ' -f1)
if [[ $(cat "$qt/.archive-sha256" 2>/dev/null) != "$sum" ]]; then
  section "unpacking $archive"
  rm -rf "$qt"
  mkdir -p "$qt"
  tar -xJf "$archive" -C "$qt" --strip-components=1
  echo "$sum" >"$qt/.archive-sha256"
fi

# -- libmosquitto, OpenSSL and libmodbus for Windows, from Debian's source packages, once per version ----
# velkast-ctl's serve talks MQTT through libmosquitto, with TLS through OpenSSL, and Modbus TCP through
# libmodbus. Each is cross-built as a static library from Debian's source package (Debian's patches
# applied, as dpkg-source -x does) of the version the Linux build links, into
# build/windows/deps/<name>-<version>; build/windows/deps/<name> points at the one in use, and the preset
# `windows` finds them there (CMAKE_FIND_ROOT_PATH). Each is built again only when the version or its
# recipe below changes, libmosquitto also when OpenSSL does.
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
# version with the same recipe ($4). $2 gets the unpacked source and the prefix to install into. Its Debian
# source package is $5, or $1 when they share the name.
build_dep() {
  local name=$1 recipe=$2 wanted=$3 key="$3 $4" source=${5:-$1}
  if [[ $(cat "$deps/$name/.key" 2>/dev/null) == "$key" ]]; then
    section "$(readlink "$deps/$name") for Windows: built before"
    return
  fi
  local start=$SECONDS work=$deps/work/$name
  rm -rf "$work"
  mkdir -p "$work"
  unpack_debian_source "$source" "$wanted" "$work/source"
  local version=$unpacked_version
  local prefix=$deps/$name-$version
  section "$name $version for Windows"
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

# libmodbus: the library alone (no tests, no documentation), its headers in include/modbus as Debian
# installs them. Debian's source has no configure script: autoreconf makes it. It is a DLL beside
# velkast-ctl.exe (bin/libmodbus-5.dll, with its import library lib/libmodbus.dll.a), not linked in:
# libmodbus is LGPL 2.1, whose users may put a changed library in its place. Its header's MODBUS_API is
# empty for MinGW's compiler, which imports the functions by itself.
modbus_options=(--host=x86_64-w64-mingw32 CC=x86_64-w64-mingw32-gcc-posix --enable-shared --disable-static
  --without-documentation --disable-tests)
build_modbus() {
  cd "$1"
  autoreconf --install --force
  ./configure "${modbus_options[@]}" --prefix="$2"
  make -j2 -C src
  make -C src install
  rm -f "$2/lib/libmodbus.la"
  mkdir -p "$2/share/licenses"
  cp COPYING.LESSER "$2/share/licenses/libmodbus-lgpl-2.1.txt"
}
build_dep modbus build_modbus "$(linked_version libmodbus-dev)" "${modbus_options[*]}" libmodbus
