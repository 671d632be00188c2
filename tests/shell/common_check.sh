#!/usr/bin/env bash
# Checks scripts/lib/common.sh where its faults would show only as a hung or failed script run: the
# broker of the script's own (plain and TLS, the lines a caller adds, a port taken at its start, its
# end) and the waits' time limits. Needs mosquitto, its clients and openssl (scripts/packages.txt).
#
#   bash tests/shell/common_check.sh
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh

work=$(mktemp -d)
finish() {
  local pid
  for pid in "${spawned[@]}"; do stop_process "$pid"; done
  rm -rf "$work"
}
trap finish EXIT

failures=0
check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what" >&2
    failures=$((failures + 1))
  fi
}

# A message published on the plain listener reaches a subscriber on the listener given by the options.
round_trip() {
  local received
  mosquitto_sub -h 127.0.0.1 "$@" -t check/topic -C 1 -W 10 >"$work/received" 2>&1 &
  local sub=$!
  await_line 10 "Received SUBSCRIBE" "$broker_dir/broker.log" || return 1
  mosquitto_pub -h 127.0.0.1 -p "$broker_port" -t check/topic -m hello
  wait "$sub" || return 1
  received=$(cat "$work/received")
  [[ $received == hello ]]
}
nothing_listens() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
not() { ! "$@"; }
ended() { ! kill -0 "$1" 2>/dev/null; }
# Every line of the mosquitto configuration file $1 but comments and blanks is a line of $2.
has_every_setting() {
  local line
  while IFS= read -r line; do
    [[ -z $line || $line == \#* ]] || grep -qxF -- "$line" "$2" || return 1
  done <"$1"
}

# -- plain, with a line added ---------------------------------------------------------------------
start_mosquitto "$work" "log_type all"
check "the added line is in the configuration" grep -qx "log_type all" "$broker_dir/mosquitto.conf"
# Every setting of the fleet's file, and the broker started with them (mosquitto ends on a bad one).
check "the fleet's settings are in the configuration" has_every_setting "$fleet_broker_conf" "$broker_dir/mosquitto.conf"
check "plain: a message goes round (the added log_type shows the subscription)" round_trip -p "$broker_port"
check "plain: no TLS listener" test -z "$broker_tls_port"
plain_pid=$broker_pid plain_port=$broker_port
stop_mosquitto
check "stop_mosquitto ends the broker" ended "$plain_pid"
check "stop_mosquitto frees its port" nothing_listens "$plain_port"

# -- TLS ------------------------------------------------------------------------------------------
start_mosquitto "$work" --tls "log_type all"
check "TLS: a message goes round, the certificate checked against broker_ca" \
  round_trip -p "$broker_tls_port" --cafile "$broker_ca"
check "TLS: a client without the CA is refused" \
  bash -c "! mosquitto_sub -h 127.0.0.1 -p $broker_tls_port -t check/topic -C 1 -W 3 2>/dev/null"
stop_mosquitto

# -- a port taken between its choice and the broker's start ----------------------------------------
# The first choice is the port of a broker already running: the start tries again on another port.
start_mosquitto "$work"
taken_port=$broker_port taken_pid=$broker_pid
eval "real_$(declare -f free_port)"
free_port() {
  # Called in a command substitution: what it has done is kept in a file.
  if [[ ! -e $work/port-given ]]; then
    touch "$work/port-given"
    echo "$taken_port"
  else
    real_free_port
  fi
}
start_mosquitto "$work"
check "a taken port: the broker starts on another one" test "$broker_port" != "$taken_port"
check "a taken port: the new broker runs" kill -0 "$broker_pid"
check "a taken port: the first broker is untouched" kill -0 "$taken_pid"
stop_mosquitto
stop_process "$taken_pid"

# -- the waits' limits ----------------------------------------------------------------------------
: >"$work/log"
start=$SECONDS
check "await_line gives up after its time" not await_line 1 never "$work/log"
check "await_line gives up within about its time" test $((SECONDS - start)) -le 3
(sleep 0.5 && echo "the line" >>"$work/log") &
check "await_line sees a line written later" await_line 5 "the line" "$work/log"
touch "$work/a"
check "await_file waits for every path" not await_file 1 "$work/a" "$work/b"
check "await_file: all there" await_file 1 "$work/a" "$work/log"

((failures == 0)) || { echo "$failures checks failed" >&2; exit 1; }
echo "all checks passed"
