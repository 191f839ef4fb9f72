#!/usr/bin/env bash
# Builds the fuzz targets into build-fuzz/ (clang, libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs each given target, or all of them:
#
#   scripts/fuzz.sh [--time SECONDS | --runs N] [--parallel N] [TARGET ...]
#
# --time: how long each target runs (default 60); --runs: how many inputs
# each tries instead. --parallel: how many targets run at once, each in one
# process (default 1, which leaves the other cores free). Targets: codec,
# datagram, xml_document, friend_file, settings_file, history_file,
# journal_file, hello, link_frame, file_offer, transfer_frames (with or
# without the _fuzzer ending).
#
# Each target starts from its seed corpus in fuzz/corpus/<target>/ and keeps
# what it learns in build-fuzz/corpus/<target>/, so later runs go on from
# there. Whatever it finds (crash-*, leak-*, timeout-*, oom-*) lands in
# build-fuzz/findings/<target>/ and the script fails; the log of each run is
# build-fuzz/logs/<target>.log.
set -euo pipefail
cd "$(dirname "$0")/.."

all=(codec_fuzzer datagram_fuzzer xml_document_fuzzer friend_file_fuzzer settings_file_fuzzer history_file_fuzzer
  journal_file_fuzzer hello_fuzzer link_frame_fuzzer file_offer_fuzzer transfer_frames_fuzzer)
# The largest input each tries: a few datagrams of the full 2048 bytes; files
# large enough for deep nesting and for values past the settings' 2047 bytes;
# a hello just past its largest; a session of a few frames past the largest;
# offers with paths past their 4,096 bytes; a few transfer frames of each kind.
declare -A max_len=(
  [codec_fuzzer]=4096 [datagram_fuzzer]=8192 [xml_document_fuzzer]=16384
  [friend_file_fuzzer]=16384 [settings_file_fuzzer]=8192 [history_file_fuzzer]=16384 [journal_file_fuzzer]=8192
  [hello_fuzzer]=256 [link_frame_fuzzer]=140000 [file_offer_fuzzer]=16384 [transfer_frames_fuzzer]=4096)
declare -A dict=(
  [codec_fuzzer]=codec_fuzzer.dict [datagram_fuzzer]=datagram_fuzzer.dict [xml_document_fuzzer]=xml.dict
  [friend_file_fuzzer]=xml.dict [settings_file_fuzzer]=settings_file_fuzzer.dict [history_file_fuzzer]=xml.dict
  [journal_file_fuzzer]=journal_file_fuzzer.dict [hello_fuzzer]=hello_fuzzer.dict
  [link_frame_fuzzer]=link_frame_fuzzer.dict [file_offer_fuzzer]=file_offer_fuzzer.dict
  [transfer_frames_fuzzer]=transfer_frames_fuzzer.dict)

limit=(-max_total_time=60)
parallel=1
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --time) limit=(-max_total_time="$2"); shift 2 ;;
    --runs) limit=(-runs="$2"); shift 2 ;;
    --parallel) parallel="$2"; shift 2 ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    *)
      target="${1%_fuzzer}_fuzzer"
      [ -n "${max_len[$target]:-}" ] || { echo "no fuzz target $1" >&2; exit 2; }
      targets+=("$target"); shift ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")

scripts/install-deps.sh
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++-14 -DMIRELO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-fuzz -j"$(nproc)" --target fuzzers

# The targets write and sync their files on every input: a memory file
# system keeps that fast and spares the disk.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
# A report ends the run with the input kept; leaks are reported too. A
# quarantine of freed memory smaller than the 256 MB default keeps a long
# run well under libFuzzer's limit of 2 GB, which would end it as out of memory.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:quarantine_size_mb=64}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

out="$PWD/build-fuzz"

# Runs one target; its outcome goes into its log's last line.
run_target() {
  local target="$1" log="$out/logs/$1.log" status=0
  mkdir -p "$out/corpus/$target" "$out/findings/$target"
  "$out/bin/$target" "${limit[@]}" -max_len="${max_len[$target]}" -dict="fuzz/${dict[$target]}" \
    -timeout=10 -print_final_stats=1 -artifact_prefix="$out/findings/$target/" \
    "$out/corpus/$target" "fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  echo "exit status: $status" >>"$log"
}

mkdir -p "$out/logs"
echo "Fuzzing ${targets[*]} (${limit[*]}, $parallel at a time)"
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  run_target "$target" &
done
wait

failed=()
for target in "${targets[@]}"; do
  log="$out/logs/$target.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  status=$(sed -n 's/^exit status: //p' "$log")
  if [ "$status" != 0 ]; then
    failed+=("$target")
    echo "$target: FOUND something after ${runs:-?} runs (exit $status); see $log and $out/findings/$target/"
    grep -m5 -E 'ERROR|property broken|SUMMARY' "$log" | sed 's/^/    /' || true
  else
    echo "$target: ${runs:-?} runs, nothing found"
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzzing found problems in: ${failed[*]}"
  exit 1
fi
