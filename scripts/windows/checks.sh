#!/usr/bin/env bash
# The Windows checks under wine, on a private X server and a private wine prefix (build/windows/wine),
# of what build.sh made: the tests through ctest, the window of the portable folder on COM ports mapped to
# pseudo-terminals, the session's end, velkast-ctl, and velkast-ctl serve over TLS to a broker of its own.
# docs/windows.md says what each one shows.
#
#   scripts/windows/checks.sh
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=scripts/windows/paths.sh
source "$here/paths.sh"
# shellcheck source=scripts/lib/common.sh
source "$here/../lib/common.sh"
# shellcheck source=scripts/windows/wine.sh
source "$here/wine.sh"
cd "$root"

# -- what the checks below share ---------------------------------------------------------------

# The file $1 from byte $2 on, as od shows it, is $3.
bytes_from() { [[ $(tail -c +"$2" "$1" | od -An -c) == "$3" ]]; }
# Waits at most $2 seconds until the file $3, from byte ${5:-1} on, holds exactly the line $4 and CR LF,
# a command the radio module gets; else says what came instead on $1 (a port) and fails.
expect_sent() {
  local port=$1 seconds=$2 file=$3 expected from=${5:-1}
  expected=$(printf '%s\r\n' "$4" | od -An -c)
  await "$seconds" bytes_from "$file" "$from" "$expected" || {
    echo "expected on $port:"
    echo "$expected"
    echo "received:"
    tail -c +"$from" "$file" | od -An -c
    return 1
  } >&2
}

# A click at $1, $2 in the window.
click() { xdotool mousemove $((X + $1)) $((Y + $2)) click 1; }
# OPEN, then OUT1: its command goes out on the port selected.
open_and_press_out1() {
  click 226 20
  click 54 75
}
# Fails unless the executable $1 is of the subsystem $2 ("Windows GUI", "Windows CUI"), a $3.
expect_subsystem() {
  local subsystem
  subsystem=$("$objdump" -p "$1" | grep '^Subsystem')
  [[ $subsystem == *"($2)" ]] || fail "$(basename "$1") is not $3: $subsystem"
}

# velkast-ctl.exe of the copy ctl_app with the arguments given after the name $1; its output in
# ctl-$1.out and ctl-$1.err, its status in ctl_status, the call in ctl_call for ctl_fail.
ctl_run() {
  local name=$1
  shift
  ctl_call="velkast-ctl $*"
  ctl_out=$work/ctl-$name.out
  ctl_err=$work/ctl-$name.err
  ctl_status=0
  "$wine" "$ctl_app/velkast-ctl.exe" "$@" >"$ctl_out" 2>"$ctl_err" || ctl_status=$?
}
# Says what the last ctl_run ended with beside what was expected ($1), with its output, and fails.
ctl_fail() {
  {
    echo "$ctl_call: status $ctl_status, expected $1"
    cat "$ctl_out" "$ctl_err"
  } >&2
  exit 1
}

# -- the checks ---------------------------------------------------------------------------------
section "windows checks (wine)"
expect_subsystem "$folder/Velkast.exe" "Windows GUI" "a windowed program"

# A private wine prefix, kept between runs.
start_wine_checks "$out/wine"

step "tests"
# The test programs find Qt and the MinGW runtime through wine's search path.
runtime_dirs=("$(windows_path "$qt/bin")")
for dll in libstdc++-6.dll libwinpthread-1.dll; do
  runtime_dirs+=("$(windows_path "$(dirname "$(locate_dll "$dll")")")")
done
winepath=$(IFS=';' && echo "${runtime_dirs[*]}")
WINEPATH=$winepath ctest --preset windows

# -- the window on COM3 and COM7 ----------------------------------------------------------------
step "the window on COM3 and COM7, pseudo-terminals"
# The other side of COM3 records every byte it receives; COM7 is a second port to choose.
start_pty "$work/com3" "$work/received"
socat3=$pty_pid
start_pty "$work/com7" /dev/null
socat7=$pty_pid
await_ptys "$work/com3" "$work/com7"
map_com_ports COM3="$work/com3" COM7="$work/com7"

