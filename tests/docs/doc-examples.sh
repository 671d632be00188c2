#!/usr/bin/env bash
# Runs velkast-ctl's examples exactly as its page shows them (the sh block after the marker
# "<!-- ctl-examples -->"), against the simulated radio module, and checks what the unit holds.
#   doc-examples.sh PAGE VELKAST_CTL VELKAST_SIM
set -euo pipefail
page=$1 ctl=$2 sim=$3

work=$(mktemp -d)
sims=()
cleanup() {
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# The examples, as written.
examples=$(awk '/<!-- ctl-examples -->/ { found = 1; next }
                found && /^```sh$/ { inside = 1; next }
                inside && /^```$/ { exit }
                inside { print }' "$page")
[[ -n $examples ]] || fail "no examples after the marker in $page"
cron=$(grep -E '^[0-9*]' <<<"$examples")
loop=$(sed -n '/^set -o pipefail$/,/^done$/p' <<<"$examples")
record=$(grep -E '^velkast-ctl monitor' <<<"$examples")
[[ $(wc -l <<<"$cron") == 2 && -n $loop && -n $record ]] || fail "the examples are not the ones this test knows"

# velkast-ctl in a folder of its own, on PATH, remembering COM3; the simulator behind COM3.
mkdir "$work/bin"
cp "$ctl" "$work/bin/velkast-ctl"
export PATH="$work/bin:$PATH"
start_sim() { # options...
  rm -f "$work/state" "$work/received"
  "$sim" --state "$work/state" --record "$work/received" "$@" "$work/radio" >"$work/sim.out" &
  sims+=($!)
  for _ in $(seq 100); do [[ -s $work/sim.out ]] && break; sleep 0.05; done
  [[ -s $work/sim.out ]] || fail "velkast-sim did not start"
}
stop_sim() {
  if kill "${sims[-1]}"; then
    wait "${sims[-1]}" || true
  fi
}
unit() { cat "$work/state"; }
printf '[Comport]\r\nComName=COM3\r\n[Devices]\r\nCOM3=%s\r\n' "$work/radio" >"$work/bin/Velkast.ini"

echo "== cron lines"
start_sim --delay 5
while read -r _ _ _ _ _ command; do
  eval "${command//\/opt\/velkast\/velkast-ctl/velkast-ctl}" || fail "cron: $command"
done <<<"$cron"
[[ $(unit) == 00 ]] || fail "cron: the unit holds $(unit), not output 1 off"

echo "== the loop: every output off"
out=$(bash -c "$loop") || fail "the loop failed: $out"
expected=$(for n in 1 2 3 4 5 6 7 8; do echo "output $n: off after 2 press(es)"; done)
[[ $out == "$expected" ]] || fail "the loop printed: $out"
[[ $(unit) == 00 ]] || fail "the loop left $(unit)"
stop_sim

echo "== the loop stops at the first failure"
start_sim --refuse
out=$(bash -c "$loop" 2>/dev/null) || true
[[ $out == "output 1: not confirmed after 1 press(es)" ]] || fail "the loop printed: $out"
# Output 1's command and its one resend, nothing for output 2.
[[ $(grep -c . "$work/received") == 2 ]] || fail "the loop went on: $(cat "$work/received")"
stop_sim

echo "== the record survives Ctrl+C"
# An answer-back that comes while monitor watches: a press whose answer-back is late.
start_sim --late 4000
velkast-ctl --quiet --timeout 0.2 press 5 && fail "the late answer-back came in time"
(cd "$work" && exec setsid bash -c "$record") &
shell=$!
for _ in $(seq 300); do [[ -s $work/velkast-link.jsonl ]] && break; sleep 0.05; done
# Ctrl+C: SIGINT to the whole foreground process group.
kill -INT -- "-$shell"
wait "$shell" || true
[[ -s $work/velkast-link.jsonl ]] || fail "no record"
grep -q '"states":{"5":"on"}' "$work/velkast-link.jsonl" || fail "record: $(cat "$work/velkast-link.jsonl")"
[[ $(unit) == 10 ]] || fail "the unit holds $(unit)"
stop_sim

echo "1 passed, 0 failed"
