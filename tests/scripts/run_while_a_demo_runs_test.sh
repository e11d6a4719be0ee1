#!/usr/bin/env bash
# scripts/run started on the folder of a running demo (its lock held) says that a demo runs, ends
# with a non-zero exit code, and touches nothing: no build folder made, no broker log written, the
# running demo's lock file left in place.
# The demo's folder is one of the test's own (QS_RUN_DIR): a demo of the same tree that really
# runs is neither met nor touched.
# usage: run_while_a_demo_runs_test.sh SOURCE_DIR
set -uo pipefail
source_dir=${1:?usage: run_while_a_demo_runs_test.sh SOURCE_DIR}
# A preset that no build uses: anything the second start wrongly went on to make would show here.
preset=qs-no-such-preset
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
lock="$work/run.lock"

# The running demo: its lock, held by a process that lives until this test ends it (itself the
# holder, so that ending it lets go of the lock; a demo that really runs holds the lock already).
(
    exec 8>>"$lock"
    # Waits for a probe below that holds it for an instant; a demo that really runs keeps it.
    flock -w 30 8 || exit 0
    exec sleep 600
) </dev/null >/dev/null 2>&1 &
holder=$!
trap 'kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT
# Waits for the holder to have the lock (a probe that cannot take it).
for _ in $(seq 100); do
    if ! flock -n "$lock" true; then
        break
    fi
    sleep 0.05
done

status=0
DISPLAY=${DISPLAY:-:0} QS_PRESET=$preset QS_RUN_DIR="$work/run" timeout 120 \
    "$source_dir/scripts/run" \
    >"$work/out" 2>&1 || status=$?
cat "$work/out"
failed=0
if [ "$status" -eq 0 ] || [ "$status" -eq 124 ]; then
    echo "FAILED: the second start ended with exit code $status"
    failed=1
fi
if ! grep -q "a demo already runs" "$work/out"; then
    echo "FAILED: the second start did not say that a demo runs"
    failed=1
fi
if [ -e "$work/run" ]; then
    echo "FAILED: the second start made the demo's folder"
    failed=1
fi
if [ ! -e "$lock" ]; then
    echo "FAILED: the second start took away the running demo's lock file"
    failed=1
fi
if [ -e "$source_dir/build/$preset" ]; then
    echo "FAILED: the second start made build/$preset"
    rm -rf "${source_dir:?}/build/$preset"
    failed=1
fi
exit "$failed"