# A copy of the portable folder, with a settings file that remembers COM3 among other content.
app=$work/app
cp -r "$folder" "$app"
printf '; kept by the operator\r\n[Comport]\r\nComName=COM3\r\n[Operator]\r\nName=check\r\n' >"$work/settings"
cp "$work/settings" "$app/Velkast.ini"
# What a close leaves: the chosen port in its line, every other byte as it was.
sed 's/^ComName=COM3/ComName=COM7/' "$work/settings" >"$work/settings-expected"

"$wine" "$app/Velkast.exe" >"$work/velkast.log" 2>&1 &
velkast=$!
spawned+=("$velkast")
await_window "$work/velkast.log"

# With COM3 listed and remembered, the command reaches the line.
open_and_press_out1
expect_sent COM3 20 "$work/received" TXDA54454C564F525100000001 || exit 1
echo "OUT1 sent its 28 bytes on COM3"

# COM7, to be remembered.
wheel_to_next_port

# Closed as a window manager's close does (wine turns Alt+F4 into the same close request).
xdotool windowfocus --sync "$window" key alt+F4
await_end 30 "$velkast" || fail "Velkast did not end"
wait "$velkast" || fail "Velkast ended with status $?"
expect_sent "COM3, and nothing more after the close" 0 "$work/received" TXDA54454C564F525100000001 || exit 1
expect_same_file "$work/settings-expected" "$app/Velkast.ini" "after the close"
echo "settings file: ComName=COM7, the comment, the other section and the line ends kept"

# -- the session ends with the window open ------------------------------------------------------
# Sign-out, shutdown and restart: Windows sends WM_QUERYENDSESSION and WM_ENDSESSION to the open window
# and ends the process soon after, without closing the window; wineboot --end-session does the same.
# The port chosen must be in the settings file all the same, with every other byte as it was.
step "the session ends with COM7 chosen and open (wineboot --end-session)"
# COM3 to be listed, COM7 recording what it receives; each a pseudo-terminal under the name wine maps.
stop_process "$socat3"
stop_process "$socat7"
rm -f "$work/com3" "$work/com7"
start_pty "$work/com3" /dev/null
start_pty "$work/com7" "$work/received7"
await_ptys "$work/com3" "$work/com7"
cp "$work/settings" "$app/Velkast.ini" # remembers COM3

# Started from a subshell, so that this shell does not report the kill that ends it as a job's.
session_velkast=$(
  "$wine" "$app/Velkast.exe" >"$work/velkast-session.log" 2>&1 &
  echo $!
)
spawned+=("$session_velkast")
await_window "$work/velkast-session.log"
# COM7 chosen with the wheel, OPEN, OUT1: once OUT1's command is on COM7's line, the window has handled
# all three (its input keeps its order).
wheel_to_next_port
open_and_press_out1
expect_sent COM7 20 "$work/received7" TXDA54454C564F525100000001 || exit 1

"$wine" wineboot --end-session >"$work/wineboot-end.log" 2>&1 ||
  { echo "wineboot --end-session failed" >&2; cat "$work/wineboot-end.log" >&2; exit 1; }
await_end 30 "$session_velkast" || fail "Velkast outlived the session's end"
expect_same_file "$work/settings-expected" "$app/Velkast.ini" "after the session's end"
echo "session end: the settings file holds ComName=COM7, every other byte kept"

# -- velkast-ctl under wine: a console program; its port list and one press on a mapped port --------
step "velkast-ctl on COM3, a pseudo-terminal"
expect_subsystem "$folder/velkast-ctl.exe" "Windows CUI" "a console program"
start_pty "$work/ctl-com3" "$work/ctl-received"
await_ptys "$work/ctl-com3"
map_com_ports COM3="$work/ctl-com3"

# A fresh copy of the portable folder: no settings file, so nothing is remembered.
ctl_app=$work/ctl-app
cp -r "$folder" "$ctl_app"
ctl_run ports ports
[[ $ctl_status == 0 ]] || ctl_fail "0 and COM3 listed"
grep -q '^COM3	' "$ctl_out" || ctl_fail "0 and COM3 listed"
echo "ports: $(tr '\t\r\n' '  ;' <"$ctl_out")"
# Without opening, the system's list of ports answers, and wine's names every port of its Ports key,
# mapped or not; opening tells which have a device: COM3 alone.
ctl_run probe ports --probe
[[ $ctl_status == 0 && $(cut -f1 "$ctl_out" | tr -d '\r') == COM3 ]] || ctl_fail "0 and COM3 alone"
echo "ports --probe: $(tr '\t\r\n' '  ;' <"$ctl_out")"

