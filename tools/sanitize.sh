#!/usr/bin/env bash
# Builds the extension with AddressSanitizer and UndefinedBehaviorSanitizer (into
# build/sanitize/venv, or $TALLYRANK_SANITIZE_VENV) and runs the whole test suite under them.
# Fails on a failing test and on any sanitizer report.
#
#   tools/sanitize.sh                 # build, then run every test
#   tools/sanitize.sh tests/test_files.py -k corrupt   # arguments go to pytest
set -euo pipefail
source "$(dirname "$0")/instrumented.sh"
build_instrumented
check_reports_fail
cd "$root"
run_instrumented "$python" -m pytest -q -p no:cacheprovider "$@"
