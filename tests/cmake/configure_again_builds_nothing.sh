#!/usr/bin/env bash
# Configures a build tree again, as scripts/build does before every build, and checks that this
# changes nothing the build reads: every build command stays as it was and no generated source is
# rewritten. A configure step that stamps something new (a time, a path) into a command or a
# header makes every build recompile and relink the programs that depend on it.
# usage: configure_again_builds_nothing.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: configure_again_builds_nothing.sh BUILD_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ninja -C "$build" -t commands >"$work/before"
touch "$work/marker"
cmake "$build" >/dev/null
ninja -C "$build" -t commands >"$work/after"
failed=0
if ! diff -u "$work/before" "$work/after" >"$work/diff"; then
    echo "configuring an unchanged tree again changes these build commands:"
    grep '^[-+][^-+]' "$work/diff" | cut -c 1-400 | head -n 20
    failed=1
fi
rewritten=$(find "$build/generated" -type f -newer "$work/marker" 2>/dev/null || true)
if [ -n "$rewritten" ]; then
    echo "configuring an unchanged tree again rewrites these generated files:"
    echo "$rewritten"
    failed=1
fi
[ "$failed" -eq 0 ] && echo "configured again: no build command or generated file changed"
exit "$failed"
