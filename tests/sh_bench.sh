#!/usr/bin/env bash
# The benchmarks tell how a run went. scan_pipeline on a small job prints only
# "name: value" lines and exits 0; when the program's page encoder, FreeImage's
# own saving or the page writer cannot write its file (made to fail as on a
# full disk by preloading failopen), it exits non-zero naming the one that
# failed and its reason, and prints no figures. export compares a TIFF document
# with 1-bit pages, alone or among grey ones, with tiffcp, the figure held
# against tiffcp run by hand on each kind of page; a tiffcp that fails is
# named with its message.
# Usage: bash sh_bench.sh <folder holding libsane-velmora_mfp.so.1> <build folder>
set -euo pipefail

libdir=${1:?usage: sh_bench.sh BACKEND_LIB_DIR BUILD_DIR}
build=${2:?usage: sh_bench.sh BACKEND_LIB_DIR BUILD_DIR}
build=$(cd "$build" && pwd)
pipeline=$build/bench/scan_pipeline
exporter=$build/bench/export
failopen=$build/tests/libfailopen.so
for f in "$libdir/libsane-velmora_mfp.so.1" "$pipeline" "$exporter" "$failopen"; do
  [ -e "$f" ] || { echo "sh_bench: $f is missing; build the benchmarks and tests first"; exit 1; }
