#!/usr/bin/env bash
# Crash-exact resume: a range job of 20,000 barcodes with 20 workers and no delay, killed with
# SIGKILL at 60 random moments (start-up, job start, full-speed run, clean-up) and restarted each
# time until it completes; then both files are checked for torn lines, duplicates and losses.
#
#   bench/crash_resume.sh [--barcodes N] [--kills N] [--seed N] [--log-miss] [--keep] ...
#
# Builds norvu-collector and fake-central with the `release` preset (build/release) unless
# NORVU_NO_BUILD is set; NORVU_BUILD_DIR names another, already configured build folder. Extra arguments go to bench/crash_resume.py (see --help there).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${NORVU_BUILD_DIR:-$here/build/release}"
if [[ -z "${NORVU_NO_BUILD:-}" ]]; then
  if [[ -z "${NORVU_BUILD_DIR:-}" && ! -f "$build/build.ninja" ]]; then
    (cd "$here" && cmake --preset release >/dev/null)
  fi
  cmake --build "$build" --target norvu-collector fake-central >/dev/null
fi
exec python3 "$here/bench/crash_resume.py" --bin "$build/norvu-collector" --fake "$build/fake-central" "$@"
