#!/usr/bin/env bash
# The installer under wine as a person meets it, in a fresh wine prefix on a private X server: a silent
# install, its files, the entry in the user's list of programs, the programs' version resource and icon,
# a port remembered beside the installed Velkast.exe started from its Start menu entry, an upgrade and the
# uninstaller, both keeping Velkast.ini byte for byte, and a folder the user cannot write refused with a
# message. docs/windows.md says what each one shows.
#
#   scripts/windows/installer-checks.sh
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=scripts/windows/paths.sh
source "$here/paths.sh"
# shellcheck source=scripts/lib/common.sh
source "$here/../lib/common.sh"
# shellcheck source=scripts/windows/wine.sh
source "$here/wine.sh"
enter_wine_namespace "$(realpath "$0")" "$@"
cd "$root"

uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velkast'

# The value $1 of the installer's entry in the user's list of programs; fails when there is none.
listed() {
  "$wine" reg query "$uninstall_key" /v "$1" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$1 *REG_[A-Z]* *//p" | grep .
}
# The file of this machine that the Windows path $1 (no quotes) names.
unix_path() { "$wine" winepath -u "$1" | tr -d '\r'; }
# A folder of the user's as Windows names it (APPDATA, LOCALAPPDATA).
user_folder() { "$wine" cmd /c echo "%$1%" | tr -d '\r'; }

# The version resource of the executable $1 as its file properties show it: the file and product
# versions as numbers, then each string it holds, KEY=VALUE. Debian's own Python, which has its pefile.
version_properties() {
  /usr/bin/python3 - "$1" <<'EOF'
import sys

import pefile

pe = pefile.PE(sys.argv[1], fast_load=True)
pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
fixed = pe.VS_FIXEDFILEINFO[0]
def numbers(high, low):
    return f"{high >> 16}.{high & 0xFFFF}.{low >> 16}.{low & 0xFFFF}"
print("file version numbers=" + numbers(fixed.FileVersionMS, fixed.FileVersionLS))
print("product version numbers=" + numbers(fixed.ProductVersionMS, fixed.ProductVersionLS))
for info in pe.FileInfo[0]:
    for table in getattr(info, "StringTable", []):
        for key, value in table.entries.items():
            print(f"{key.decode()}={value.decode()}")
EOF
}
# Fails unless the executable $1 holds the version resource of the program $2 described as $3.
expect_version_resource() {
  local exe=$1 name=$2 description=$3
  diff - <(version_properties "$exe") <<EOF >&2 || fail "$name.exe: its version resource (>) is not the one expected (<)"
file version numbers=$numbers
product version numbers=$numbers
FileDescription=$description
FileVersion=$version
InternalName=$name
OriginalFilename=$name.exe
ProductName=Velkast
ProductVersion=$version
EOF
}

# Fails unless the folder $1 holds exactly the portable folder's files, byte for byte, and those named
# after it.
expect_installed() {
  local installed=$1 extra
  shift
  local excluded=()
  for extra in "$@"; do excluded+=(-x "$extra"); done
  diff -r "${excluded[@]}" "$folder" "$installed" >&2 || fail "the installed folder is not the portable folder"
  for extra in "$@"; do [[ -f $installed/$extra ]] || fail "$extra is not installed"; done
}

# -- the checks ---------------------------------------------------------------------------------
section "installer checks (wine)"
# shellcheck disable=SC2119 # no prefix given: a fresh one
start_wine_checks

step "a silent install into a fresh prefix"
"$wine" "$installer" /S || fail "the silent install ended with status $?"
location=$(listed InstallLocation)
installed=$(unix_path "$location")
[[ $installed == "$(unix_path "$(user_folder LOCALAPPDATA)")/Programs/Velkast" ]] ||
  fail "installed into $installed, not the user's own programs folder"
expect_installed "$installed" uninstall.exe
[[ $(listed DisplayName) == Velkast ]] || fail "no Velkast in the user's list of programs"
if publisher=$(listed Publisher); then fail "the list of programs names a publisher: $publisher"; fi
echo "installed into $location: the portable folder's files and uninstall.exe"

