#!/usr/bin/env bash
# scripts/run whose platform simulator or IM broker cannot start (its port, free when the script
# checked it, taken a moment later) says which one and ends with a non-zero exit code, without
# starting QSExam. Each case holds one port bound (not listening, so the script's check finds it
# free) while the demo builds and starts: the simulator's, then the broker's. The ports and the
# demo's folder are the test's own, so that it passes while a demo of the same tree runs.
# usage: run_when_a_helper_cannot_start_test.sh SOURCE_DIR PRESET
# The demo is built as scripts/run builds it, in the preset of the build that runs this test.
set -uo pipefail
source_dir=${1:?usage: run_when_a_helper_cannot_start_test.sh SOURCE_DIR PRESET}
preset=${2:?usage: run_when_a_helper_cannot_start_test.sh SOURCE_DIR PRESET}
work=$(mktemp -d)
holder=""
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT

# Binds 127.0.0.1:PORT (0: a free one) without listening, writes the port to FILE and keeps it.
hold_port() { # PORT FILE
    perl -MIO::Socket::INET -e '
        my $socket = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => $ARGV[0],
                                           Proto => "tcp") or die "cannot bind: $!\n";
        open(my $out, ">", $ARGV[1]) or die; print $out $socket->sockport, "\n"; close $out;
        sleep 600;' "$1" "$2" </dev/null >/dev/null 2>&1 &
    holder=$!
    for _ in $(seq 100); do
        [ -s "$2" ] && return 0
        sleep 0.05
    done
    echo "FAILED: could not hold port $1"
    exit 1
}

failed=0
free_port() {
    perl -MIO::Socket::INET -e 'print IO::Socket::INET->new(LocalAddr => "127.0.0.1",
        LocalPort => 0, Proto => "tcp")->sockport'
}
# which helper's port is held (bound, not listening) | expected text
for row in "simulator|the platform simulator could not start" \
    "broker|the IM broker could not start"; do
    IFS='|' read -r which expected <<<"$row"
    hold_port 0 "$work/port"
    held=$(cat "$work/port")
    sim_port=$held
    broker_port=$held
    if [ "$which" = simulator ]; then
        broker_port=$(free_port)
    else
        sim_port=$(free_port)
    fi
    status=0
    # No X server answers on this display: a QSExam wrongly started says so and ends at once.
    DISPLAY=:4242 QS_PRESET=$preset QS_RUN_PORT=$sim_port QS_RUN_BROKER_PORT=$broker_port \
        QS_RUN_DIR="$work/run" timeout 280 \
        "$source_dir/scripts/run" >"$work/out" 2>&1 || status=$?
    kill "$holder" 2>/dev/null
    wait "$holder" 2>/dev/null
    holder=""
    rm -f "$work/port"
    echo "--- $which's port held: exit code $status"
    cat "$work/out"
    if [ "$status" -eq 0 ] || [ "$status" -eq 124 ]; then
        echo "FAILED ($which): scripts/run ended with exit code $status"
        failed=1
    fi
    if ! grep -q "$expected" "$work/out"; then
        echo "FAILED ($which): scripts/run did not say \"$expected\""
        failed=1
    fi
    if grep -q "^QSExam: " "$work/out"; then
        echo "FAILED ($which): scripts/run started QSExam"
        failed=1
    fi
done
exit "$failed"
