#!/usr/bin/env bash
# Times rpltidy in every form against `cat` and `wc -w` on the same generated files, in one run:
# every row of the speed, CPU, memory and many-files targets, each marked met or not.
# Not a test: the figures depend on the machine. BENCH_QUICK=1 runs in under a minute.
# Usage: bench/run.sh [path/to/rpltidy] (default build/rpltidy, a Release build); the
# environment variables are described at the top of bench/bench.py.
set -euo pipefail
exec python3 "$(dirname "$0")/bench.py" "$@"
