#!/usr/bin/env bash
# Two demos of one tree run side by side, each with ports and a folder of its own
# (QS_RUN_PORT, QS_RUN_BROKER_PORT, QS_RUN_DIR), each QSExam talking to its own simulator. Ending
# a demo's script ends that demo in order, whatever ends it, and leaves the other running:
# `kill` (SIGTERM to the script alone) and Ctrl+C (SIGINT to the terminal's whole process group)
# each leave no QSExam, simulator or broker of that demo, and its QSExam, asked once with SIGTERM
# by the script, ends by itself (the orderly exit, which puts the desktop back), not killed.
# usage: run_demos_side_by_side_test.sh SOURCE_DIR PRESET (on an X display)
# The demos are built as scripts/run builds them, in the preset of the build that runs this test.
set -uo pipefail
source_dir=${1:?usage: run_demos_side_by_side_test.sh SOURCE_DIR PRESET}
preset=${2:?usage: run_demos_side_by_side_test.sh SOURCE_DIR PRESET}
work=$(mktemp -d)
declare -A script exam sim_port broker_port
cleanup() {
    local pid
    # A demo still running is ended as a user ends it (its helpers with it), then killed.
    for pid in "${script[@]}"; do
        kill -TERM "$pid" 2>/dev/null
    done
    for pid in "${script[@]}"; do
        wait_for 60 ended "$pid"
    done
    for pid in "${exam[@]}" "${script[@]}"; do
        kill -KILL "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT

free_port() {
    perl -MIO::Socket::INET -e 'print IO::Socket::INET->new(LocalAddr => "127.0.0.1",
        LocalPort => 0, Proto => "tcp")->sockport'
}
listening() { # PORT
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}
alive() { # PID: runs, and has not ended unwaited
    local state=""
    [ -r "/proc/$1/stat" ] && read -r _ _ state _ <"/proc/$1/stat" 2>/dev/null
    [ -n "$state" ] && [ "$state" != Z ]
}
ended() { # PID
    ! alive "$1"
}
# Waits up to SECONDS for COMMAND... to succeed.
wait_for() { # SECONDS COMMAND...
    local until=$((SECONDS + $1))
    shift
    while [ $SECONDS -lt "$until" ]; do
        "$@" && return 0
        sleep 0.2
    done
    return 1
}
hub_started() { # NAME
    grep -qs "ipath:\[" "$work/$1/data/log/"*base.txt
}

# Starts demo NAME in a session of its own (as in a terminal of its own: its process group is the
# one the terminal's keys reach) and waits for its QSExam's hub.
start_demo() { # NAME
    local name=$1
    sim_port[$name]=$(free_port)
    broker_port[$name]=$(free_port)
    while [ "${broker_port[$name]}" = "${sim_port[$name]}" ]; do
        broker_port[$name]=$(free_port)
    done
    # A command this script starts in the background ignores SIGINT and SIGQUIT, and a shell
    # started so cannot trap them; one started from a terminal's prompt has them as the keys
    # send them.
    QS_PRESET=$preset QS_RUN_PORT=${sim_port[$name]} QS_RUN_BROKER_PORT=${broker_port[$name]} \
        QS_RUN_DIR="$work/$name" setsid perl -e '$SIG{INT} = $SIG{QUIT} = "DEFAULT"; exec @ARGV' \
        "$source_dir/scripts/run" </dev/null >"$work/$name.out" 2>&1 &
    script[$name]=$!
    if ! wait_for 500 hub_started "$name"; then
        echo "FAILED: demo $name never started QSExam's hub"
        cat "$work/$name.out"
        exit 1
    fi
    exam[$name]=$(pgrep -P "${script[$name]}" -x QSExam)
    if [ -z "${exam[$name]}" ]; then
        echo "FAILED: demo $name's QSExam is not the script's"
        exit 1
    fi
}

failed=0
fail() {
    echo "FAILED: $*"
    failed=1
}
start_demo first
start_demo second
for name in first second; do
    alive "${exam[$name]}" || fail "demo $name's QSExam ended"
    listening "${sim_port[$name]}" || fail "demo $name's simulator does not listen"
    listening "${broker_port[$name]}" || fail "demo $name's broker does not listen"
    grep -q "^PORT=${broker_port[$name]}" "$work/$name/program/config.ini" ||
        fail "demo $name's config.ini does not name its broker's port"
    grep -q "127.0.0.1:${sim_port[$name]}" "$work/$name/program/services.ini" ||
        fail "demo $name's services.ini does not name its simulator"
done

# name | how it is ended | the signal | the script's exit code
for row in "first|kill|TERM|143" "second|Ctrl+C|INT|130"; do
    IFS='|' read -r name how signal code <<<"$row"
    if [ "$how" = kill ]; then
        kill -"$signal" "${script[$name]}"
    else
        kill -"$signal" -- "-${script[$name]}"
    fi
    status=0
    if ! wait_for 120 ended "${script[$name]}"; then
        fail "demo $name's script ($how) did not end within 120 s"
        kill -KILL "${script[$name]}" "${exam[$name]}" 2>/dev/null
    fi
    wait "${script[$name]}" || status=$?
    echo "--- demo $name ended by $how: exit code $status"
    cat "$work/$name.out"
    [ "$status" -eq "$code" ] || fail "demo $name's script ended with $status, not $code"
    ! alive "${exam[$name]}" || fail "demo $name's QSExam still runs after $how"
    ! listening "${sim_port[$name]}" || fail "demo $name's simulator still listens after $how"
    ! listening "${broker_port[$name]}" || fail "demo $name's broker still listens after $how"
    grep -qs "signal 15: the program ends" "$work/$name/data/log/"*base.txt ||
        fail "demo $name's QSExam was not asked to end"
    [ "$(cat "$work/$name/data/log/"*base.txt | grep -c "signal [0-9]*: the program ends")" = 1 ] ||
        fail "demo $name's QSExam was asked to end more than once"
    ! grep -q "did not end within 45 s" "$work/$name.out" ||
        fail "demo $name's QSExam had to be killed"
    if [ "$name" = first ]; then
        alive "${exam[second]}" || fail "ending the first demo ended the second's QSExam"
        listening "${sim_port[second]}" || fail "ending the first demo ended the second's simulator"
    fi
done
exit "$failed"
