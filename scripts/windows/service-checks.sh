#!/usr/bin/env bash
# The installer for the machine and serve as a Windows service under wine 10, in a fresh wine prefix: a
# silent install, two stations (hall and yard) registered with velkast-ctl service install, each on a COM
# port of its own with a simulated radio module behind it, started by the service manager and switched
# through a broker on Linux (and yard through its Modbus TCP face), a stop, a crash, the machine's
# shutdown and start, an upgrade and the uninstaller. docs/windows.md says what each one shows, and what
# wine cannot show.
#
#   scripts/windows/service-checks.sh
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

section "service checks (wine)"
# The simulated radio module and the modem lines' stand-in, from the Linux build.
cmake --preset release >/dev/null
cmake --build --preset release --target velkast-sim pty-modem-lines -j2 >/dev/null

uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velkast'
stations=(hall yard)
sc_out=
sc_status=0

# The value $2 of the registry key $1; fails when there is none.
registry_value() {
  "$wine" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z]* *//p" | grep .
}
# The file of this machine that the Windows path $1 (no quotes) names.
unix_path() { "$wine" winepath -u "$1" | tr -d '\r'; }

# What `sc query` says of the station $1's service (its output in sc_out, its status in sc_status), and
# the field $2 of it (STATE, WIN32_EXIT_CODE, ...) as its first word after the colon.
sc_query() {
  sc_status=0
  sc_out=$("$wine" sc query "velkast-serve-$1" 2>&1 | tr -d '\r') || sc_status=$?
}
sc_field() {
  sc_query "$1"
  sed -n "s/^ *$2 *: *\([^ ]*\).*/\1/p" <<<"$sc_out"
}
# The state's name: RUNNING, STOPPED, START_PENDING, ...
service_state() {
  sc_query "$1"
  sed -n 's/^ *STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p' <<<"$sc_out"
}
state_is() { [[ $(service_state "$1") == "$2" ]]; }
# The Linux process of the station $1's serve in this run's prefix: wine gives each Windows process its
# command line, and the prefix tells it from another run's on the machine.
serve_pid() {
  local process
  for process in /proc/[0-9]*; do
    if tr '\0' ' ' 2>/dev/null <"$process/cmdline" | grep -q "velkast-ctl.exe serve --station $1 " &&
      tr '\0' '\n' 2>/dev/null <"$process/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      echo "${process#/proc/}"
      return
    fi
  done
  return 1
}

# The retained value of the topic $1 on the broker (the last one published, empty when none).
retained() { mosquitto_sub -h 127.0.0.1 -p "$broker_port" -t "$1" -C 1 -W 2 --retained-only 2>/dev/null | tr -d '\r'; }
retained_is() { [[ $(retained "$1") == "$2" ]]; }
# Fails unless the station $1's status and link (or the topics after $3 alone) are $2 within $3 seconds.
expect_station() {
  local station=$1 value=$2 seconds=$3 topic topics=("${@:4}")
  ((${#topics[@]})) || topics=(status link)
  for topic in "${topics[@]}"; do
    await "$seconds" retained_is "velkast/$station/$topic" "$value" || {
      echo "velkast/$station/$topic is $(retained "velkast/$station/$topic"), not $value"
      sc_query "$station"
      echo "$sc_out"
      cat "$data/velkast-serve-$station.log" 2>/dev/null
      exit 1
    } >&2
  done
}
# How often the broker saw the station $1 end its connection cleanly (an MQTT DISCONNECT, never the will's
# loss of the connection).
clean_ends() { grep -c "Received DISCONNECT from velkast-$1\$" "$broker_dir/broker.log" || true; }

# Switches output $2 of the station $1 on through the broker: the response says confirmed, the broker
# holds the state and the module received the command $3 (the outputs' bits), recorded in $1-record.
expect_set() {
  local station=$1 output=$2 command=$3 responses
  mosquitto_sub -h 127.0.0.1 -p "$broker_port" -i "velkast-check-$station" -t "velkast/$station/response" \
    -C 1 -W 30 >"$work/$station-response" 2>&1 &
  responses=$!
  spawned+=("$responses")
  await_line 10 "Received SUBSCRIBE from velkast-check-$station" "$broker_dir/broker.log" ||
    fail "mosquitto_sub did not subscribe"
  mosquitto_pub -h 127.0.0.1 -p "$broker_port" -t "velkast/$station/output/$output/set" -m ON
  wait "$responses" || true
  [[ $(cat "$work/$station-response") == *'"confirmed":true'*"\"output\":$output,"*'"state":"ON"'* ]] ||
    fail "$station's set of output $output: $(cat "$work/$station-response")"
  await 10 retained_is "velkast/$station/output/$output" ON ||
    fail "the broker does not hold velkast/$station/output/$output ON"
  [[ $(tail -n1 "$work/$station-record") == "$command" ]] ||
    fail "$station's module received: $(cat "$work/$station-record")"
}

# sc start for the station $1's service.
sc_start() {
  local status=0
  "$wine" sc start "velkast-serve-$1" >"$work/start-$1.out" 2>&1 || status=$?
  ((status == 0)) || { tr -d '\r' <"$work/start-$1.out" >&2; fail "sc start velkast-serve-$1 ended with status $status"; }
}

# The program that keeps wine's session: wine ends the service manager, and every service with it, once
# the last ordinary program has ended, where Windows always has a session.
start_session() {
  "$wine" notepad </dev/null >"$work/session.log" 2>&1 &
  session=$!
  spawned+=("$session")
}

# -- the checks ---------------------------------------------------------------------------------
# A fresh prefix; wine with the modem lines' stand-in on pseudo-terminals, which the service manager's
# processes inherit.
export VELKAST_WINE_PRELOAD=$modem_lines
# shellcheck disable=SC2119 # no prefix given: a fresh one
start_wine_checks

# Each station's COM port, a pseudo-terminal with a simulated module behind it that records each command
# it receives.
ports=(COM3 COM4)
for i in 0 1; do
  start_sim "$work/${ports[i],,}" --record "$work/${stations[i]}-record"
done
map_com_ports COM3="$work/com3" COM4="$work/com4"

step "a silent install for the machine"
# The icacls calls are seen in wine's trace, as its icacls does nothing.
WINEDEBUG=-all,fixme+icacls "$wine" "$machine_installer" /S 2>"$work/install.trace" ||
  fail "the silent install ended with status $?"
location=$(registry_value "$uninstall_key" InstallLocation) || fail "no Velkast in the machine's list of programs"
[[ $location == 'C:\Program Files\Velkast' ]] || fail "installed into $location, not Program Files"
installed=$(unix_path "$location")
diff -r -x uninstall.exe -x Velkast.ini "$folder" "$installed" >&2 || fail "the installed folder is not the portable folder"
[[ -f $installed/uninstall.exe ]] || fail "uninstall.exe is not installed"
expect_same_file "$first_settings" "$installed/Velkast.ini" "by the install"
data=$(unix_path 'C:\ProgramData\Velkast')
[[ -d $data ]] || fail "no C:\\ProgramData\\Velkast"
grep -q 'stub: .*"C:\\\\Program Files\\\\Velkast\\\\Velkast.ini" "/grant" "\*S-1-5-32-545:M"' "$work/install.trace" ||
  fail "Velkast.ini was not given to the machine's users: $(grep icacls "$work/install.trace")"
grep -q 'stub: .*"C:\\\\ProgramData\\\\Velkast" "/inheritance:r" "/grant:r" "\*S-1-5-32-544:(OI)(CI)F" "\*S-1-5-18:(OI)(CI)F"' \
  "$work/install.trace" || fail "ProgramData\\Velkast was not restricted: $(grep icacls "$work/install.trace")"
entry=$(unix_path 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Velkast.lnk')
[[ -f $entry ]] || fail "no Start menu entry for every user: $entry"
echo "installed into $location with Velkast.ini and uninstall.exe, the list of programs in HKLM, the"
echo "Start menu entry every user's;"
echo "icacls called for Velkast.ini (Users: modify) and C:\\ProgramData\\Velkast (Administrators, SYSTEM)"

step "two stations as services: hall on COM3 with a password, yard on COM4 with Modbus TCP too"
# The broker knows hall's user and password; everyone else comes in anonymously.
printf 'hall-secret\r\n' >"$data/hall.password"
mosquitto_passwd -b -c "$work/passwords" hall hall-secret
start_mosquitto "$work" "log_type all" "password_file $work/passwords"
# The broker both stations share, in the one settings file, as an administrator writes it.
printf '[Mqtt]\r\nBroker=mqtt://127.0.0.1:%s\r\n' "$broker_port" >>"$installed/Velkast.ini"
modbus_port=$(free_port)
ctl=$installed/velkast-ctl.exe
# The session runs while the stations are installed: the service manager that comes up with it starts
# every service of automatic start, as Windows does at boot, so these start only with sc start.
start_session
# velkast-ctl service install --station $1 with the options after it. Wine 10's service manager keeps no
# recovery (SERVICE_CONFIG_FAILURE_ACTIONS_FLAG: "Invalid level"), which service install says.
install_station() {
  local station=$1 status=0
  shift
  "$wine" "$ctl" service install --station "$station" "$@" >"$work/install-$station.out" 2>&1 || status=$?
  tr -d '\r' <"$work/install-$station.out" | sed 's/^/  /'
  ((status == 0)) || fail "service install --station $station ended with status $status"
}
install_station hall --port COM3 --username hall --password-file 'C:\ProgramData\Velkast\hall.password'
install_station yard --port COM4 --modbus "127.0.0.1:$modbus_port" --timeout 3
# Registered as velkast-ctl service install says: its account, its start with the machine, its command line.
for station in "${stations[@]}"; do
  key="HKLM\\System\\CurrentControlSet\\Services\\velkast-serve-$station"
  [[ $(registry_value "$key" ObjectName) == "NT SERVICE\\velkast-serve-$station" ]] ||
    fail "$station's account: $(registry_value "$key" ObjectName)"
  [[ $(registry_value "$key" Start) == 0x2 ]] || fail "$station does not start with the machine"
  [[ $(registry_value "$key" ImagePath) == "\"C:\\Program Files\\Velkast\\velkast-ctl.exe\" serve --station $station "* ]] ||
    fail "$station's command line: $(registry_value "$key" ImagePath)"
  [[ $(registry_value "$key" DisplayName) == "Velkast station $station" ]] || fail "$station's display name"
  state_is "$station" STOPPED || fail "$station: $sc_out"
done
[[ $(registry_value "HKLM\\System\\CurrentControlSet\\Services\\velkast-serve-hall" ImagePath) != *hall-secret* ]] ||
  fail "the password is on the service's command line"
printf '%s\n' 'registered: velkast-serve-hall and velkast-serve-yard, as NT SERVICE\velkast-serve-NAME, automatic start'

step "sc start: both online, an output of each switched through the broker, one of yard through Modbus"
for station in "${stations[@]}"; do
  sc_start "$station"
done
for station in "${stations[@]}"; do
  expect_station "$station" online 60
  await 30 state_is "$station" RUNNING || fail "$station is not running: $sc_out"
done
echo "hall and yard running: status and link online on the broker (hall with its password)"
expect_set hall 1 TXDA54454C564F525100000001
expect_set yard 2 TXDA54454C564F525100000002
echo "hall's output 1 and yard's output 2 on: confirmed, held by the broker, received by each module"
mbpoll_out=$(mbpoll -m tcp -p "$modbus_port" -a 1 -1 -o 5 -t 0 -r 3 127.0.0.1 1 2>&1) ||
  fail "mbpoll's write of yard's coil 3: $mbpoll_out"
[[ $mbpoll_out == *"Written 1 references."* ]] || fail "mbpoll: $mbpoll_out"
[[ $(tail -n1 "$work/yard-record") == TXDA54454C564F525100000004 ]] ||
  fail "yard's module received: $(cat "$work/yard-record")"
await 10 retained_is velkast/yard/output/3 ON || fail "the broker does not hold yard's output 3 ON"
echo "yard's coil 3 written on through Modbus TCP: its module received it and the broker holds it"

step "sc stop yard: offline, the process gone, exit code 0"
yard=$(serve_pid yard) || fail "no process of yard's serve"
ends=$(clean_ends yard)
status=0
"$wine" sc stop velkast-serve-yard >"$work/stop-yard.out" 2>&1 || status=$?
((status == 0)) || { tr -d '\r' <"$work/stop-yard.out" >&2; fail "sc stop velkast-serve-yard ended with status $status"; }
await 30 state_is yard STOPPED || fail "yard did not stop: $sc_out"
[[ $(sc_field yard WIN32_EXIT_CODE) == 0 ]] || fail "yard's exit code: $sc_out"
expect_station yard offline 10
(($(clean_ends yard) > ends)) || fail "yard ended its connection without a DISCONNECT: the will said offline"
await_end 10 "$yard" || fail "yard's process $yard outlived the stop"
state_is hall RUNNING || fail "hall stopped with yard: $sc_out"
echo "yard stopped: offline published by serve itself (a DISCONNECT), the process gone, sc query: exit code 0"
sc_query yard
grep -A1 WIN32_EXIT_CODE <<<"$sc_out"

step "a crash: hall's process killed"
hall=$(serve_pid hall) || fail "no process of hall's serve"
kill -KILL "$hall"
await_end 10 "$hall" || fail "hall's process $hall outlived SIGKILL"
# The will says offline; the link's last word stays the one serve published.
expect_station hall offline 30 status
echo "killed: the broker says offline (the will)"
# The recovery velkast-ctl service install set restarts it after 5 s: given 20.
if await 20 serve_pid hall >/dev/null; then
  expect_station hall online 30
  echo "restarted by the service manager: $(service_state hall), online again"
else
  echo "not restarted within 20 s: wine's service manager keeps no recovery. sc query:"
  service_state hall >/dev/null
  echo "${sc_out//$'\n'/$'\n'  }"
  sc_start hall
  expect_station hall online 60
  echo "started again with sc start: online"
fi

step "the machine shuts down (wineboot --shutdown) with hall running"
hall=$(serve_pid hall) || fail "no process of hall's serve"
ends=$(clean_ends hall)
"$wine" wineboot --shutdown >"$work/shutdown.out" 2>&1 || fail "wineboot --shutdown ended with status $?"
if await_end 30 "$hall"; then
  echo "wineboot --shutdown ended hall's process"
else
  # Wine's shutdown leaves the session's programs and the services running; its service manager ends
  # the services once the last ordinary program is gone.
  echo "wineboot --shutdown left hall running for 30 s (the session's program: $(kill -0 "$session" 2>/dev/null &&
    echo running || echo ended)); then the session's program was ended"
  kill "$session" 2>/dev/null || true
  await_end 30 "$hall" || fail "hall's process $hall outlived the session's end"
fi
expect_station hall offline 10 status
if (($(clean_ends hall) > ends)); then
  expect_station hall offline 10 link
  echo "hall stopped cleanly: offline published by serve itself (a DISCONNECT)"
else
  # Wine's gap, written down in docs/windows.md: no stop reaches the service.
  echo "hall's process ended without a stop: no DISCONNECT, the will said offline, the link left $(retained velkast/hall/link)"
fi
echo "its log ends:"
tail -n2 "$data/velkast-serve-hall.log" | tr -d '\r' | sed 's/^/  /'
"$wineserver" -w

step "the machine starts again: both stations start with it"
start_session
# Any program brings the service manager up, which starts every service of automatic start.
for station in "${stations[@]}"; do
  expect_station "$station" online 60
done
echo "hall and yard online again, started by the service manager with the machine"

step "an upgrade: the installer again"
cp "$installed/Velkast.ini" "$work/settings-kept"
cp "$data/hall.password" "$work/password-kept"
before=("$(serve_pid hall)" "$(serve_pid yard)")
mosquitto_sub -h 127.0.0.1 -p "$broker_port" -v -t 'velkast/+/status' >"$work/upgrade-status" 2>&1 &
spawned+=($!)
await_line 10 "^velkast/yard/status online" "$work/upgrade-status" || fail "no status retained"
# Emptied, to see the upgrade write it again.
: >"$installed/Velkast.exe"
"$wine" "$machine_installer" /S || fail "the upgrade ended with status $?"
diff -r -x uninstall.exe -x Velkast.ini "$folder" "$installed" >&2 || fail "the upgraded folder is not the portable folder"
expect_same_file "$work/settings-kept" "$installed/Velkast.ini" "after the upgrade"
cmp -s "$work/password-kept" "$data/hall.password" || fail "the upgrade changed hall's password file"
for i in 0 1; do
  station=${stations[i]}
  await 30 bash -c "tr -d '\r' <'$work/upgrade-status' | sed -n '/^velkast\/$station\/status offline/,\$p' |
    grep -q '^velkast/$station/status online'" || fail "$station was not stopped and started again: $(cat "$work/upgrade-status")"
  state_is "$station" RUNNING || fail "$station is not running after the upgrade: $sc_out"
  now=$(serve_pid "$station") || fail "no process of $station's serve after the upgrade"
  [[ $now != "${before[i]}" ]] || fail "$station's process is still the one from before the upgrade"
done
echo "both stations stopped (offline) and started again (online, new processes); the programs written again;"
echo "Velkast.ini and hall's password file byte for byte as they were"

step "an upgrade whose services cannot be stopped changes nothing"
# The installed velkast-ctl.exe, whose service stop --all the installer runs, a program that cannot run;
# moved aside, not written, as the services run it.
mv "$ctl" "$work/velkast-ctl.exe"
printf 'not a program' >"$ctl"
: >"$installed/Velkast.exe"
status=0
"$wine" "$machine_installer" /S || status=$?
[[ $status == 3 ]] || fail "the upgrade that could not stop the services ended with status $status, not 3"
[[ ! -s $installed/Velkast.exe && $(cat "$ctl") == "not a program" ]] || fail "the upgrade replaced programs all the same"
for station in "${stations[@]}"; do
  state_is "$station" RUNNING || fail "$station is not running: $sc_out"
  retained_is "velkast/$station/status" online || fail "$station is not online"
done
mv "$work/velkast-ctl.exe" "$ctl"
cp "$folder/Velkast.exe" "$installed/Velkast.exe"
echo "status 3; no program replaced, both stations running and online"

step "the uninstaller of the machine's list of programs"
uninstaller=$(registry_value "$uninstall_key" QuietUninstallString)
[[ $uninstaller == '"'*'" /S' ]] || fail "the list's silent uninstaller: $uninstaller"
uninstaller=${uninstaller#\"}
serving=("$(serve_pid hall)" "$(serve_pid yard)")
"$wine" "${uninstaller%\" /S}" /S || fail "the uninstaller ended with status $?"
# It runs on from a copy of itself in the temporary folder, so that it can remove itself.
await 60 bash -c "[[ \$(ls -A '$installed') == Velkast.ini ]]" || fail "left after the uninstall: $(ls -A "$installed")"
for station in "${stations[@]}"; do
  sc_query "$station"
  # ERROR_SERVICE_DOES_NOT_EXIST (1060); a Linux exit status keeps its low byte, 36.
  [[ $sc_status == $((1060 & 255)) ]] || fail "velkast-serve-$station is still there (sc query: $sc_status): $sc_out"
  expect_station "$station" offline 10
done
for pid in "${serving[@]}"; do await_end 10 "$pid" || fail "the service's process $pid outlived the uninstall"; done
expect_same_file "$work/settings-kept" "$installed/Velkast.ini" "after the uninstall"
cmp -s "$work/password-kept" "$data/hall.password" || fail "the uninstall changed hall's password file"
for station in "${stations[@]}"; do
  [[ -s $data/velkast-serve-$station.log ]] || fail "velkast-serve-$station.log is gone or empty"
done
if registry_value "$uninstall_key" DisplayName >/dev/null; then fail "Velkast is still in the list of programs"; fi
[[ ! -e $entry ]] || fail "the Start menu entry is left"
echo "both services gone (sc query: 1060, seen from Linux as 36), offline; the programs gone; left: Velkast.ini, and in"
echo "C:\\ProgramData\\Velkast: $(cd "$data" && echo *)"

section "service checks passed"
