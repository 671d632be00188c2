#!/usr/bin/env bash
# Checks the formatting and the shell scripts, then builds and runs every test: the release build, the
# same suite under AddressSanitizer and UndefinedBehaviorSanitizer, then the fuzz targets.
#   scripts/test.sh                  all of it
#   scripts/test.sh release          the two checks and the given presets only (release, sanitize, fuzz)
# The checks on the machine's own UART (label uart) run only when VELKAST_UART names the device: see
# docs/tests.md.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/install-deps.sh

presets=("$@")
(($#)) || presets=(release sanitize fuzz)
for preset in "${presets[@]}"; do
  case $preset in
    release | sanitize | fuzz) ;;
    *) echo "usage: scripts/test.sh [release|sanitize|fuzz]..." >&2 && exit 2 ;;
  esac
done

# Formatting first: a badly formatted file fails the run before anything is built.
echo "== format"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
else
  find app bench ctl protocol receive serial settings stop tests tools window \( -name '*.cpp' -o -name '*.h' \) -print0 |
    xargs -0 clang-format --dry-run --Werror
fi

# Then every shell script, sourced ones too: each file whose first line is a shebang of sh or bash, or
# the `# shellcheck shell=` directive of a file that is only sourced. Any finding fails the run. From
# the root, where the scripts' `# shellcheck source=` directives point.
echo "== shellcheck"
scripts=()
while IFS= read -r -d '' file; do
  [[ -f $file ]] || continue
  IFS= read -r first <"$file" || true
  if [[ $first =~ ^'#!'.*[/\ ](ba)?sh([[:space:]]|$) || $first == '# shellcheck shell='* ]]; then
    scripts+=("$file")
  fi
done < <(if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then git ls-files -z; else
  find . -path ./build -prune -o -type f -print0; fi)
shellcheck --external-sources -- "${scripts[@]}"

uart=()
if [[ -z ${VELKAST_UART:-} ]]; then
  uart=(-LE uart)
  echo "UART checks (label uart) not run: VELKAST_UART does not name a UART they may put in loopback mode"
fi

for preset in "${presets[@]}"; do
  if [[ $preset == fuzz ]] && ! command -v clang++ >/dev/null; then
    echo "== fuzz skipped: no clang++"
    continue
  fi
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" "${uart[@]}"
done
