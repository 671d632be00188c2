#!/usr/bin/env bash
# Builds the benchmarks in release mode, runs them all and prints one table: each figure, its value,
# its bound and whether the bound holds. Compare runs by ratios on one machine, not by absolute times.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/install-deps.sh

cmake --preset bench >/dev/null
cmake --build --preset bench -j2 --target protocol-bench window-bench peer-bench startup-bench ctl-bench serve-bench modbus-bench fleet-bench

bin=build/bench/bench
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Qt wants a private runtime folder; without one it warns on every start.
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$out/runtime}
[[ -d $XDG_RUNTIME_DIR ]] || mkdir -m 700 "$XDG_RUNTIME_DIR"

# A program that fails still leaves the others' rows; its own are missing from the table.
failed=0
run() {
    echo "== $*" >&2
    "$@" >"$out/step" 2>"$out/errors" || {
        failed=1
        echo "failed: $*" >&2
        cat "$out/errors" >&2
    }
    grep '^FIGURE' "$out/step" >>"$out/figures" || true
}
: >"$out/figures"
run "$bin/protocol-bench" --benchmark_color=false
QT_QPA_PLATFORM=offscreen run "$bin/window-bench" receive 100000
QT_QPA_PLATFORM=offscreen run "$bin/window-bench" click 1000
QT_QPA_PLATFORM=offscreen run "$bin/window-bench" long-lines 40
# At the line's own pace, one byte at a time: the window's processor time, what its port in Qt's event
# loop takes with the window's handler left out, and the floor that a bare poll and read for each byte
# costs on this machine.
for pattern in answer-back back-to-back; do
    QT_QPA_PLATFORM=offscreen run "$bin/window-bench" pace "$pattern" 20
    QT_QPA_PLATFORM=offscreen run "$bin/window-bench" pace-port "$pattern" 20
    run "$bin/window-bench" pace-floor "$pattern" 20
    QT_QPA_PLATFORM=offscreen run "$bin/window-bench" latency "$pattern" 20
done
# The same on the machine's own UART in loopback mode, when VELKAST_UART names it (/dev/ttyS0; root,
# to write beside the window's exclusive mode): the driver in place of the pseudo-terminal. A 16550 at
# 19200 baud hands bytes over at its receive trigger level, which an emulated one does not: the feeder
# writes them in groups of that size (the driver's rx_trig_bytes).
if [[ -n ${VELKAST_UART:-} ]]; then
    fifo=$(cat "/sys/class/tty/$(basename "$(realpath "$VELKAST_UART")")/rx_trig_bytes" 2>/dev/null || echo 1)
    for pattern in answer-back back-to-back; do
        QT_QPA_PLATFORM=offscreen run "$bin/window-bench" pace "$pattern" 20 1920 --uart "$VELKAST_UART" --fifo "$fifo"
        QT_QPA_PLATFORM=offscreen run "$bin/window-bench" pace-port "$pattern" 20 1920 --uart "$VELKAST_UART" --fifo "$fifo"
        run "$bin/window-bench" pace-floor "$pattern" 20 1920 --uart "$VELKAST_UART" --fifo "$fifo"
        QT_QPA_PLATFORM=offscreen run "$bin/window-bench" latency "$pattern" 20 1920 --uart "$VELKAST_UART" --fifo "$fifo"
    done
    # Beside GTKTerm on the same UART and the same writer: the real window and GTKTerm each alone in
    # turn on a private X server, 5 turns of 20 s each for each pattern, processor time read from outside.
    run "$bin/peer-bench" "$VELKAST_UART" 5 20
else
    echo "== UART line rate skipped: VELKAST_UART does not name a UART to put in loopback mode" >&2
fi
run "$bin/startup-bench" 10
# velkast-ctl: a press against the simulator beside a minimal C++ program doing the same, ports beside
# one that lists the same devices, and the monitor at the line's pace (its floor is the pace-floor
# back-to-back row above).
run "$bin/ctl-bench" press 20
run "$bin/ctl-bench" ports 20
run "$bin/ctl-bench" monitor 20
# velkast-ctl serve on a broker of its own: set to confirmed state beside the Link in process, serve
# idle for a minute and its memory; then a fleet of 8 stations on one broker.
run "$bin/serve-bench" latency 200 60
run "$bin/serve-bench" fleet 8 50
# serve's Modbus TCP face on libmodbus clients: a write to its reply beside the Link in process, reads
# beside a bare libmodbus server, idle and memory with both faces beside MQTT alone, and reads while
# another client stalls mid-frame and 30 more sit idle.
run "$bin/modbus-bench" write 200
run "$bin/modbus-bench" read 1000
run "$bin/modbus-bench" idle 60 200
run "$bin/modbus-bench" stall 1000 30
# A fleet on one mosquitto: 400 stations' return after the broker was down 10 s and 2 s, what a fresh
# subscriber gets of 200 stations' retained messages under each setting, 200 stations' costs, the live
# messages across two aedes nodes, a bridge and one broker, and the clients the broker takes under
# ulimit -n 1024.
run "$bin/fleet-bench" return 400 10
run "$bin/fleet-bench" return 400 2
run "$bin/fleet-bench" retained 200
run "$bin/fleet-bench" costs 200 20 30
run "$bin/fleet-bench" live 50 16
run "$bin/fleet-bench" descriptors 1024 1100
# serve's station in random radio weather, each kind alone and then all together: 20 000 commands or
# 30 minutes (VELKAST_SOAK_MINUTES shortens it), every state it says held against the unit's history.
run "$bin/serve-bench" soak 20000 "${VELKAST_SOAK_MINUTES:-30}"
# serve's station called as Home Assistant's users call it, ON or OFF at 2 a second in the default
# weather: each call's time to its response. VELKAST_SERVE_BEFORE names another build's serve-witness
# to run beside this one in alternating turns (docs/benchmarks.md says how to build one).
run "$bin/serve-bench" calls 200 3 ${VELKAST_SERVE_BEFORE:+--before "$VELKAST_SERVE_BEFORE"}

echo
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(uname -r)"
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
{
    printf 'figure\tvalue\tbound\tholds\n'
    cut -f2- "$out/figures"
} | column -t -s $'\t'
exit "$failed"