# The one version: what velkast-ctl says, in the list of programs and in both programs' file properties.
version=$("$wine" "$installed/velkast-ctl.exe" --version | tr -d '\r')
version=${version#velkast-ctl }
[[ $version =~ ^([0-9]+)\.([0-9]+)(\.([0-9]+))?(\+git([0-9]+))? ]] || fail "velkast-ctl --version: $version"
numbers=${BASH_REMATCH[1]}.${BASH_REMATCH[2]}.${BASH_REMATCH[4]:-0}.${BASH_REMATCH[6]:-0}
[[ $(listed DisplayVersion) == "$version" ]] || fail "the list of programs shows version $(listed DisplayVersion)"
expect_version_resource "$installed/Velkast.exe" Velkast Velkast
expect_version_resource "$installed/velkast-ctl.exe" velkast-ctl "Velkast command line"
echo "version $version ($numbers): velkast-ctl --version, the list of programs, both file properties"

# The icon both programs carry is the one app/icons/velkast.svg makes now. wrestool pads what it
# extracts with zeros, so the comparison stops at the end of the icon made.
app/icons/make-ico.sh "$work/velkast.ico"
for exe in Velkast velkast-ctl; do
  wrestool -x -t 14 "$installed/$exe.exe" >"$work/$exe.ico"
  cmp -s -n "$(stat -c %s "$work/velkast.ico")" "$work/velkast.ico" "$work/$exe.ico" ||
    fail "$exe.exe does not carry the icon that app/icons/velkast.svg makes (app/icons/make-ico.sh)"
done
echo "both programs carry the icon of app/icons/velkast.svg"

step "Velkast from its Start menu entry remembers a port beside it"
entry=$(unix_path "$(user_folder APPDATA)")/Microsoft/Windows/Start\ Menu/Programs/Velkast.lnk
[[ -f $entry ]] || fail "no Start menu entry: $entry"
start_pty "$work/com3" /dev/null
await_ptys "$work/com3"
map_com_ports COM3="$work/com3"
"$wine" start /unix "$entry" >"$work/velkast.log" 2>&1
await_window "$work/velkast.log"
velkast=$(xdotool getwindowpid "$window")
# Nothing is remembered yet, so nothing is chosen: the wheel chooses COM3, the one port listed.
wheel_to_next_port
xdotool windowfocus --sync "$window" key alt+F4
await_end 30 "$velkast" || fail "Velkast did not end"
printf '[Comport]\r\nComName=COM3\r\n' >"$work/settings-expected"
expect_same_file "$work/settings-expected" "$installed/Velkast.ini" "beside the installed Velkast.exe"
echo "the entry started $location\\Velkast.exe, which remembered COM3 in Velkast.ini beside it"

step "an upgrade: the installer again"
cp "$installed/Velkast.ini" "$work/settings-kept"
# Emptied, to see the upgrade write it again.
: >"$installed/Velkast.exe"
"$wine" "$installer" /S || fail "the upgrade ended with status $?"
expect_installed "$installed" uninstall.exe Velkast.ini
expect_same_file "$work/settings-kept" "$installed/Velkast.ini" "after the upgrade"
echo "the upgrade wrote the programs again and kept Velkast.ini byte for byte"

step "the uninstaller of the user's list of programs"
uninstaller=$(listed UninstallString)
uninstaller=${uninstaller//\"/}
"$wine" "$uninstaller" /S || fail "the uninstaller ended with status $?"
# It runs on from a copy of itself in the temporary folder, so that it can remove itself.
"$wineserver" -w
[[ $(ls -A "$installed") == Velkast.ini ]] || fail "left after the uninstall: $(ls -A "$installed")"
expect_same_file "$work/settings-kept" "$installed/Velkast.ini" "after the uninstall"
[[ ! -e $entry ]] || fail "the Start menu entry is left"
if listed DisplayName >/dev/null; then fail "Velkast is still in the user's list of programs"; fi
echo "the uninstaller removed the programs, the Start menu entry and its entry; Velkast.ini is left whole"

step "a folder this user cannot write is refused with a message"
# The checks run as root of their mount namespace (an ordinary user's too, in a user namespace), whom
# permissions do not stop: the folder is mounted read-only in a mount namespace of its own, with the wine
# server started inside it (the server opens the files).
locked=$work/locked
mkdir "$locked"
lockable=1
if why=$(unshare -m --propagation private true 2>&1); then
  # Runs the command given in that namespace, and waits for its wine server to end there. The folder is
  # read-only both here and where wine's root shows it.
  run_locked() {
    "$wineserver" -w
    # shellcheck disable=SC2016 # expanded by the inner shell
    unshare -m --propagation private bash -c \
      'for f in "$1" "$2$1"; do mount --bind -o ro "$f" "$f" || exit; done
       status=0; "${@:4}" || status=$?; "$3" -w; exit $status' \
      locked "$locked" "$VELKAST_WINE_ROOT" "$wineserver" "$@"
  }
else
  lockable=0
fi
if ((!lockable)); then
  echo "left out: no mount namespace may be made here: $why"
else
  target=$(windows_path "$locked/Velkast")
  # A silent install: status 2 (aborted by the installer), nothing written.
  status=0
  run_locked "$wine" "$installer" /S "/D=$target" || status=$?
  [[ $status == 2 ]] || fail "the silent install into a folder it cannot write ended with status $status"
  # The directory page: Install shows the message (wine's trace of message boxes has its text), OK leaves
  # the page there for another choice, Cancel ends the installer.
  WINEDEBUG=-all,trace+msgbox run_locked "$wine" "$installer" "/D=$target" 2>"$work/refusal.trace" &
  spawned+=($!)
  setup=$!
  page=$(named_window '^Velkast Setup $') || fail "the installer showed no window"
  xdotool windowfocus --sync "$page" key Return
  await_line 30 MSGBOX_OnInit "$work/refusal.trace" || fail "no message at the refusal"
  message=$(sed -n 's/.*MSGBOX_OnInit L"\(.*\)"$/\1/p' "$work/refusal.trace")
  [[ $message == "Velkast cannot be installed in\r\n${target//\\/\\\\}\r\n"* ]] ||
    fail "the message does not name the folder: $message"
  echo "message: $message"
  box=$(named_window '^Velkast Setup$') || fail "the message box is not shown"
  xdotool windowfocus --sync "$box" key Return
  await 10 bash -c "! xdotool search --onlyvisible --name '^Velkast Setup\$' >/dev/null" ||
    fail "the message box stayed"
  xdotool windowfocus --sync "$page" key Escape
  await_end 30 "$setup" || fail "the installer did not end at Cancel"
  status=0
  wait "$setup" || status=$?
  [[ $status == 1 ]] || fail "the installer cancelled ended with status $status, not 1"
  [[ -z $(ls -A "$locked") ]] || fail "written into the folder refused: $(ls -A "$locked")"
  if listed DisplayName >/dev/null; then fail "the refused install is in the user's list of programs"; fi
  echo "refused, silent (status 2) and on the directory page (the message, the page kept), nothing written"
fi

section "installer checks passed"
