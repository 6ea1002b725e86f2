#!/usr/bin/env bash
# Fuzzes the instrumented extension with atheris (tools/fuzz/files.py: model and corpus
# files; tools/fuzz/calls.py: call sequences) under AddressSanitizer and
# UndefinedBehaviorSanitizer. Builds as tools/sanitize.sh does. Fails on a harness's
# finding (it writes the input to build/fuzz/crash-*) or any sanitizer report.
#
#   tools/fuzz.sh 60        # each harness for 60 seconds (CI)
#   tools/fuzz.sh 3600      # a long run: an hour each
# Replay one input:  tools/fuzz.sh replay files build/fuzz/crash-...
#
# Coverage: GCC's libasan, preloaded first, defines the coverage callbacks that atheris's
# libFuzzer would receive (atheris warns so at start), and GCC cannot instrument the
# extension for libFuzzer, so the fuzzer gets no coverage feedback. The harnesses therefore
# carry their own structure and seeds (real files of every class) and use the fuzzer's
# bytes as the random choices: each input is a new structured file or call sequence.
set -euo pipefail
caller=$PWD
source "$(dirname "$0")/instrumented.sh"
build_instrumented
check_reports_fail
work=$root/build/fuzz
mkdir -p "$work"
cd "$root/tools/fuzz"

if [ "${1:-}" = replay ]; then
    run_instrumented "$python" "$2.py" "$(cd "$caller" && realpath "$3")"
    exit
fi

seconds=${1:-60}
mkdir -p "$work/files" "$work/calls" "$work/index_files"
for harness in files calls index_files; do
    echo "--- fuzzing $harness for $seconds s"
    # -rss_limit_mb: a file that makes the loader allocate far more than its size fails.
    # The harnesses build their inputs from random bytes: inputs of full length from the
    # start (-len_control=0) give them enough to draw on.
    run_instrumented "$python" "$harness.py" -max_total_time="$seconds" -timeout=20 \
        -max_len=4096 -len_control=0 -rss_limit_mb=3072 -artifact_prefix="$work/crash-$harness-" -print_final_stats=1 \
        "$work/$harness"
done
