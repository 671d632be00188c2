# shellcheck shell=bash
# Shell functions the scripts share; sourced, never run. The sourcing script sets `set -euo pipefail`
# itself; nothing here changes shell options.
#
#   section TEXT / step TEXT     a heading of the output ("== TEXT", "-- TEXT")
#   fail TEXT                    TEXT on stderr, then exit 1
#   await SECONDS COMMAND...     COMMAND again every 0.1 s until it succeeds, for at most SECONDS
#   await_file SECONDS PATH...   until every PATH exists
#   await_line SECONDS PATTERN FILE   until FILE holds a line that matches PATTERN (grep)
#   free_port                    a port of 127.0.0.1 that nothing listens on, printed
#   spawned, stop_process PID    background processes the script started, and ending one of them
#   start_mosquitto PARENT [--tls] [LINE...] / stop_mosquitto   a broker of the script's own

section() { echo "== $*"; }
step() { echo "-- $*"; }
fail() {
  echo "$*" >&2
  exit 1
}

await() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# test -e for each path given.
all_exist() {
  local path
  for path in "$@"; do [[ -e $path ]] || return 1; done
}
await_file() {
  local seconds=$1
  shift
  await "$seconds" all_exist "$@"
}
await_line() { await "$1" grep -q -- "$2" "$3"; }

free_port() {
  local port
  for _ in {1..100}; do
    port=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || {
      echo "$port"
      return
    }
  done
  echo "found no free port" >&2
  return 1
}

# The process ids of what the script starts in the background, for its exit trap to end; the trap decides
# the order (serve-demo.sh ends them newest first, so that a client says goodbye while its broker is up).
spawned=()
stop_process() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# Debian's mosquitto, anonymous, on 127.0.0.1 only, with a configuration, log and certificates of its own
# in a new folder under PARENT (broker_dir); its log (broker_dir/broker.log) says what log_type lets it.
# It listens without TLS on broker_port; with --tls also with TLS on broker_tls_port, whose certificate
# (for 127.0.0.1) the CA in broker_ca signed. The LINEs given are added to the configuration. Its process
# (broker_pid) is in spawned; stop_mosquitto ends it. It has the settings of a fleet's broker
# (tools/mosquitto/velkast-fleet.conf), as a site's broker should.
fleet_broker_conf=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tools/mosquitto" && pwd)/velkast-fleet.conf
start_mosquitto() {
  local parent=$1 tls=0
  shift
  if [[ ${1:-} == --tls ]]; then
    tls=1
    shift
  fi
  broker_dir=$(mktemp -d "$parent/broker.XXXXXX")
  broker_ca=
  broker_tls_port=
  if ((tls)); then
    broker_ca=$broker_dir/ca.crt
    local key="-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
    # shellcheck disable=SC2086 # the key's options
    {
      openssl req -x509 $key -keyout "$broker_dir/ca.key" -out "$broker_ca" -days 2 -subj /CN=velkast-check-ca &&
        openssl req $key -keyout "$broker_dir/server.key" -out "$broker_dir/server.csr" -subj /CN=127.0.0.1 &&
        openssl x509 -req -in "$broker_dir/server.csr" -CA "$broker_ca" -CAkey "$broker_dir/ca.key" \
          -CAcreateserial -days 2 -extfile <(echo subjectAltName=IP:127.0.0.1) -out "$broker_dir/server.crt"
    } >"$broker_dir/certificates.log" 2>&1 || {
      cat "$broker_dir/certificates.log" >&2
      return 1
    }
  fi
  # A port taken between its choice and the broker's start ends the broker: then again, on others.
  local line
  for _ in 1 2 3; do
    broker_port=$(free_port)
    if ((tls)); then
      broker_tls_port=$(free_port)
      [[ $broker_port != "$broker_tls_port" ]] || continue
    fi
    {
      # Run as root, mosquitto would change to the user mosquitto, which cannot read these files.
      echo "user $(id -un)"
      echo "log_dest stderr"
      echo "allow_anonymous true"
      echo "persistence false"
      cat "$fleet_broker_conf"
      echo "listener $broker_port 127.0.0.1"
      if ((tls)); then
        echo "listener $broker_tls_port 127.0.0.1"
        echo "cafile $broker_ca"
        echo "certfile $broker_dir/server.crt"
        echo "keyfile $broker_dir/server.key"
      fi
      for line in "$@"; do echo "$line"; done
    } >"$broker_dir/mosquitto.conf"
    /usr/sbin/mosquitto -c "$broker_dir/mosquitto.conf" 2>"$broker_dir/broker.log" &
    broker_pid=$!
    spawned+=("$broker_pid")
    if await 10 mosquitto_settled && kill -0 "$broker_pid" 2>/dev/null; then
      return
    fi
    stop_mosquitto
  done
  echo "mosquitto did not start:" >&2
  cat "$broker_dir/broker.log" >&2
  return 1
}
# The broker has either ended or opened its listeners (it says it is running once they are open, a notice:
# a LINE that narrows log_type must keep notice).
mosquitto_settled() {
  ! kill -0 "$broker_pid" 2>/dev/null || grep -q "mosquitto version .* running" "$broker_dir/broker.log"
}
stop_mosquitto() { stop_process "$broker_pid"; }