ctl_run usage press 9
[[ $ctl_status == 64 ]] || ctl_fail 64

# Wine never delivers what the module sends back (see docs/windows.md), so no answer-back comes: the
# command goes out whole, once (no retries), and the status is 75.
ctl_run press press 3 --port COM3 --timeout 1 --retries 0
expect_sent COM3 10 "$work/ctl-received" TXDA54454C564F525100000004 || exit 1
[[ $ctl_status == 75 ]] || ctl_fail 75
echo "press 3 sent its 28 bytes on COM3 and ended with 75: $(tr -d '\r\n' <"$ctl_err")"
[[ ! -e $ctl_app/Velkast.ini ]] || fail "velkast-ctl wrote a settings file"

# -- velkast-ctl serve under wine: over TLS to a private broker, a set on the mapped port -----------
step "velkast-ctl serve on COM3, over TLS to a broker on 127.0.0.1"
# Every message in the broker's log: the checks wait for the subscriptions there.
start_mosquitto "$work" --tls "log_type all"
before=$(wc -c <"$work/ctl-received")
# Wine never delivers what the module sends back, so a command's state stays unknown: a short time-out.
"$wine" "$ctl_app/velkast-ctl.exe" serve --port COM3 --station wine --broker "mqtts://127.0.0.1:$broker_tls_port" \
  --cafile "$(windows_path "$broker_ca")" --timeout 1 --retries 0 >"$work/serve.out" 2>"$work/serve.err" &
serve=$!
spawned+=("$serve")
sub=(mosquitto_sub -h 127.0.0.1 -p "$broker_port" -W 60)
[[ $("${sub[@]}" -t velkast/wine/status -C 1 2>&1 | tr -d '\r') == online ]] ||
  { echo "serve did not say online" && cat "$work/serve.err" "$broker_dir/broker.log"; exit 1; } >&2
configs=$("${sub[@]}" -t 'homeassistant/switch/+/config' -C 8 | grep -c '"unique_id":"velkast_wine_[1-8]"') || true
[[ $configs == 8 ]] || fail "discovery: $configs of 8 configs"
await_line 30 "Received SUBSCRIBE from velkast-wine" "$broker_dir/broker.log" ||
  { echo "serve did not subscribe to its set topics" >&2; cat "$work/serve.err" >&2; exit 1; }
"${sub[@]}" -i velkast-check-responses -t velkast/wine/response -C 1 >"$work/serve-response" 2>&1 &
responses=$!
spawned+=("$responses")
await_line 10 "Received SUBSCRIBE from velkast-check-responses" "$broker_dir/broker.log" ||
  fail "mosquitto_sub did not subscribe"
mosquitto_pub -h 127.0.0.1 -p "$broker_port" -t velkast/wine/output/5/set -m TOGGLE
expect_sent "COM3 after the set" 20 "$work/ctl-received" TXDA54454C564F525100000010 $((before + 1)) ||
  { cat "$work/serve.err" >&2; exit 1; }
wait "$responses" || true
# Neither the module's reply nor an answer-back is received under wine.
grep -q '"reason":"no_answer_back"' "$work/serve-response" ||
  { echo "the set's response:" && cat "$work/serve-response"; exit 1; } >&2
echo "serve: online, 8 discovery configs, a set put its 28 bytes on COM3; response: $(tr -d '\r\n' <"$work/serve-response")"
kill "$serve" 2>/dev/null || true
status=0
wait "$serve" 2>/dev/null || status=$?
[[ $("${sub[@]}" -t velkast/wine/status -C 1 2>&1 | tr -d '\r') == offline ]] ||
  fail "the broker does not say offline after serve ended"
echo "serve ended (status $status): the broker says offline"
stop_mosquitto

section "windows checks passed"
