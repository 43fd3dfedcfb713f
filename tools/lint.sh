#!/usr/bin/env bash
# Checks the C++ sources: formatting against .clang-format, then clang-tidy with .clang-tidy.
#   tools/lint.sh          the formatting of every source; clang-tidy on the sources changed since main
#   tools/lint.sh --all    clang-tidy on every source too (./test does this on main and when CI is set)
# clang-tidy reads the compile commands of build/release (HAVERLOO_LINT_BUILD names another build).
set -euo pipefail
cd "$(dirname "$0")/.."

all=0
for arg in "$@"; do
  case "$arg" in
    --all) all=1 ;;
    *) echo "usage: tools/lint.sh [--all]" >&2; exit 2 ;;
  esac
done
build=${HAVERLOO_LINT_BUILD:-build/release}
jobs=${HAVERLOO_LINT_JOBS:-$(nproc 2>/dev/null || echo 2)}
folders=(src tests bench server)

cpp_sources() { find "${folders[@]}" -type f \( -name '*.cpp' -o -name '*.h' \) 2>/dev/null | sort; }

# Formatting: every source, every time; it takes a second.
mapfile -t sources < <(cpp_sources)
if ! clang-format --dry-run -Werror "${sources[@]}"; then
  echo "lint: some sources are not formatted; run: clang-format -i FILE..." >&2
  exit 1
fi

# clang-tidy: the translation units of the build's compile commands that live in our folders.
if [ ! -f "$build/compile_commands.json" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
root="$PWD/"
mapfile -t units < <(sed -nE 's/^ *"file": "(.*)",?$/\1/p' "$build/compile_commands.json" |
  sed "s|^$root||" | grep -E '^(src|tests|bench|server)/' | sort -u)

# Outside CI, only what changed since main; a changed header or .clang-tidy means every unit, and so
# does a clean checkout of main itself.
if [ "$all" -eq 0 ] && [ -z "${CI:-}" ] && git rev-parse --verify -q main >/dev/null; then
  base=$(git merge-base HEAD main)
  mapfile -t changed < <({ git diff --name-only "$base"; git ls-files --others --exclude-standard; } | sort -u)
  if [ "${#changed[@]}" -gt 0 ] && ! printf '%s\n' "${changed[@]}" | grep -qE '\.h$|^\.clang-tidy$'; then
    mapfile -t units < <(printf '%s\n' "${units[@]}" | grep -Fxf <(printf '%s\n' "${changed[@]}") || true)
  fi
fi

[ "${#units[@]}" -eq 0 ] && { echo "lint: formatting clean; no changed sources for clang-tidy"; exit 0; }
echo "lint: clang-tidy on ${#units[@]} sources with $jobs jobs" >&2
# Each unit's findings are printed whole; GCC's own warning options mean nothing to clang.
tidy_one='out=$(clang-tidy -p "$0" --quiet --extra-arg=-Wno-unknown-warning-option "$1" 2>&1); rc=$?
[ -z "$out" ] || printf "%s\n" "$out" | grep -vE "^[0-9]+ (warning|error)s? (and [0-9]+ errors? )?generated\.$"; exit $((rc != 0))'
if ! printf '%s\n' "${units[@]}" | xargs -P "$jobs" -n 1 sh -c "$tidy_one" "$build"; then
  echo "lint: clang-tidy found the faults above" >&2
  exit 1
fi
echo "lint: clean" >&2
