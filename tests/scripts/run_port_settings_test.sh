#!/usr/bin/env bash
# scripts/run's ports are settings: a taken port is named with the setting that moves it (the
# simulator's QS_RUN_PORT, the IM broker's QS_RUN_BROKER_PORT), and a setting that is no port, or
# two helpers on one port, are refused. Each case ends with a non-zero exit code before anything
# is built or made.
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

taken=$(listen_on_free_port)
free=$(free_port)
failed=0
# simulator's port | broker's port | expected text
for row in "$taken|$free|port $taken on 127.0.0.1 (the simulator's) is in use.*QS_RUN_PORT" \
    "$free|$taken|port $taken on 127.0.0.1 (the IM broker's) is in use.*QS_RUN_BROKER_PORT" \
    "$free|mqtt|QS_RUN_BROKER_PORT=mqtt is no TCP port" \
    "70000|$free|QS_RUN_PORT=70000 is no TCP port" \
    "$free|$free|QS_RUN_PORT and QS_RUN_BROKER_PORT are both $free"; do
    IFS='|' read -r sim_port broker_port expected <<<"$row"
    status=0
    DISPLAY=${DISPLAY:-:0} QS_PRESET=$preset QS_RUN_PORT=$sim_port \
        QS_RUN_BROKER_PORT=$broker_port QS_RUN_DIR="$work/run" timeout 60 \
        "$source_dir/scripts/run" >"$work/out" 2>&1 || status=$?
    echo "--- QS_RUN_PORT=$sim_port QS_RUN_BROKER_PORT=$broker_port: exit code $status"
    cat "$work/out"
    if [ "$status" -eq 0 ] || [ "$status" -eq 124 ]; then
        echo "FAILED: scripts/run ended with exit code $status"
        failed=1
    fi
    if ! grep -q -- "$expected" "$work/out"; then
        echo "FAILED: scripts/run did not say \"$expected\""
        failed=1
    fi
    if [ -e "$work/run" ] || [ -e "$source_dir/build/$preset" ]; then
        echo "FAILED: scripts/run made the demo's folder or build/$preset"
        rm -rf "${source_dir:?}/build/$preset" "$work/run"
        failed=1
    fi
done
exit "$failed"
