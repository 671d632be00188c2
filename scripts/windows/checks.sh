#!/usr/bin/env bash
# The Windows checks under wine 10, on a private X server and a private wine prefix (build/windows/wine10),
# of what build.sh made: the tests through ctest, the window of the portable folder on COM ports mapped to
# pseudo-terminals, the session's end, velkast-ctl, the window, velkast-ctl and serve receiving from the
# simulated radio module, serve over TLS to a broker of its own, and serve's Modbus TCP face with mbpoll as
# its client. docs/windows.md says what each one shows.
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
enter_wine_namespace "$(realpath "$0")" "$@"
cd "$root"

section "windows checks (wine)"
# The simulated radio module and the modem lines' stand-in, from the Linux build.
cmake --preset release >/dev/null
cmake --build --preset release --target velkast-sim pty-modem-lines -j2 >/dev/null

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

# The colour of the pixel at $2, $3 of the window $1, as RRGGBB (from X's own dump of the window); the
# picture goes to the PNG file $4 too, for a person to see.
window_pixel() {
  xwd -id "$1" -silent | /usr/bin/python3 -c '
import struct, sys, zlib

dump = sys.stdin.buffer.read()
header = struct.unpack(">25I", dump[:100])
size, width, height = header[0], header[4], header[5]
order, bits, stride = header[7], header[11], header[12]
masks, colours = header[14:17], header[19]
pixels = dump[size + 12 * colours:]
little = "<" if order == 0 else ">"
def rgb(x, y):
    value = struct.unpack_from(little + "I", pixels, y * stride + x * bits // 8)[0]
    return tuple((value & m) >> ((m & -m).bit_length() - 1) for m in masks)
rows = b"".join(b"\0" + bytes(c for x in range(width) for c in rgb(x, y)) for y in range(height))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
with open(sys.argv[3], "wb") as png:
    png.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
              + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
print("%02X%02X%02X" % rgb(int(sys.argv[1]), int(sys.argv[2])))
' "$2" "$3" "$4"
}
# Indicator 1, at its middle, is the colour $1 (RRGGBB); the window's picture goes to $2.
indicator1_is() { [[ $(window_pixel "$window" 57 51 "$2") == "$1" ]]; }
# The log's text, as a person copies it: a click in the log, Ctrl+A, Ctrl+C; then X's clipboard.
copy_log() {
  click 100 200
  xdotool windowfocus --sync "$window" key ctrl+a ctrl+c
  sleep 0.5
  xclip -selection clipboard -o | tr -d '\r'
}
# The log's text is $1.
log_is() { [[ $(copy_log 2>/dev/null) == "$1" ]]; }

# A radio module that hands its reply over one byte at a time, 10 ms apart, at the pseudo-terminal $1: to
# the first command line it gets, OK and the answer-back of the output it names turned on.
start_byte_at_a_time_module() {
  cat >"$1.sh" <<'MODULE'
IFS= read -r command
reply=$'OK\r\n00,0001,C8:54,45,4C,56,4F,52,51,00,00,00,'${command:24:2}$'\r\n'
for ((i = 0; i < ${#reply}; i++)); do
  printf %s "${reply:i:1}"
  sleep 0.01
done
# Open until the program has read it all: a pseudo-terminal's end is a hang-up to the program.
sleep 10
MODULE
  rm -f "$1"
  socat PTY,link="$1",raw,echo=0 SYSTEM:"bash $1.sh" 2>"$1.log" &
  sim_pid=$!
  spawned+=("$sim_pid")
  await_ptys "$1"
}

# velkast-ctl serve with no broker, its Modbus TCP face alone on a free port of 127.0.0.1 (modbus_port), on
# COM3 with a simulated module behind it started with the options given, which keeps the unit's outputs
# in modbus-state; its process in modbus_serve. Ready once the port takes a connection.
start_modbus_serve() {
  start_sim "$link" --state "$work/modbus-state" "$@"
  modbus_port=$(free_port)
  "$wine" "$ctl_app/velkast-ctl.exe" serve --port COM3 --no-mqtt --modbus "127.0.0.1:$modbus_port" \
    --timeout 3 >"$work/modbus-serve.out" 2>"$work/modbus-serve.err" &
  modbus_serve=$!
  spawned+=("$modbus_serve")
  await 30 bash -c "exec 3<>/dev/tcp/127.0.0.1/$modbus_port" 2>/dev/null || {
    echo "serve did not listen on 127.0.0.1:$modbus_port"
    cat "$work/modbus-serve.out" "$work/modbus-serve.err"
    exit 1
  } >&2
}
stop_modbus_serve() {
  stop_process "$modbus_serve"
  stop_process "$sim_pid"
}
# mbpoll, Linux's Modbus client, to the serve above, unit 1, one poll (-1) that waits at most 5 s (-o 5),
# more than serve's 3 s for an answer-back; reference 1 is coil 1, output 1 (address 0 on the wire). What
# it said (both streams) in mbpoll_out, its status in mbpoll_status, the call in mbpoll_call.
mbpoll_run() {
  mbpoll_call="mbpoll $*"
  mbpoll_status=0
  mbpoll_out=$(mbpoll -m tcp -p "$modbus_port" -a 1 -1 -o 5 "$@" 2>&1) || mbpoll_status=$?
}
# Says what the last mbpoll_run ended with beside what was expected ($1), with serve's output, and fails.
mbpoll_fail() {
  {
    echo "$mbpoll_call: status $mbpoll_status, expected $1"
    echo "$mbpoll_out"
    cat "$work/modbus-serve.out" "$work/modbus-serve.err"
  } >&2
  exit 1
}
# libmodbus's texts of the Modbus exceptions, as mbpoll prints them after a failed request.
modbus_exceptions='Illegal function|Illegal data address|Illegal data value|Slave device or server failure|'
modbus_exceptions+='Acknowledge|Slave device or server is busy|Negative acknowledge|Memory parity error|'
modbus_exceptions+='Gateway path unavailable|Target device failed to respond'

# -- the checks ---------------------------------------------------------------------------------
expect_subsystem "$folder/Velkast.exe" "Windows GUI" "a windowed program"

# A private wine prefix, kept between runs; wine with the modem lines' stand-in on pseudo-terminals,
# without which wine 10 ends every wait for received bytes at once.
start_wine_checks "$out/wine10"
export VELKAST_WINE_PRELOAD=$modem_lines

step "tests"
# The test programs find Qt and the MinGW runtime through wine's search path.
runtime_dirs=("$(windows_path "$qt/bin")")
while read -r dir; do runtime_dirs+=("$(windows_path "$dir")"); done < <(runtime_dll_dirs)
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

# A line that never answers: the command goes out whole, once (no retries), and the status is 75.
ctl_run press press 3 --port COM3 --timeout 1 --retries 0
expect_sent COM3 10 "$work/ctl-received" TXDA54454C564F525100000004 || exit 1
[[ $ctl_status == 75 ]] || ctl_fail 75
echo "press 3 sent its 28 bytes on COM3 and ended with 75 with no answer-back: $(tr -d '\r\n' <"$ctl_err")"
[[ ! -e $ctl_app/Velkast.ini ]] || fail "velkast-ctl wrote a settings file"
stop_process "$pty_pid"

# -- velkast-ctl receives: press, set and monitor on COM3, each with a module of its own ------------
step "velkast-ctl receives on COM3: press, set, monitor"
# COM3 stays mapped to the same name; each call gets a new pseudo-terminal there.
link=$work/ctl-com3

start_sim "$link"
ctl_run press-sim press 1 2 3 --port COM3
[[ $ctl_status == 0 ]] || ctl_fail "0, each output confirmed"
[[ $(tr -d '\r' <"$ctl_out") == $'output 1: on\noutput 2: on\noutput 3: on' ]] || ctl_fail "0 and 1, 2, 3 on"
echo "press 1 2 3: $(tr '\r\n' ' ;' <"$ctl_out")"
stop_process "$sim_pid"

start_byte_at_a_time_module "$link"
ctl_run press-bytes press 4 --port COM3 --retries 0
[[ $ctl_status == 0 && $(tr -d '\r' <"$ctl_out") == "output 4: on" ]] || ctl_fail "0 and 4 on"
echo "press 4, its reply a byte at a time: $(tr -d '\r\n' <"$ctl_out")"
stop_process "$sim_pid"

start_sim "$link" --state "$work/unit-state"
ctl_run set set 5=on 2=off --port COM3
[[ $ctl_status == 0 && $(tr -d '\r' <"$ctl_out") == $'output 5: on\noutput 2: off' ]] || ctl_fail "0, 5 on and 2 off"
[[ $(cat "$work/unit-state") == 10 ]] || fail "the unit holds $(cat "$work/unit-state"), not output 5 alone"
echo "set 5=on 2=off: $(tr '\r\n' ' ;' <"$ctl_out") (the unit holds $(cat "$work/unit-state"))"
stop_process "$sim_pid"

# monitor prints each line as it comes: one line is sent, and printed before the next is sent. The other
# side of COM3 is fed from a named pipe that this shell holds open.
mkfifo "$work/monitor-lines"
rm -f "$link"
socat -u PIPE:"$work/monitor-lines" PTY,link="$link",raw,echo=0 2>"$link.log" &
feeder=$!
spawned+=("$feeder")
exec 7>"$work/monitor-lines"
await_ptys "$link"
"$wine" "$ctl_app/velkast-ctl.exe" monitor --port COM3 >"$work/monitor.out" 2>"$work/monitor.err" &
monitor=$!
spawned+=("$monitor")
await_line 30 "watching" "$work/monitor.err" || { cat "$work/monitor.err" >&2; fail "monitor did not start"; }
long=$(printf 'x%.0s' {1..5000})
for line in "a line from the module" "00,0001,C8:54,45,4C,56,4F,52,51,00,00,00,02" "$long"; do
  printf '%s\r\n' "$line" >&7
  await 10 grep -q -- "< ${line:0:4096}" "$work/monitor.out" ||
    { echo "monitor did not print: ${line:0:60}" && cat "$work/monitor.out" "$work/monitor.err"; exit 1; } >&2
done
grep -q '< 00,0001,C8:54,45,4C,56,4F,52,51,00,00,00,02  \[2=on\]' "$work/monitor.out" ||
  fail "monitor named no state of the answer-back: $(cat "$work/monitor.out")"
# The 5000-byte line: cut at 4096 bytes, the rest a line of its own.
grep -q "< x\{4096\}  \[cut at the line bound\]" "$work/monitor.out" || fail "the long line was not cut at 4096 bytes"
exec 7>&-
stop_process "$monitor"
stop_process "$feeder"
echo "monitor printed each line as it came; the 5000-byte line cut at 4096:"
cut -c1-90 "$work/monitor.out" | tr -d '\r' | sed 's/^/  /'

# -- the window receives: OPEN, OUT1, the log and indicator 1 ------------------------------------
step "the window receives on COM3: the log and indicator 1"
start_sim "$link"
win_app=$work/win-app
cp -r "$folder" "$win_app"
printf '[Comport]\r\nComName=COM3\r\n' >"$win_app/Velkast.ini"
"$wine" "$win_app/Velkast.exe" >"$work/velkast-receive.log" 2>&1 &
velkast=$!
spawned+=("$velkast")
await_window "$work/velkast-receive.log"
mkdir -p "$out/checks"
await 10 indicator1_is FFFFFF "$out/checks/window-before.png" ||
  fail "indicator 1 is not white at the start ($out/checks/window-before.png)"
open_and_press_out1
await 20 indicator1_is 00FF00 "$out/checks/window-received.png" ||
  fail "indicator 1 did not turn lime: see $out/checks/window-received.png"
echo "indicator 1 is lime ($out/checks/window-received.png)"
expected_log=$'COMPORT OPEN OK\n>TXDA54454C564F525100000001\nOK\n00,0001,C8:54,45,4C,56,4F,52,51,00,00,00,01'
await 10 log_is "$expected_log" ||
  { echo "the log holds:" && copy_log; exit 1; } >&2
echo "the log: $(copy_log | tr '\n' ';')"
xdotool windowfocus --sync "$window" key alt+F4
await_end 30 "$velkast" || fail "Velkast did not end"
stop_process "$sim_pid"

# -- velkast-ctl serve: over TLS to a private broker, a confirmed state from the module ------------
step "velkast-ctl serve on COM3, over TLS to a broker on 127.0.0.1"
start_sim "$link" --record "$work/serve-record"
# Every message in the broker's log: the checks wait for the subscriptions there.
start_mosquitto "$work" --tls "log_type all"
"$wine" "$ctl_app/velkast-ctl.exe" serve --port COM3 --station wine --broker "mqtts://127.0.0.1:$broker_tls_port" \
  --cafile "$(windows_path "$broker_ca")" >"$work/serve.out" 2>"$work/serve.err" &
serve=$!
spawned+=("$serve")
sub=(mosquitto_sub -h 127.0.0.1 -p "$broker_port" -W 60)
[[ $("${sub[@]}" -t velkast/wine/status -C 1 2>&1 | tr -d '\r') == online ]] ||
  { echo "serve did not say online" && cat "$work/serve.err" "$broker_dir/broker.log"; exit 1; } >&2
configs=$("${sub[@]}" -t 'homeassistant/switch/+/config' -C 8 | grep -c '"unique_id":"velkast_wine_[1-8]"') || true
[[ $configs == 8 ]] || fail "discovery: $configs of 8 configs"
[[ $("${sub[@]}" -t velkast/wine/output/5 -C 1) == None ]] || fail "output 5 is not unknown at the start"
await_line 30 "Received SUBSCRIBE from velkast-wine" "$broker_dir/broker.log" ||
  { echo "serve did not subscribe to its set topics" >&2; cat "$work/serve.err" >&2; exit 1; }
"${sub[@]}" -i velkast-check-responses -t velkast/wine/response -C 1 >"$work/serve-response" 2>&1 &
responses=$!
spawned+=("$responses")
await_line 10 "Received SUBSCRIBE from velkast-check-responses" "$broker_dir/broker.log" ||
  fail "mosquitto_sub did not subscribe"
mosquitto_pub -h 127.0.0.1 -p "$broker_port" -t velkast/wine/output/5/set -m ON
wait "$responses" || true
[[ $(cat "$work/serve-response") == \
  '{"confirmed":true,"exit_status":0,"output":5,"presses":1,"reason":null,"state":"ON","wanted":"ON"}' ]] || { echo "the set's response:" && cat "$work/serve-response" "$work/serve.err"; exit 1; } >&2
[[ $("${sub[@]}" -t velkast/wine/output/5 -C 1) == ON ]] || fail "the broker does not hold output 5 ON"
[[ $(cat "$work/serve-record") == TXDA54454C564F525100000010 ]] ||
  fail "the module received: $(cat "$work/serve-record")"
echo "serve: online, 8 discovery configs; a set of output 5 confirmed: $(tr -d '\r\n' <"$work/serve-response")"
echo "the broker holds velkast/wine/output/5 ON"
kill "$serve" 2>/dev/null || true
status=0
wait "$serve" 2>/dev/null || status=$?
[[ $("${sub[@]}" -t velkast/wine/status -C 1 2>&1 | tr -d '\r') == offline ]] ||
  fail "the broker does not say offline after serve ended"
echo "serve ended (status $status): the broker says offline"
stop_mosquitto

# -- velkast-ctl serve on Modbus TCP alone, mbpoll on Linux its client ----------------------------
step "velkast-ctl serve on COM3 as a Modbus TCP server on 127.0.0.1, without a broker; mbpoll the client"
ctl_run serve-help serve --help
if ! grep -q -- '--modbus' "$ctl_out" "$ctl_err"; then
  echo "skipped: velkast-ctl.exe serve --help names no --modbus, so serve has no Modbus TCP face to check"
else
  # A write of coil 1 that the unit's answer-back confirms: written, read back on, and the unit holds
  # output 1 alone.
  start_modbus_serve
  mbpoll_run -t 0 -r 1 127.0.0.1 1
  [[ $mbpoll_status == 0 && $mbpoll_out == *"Written 1 references."* ]] || mbpoll_fail "0 and 1 reference written"
  [[ $(cat "$work/modbus-state") == 01 ]] || fail "after the write of coil 1 the unit holds $(cat "$work/modbus-state")"
  mbpoll_run -t 0 -r 1 -c 1 127.0.0.1
  [[ $mbpoll_status == 0 && $mbpoll_out == *$'[1]: \t1'* ]] || mbpoll_fail "0 and coil 1 on"
  echo "coil 1 written on and read back on; the unit holds $(cat "$work/modbus-state")"
  stop_modbus_serve

  # A write the module refuses (NG) every time: the unit never switches, and the write is answered with
  # exception 0x04, never as written.
  start_modbus_serve --refuse
  mbpoll_run -t 0 -r 1 127.0.0.1 1
  [[ $mbpoll_status != 0 && $mbpoll_out =~ "Write discrete output (coil) failed: "($modbus_exceptions) ]] ||
    mbpoll_fail "a failure with a Modbus exception"
  refusal=${BASH_REMATCH[0]}
  [[ $refusal == *"Slave device or server failure" ]] || mbpoll_fail "exception 0x04"
  [[ $(cat "$work/modbus-state") == 00 ]] || fail "a refused write left the unit at $(cat "$work/modbus-state")"
  echo "a refused write of coil 1: $refusal; the unit holds $(cat "$work/modbus-state")"
  stop_modbus_serve

  # A write whose answer-back is lost: the unit did switch, but nothing confirmed it, so the write is
  # answered with exception 0x0B and the coil reads as unknown (0x0B too), never as 0 or 1.
  start_modbus_serve --drop 1
  mbpoll_run -t 0 -r 1 127.0.0.1 1
  [[ $mbpoll_status != 0 && $mbpoll_out == *"Write discrete output (coil) failed: Target device failed to respond"* ]] ||
    mbpoll_fail "exception 0x0B"
  mbpoll_run -t 0 -r 1 -c 1 127.0.0.1
  [[ $mbpoll_status != 0 && $mbpoll_out == *"Target device failed to respond"* ]] || mbpoll_fail "coil 1 unknown: 0x0B"
  echo "an unconfirmed write of coil 1: Target device failed to respond, and so does its read; the unit holds $(cat "$work/modbus-state")"
  stop_modbus_serve
fi

section "windows checks passed"