done
command -v tiffcp >/dev/null || { echo "sh_bench: tiffcp (libtiff-tools) is missing"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/sh_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The benchmarks' own temporary folders, to see that none is left behind.
mkdir -p "$work/tmp"
export TMPDIR=$work/tmp
export LC_ALL=C

# In the sanitizer build the benchmarks are instrumented: the ASan runtime must
# come first among the preloaded libraries.
preload=$failopen
asan_rt=$(ldd "$pipeline" | awk '/libasan\.so/ { print $3; exit }')
if [ -n "$asan_rt" ]; then
  preload="$asan_rt:$failopen"
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
fi

passed=0
failed=0
current=""
ok() { passed=$((passed + 1)); }
bad() {
  failed=$((failed + 1))
  echo "FAIL [$current] $*"
  sed 's/^/    stdout: /' "$work/out"
  sed 's/^/    stderr: /' "$work/err"
}
expect_rc() {    # expect_rc EXPECTED ACTUAL
  if [ "$1" == "$2" ]; then ok; else bad "exit status: expected $1, got $2"; fi
}
expect_in() {    # expect_in FILE TEXT: the file holds the text
  if grep -qF -- "$2" "$work/$1"; then ok; else bad "$1 lacks '$2'"; fi
}
expect_not_in() {
  if grep -qF -- "$2" "$work/$1"; then bad "$1 holds '$2'"; else ok; fi
}
expect_figures() {   # every line of stdout is one "name: value"
  if [ -s "$work/out" ] && ! grep -qvE '^[a-z0-9_]+: .+$' "$work/out"; then ok; else
    bad "stdout is not all 'name: value' lines"; fi
}
expect_no_leftovers() {
  if [ -z "$(ls -A "$TMPDIR")" ]; then ok; else bad "left in TMPDIR: $(ls -A "$TMPDIR")"; fi
}
run() {          # run NAME COMMAND...: the command's exit status in $rc
  current=$1
  shift
  rc=0
  "$@" >"$work/out" 2>"$work/err" || rc=$?
}
# Fails opens for writing of paths holding $1, after $2 of them went through.
failing() {
  local pattern=$1 skip=$2
  shift 2
  VELMORA_FAIL_OPEN=$pattern VELMORA_FAIL_OPEN_SKIP=$skip LD_PRELOAD=$preload "$@"
}

small_job=(--pages 1 --resolution 100)

for format in jpg tiff; do
  run "pipeline $format" "$pipeline" "${small_job[@]}" --format "$format"
  expect_rc 0 "$rc"
  expect_figures
  expect_in out "pages: 1"
  expect_in out "encode_ms_per_page: "
  expect_in out "read_then_write_ms_per_page: "
  expect_no_leftovers

  run "program's encoder fails, $format" failing /encode- 0 "$pipeline" "${small_job[@]}" --format "$format"
  expect_rc 1 "$rc"
  expect_in err "scan_pipeline: the program's page encoder (saveBitmapFile) could not write "
  expect_in err "/encode-0.$format: No space left on device"
  expect_not_in err "FreeImage could not encode the page"
  expect_not_in out "pages:"
  expect_no_leftovers

  # The page writer writes once the encodes are done.
  run "page writer fails, $format" failing /written. 0 "$pipeline" "${small_job[@]}" --format "$format"
  expect_rc 1 "$rc"
  expect_in err "scan_pipeline: the program's page writer failed: "
  expect_in err "/written.$format"
  expect_in err "No space left on device"
  expect_not_in err "the device gave no page to read"
  expect_not_in out "pages:"
  expect_no_leftovers
done

# FreeImage's own saving writes the same file after the program's encoder.
run "FreeImage's saving fails" failing /encode- 1 "$pipeline" "${small_job[@]}"
expect_rc 1 "$rc"
expect_in err "scan_pipeline: FreeImage's own saving (FreeImage_Save) could not write "
expect_in err "failed to open file"
expect_not_in out "pages:"
expect_no_leftovers

# tiffcp's LZW re-striping, by hand: pages of 8 bits and more with the
# horizontal predictor, 1-bit pages without it; one document has one 8-byte
# header.
tiffcp_by_hand() {   # tiffcp_by_hand DOCUMENT PREDICTED_PAGES OTHER_PAGES ("" for none)
  local total=0 runs=0 pass compression
  for pass in "lzw:2 $2" "lzw $3"; do
    compression=${pass%% *}
    [ -n "${pass#* }" ] || continue
    tiffcp -c "$compression" -r 512 "$1,${pass#* }" "$work/pass.tiff"
    total=$((total + $(stat -c %s "$work/pass.tiff") - (runs > 0 ? 8 : 0)))
    runs=$((runs + 1))
    rm -f "$work/pass.tiff"
  done
  echo "$total"
}

run "export of 1-bit pages" "$exporter" --pages 2 --mode Lineart --page-format tiff --format tiff \
  --samples 1 --workers 2 --keep "$work/lineart" --out "$work/lineart.tiff"
expect_rc 0 "$rc"
expect_figures
expect_not_in out "tiffcp: skipped"
expect_in out "tiffcp_pages_without_predictor: 2"
expect_in out "tiffcp_bytes_out: $(tiffcp_by_hand "$work/lineart.tiff" "" 0,1)"

run "export of a grey page" "$exporter" --pages 1 --mode Gray --format tiff \
  --samples 1 --workers 2 --keep "$work/grey" --out "$work/grey.tiff"
expect_rc 0 "$rc"
expect_in out "tiffcp_pages_without_predictor: 0"
expect_in out "tiffcp_bytes_out: $(tiffcp_by_hand "$work/grey.tiff" 0 "")"

mkdir "$work/mixed"
lineart=("$work"/lineart/*.tiff)
cp "${lineart[0]}" "$work/mixed/a.tiff"
cp "$work"/grey/*.jpg "$work/mixed/b.jpg"
cp "${lineart[1]}" "$work/mixed/c.tiff"
run "export of 1-bit pages among grey ones" "$exporter" --input "$work/mixed" --format tiff \
  --samples 1 --workers 2 --out "$work/mixed.tiff"
expect_rc 0 "$rc"
expect_figures
expect_not_in out "tiffcp: skipped"
expect_in out "pages: 3"
expect_in out "tiffcp_pages_without_predictor: 2"
expect_in out "tiffcp_bytes_out: $(tiffcp_by_hand "$work/mixed.tiff" 1 0,2)"

mkdir "$work/bin"
printf '#!/bin/sh\necho "tiffcp: refused on purpose" >&2\nexit 3\n' > "$work/bin/tiffcp"
chmod +x "$work/bin/tiffcp"
run "tiffcp fails" env PATH="$work/bin:$PATH" "$exporter" --input "$work/mixed" --format tiff \
  --samples 1 --workers 2 --out "$work/mixed.tiff"
expect_rc 0 "$rc"
expect_in out "tiffcp: skipped (tiffcp -c lzw:2 failed: tiffcp: refused on purpose)"
expect_not_in out "tiffcp_bytes_out"
expect_no_leftovers

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
