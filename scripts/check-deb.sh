#!/usr/bin/env bash
# Checks the Debian package as a person meets it: first as Debian's tools see it (lintian, the desktop
# entry's and the AppStream metadata's validators: any user), then, as root, installed on this machine
# with apt and removed again:
#   - an older version installed, then this one over it: the settings file kept byte for byte;
#   - the desktop entry launches the window, in which an operator in dialout switches an output and
#     remembers a port in /etc/velkast/Velkast.ini; a user outside dialout gets the window's message
#     about the file, and the file stays as it was;
#   - velkast-ctl from the PATH, through the remembered port; the man pages and the completion;
#   - velkast-serve@ started by systemd where systemd runs, else checked with systemd-analyze verify
#     and its command run as its user, velkast;
#   - removing the package stops serve, which publishes "offline"; purging it leaves only what the
#     administrator put in /etc/velkast.
#
#   scripts/check-deb.sh [DEB]     default: the one scripts/package.sh deb built
#
# Pictures of the window and of the message go to build/deb/check/. The check refuses to run where
# velkast is installed already, as it purges it at the end.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh

shopt -s nullglob
debs=("${1:-}")
[[ -n ${debs[0]} ]] || debs=(build/deb/velkast_*.deb)
((${#debs[@]} == 1)) || fail "give the package to check, or build one with scripts/package.sh deb (found ${#debs[@]})"
deb=$(realpath "${debs[0]}")
version=$(dpkg-deb --field "$deb" Version)
out=$PWD/build/deb/check
rm -rf "$out"
mkdir -p "$out"

section "the package as Debian's tools see it: $(basename "$deb")"
step "lintian"
# Its infos and pedantic notes shown too; its errors and warnings fail.
status=0
lintian --fail-on error,warning --display-info --pedantic "$deb" >"$out/lintian.log" 2>&1 || status=$?
grep -v 'with root privileges' "$out/lintian.log" || true
((status == 0)) || fail "lintian finds faults in $deb"
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb --extract "$deb" "$unpacked"
step "desktop-file-validate"
desktop-file-validate "$unpacked"/usr/share/applications/*.desktop
step "appstreamcli validate"
appstreamcli validate --no-net --pedantic "$unpacked"/usr/share/metainfo/*.metainfo.xml

if ((EUID != 0)); then
  echo "The package installed and removed: skipped, as installing it needs root"
  exit 0
fi
if dpkg-query -W -f='${Status}' velkast 2>/dev/null | grep -q installed; then
  fail "velkast is installed on this machine: the check would purge it (apt purge velkast first)"
fi

# Everything the check starts and makes; velkast's user and /etc/velkast only when the check made them.
had_user=0
id velkast >/dev/null 2>&1 && had_user=1
had_settings_folder=0
[[ -e /etc/velkast ]] && had_settings_folder=1
work=$(mktemp -d /run/velkast-check.XXXXXX) # beside no /tmp, which the service's PrivateTmp hides
chmod 755 "$work"
finish() {
  local pid
  for pid in "${spawned[@]}"; do stop_process "$pid"; done
  dpkg-query -W -f='${Status}' velkast 2>/dev/null | grep -q installed &&
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq velkast >/dev/null
  ((had_settings_folder)) || rm -rf /etc/velkast
  ((had_user)) || ! id velkast >/dev/null 2>&1 || userdel velkast
  rm -rf "$work" "$unpacked"
}
trap finish EXIT

apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -y -qq -o Dpkg::Use-Pty=0 "$@" >"$work/apt.log" 2>&1 ||
  fail "apt-get $*: $(cat "$work/apt.log")"; }
settings=/etc/velkast/Velkast.ini
# The settings file kept as NAME, with its owner, group and mode; and whether it is still that.
keep() { cp -p "$settings" "$work/$1"; }
same_as() { cmp -s "$work/$1" "$settings" && [[ $(stat -c '%U:%G %a' "$work/$1" "$settings" | uniq | wc -l) == 1 ]]; }

# The older version is this package with a lower version number, so that an upgrade runs the
# maintainer scripts as it would between releases.
older=$work/velkast_older.deb
dpkg-deb --raw-extract "$deb" "$work/older"
sed -i "s/^Version: .*/Version: $version~older/" "$work/older/DEBIAN/control"
dpkg-deb --root-owner-group --build "$work/older" "$older" >/dev/null

section "apt install of $version~older, then as an administrator sets it up"
apt_get install "$older"
[[ $(stat -c '%U:%G %a' /etc/velkast) == "root:dialout 2775" ]] || fail "/etc/velkast: $(stat -c '%U:%G %a' /etc/velkast)"
[[ $(stat -c '%U:%G %a' "$settings") == "root:dialout 664" ]] || fail "$settings: $(stat -c '%U:%G %a' "$settings")"
id -nG velkast | grep -qw dialout || fail "the user velkast is not in dialout: $(id velkast)"

# The radio module: the simulator on a pseudo-terminal that is the serial group's, as a real port is.
/opt/velkast/velkast-sim --state "$work/unit" "$work/radio" >"$work/sim.log" 2>&1 &
spawned+=($!)
await_file 10 "$work/radio" "$work/unit" || fail "velkast-sim did not start: $(cat "$work/sim.log")"
device=$(readlink -f "$work/radio")
chgrp dialout "$device"
chmod 660 "$device"
# A lock file left for the same device by a program that ended; an operator could not remove it.
lock=${device#/dev/}
rm -f "/run/lock/LCK..${lock//\//_}"
start_mosquitto "$work"
# The administrator maps the port and names the broker, as docs/packages.md tells.
printf '[Devices]\nCOM1=%s\n[Mqtt]\nBroker=mqtt://127.0.0.1:%s\n' "$work/radio" "$broker_port" >>"$settings"
unit_outputs() { cat "$work/unit"; }

section "the window from the desktop entry, on a private X server"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
spawned+=($!)
await 10 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
DISPLAY=:$(<"$work/display")
export DISPLAY
dialout=$(getent group dialout | cut -d: -f3)
# An ordinary user (nobody) in the serial group, the operator, or outside it, with a home of its own.
install -d -o 65534 -g 65534 -m 0700 "$work/home" "$work/runtime"
session=(env -i DISPLAY="$DISPLAY" HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" PATH=/usr/bin:/bin LANG=C.UTF-8)
operator=(setpriv --reuid=65534 --regid=65534 --groups="$dialout" "${session[@]}")
outsider=(setpriv --reuid=65534 --regid=65534 --clear-groups "${session[@]}")
# The window of a process, once it shows; then another of its windows, a message box (which has the
# program's name for its title too).
window_of() { xdotool search --all --onlyvisible --pid "$1" --name '^Velkast$' 2>/dev/null | head -1; }
message_box_of() {
  xdotool search --all --onlyvisible --pid "$1" --name '^Velkast$' 2>/dev/null | grep -vx "$2" | head -1
}
shows() { [[ -n $(window_of "$1") ]]; }
shows_message() { [[ -n $(message_box_of "$1" "$2") ]]; }
# The window's picture as the screen shows it.
picture() {
  local geometry
  geometry=$(xdotool getwindowgeometry --shell "$1" | tr '\n' ' ')
  eval "local $geometry"
  scrot --overwrite --autoselect "$X,$Y,$WIDTH,$HEIGHT" "$2"
}
click() { # WINDOW X Y: a click at that point of the window
  local geometry
  geometry=$(xdotool getwindowgeometry --shell "$1" | tr '\n' ' ')
  eval "local $geometry"
  xdotool mousemove --sync $((X + $2)) $((Y + $3)) click 1
}
keep before-window

step "an operator in dialout: the menu's entry, then COM1, OPEN and OUT3"
entry=$(dpkg-query -L velkast | grep '^/usr/share/applications/.*\.desktop$')
"${operator[@]}" gio launch "$entry" >"$work/launch.log" 2>&1
await 10 sh -c "xdotool search --onlyvisible --name '^Velkast$' >/dev/null 2>&1" ||
  fail "the desktop entry showed no window: $(cat "$work/launch.log")"
window=$(xdotool search --onlyvisible --name '^Velkast$' | head -1)
pid=$(xdotool getwindowpid "$window")
[[ $(readlink "/proc/$pid/exe") == /opt/velkast/Velkast && $(stat -c %u "/proc/$pid") == 65534 ]] ||
  fail "the window is not the package's program run by the operator"
# The port selector's list, then the first port in it; OPEN; OUT3.
click "$window" 95 22
sleep 0.3 # the list opens
xdotool key --clearmodifiers Down Return
click "$window" 225 20
click "$window" 215 75
await 10 grep -qx 04 "$work/unit" || fail "OUT3 did not switch the unit's output 3 on (it holds $(unit_outputs))"
sleep 0.3 # the answer-back's colour on the indicator
picture "$window" "$out/velkast-installed.png"
kill -TERM "$pid"
await 10 sh -c "! kill -0 $pid 2>/dev/null" || fail "the window did not close on SIGTERM"
sed '/^\[Comport\]$/a ComName=COM1' "$work/before-window" >"$work/remembered"
chown --reference="$work/before-window" "$work/remembered"
chmod --reference="$work/before-window" "$work/remembered"
same_as remembered || fail "the settings file after the window closed: $(stat -c '%U:%G %a' "$settings")
$(diff "$work/remembered" "$settings")"
echo "ok: $settings remembers COM1, every other byte and its owner and mode as they were"

step "a user outside dialout: velkast from the PATH, closed"
keep before-outsider
"${outsider[@]}" velkast >"$work/outsider.log" 2>&1 &
pid=$!
spawned+=("$pid")
await 10 shows "$pid" || fail "velkast showed no window: $(cat "$work/outsider.log")"
window=$(window_of "$pid")
kill -TERM "$pid"
await 10 shows_message "$pid" "$window" || fail "no message about the settings file: $(cat "$work/outsider.log")"
box=$(message_box_of "$pid" "$window")
picture "$box" "$out/settings-message.png"
xdotool windowfocus --sync "$box" key --clearmodifiers Return
status=0
wait "$pid" || status=$?
((status == 0)) || fail "velkast ended with status $status after its message: $(cat "$work/outsider.log")"
same_as before-outsider || fail "the settings file changed for a user outside dialout"
echo "ok: a message box, then a normal end (0); the file unchanged"

section "velkast-ctl, its man pages and its completion"
step "velkast-ctl from the PATH, as the operator, through the remembered port"
said=$("${operator[@]}" velkast-ctl --json set 3=off 5=on) || fail "velkast-ctl set: $said"
grep -qx 10 "$work/unit" || fail "velkast-ctl set 3=off 5=on left the unit at $(unit_outputs): $said"
echo "$said"
[[ $(velkast-ctl --version) == "velkast-ctl $version" ]] || fail "velkast-ctl --version: $(velkast-ctl --version)"
step "man velkast, man velkast-ctl"
man -w velkast velkast-ctl
man velkast-ctl | grep 'EXIT STATUS' >/dev/null || fail "velkast-ctl's man page has no EXIT STATUS"
step "bash completion"
completed=$(bash -c 'source /usr/share/bash-completion/bash_completion
  _completion_loader velkast-ctl
  COMP_WORDS=(velkast-ctl pr) COMP_CWORD=1 COMP_LINE="velkast-ctl pr" COMP_POINT=14
  _velkast_ctl velkast-ctl pr velkast-ctl
  echo "${COMPREPLY[*]}"')
[[ $completed == press ]] || fail "velkast-ctl pr<Tab> gave: $completed"
echo "velkast-ctl pr<Tab>: $completed"

section "apt install of $version over $version~older"
keep before-upgrade
apt_get install "$deb"
[[ $(dpkg-query -W -f='${Version}' velkast) == "$version" ]] || fail "not upgraded"
same_as before-upgrade || fail "the upgrade changed the settings file"
echo "ok: $settings byte for byte as it was, its owner and mode too"

section "velkast-serve@check"
mosquitto_sub -h 127.0.0.1 -p "$broker_port" -v -t velkast/check/status -t velkast/check/output/2 \
  >"$work/broker.log" 2>&1 &
spawned+=($!)
if [[ -d /run/systemd/system ]]; then
  step "systemd runs: systemctl enable --now velkast-serve@check"
  systemctl enable --now velkast-serve@check
else
  step "systemd is not PID 1 here: the unit checked with systemd-analyze verify, its command run as velkast"
  systemd-analyze verify velkast-serve@check.service
  systemctl enable velkast-serve@check
  command=$(sed -n 's/^ExecStart=//p' /lib/systemd/system/velkast-serve@.service)
  # shellcheck disable=SC2086 # the unit's command line, %i its instance
  setpriv --reuid=velkast --regid=velkast --init-groups ${command//%i/check} >"$work/serve.log" 2>&1 &
  serve=$!
  spawned+=("$serve")
fi
await_line 15 '^velkast/check/status online$' "$work/broker.log" || fail "serve is not online: $(cat "$work/broker.log")"
mosquitto_pub -h 127.0.0.1 -p "$broker_port" -t velkast/check/output/2/set -m ON
await_line 10 '^velkast/check/output/2 ON$' "$work/broker.log" || fail "output 2 not switched on by MQTT"
grep -qx 12 "$work/unit" || fail "serve's set ON left the unit at $(unit_outputs)"
echo "ok: online, and output 2 switched on from the broker"
# What the administrator adds and chooses to keep: the broker's password file.
install -o root -g velkast -m 0640 /dev/null /etc/velkast/mqtt-password
# What a write killed midway leaves beside the file.
touch /etc/velkast/.Velkast.ini.999999.0
installed=$(dpkg-query -L velkast)

section "apt remove, while serve runs"
keep before-removal
apt_get remove velkast
await_line 15 '^velkast/check/status offline$' "$work/broker.log" || fail "serve did not publish offline"
if [[ -n ${serve:-} ]]; then
  status=0
  wait "$serve" || status=$?
  ((status == 0)) || fail "serve ended with status $status: $(cat "$work/serve.log")"
fi
[[ ! -e /usr/bin/velkast-ctl && ! -e /opt/velkast ]] || fail "the programs are still there"
same_as before-removal || fail "the removal changed the settings file"
echo "ok: serve published offline and ended (0); the programs gone, $settings kept"

section "apt purge"
apt_get purge velkast
left=$(while read -r path; do if [[ (-e $path || -L $path) && ! -d $path ]]; then echo "$path"; fi; done <<<"$installed")
[[ -z $left ]] || fail "left after the purge: $left"
[[ $(ls -A /etc/velkast) == mqtt-password ]] || fail "/etc/velkast holds: $(ls -A /etc/velkast)"
! compgen -G '/etc/systemd/system/*.wants/velkast-serve@*' >/dev/null || fail "the station is still enabled"
echo "ok: the package's files, the settings file and the station's enabling gone; mqtt-password kept"
echo "Pictures: $out"
