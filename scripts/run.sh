#!/usr/bin/env bash
# Builds Velkast in release mode and starts it.
#
#   scripts/run.sh            hardware-free: the simulated radio module on a
#                             pseudo-terminal and a copy of Velkast wired to it
#                             (build/release/demo/, with a settings file of its own)
#   scripts/run.sh --module   the program itself, for a real radio module; it
#                             remembers its port in build/release/app/Velkast.ini
#   scripts/run.sh serve      velkast-ctl serve with the simulated radio module on
#                             a broker of its own (mosquitto on 127.0.0.1, a free
#                             port), and the mosquitto_sub/mosquitto_pub lines to try
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

case "${1:-}" in
  "") mode=simulated ;;
  --module) mode=module ;;
  serve) mode=serve ;;
  *) echo "usage: scripts/run.sh [--module|serve]" >&2; exit 2 ;;
esac

scripts/install-deps.sh
cmake --preset release >/dev/null
if [[ $mode == serve ]]; then
  exec scripts/serve-demo.sh
fi
cmake --build --preset release --target Velkast velkast-sim

if [[ $mode == module ]]; then
  exec build/release/app/Velkast
fi

demo=build/release/demo
mkdir -p "$demo"
cp build/release/app/Velkast "$demo/Velkast"
link="$PWD/$demo/radio"

# The simulator prints its link once the pseudo-terminal is ready.
coproc SIM { exec build/release/tools/sim/velkast-sim "$link"; }
# shellcheck disable=SC2153 # coproc SIM sets SIM_PID
sim_pid=$SIM_PID
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true' EXIT
read -r -t 10 ready <&"${SIM[0]}" || { echo "the simulated radio module did not start" >&2; exit 1; }
[[ $ready == "$link" ]] || { echo "unexpected answer from the simulator: $ready" >&2; exit 1; }

printf '[Devices]\nCOM1=%s\n[Comport]\nComName=COM1\n' "$link" > "$demo/Velkast.ini"
echo "Velkast with the simulated radio module on COM1: press OPEN, then OUT1 to OUT8."
"$demo/Velkast"
