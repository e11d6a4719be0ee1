#!/usr/bin/env bash
# scripts/run's ports are settings: a taken port is named with the setting that moves it (the
# simulator's QS_RUN_PORT, the IM broker's QS_RUN_BROKER_PORT), and a setting that is no port, two
# helpers on one port, or no X display are refused. Each case ends with a non-zero exit code before
# anything is built, and leaves the demo's folders as it found them: a start refused on a fresh
# machine leaves no lock file and no folder, and one refused beside an earlier demo's folder keeps
# that folder and its lock file.
# usage: run_port_settings_test.sh SOURCE_DIR
set -uo pipefail
source_dir=${1:?usage: run_port_settings_test.sh SOURCE_DIR}
# A preset that no build uses: anything a refused start wrongly went on to make would show here.
preset=qs-no-such-preset
work=$(mktemp -d)
listener=""
trap '[ -z "$listener" ] || kill "$listener" 2>/dev/null; rm -rf "$work"' EXIT

free_port() {
    perl -MIO::Socket::INET -e 'print IO::Socket::INET->new(LocalAddr => "127.0.0.1",
        LocalPort => 0, Proto => "tcp")->sockport'
}
# Listens on a free port of 127.0.0.1 (another program's, as the check meets it); prints it.
listen_on_free_port() {
    perl -MIO::Socket::INET -e '
        my $socket = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0,
                                           Proto => "tcp", Listen => 5) or die "cannot listen\n";
        open(my $out, ">", $ARGV[0]) or die; print $out $socket->sockport, "\n"; close $out;
        sleep 600;' "$work/listening" </dev/null >/dev/null 2>&1 &
    listener=$!
    for _ in $(seq 100); do
        [ -s "$work/listening" ] && break
        sleep 0.05
    done
    cat "$work/listening"
}

# What is under the folder that holds the demo's folder (the lock file lies beside the demo's
# folder), or "none" when there is no such folder.
tree() {
    if [ -d "$work/demos" ]; then
        (cd "$work/demos" && find . | sort)
    else
        echo none
    fi
}

taken=$(listen_on_free_port)
free=$(free_port)
failed=0
# display | simulator's port | broker's port | an earlier demo's folder | expected text
for row in ":0|$taken|$free|no|port $taken on 127.0.0.1 (the simulator's) is in use.*QS_RUN_PORT" \
    ":0|$free|$taken|no|port $taken on 127.0.0.1 (the IM broker's) is in use.*QS_RUN_BROKER_PORT" \
    ":0|$taken|$free|yes|port $taken on 127.0.0.1 (the simulator's) is in use.*QS_RUN_PORT" \
    ":0|$free|mqtt|no|QS_RUN_BROKER_PORT=mqtt is no TCP port" \
    ":0|70000|$free|no|QS_RUN_PORT=70000 is no TCP port" \
    ":0|$free|$free|no|QS_RUN_PORT and QS_RUN_BROKER_PORT are both $free" \
    "|$free|$(free_port)|no|no X display (DISPLAY is not set)"; do
    IFS='|' read -r display sim_port broker_port earlier expected <<<"$row"
    rm -rf "$work/demos"
    if [ "$earlier" = yes ]; then
        # As a demo that ended leaves it: its folder, and the lock file beside it.
        mkdir -p "$work/demos/run/data"
        : >"$work/demos/run.lock"
    fi
    before=$(tree)
    status=0
    DISPLAY=$display QS_PRESET=$preset QS_RUN_PORT=$sim_port \
        QS_RUN_BROKER_PORT=$broker_port QS_RUN_DIR="$work/demos/run" timeout 60 \
        "$source_dir/scripts/run" >"$work/out" 2>&1 || status=$?
    echo "--- DISPLAY=$display QS_RUN_PORT=$sim_port QS_RUN_BROKER_PORT=$broker_port," \
        "an earlier demo's folder: $earlier: exit code $status"
    cat "$work/out"
    if [ "$status" -eq 0 ] || [ "$status" -eq 124 ]; then
        echo "FAILED: scripts/run ended with exit code $status"
        failed=1
    fi
    if ! grep -q -- "$expected" "$work/out"; then
        echo "FAILED: scripts/run did not say \"$expected\""
        failed=1
    fi
    after=$(tree)
    if [ "$after" != "$before" ]; then
        echo "FAILED: scripts/run changed the demo's folders; before:"
        echo "$before"
        echo "after:"
        echo "$after"
        failed=1
    fi
    if [ -e "$source_dir/build/$preset" ]; then
        echo "FAILED: scripts/run made build/$preset"
        rm -rf "${source_dir:?}/build/$preset"
        failed=1
    fi
done
exit "$failed"
