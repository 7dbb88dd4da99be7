#!/usr/bin/env bash
# The simulated scanner through the real libsane and scanimage: device lists
# from the script and velmora_mfp.conf, the option table, clamping, feeder and
# flatbed batches checked file by file, and every scripted fault.
# Usage: bash sh_backend.sh <folder holding libsane-velmora_mfp.so.1> [build folder]
set -euo pipefail

libdir=${1:?usage: sh_backend.sh BACKEND_LIB_DIR [BUILD_DIR]}
libdir=$(cd "$libdir" && pwd)
if [ ! -e "$libdir/libsane-velmora_mfp.so.1" ]; then
  echo "sh_backend: no libsane-velmora_mfp.so.1 in $libdir"
  exit 1
fi
command -v scanimage >/dev/null || { echo "sh_backend: scanimage (sane-utils) is missing"; exit 1; }
command -v tiffinfo >/dev/null || { echo "sh_backend: tiffinfo (libtiff-tools) is missing"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/sh_backend.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/sane.d"
echo velmora_mfp > "$work/sane.d/dll.conf"

export SANE_CONFIG_DIR="$work/sane.d"
export LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

# In the sanitizer build the backend is instrumented too; scanimage is not, so
# the ASan runtime must come first in its library list.
asan_rt=$(ldd "$libdir/libsane-velmora_mfp.so.1" | awk '/libasan\.so/ { print $3; exit }')
if [ -n "$asan_rt" ]; then
  export LD_PRELOAD="$asan_rt${LD_PRELOAD:+:$LD_PRELOAD}"
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
  echo "sh_backend: sanitized backend, scanimage runs with $asan_rt preloaded"
fi
export VELMORA_MFP_SCRIPT="$work/script"
export VELMORA_MFP_LOG="$work/log"
unset SANE_DEFAULT_DEVICE
export LC_ALL=C

passed=0
failed=0
current=""

begin() {   # begin NAME: starts a case with an empty script, log and output folder
  current=$1
  : > "$VELMORA_MFP_SCRIPT"
  : > "$VELMORA_MFP_LOG"
  printf 'tcp RDX-40xx 9102\n' > "$SANE_CONFIG_DIR/velmora_mfp.conf"
  rm -rf "$work/out"
  mkdir -p "$work/out"
}
ok() { passed=$((passed + 1)); }
bad() { failed=$((failed + 1)); echo "FAIL [$current] $*"; }
expect_eq() {   # expect_eq WHAT EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then ok; else bad "$1: expected '$2', got '$3'"; fi
}
expect_log() {  # expect_log LINE: the backend log holds exactly this line
  if grep -qxF -- "$1" "$VELMORA_MFP_LOG"; then ok; else
    bad "log lacks '$1'"; sed 's/^/    log: /' "$VELMORA_MFP_LOG"; fi
}
expect_no_log() {
  if grep -qxF -- "$1" "$VELMORA_MFP_LOG"; then bad "log has '$1'"; else ok; fi
}
script() { printf '%s\n' "$@" > "$VELMORA_MFP_SCRIPT"; }

# scan ARGS...: runs scanimage; its exit code lands in $rc, stderr in $work/err
scan() {
  rc=0
  scanimage "$@" > "$work/stdout" 2> "$work/err" || rc=$?
}

# pnm_check FILE MAGIC WIDTH HEIGHT [DATA_BYTES]: header fields and file size
pnm_check() {
  local f=$1 magic=$2 w=$3 h=$4 data=${5:-}
  if [ ! -f "$f" ]; then bad "$f missing"; return; fi
  local line hdr=0 fields=()
  exec 3< "$f"
  while [ ${#fields[@]} -lt 4 ] && IFS= read -r line <&3; do
    hdr=$((hdr + ${#line} + 1))
    case $line in '#'*) continue ;; esac
    for word in $line; do fields+=("$word"); done
    if [ "${fields[0]:-}" == P4 ] && [ ${#fields[@]} -ge 3 ]; then break; fi
  done
  exec 3<&-
  expect_eq "$f magic" "$magic" "${fields[0]:-}"
  expect_eq "$f size" "$w $h" "${fields[1]:-} ${fields[2]:-}"
  if [ -z "$data" ]; then
    case $magic in
      P6) data=$((w * 3 * h)) ;;
      P5) data=$((w * h)) ;;
      P4) data=$(((w + 7) / 8 * h)) ;;
    esac
  fi
  expect_eq "$f bytes" "$((hdr + data))" "$(stat -c %s "$f")"
}

# Pixels for a length in millimetres at a resolution, as the device computes them.
px() { awk -v mm="$1" -v dpi="$2" 'BEGIN { printf "%d", mm * dpi / 25.4 + 1e-9 }'; }

# ---------------------------------------------------------------- listing

list() { scanimage -f '%d|%v|%m|%t%n' 2>/dev/null; }

begin "list: default device, placeholder line adds none"
expect_eq "device list" "velmora_mfp:libusb:001:004|Velmora|VM-4000|sheetfed scanner" "$(list)"

begin "list: no configuration file"
rm -f "$SANE_CONFIG_DIR/velmora_mfp.conf"
expect_eq "device list" "velmora_mfp:libusb:001:004|Velmora|VM-4000|sheetfed scanner" "$(list)"

begin "list: one network line among comments and the placeholder"
printf '# network scanner\ntcp RDX-40xx 9102\ntcp 192.168.1.20 9102\n' > "$SANE_CONFIG_DIR/velmora_mfp.conf"
expect_eq "device list" "velmora_mfp:libusb:001:004|Velmora|VM-4000|sheetfed scanner
velmora_mfp:net:192.168.1.20|Velmora|VM-4000|sheetfed scanner" "$(list)"

begin "list: two network lines, bad addresses ignored"
printf 'tcp 10.0.0.5 9102\ntcp 256.1.1.1 9102\ntcp 10.0.0 9102\ntcp 172.16.0.254 9102\n#tcp 10.9.9.9 9102\n' \
  > "$SANE_CONFIG_DIR/velmora_mfp.conf"
expect_eq "device names" "velmora_mfp:libusb:001:004
velmora_mfp:net:10.0.0.5
velmora_mfp:net:172.16.0.254" "$(scanimage -f '%d%n' 2>/dev/null)"

begin "list: configuration found through a trailing colon list"
mkdir -p "$work/other.d"
printf 'tcp 10.1.2.3 9102\n' > "$work/other.d/velmora_mfp.conf"
rm -f "$SANE_CONFIG_DIR/velmora_mfp.conf"
expect_eq "device names" "velmora_mfp:libusb:001:004
velmora_mfp:net:10.1.2.3" \
  "$(SANE_CONFIG_DIR="$SANE_CONFIG_DIR:$work/other.d:" scanimage -f '%d%n' 2>/dev/null)"

begin "list: devices 2"
script "devices 2"
expect_eq "device list" "velmora_mfp:libusb:001:004|Velmora|VM-4000|sheetfed scanner
velmora_mfp:libusb:001:005|Velmora|VM-4000|sheetfed scanner" "$(list)"

begin "list: renamed devices with models containing blanks"
script "devices 2" "device 0 velmora_mfp: VM-4100" "device 1 velmora_mfp:xy VM-4200 Duplex Pro"
expect_eq "device list" "velmora_mfp:|Velmora|VM-4100|sheetfed scanner
velmora_mfp:xy|Velmora|VM-4200 Duplex Pro|sheetfed scanner" "$(list)"
# A 12-character name (nothing after the prefix) must still open.
scan -d "velmora_mfp:" -n
expect_eq "open of velmora_mfp:" 0 "$rc"
expect_log "open velmora_mfp: 0"

begin "list: devices 0 and a network device"
script "devices 0"
printf 'tcp 192.168.7.7 9102\n' > "$SANE_CONFIG_DIR/velmora_mfp.conf"
expect_eq "device list" "velmora_mfp:net:192.168.7.7|Velmora|VM-4000|sheetfed scanner" "$(list)"

# ---------------------------------------------------------------- options

option_lines() { grep -E '^    -' "$work/stdout" | sed 's/^ *//'; }

begin "options: names, order, constraints and defaults"
scan -A
expect_eq "scanimage -A" 0 "$rc"
expect_eq "option table" "--mode Color|Gray|Lineart [Color]
--resolution 100|150|200|300|400|600dpi [200]
--source Automatic|Flatbed|ADF Front|ADF Back|ADF Duplex [Automatic]
-l 0..215.9mm [0]
-t 0..355.6mm [0]
-x 0..215.9mm [210]
-y 0..355.6mm [297]
--brightness -100..100 [0]
--contrast -100..100 [0]
--color-register 0..1 [0]
--paper-size user_define|business_card|Check|A4|A5|A6|Letter|B5|B6 [A4]" "$(option_lines)"

begin "options: profile from the script"
script "mode-list Gray,Lineart" "resolution-list 300,600" "source-list Flatbed,ADF Front" \
  "range br-y 0 254" "range brightness -50 50" "no-option color-register"
scan -A
expect_eq "option table" "--mode Gray|Lineart [Gray]
--resolution 300|600dpi [300]
--source Flatbed|ADF Front [Flatbed]
-l 0..215.9mm [0]
-t 0..355.6mm [0]
-x 0..215.9mm [210]
-y 0..254mm [254]
--brightness -50..50 [0]
--contrast -100..100 [0]
--paper-size user_define|business_card|Check|A4|A5|A6|Letter|B5|B6 [A4]" "$(option_lines)"

begin "options: resolution with a range constraint"
script "range resolution 75 1200"
scan -A
if option_lines | grep -qxF -- "--resolution 75..1200dpi [200]"; then ok; else bad "resolution range not shown"; fi

begin "options: paper-size presets set the area"
for row in "business_card 54 90" "Check 80 170" "A4 210 297" "A5 148 210" "A6 105 148" \
           "Letter 215 280" "B5 176 250" "B6 125 176"; do
  set -- $row
  scan --paper-size "$1" -A
  if option_lines | grep -qxF -- "-x 0..215.9mm [$2]" && option_lines | grep -qxF -- "-y 0..355.6mm [$3]" \
     && option_lines | grep -qF -- "[$1]"; then ok; else bad "paper-size $1 area"; option_lines; fi
done

begin "options: a preset is limited to the device's range"
script "range br-y 0 254"
scan --paper-size A4 -A
if option_lines | grep -qxF -- "-y 0..254mm [254]"; then ok; else bad "A4 on a 254 mm device"; fi

begin "options: setting the area switches paper-size to user_define"
scan --paper-size A5 -x 100 -A
if option_lines | grep -qF -- "[user_define]" && option_lines | grep -qxF -- "-x 0..215.9mm [100]"; then ok
else bad "area after -x 100"; option_lines; fi

# ---------------------------------------------------------------- clamping

begin "clamping: out-of-range values are stored inexact"
scan -n --brightness 500 --contrast -300 --color-register 7 --resolution 250 -y 400
expect_eq "scanimage" 0 "$rc"
expect_log "set brightness 500 inexact 100"
expect_log "set contrast -300 inexact -100"
expect_log "set color-register 7 inexact 1"
expect_log "set resolution 250 inexact 200"
expect_log "set br-y 26214400 inexact 23304601"
if grep -qF "rounded value of brightness from 500 to 100" "$work/err"; then ok; else bad "no inexact report"; fi

begin "clamping: exact values are logged plainly"
scan -n --brightness -20 --resolution 300 --mode Gray --source "ADF Back"
expect_log "set brightness -20"
expect_log "set resolution 300"
expect_log "set mode Gray"
expect_log "set source ADF Back"

begin "strings: letter case is corrected, unknown values refused"
scan -n --mode lineart
expect_eq "scanimage" 0 "$rc"
expect_log "set mode lineart inexact Lineart"
scan -n --mode Halftone
if [ "$rc" -ne 0 ] && grep -qF "setting of option --mode failed (Invalid argument)" "$work/err"; then ok
else bad "Halftone accepted (rc $rc)"; fi
expect_no_log "set mode Halftone"

# ---------------------------------------------------------------- batches

begin "feeder: exactly N colour pages, then no documents"
script "feeder-pages 4"
scan --batch="$work/out/p%d.pnm" --source "ADF Front" --resolution 150 --paper-size A5
expect_eq "scanimage" 0 "$rc"
expect_eq "files" "p1.pnm p2.pnm p3.pnm p4.pnm" "$(cd "$work/out" && ls | sort -V | xargs)"
for i in 1 2 3 4; do pnm_check "$work/out/p$i.pnm" P6 "$(px 148 150)" "$(px 210 150)"; done
expect_log "start 5 7"
expect_log "read 4 $(( $(px 148 150) * 3 * $(px 210 150) )) 5"
# The page number differs from sheet to sheet: same size, different content.
if ! cmp -s "$work/out/p1.pnm" "$work/out/p2.pnm"; then ok; else bad "pages 1 and 2 are identical"; fi
if grep -qF "Batch terminated, 4 pages scanned" "$work/err"; then ok; else bad "no batch end"; fi

begin "feeder: grey TIFF pages read back by tiffinfo"
script "feeder-pages 2"
scan --batch="$work/out/g%d.tif" --format=tiff --source "ADF Duplex" --mode Gray --resolution 100
expect_eq "scanimage" 0 "$rc"
expect_eq "files" "g1.tif g2.tif" "$(cd "$work/out" && ls | sort -V | xargs)"
for i in 1 2; do
  info=$(tiffinfo "$work/out/g$i.tif" 2>/dev/null)
  if grep -qE "Image Width: $(px 210 100) Image Length: $(px 297 100)" <<< "$info" \
     && grep -qE "Bits/Sample: 8" <<< "$info" && grep -qE "Samples/Pixel: 1" <<< "$info"; then ok
  else bad "g$i.tif: $info"; fi
done

begin "feeder: line-art pages, rows padded to whole bytes"
script "feeder-pages 2"
scan --batch="$work/out/l%d.pnm" --source Automatic --mode Lineart --resolution 100 -x 50.5 -y 30
expect_eq "scanimage" 0 "$rc"
expect_eq "files" "l1.pnm l2.pnm" "$(cd "$work/out" && ls | sort -V | xargs)"
pnm_check "$work/out/l1.pnm" P4 "$(px 50.5 100)" "$(px 30 100)"
expect_log "params 0 25 198 118 1"

begin "flatbed: one page per start, never out of documents"
script "feeder-pages 1"
scan --batch="$work/out/f%d.pnm" --batch-count=3 --source Flatbed --mode Gray --resolution 100 --paper-size A6
expect_eq "scanimage" 0 "$rc"
expect_eq "files" "f1.pnm f2.pnm f3.pnm" "$(cd "$work/out" && ls | sort -V | xargs)"
pnm_check "$work/out/f3.pnm" P5 "$(px 105 100)" "$(px 148 100)"
if grep -qE '^start [0-9]+ 7$' "$VELMORA_MFP_LOG"; then bad "flatbed ran out of documents"; else ok; fi

begin "frames: scanimage's own read test"
scan -T --resolution 100 --paper-size A6
expect_eq "scanimage -T" 0 "$rc"
if grep -q "FAIL" "$work/err"; then bad "$(grep FAIL "$work/err" | head -3)"; else ok; fi

# ---------------------------------------------------------------- faults

begin "fault: open refused once"
script "fail open SANE_STATUS_DEVICE_BUSY"
scan -n
expect_eq "first open (scanimage exit)" 1 "$rc"
if grep -qF "Device busy" "$work/err"; then ok; else bad "no busy message"; fi
expect_log "open velmora_mfp:libusb:001:004 3"

begin "fault: open refused always"
script "fail open 9 always"
scan -n
expect_eq "scanimage exit" 1 "$rc"
expect_log "open velmora_mfp:libusb:001:004 9"

begin "fault: open limited to one device"
script "devices 2" "on velmora_mfp:libusb:001:005 fail open 11"
scan -d velmora_mfp:libusb:001:004 -n
expect_eq "other device" 0 "$rc"
scan -d velmora_mfp:libusb:001:005 -n
expect_eq "named device" 1 "$rc"
expect_log "open velmora_mfp:libusb:001:005 11"

for row in "100 100" "SANE_STATUS_JAMMED 6" "JAMMED 6" "9 9" "SANE_STATUS_COVER_OPEN 8"; do
  set -- $row
  begin "fault: start of page 2 returns $1"
  script "fail start 2 $1"
  scan --batch="$work/out/s%d.pnm" --source "ADF Front" --resolution 100 --paper-size A6
  expect_eq "scanimage exit (the status)" "$2" "$rc"
  expect_eq "files" "s1.pnm" "$(cd "$work/out" && ls | xargs)"
  expect_log "start 2 $2"
  expect_no_log "start 3 0"
done

begin "fault: read of page 2 fails at a byte"
script "fail read 2 1000 SANE_STATUS_IO_ERROR"
scan --batch="$work/out/r%d.pnm" --source "ADF Front" --resolution 100 --paper-size A6
expect_eq "scanimage exit" 9 "$rc"
expect_eq "files" "r1.pnm" "$(cd "$work/out" && ls | xargs)"
expect_log "read 2 1000 9"

begin "fault: read fails with the device's own status"
script "fail read 1 0 100"
scan --resolution 100 --paper-size A6
expect_eq "scanimage exit" 100 "$rc"
expect_log "read 1 0 100"

begin "fault: short frame ends early with end of file"
script "short-frame 1 5000"
scan --resolution 100 --paper-size A6 --mode Gray
expect_eq "scanimage" 0 "$rc"
cp "$work/stdout" "$work/out/short.pnm"
pnm_check "$work/out/short.pnm" P5 "$(px 105 100)" "$(px 148 100)" 5000
expect_log "read 1 5000 5"

begin "fault: unknown line count, frame ends at its real end"
script "unknown-lines 1"
scan --resolution 100 --paper-size A6
expect_eq "scanimage" 0 "$rc"
cp "$work/stdout" "$work/out/unknown.pnm"
pnm_check "$work/out/unknown.pnm" P6 "$(px 105 100)" "$(px 148 100)"
expect_log "params 1 $(( $(px 105 100) * 3 )) $(px 105 100) -1 8"
expect_log "read 1 $(( $(px 105 100) * 3 * $(px 148 100) )) 5"

begin "fault: device vanishes after the first start"
script "vanish 1 0"
scan --batch="$work/out/v%d.pnm" --source "ADF Front" --resolution 100 --paper-size A6
expect_eq "scanimage exit" 9 "$rc"
expect_eq "files" "v1.pnm" "$(cd "$work/out" && ls | xargs)"
expect_log "start 2 9"

begin "fault: script lines that make no sense are reported and skipped"
script "fail start two 9" "feeder-pages 1" "explode now"
scan --batch="$work/out/k%d.pnm" --source "ADF Front" --resolution 100 --paper-size A6
expect_eq "scanimage" 0 "$rc"
expect_eq "files" "k1.pnm" "$(cd "$work/out" && ls | xargs)"
if grep -qF "script line 1 ignored" "$work/err" && grep -qF "script line 3 ignored" "$work/err"; then ok
else bad "no warning for bad lines"; fi

# ---------------------------------------------------------------- speed

begin "delay: a per-page delay slows the page down"
script "delay-ms-per-page 400"
t0=$(date +%s%N)
scan --resolution 100 --paper-size A6
t1=$(date +%s%N)
expect_eq "scanimage" 0 "$rc"
if [ $(( (t1 - t0) / 1000000 )) -ge 380 ]; then ok; else bad "page took only $(( (t1 - t0) / 1000000 )) ms"; fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
