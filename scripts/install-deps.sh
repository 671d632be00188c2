#!/usr/bin/env bash
# Installs the Debian packages of the lists given (names of files beside this script; default
# packages.txt) that are not installed yet.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
lists=("${@:-packages.txt}")
mapfile -t wanted < <(for list in "${lists[@]}"; do grep -v -E '^\s*(#|$)' "$here/$list"; done)
# What installed packages provide (npm by a nodejs that bundles it): installing that would conflict.
provided=$(dpkg-query -W -f='${db:Status-Abbrev}${Provides}\n' 2>/dev/null | sed -n 's/^ii *//p' | tr ',' '\n' |
  sed -E 's/^ *//; s/ .*//')
missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] && continue
  grep -qxF -- "$pkg" <<<"$provided" && continue
  missing+=("$pkg")
done
((${#missing[@]})) || exit 0
echo "Installing: ${missing[*]}"
sudo=()
((EUID == 0)) || sudo=(sudo)
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
