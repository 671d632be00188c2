# shellcheck shell=bash disable=SC2034 # the scripts that source this use what it sets
# What the checks under wine share; sourced after paths.sh and common.sh, never run: wine itself (wine 10,
# in a root file system of its own: wine-root.sh), the start of a session of checks (a work folder, a
# private X server, a wine prefix), COM ports mapped to pseudo-terminals, and Velkast's window on the
# display.
# shellcheck source=scripts/windows/wine-root.sh
source "${root:?set by paths.sh}/scripts/windows/wine-root.sh"
wine=$root/scripts/windows/wine
wineserver=$root/scripts/windows/wineserver

# Starts the checks, in the mount namespace of enter_wine_namespace: a work folder (work) that the exit
# trap removes, after it has ended what the checks started (spawned) and the wine server; wine's root
# mounted there; a private X server; the wine prefix $1 (without it, a fresh one in the work folder), made
# when it is missing, with neither Mono nor Gecko installers nor wine's menu builder (a shortcut would
# otherwise reach this machine's own menus).
start_wine_checks() {
  work=$(mktemp -d)
  trap cleanup EXIT
  local runtime_dirs
  mapfile -t runtime_dirs < <(runtime_dll_dirs)
  mount_wine_root "$work/mounts" "$root" "${runtime_dirs[@]}"

  # A private X server; it names its display once it is ready.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  spawned+=($!)
  await 30 test -s "$work/display" || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
  DISPLAY=:$(cat "$work/display")
  export DISPLAY

  export WINEPREFIX=${1:-$work/prefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    echo "creating the wine prefix $WINEPREFIX"
    "$wine" wineboot -i >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log" >&2; exit 1; }
    "$wineserver" -w
  fi
}
cleanup() {
  local status=$? pid
  for pid in "${spawned[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [[ -n ${WINEPREFIX:-} ]]; then "$wineserver" -k 2>/dev/null || true; fi
  for pid in "${spawned[@]}"; do wait "$pid" 2>/dev/null || true; done
  unmount_wine_root "$work/mounts"
  rm -rf --one-file-system "$work"
  exit "$status"
}

# The path wine gives a file of this machine (drive Z: is /).
windows_path() {
  local path=$1
  echo "Z:${path//\//\\}"
}

# A pseudo-terminal at the link $1 whose other side writes every byte it receives into the file $2;
# its socat's messages go to $1.log.
start_pty() {
  socat -u PTY,link="$1",raw,echo=0 CREATE:"$2" 2>"$1.log" &
  spawned+=($!)
  pty_pid=$!
}
# Waits until socat has made the pseudo-terminals at the links given.
await_ptys() {
  local link
  await_file 10 "$@" || {
    echo "socat made no pseudo-terminals"
    for link in "$@"; do cat "$link.log"; done
    exit 1
  } >&2
}

# velkast-sim behind the COM port whose pseudo-terminal wine finds at $1, with the options after it; its
# process in sim_pid. A new one for each call: a pseudo-terminal keeps what no one read.
start_sim() {
  local link=$1
  shift
  rm -f "$link"
  "${sim:?set by paths.sh}" "$@" "$link" >"$link.out" 2>"$link.log" &
  sim_pid=$!
  spawned+=("$sim_pid")
  await_ptys "$link"
}
# Maps each COMn given as COMn=DEVICE to that device in wine's registry, and every other of COM1 to COM32
# to no device. Wine maps COM1 to /dev/ttyS0 unless told otherwise, where the start-up scan's open and
# close hang the program; with no device the scan touches only the pseudo-terminals. Wine reads the
# ports when its server starts: the running one ends first, and the one regedit starts ends after saving.
map_com_ports() {
  local n mapping device reg=$work/ports.reg
  "$wineserver" -w
  {
    printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n'
    for n in $(seq 1 32); do
      device=
      for mapping in "$@"; do
        [[ ${mapping%%=*} == "COM$n" ]] && device=${mapping#*=}
      done
      printf '"COM%d"="%s"\n' "$n" "$device"
    done
  } >"$reg"
  "$wine" regedit /S "$(windows_path "$reg")"
  "$wineserver" -w
}

# Fails unless the file $2 is byte for byte the file $1; $3 says when it was written.
expect_same_file() {
  cmp -s "$1" "$2" || {
    echo "expected settings file $3:"
    od -c "$1"
    echo "written:"
    od -c "$2"
    exit 1
  } >&2
}

# The first window shown whose name matches the pattern $1, once it is there (within 60 s). A search
# meets every window on the display and fails as a whole when one of them goes away meanwhile (X's
# BadWindow), so it is asked again.
named_window() {
  local found deadline=$((SECONDS + 60))
  while ((SECONDS < deadline)); do
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1) || true
    [[ -n $found ]] && { echo "$found"; return; }
    sleep 0.2
  done
  return 1
}
velkast_window() { named_window '^Velkast$'; }
# Waits for the window of the Velkast just started (its output in the file $1) and takes its place on
# the display: window, X and Y.
await_window() {
  window=$(velkast_window) || { echo "the window did not appear" >&2; cat "$1" >&2; exit 1; }
  eval "$(xdotool getwindowgeometry --shell "$window")"
}
# The mouse wheel over the port selector moves to the next port listed.
wheel_to_next_port() { xdotool mousemove $((X + 95)) $((Y + 22)) click 5; }
# Waits at most $1 seconds for the process $2 to end.
await_end() { await "$1" bash -c "! kill -0 $2 2>/dev/null"; }

