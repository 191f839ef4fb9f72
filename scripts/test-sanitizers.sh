#!/usr/bin/env bash
# Builds the unit and widget tests a second time, into build-asan/, with
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs them with ctest
# (the widget tests on Qt's offscreen platform). The first report ends the
# test it comes from, so the run passes only without any. The tests run
# side by side, one per core. clang, because it builds them in half the
# time gcc takes with the sanitizers; a debug build, unoptimised and with
# assertions on, in two thirds of the time again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-asan -DCMAKE_CXX_COMPILER=clang++-14 -DMIRELO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build build-asan -j"$(nproc)" --target unit_tests widget_tests

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
ctest --test-dir build-asan -L 'unit|widget' --output-on-failure --timeout 600 -j"$(nproc)"
