#!/usr/bin/env bash
# velkast-ctl serve with the simulated radio module, on a broker of its own: mosquitto on 127.0.0.1
# on a free port, with a configuration in a temporary folder, ended with the rest on Ctrl+C.
# scripts/run.sh serve builds and starts this.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

cmake --build --preset release --target velkast-ctl velkast-sim

demo=$PWD/build/release/serve-demo
mkdir -p "$demo"
cp build/release/ctl/velkast-ctl "$demo/velkast-ctl"
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
work=$(mktemp -d)
finish() {
  # Newest first: the station before the broker, so that it says "offline" while the broker is still there.
  local i
  for ((i = ${#spawned[@]} - 1; i >= 0; i--)); do
    stop_process "${spawned[i]}"
  done
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 0' INT TERM

# A broker of its own on 127.0.0.1, on a free port.
start_mosquitto "$work"
port=$broker_port

link=$demo/radio
coproc SIM { exec build/release/tools/sim/velkast-sim --state "$demo/unit-state" "$link"; }
spawned+=("$SIM_PID")
read -r -t 10 ready <&"${SIM[0]}" || { echo "the simulated radio module did not start" >&2; exit 1; }
[[ $ready == "$link" ]] || { echo "unexpected answer from the simulator: $ready" >&2; exit 1; }
printf '[Devices]\nCOM1=%s\n[Mqtt]\nBroker=mqtt://127.0.0.1:%s\nStation=demo\n' "$link" "$port" >"$demo/Velkast.ini"

"$demo/velkast-ctl" serve --port COM1 &
spawned+=($!)

cat <<TRY

velkast-ctl serve: station "demo" with the simulated radio module on COM1, broker mqtt://127.0.0.1:$port.
In another terminal:

  mosquitto_sub -h 127.0.0.1 -p $port -v -t 'velkast/demo/#'    # all the station says
  mosquitto_pub -h 127.0.0.1 -p $port -t velkast/demo/output/3/set -m ON
  mosquitto_pub -h 127.0.0.1 -p $port -t velkast/demo/output/3/set -m TOGGLE
  mosquitto_pub -h 127.0.0.1 -p $port -t velkast/demo/output/5/set -m '{"state":"ON","transaction":"t1"}'
  mosquitto_sub -h 127.0.0.1 -p $port -v -t 'homeassistant/#'   # Home Assistant's discovery
  cat $demo/unit-state    # the unit's real outputs, a hexadecimal mask

Ctrl+C ends all three.
TRY
wait "${spawned[-1]}"
