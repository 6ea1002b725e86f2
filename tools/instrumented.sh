# Sourced by tools/sanitize.sh and tools/fuzz.sh: builds the extension with AddressSanitizer
# and UndefinedBehaviorSanitizer into a virtual environment of its own, and runs commands
# under the sanitizers' runtime so that any report fails them.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
venv=${TALLYRANK_SANITIZE_VENV:-$root/build/sanitize/venv}
python=$venv/bin/python
cxx=${CXX:-g++}

# Installs the project, its test dependencies and atheris into $venv, the extension built
# with TALLYRANK_SANITIZE (see CMakeLists.txt). RelWithDebInfo keeps symbols for the reports
# (a Release build is stripped and link-time optimised). TALLYRANK_SANITIZE_BUILT=1 skips
# this when the environment is already built (as in .ci/run, after tools/sanitize.sh).
build_instrumented() {
    [ "${TALLYRANK_SANITIZE_BUILT:-}" != 1 ] || return 0
    [ -x "$python" ] || python3 -m venv "$venv"
    "$python" -m pip install -q --upgrade pip
    "$python" -m pip install -q scikit-build-core pybind11 atheris
    "$python" -m pip install -q --no-build-isolation \
        -Cbuild-dir="$root/build/sanitize/cmake" \
        -Ccmake.build-type=RelWithDebInfo \
        -Ccmake.define.TALLYRANK_SANITIZE=ON \
        "$root[test]"
}

# Runs "$@" (with $python as the interpreter) under the sanitizers:
#  - the interpreter is not linked with their runtime, so it is preloaded: libasan first,
#    and libstdc++ too, or ASan cannot find the real __cxa_throw and the first C++ throw
#    aborts;
#  - PYTHONMALLOC=malloc, or the interpreter's own allocator hides freed objects from ASan;
#  - no leak detection: the interpreter's own allocations at exit would drown the report;
#  - a huge allocation fails with std::bad_alloc (MemoryError), as without ASan;
#  - every report also goes to a file under $logs: a test runner that captures output, or a
#    process that dies with it, cannot hide one. Any such file fails the run.
run_instrumented() {
    local logs status=0
    logs=$(mktemp -d)
    LD_PRELOAD="$("$cxx" -print-file-name=libasan.so) $("$cxx" -print-file-name=libstdc++.so.6)" \
    PYTHONMALLOC=malloc \
    PYTHONFAULTHANDLER=1 \
    ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:halt_on_error=1:log_path=$logs/asan" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$logs/ubsan" \
        "$@" || status=$?
    if compgen -G "$logs/*" > /dev/null; then
        echo "=== sanitizer reports ===" >&2
        cat "$logs"/* >&2
        status=1
    fi
    rm -rf "$logs"
    return "$status"
}

# A heap overflow made on purpose (through memmove, which ASan intercepts) must fail a run:
# proof that reports are neither lost nor ignored.
check_reports_fail() {
    if run_instrumented "$python" -c 'import ctypes; a, b = ctypes.create_string_buffer(8), ctypes.create_string_buffer(64); ctypes.memmove(a, b, 64)' 2> /dev/null; then
        echo "a heap overflow went unreported: the sanitizer runtime is not working" >&2
        return 1
    fi
}
