#!/usr/bin/env bash
# Times pagrim-convert against the tools users would take instead, on one generated corpus.
#   bench/run.sh [sets] [memory] [profile]      (no argument: all three)
#   bench/run.sh ocr     searchable PDFs beside img2pdf + ocrmypdf, by bench/ocr.sh (its settings
#                        are described there)
#   bench/run.sh compact compact mode against the default mode and a quality-75 JPEG on a set of
#                        scans, by bench/compact.sh (its settings are described there)
# Settings come from the environment (defaults in brackets):
#   RUNS [3]             timed runs per tool and set; the median is reported
#   JPEGS [20] PNGS [20] TIFFS [1] TIFF_PAGES [10] G4_PAGES [120] G4_STRIP_PAGES [120]
#                        corpus size
#   SETS ["jpeg png tiff"]                            sets to time; also known: g4 (a bilevel
#                        A4 scan of G4_PAGES pages, Group 4 TIFF, one strip a page),
#                        g4strips (G4_STRIP_PAGES of the same pages in strips of 211 rows), heic
#                        and webp (PHOTOS photos of the JPEG set re-encoded by heif-enc and cwebp,
#                        when installed)
#   PHOTOS [12]          photos of the heic and webp sets
#   TOOLS ["pagrim-1c pagrim-2c floor-1c img2pdf imagemagick graphicsmagick pagrim-1c-thp"]
#                        also known: floor-2c (the floor without pinning), pagrim-2c-thp
#                        (-thp: the same program with glibc's malloc asking for transparent huge
#                        pages, GLIBC_TUNABLES=glibc.malloc.hugetlb=1: a what-if, not a peer),
#                        pagrim-lossless-1c and pagrim-lossless-2c (with --lossless: img2pdf's job)
#   MEM_LOSSLESS [0]     1: the memory run's merges with --lossless
#   MEM_FORMAT [jpeg]    heic or webp: the memory run's picture re-encoded so
#   MEM_PAGES [1000] MEM_BASE [100] MEM_SIZE [3000x2000]   the memory run
#   MEM_FULL_CHECK [0]   1: qpdf --check the big merge too (over 10 minutes for 3 GB)
#   MEM_ENCRYPTED [1]    1: also an RC4 128 merge of MEM_PAGES pages (the encryption pass)
#   PROFILE_JPEGS [3]    JPEGs of the set run under callgrind
#   PAGRIM_CONVERT [<repo>/build-bench/pagrim-convert]  built (Release) when missing
#   BENCH_OUT [bench/out]  corpus, outputs, logs and results.md
# See bench/README.md for what each number means.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)

RUNS=${RUNS:-3}
JPEGS=${JPEGS:-20}
PNGS=${PNGS:-20}
TIFFS=${TIFFS:-1}
TIFF_PAGES=${TIFF_PAGES:-10}
G4_PAGES=${G4_PAGES:-120}
G4_STRIP_PAGES=${G4_STRIP_PAGES:-120}
SETS=${SETS:-"jpeg png tiff"}
TOOLS=${TOOLS:-"pagrim-1c pagrim-2c floor-1c img2pdf imagemagick graphicsmagick pagrim-1c-thp"}
MEM_PAGES=${MEM_PAGES:-1000}
MEM_BASE=${MEM_BASE:-100}
MEM_SIZE=${MEM_SIZE:-3000x2000}
MEM_FULL_CHECK=${MEM_FULL_CHECK:-0}
MEM_ENCRYPTED=${MEM_ENCRYPTED:-1}
MEM_LOSSLESS=${MEM_LOSSLESS:-0}
MEM_FORMAT=${MEM_FORMAT:-jpeg}
PHOTOS=${PHOTOS:-12}
PROFILE_JPEGS=${PROFILE_JPEGS:-3}
OUT=${BENCH_OUT:-$here/out}
PAGRIM=${PAGRIM_CONVERT:-$root/build-bench/pagrim-convert}

modes=("$@")
[ ${#modes[@]} -eq 0 ] && modes=(sets memory profile)
for m in "${modes[@]}"; do
  case "$m" in
    sets | memory | profile | ocr | compact) ;;
    *) echo "usage: bench/run.sh [sets] [memory] [profile] | bench/run.sh ocr | bench/run.sh compact" >&2; exit 2 ;;
  esac
done
want() { local m; for m in "${modes[@]}"; do [ "$m" = "$1" ] && return 0; done; return 1; }

say() { printf '%s\n' "$*" >&2; }

# ---------------------------------------------------------------------------------------------
# Tools. Benchmark-only: installed here when missing, never by tools/dev.
PACKAGES=(
  cmake ninja-build g++ pkg-config libturbojpeg0-dev libpng-dev libtiff-dev libdeflate-dev zlib1g-dev
  img2pdf imagemagick graphicsmagick libjpeg-turbo-progs netpbm qpdf time util-linux valgrind
  libheif-examples webp
  libtesseract-dev tesseract-ocr-eng ocrmypdf groff-base ghostscript poppler-utils python3 bc
  tesseract-ocr mupdf-tools
)

install_tools() {
  local missing=() p
  for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  say "Installing: ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

build_pagrim() {
  if [ -z "${PAGRIM_CONVERT:-}" ]; then
    say "Building pagrim-convert (Release) in build-bench/"
    cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DPAGRIM_BUILD_APP=OFF -DPAGRIM_BUILD_TESTS=OFF >/dev/null
    cmake --build "$root/build-bench" --target pagrim-convert >&2
  fi
  [ -x "$PAGRIM" ] || { say "no pagrim-convert at $PAGRIM"; exit 1; }
}

build_generator() {
  cmake -S "$here" -B "$OUT/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$OUT/build" >/dev/null
}

CORPUS=$OUT/corpus
make_corpus() {
  local params="jpegs=$JPEGS pngs=$PNGS tiffs=$TIFFS pages=$TIFF_PAGES g4=$G4_PAGES g4strips=$G4_STRIP_PAGES memory=$MEM_SIZE"
  params+=" generator=$(sha256sum "$OUT/build/pagrim-bench-corpus" | cut -c1-16)"
  if [ -f "$CORPUS/params" ] && [ "$(cat "$CORPUS/params")" = "$params" ]; then
    return 0
  fi
  say "Generating the corpus ($params)"
  rm -rf "$CORPUS"
  "$OUT/build/pagrim-bench-corpus" --out "$CORPUS" --jpegs "$JPEGS" --pngs "$PNGS" --tiffs "$TIFFS" \
    --tiff-pages "$TIFF_PAGES" --g4-pages "$G4_PAGES" --g4-strip-pages "$G4_STRIP_PAGES" --memory-jpeg "$MEM_SIZE" >&2
  echo "$params" >"$CORPUS/params"
}

# ImageMagick as Debian ships it refuses to write PDF and caps its pixel cache at 256 MiB of
# memory and 1 GiB of disk, which a set of 12-megapixel photos exceeds. Resource limits are taken
# from the first policy file found (MAGICK_CONFIGURE_PATH comes first); coder rights from the last
# one that matches (the user's, under $HOME, comes after the system's). Both files are private
# to the benchmark; the system's policy is left as it is.
imagemagick_env() {
  local conf=$OUT/imagemagick
  mkdir -p "$conf/config" "$conf/home/.config/ImageMagick"
  cat >"$conf/config/policy.xml" <<'EOF'
<policymap>
  <policy domain="resource" name="memory" value="8GiB"/>
  <policy domain="resource" name="map" value="8GiB"/>
  <policy domain="resource" name="disk" value="16GiB"/>
  <policy domain="resource" name="area" value="1GP"/>
</policymap>
EOF
  cat >"$conf/home/.config/ImageMagick/policy.xml" <<'EOF'
<policymap>
  <policy domain="coder" rights="read|write" pattern="PDF" />
</policymap>
EOF
  IM_ENV=(env "MAGICK_CONFIGURE_PATH=$conf/config" "HOME=$conf/home")
}

# ---------------------------------------------------------------------------------------------
# Measuring. Every run appends "set tool run wall_s maxrss_kb user_s sys_s status" to $RESULTS.

# reencode FORMAT JPEG OUT: the JPEG as a HEIC (HEVC, heif-enc's default quality 50) or a WebP
# (cwebp's default quality 75), as phones and web exports make them.
reencode() {
  case "$1" in
    heic) heif-enc -q 50 "$2" -o "$3" >/dev/null ;;
    webp) cwebp -quiet -q 75 "$2" -o "$3" ;;
  esac
}

# The heic and webp sets: the first PHOTOS photos of the JPEG set, re-encoded once (kept beside
# the corpus, never committed).
make_photo_set() {
  local format=$1 dir=$CORPUS/$1 tool
  tool=$([ "$format" = heic ] && echo heif-enc || echo cwebp)
  if ! command -v "$tool" >/dev/null; then say "no $tool: set $format skipped"; return 1; fi
  [ -f "$dir/done-$PHOTOS" ] && return 0
  say "Re-encoding $PHOTOS photos as $format"
  rm -rf "$dir"
  mkdir -p "$dir"
  local jpeg
  for jpeg in $(ls "$CORPUS"/jpeg/*.jpg | head -n "$PHOTOS"); do
    reencode "$format" "$jpeg" "$dir/$(basename "$jpeg" .jpg).$format"
  done
  touch "$dir/done-$PHOTOS"
}

set_files() {
  case "$1" in
    jpeg) ls "$CORPUS"/jpeg/*.jpg ;;
    heic | webp) make_photo_set "$1" && ls "$CORPUS/$1"/*."$1" ;;
    png) ls "$CORPUS"/png/*.png ;;
    tiff) ls "$CORPUS"/tiff/*.tif ;;
    g4) ls "$CORPUS"/g4/*.tif ;;
    g4strips) ls "$CORPUS"/g4strips/*.tif ;;
  esac
}

set_pages() {
  case "$1" in
    tiff) echo $((TIFFS * TIFF_PAGES)) ;;
    g4) echo "$G4_PAGES" ;;
    g4strips) echo "$G4_STRIP_PAGES" ;;
    *) set_files "$1" | wc -l ;;
  esac
}

# tool_command TOOL OUTPUT FILES... : fills CMD with the command line to time.
tool_command() {
  local tool=$1 output=$2
  shift 2
  case "$tool" in
    pagrim-1c) CMD=(taskset -c 0 "$PAGRIM" -y -q -o "$output" "$@") ;;
    pagrim-2c) CMD=("$PAGRIM" -y -q -o "$output" "$@") ;;
    pagrim-1c-thp) CMD=(env GLIBC_TUNABLES=glibc.malloc.hugetlb=1 taskset -c 0 "$PAGRIM" -y -q -o "$output" "$@") ;;
    pagrim-2c-thp) CMD=(env GLIBC_TUNABLES=glibc.malloc.hugetlb=1 "$PAGRIM" -y -q -o "$output" "$@") ;;
    pagrim-lossless-1c) CMD=(taskset -c 0 "$PAGRIM" --lossless -y -q -o "$output" "$@") ;;
    pagrim-lossless-2c) CMD=("$PAGRIM" --lossless -y -q -o "$output" "$@") ;;
    floor-1c) CMD=(taskset -c 0 "$here/floor.sh" "$output" "$@") ;;
    floor-2c) CMD=("$here/floor.sh" "$output" "$@") ;;
    img2pdf) CMD=(img2pdf -o "$output" "$@") ;;
    # /usr/bin/convert by its full name: a shell may find another "convert" first.
    imagemagick) CMD=("${IM_ENV[@]}" /usr/bin/convert "$@" -compress jpeg -quality 99 "$output") ;;
    graphicsmagick) CMD=(gm convert "$@" -compress jpeg -quality 99 "$output") ;;
    *) say "unknown tool: $tool"; exit 2 ;;
  esac
}

tool_output() {
  case "$2" in
    floor-*) echo "$OUT/runs/$1/$2" ;;  # a folder of JPEGs
    *) echo "$OUT/runs/$1/$2.pdf" ;;
  esac
}

measure() {
  local set=$1 tool=$2 run=$3
  shift 3
  local output
  output=$(tool_output "$set" "$tool")
  rm -rf "$output"
  tool_command "$tool" "$output" "$@"
  local status=0
  /usr/bin/time -f '%e %M %U %S' -o "$OUT/time.txt" "${CMD[@]}" \
    >"$OUT/logs/$set-$tool.out" 2>"$OUT/logs/$set-$tool.err" || status=$?
  local t
  t=$(tail -n 1 "$OUT/time.txt")
  echo "$set $tool $run $t $status" >>"$RESULTS"
  printf '  %-15s run %d: %6.2f s  %7d KB%s\n' "$tool" "$run" "${t%% *}" "$(echo "$t" | cut -d' ' -f2)" \
    "$([ "$status" -eq 0 ] || echo "  FAILED ($status), see $OUT/logs/$set-$tool.err")" >&2
}

# check_output SET TOOL PAGES: prints "ok", or what is wrong with the last run's output.
check_output() {
  local set=$1 tool=$2 pages=$3 output
  output=$(tool_output "$set" "$tool")
  case "$tool" in
    floor-*)
      local n
      n=$(find "$output" -name '*.jpg' -size +0 2>/dev/null | wc -l)
      [ "$n" -eq "$pages" ] && echo "ok ($n JPEGs)" || echo "$n of $pages JPEGs"
      ;;
    *)
      if [ ! -s "$output" ]; then echo "no output"; return; fi
      local q=0
      qpdf --check "$output" >"$OUT/logs/$set-$tool.qpdf" 2>&1 || q=$?
      case "$q" in
        0) ;;
        3) echo "qpdf --check warnings"; return ;;
        *) echo "qpdf --check FAILED"; return ;;
      esac
      local n
      n=$(qpdf --show-npages "$output" 2>/dev/null || echo "?")
      [ "$n" = "$pages" ] && echo "ok" || echo "$n of $pages pages"
      ;;
  esac
}

output_mb() {
  local output
  output=$(tool_output "$1" "$2")
  du -sb "$output" 2>/dev/null | awk '{ printf "%.1f", $1 / 1e6 }'
}

# stats SET TOOL: "median min max medianRSS_KB medianCPU_s failures" over the runs.
stats() {
  awk -v s="$1" -v t="$2" '
    $1 == s && $2 == t { n++; w[n] = $4; m[n] = $5; c[n] = $6 + $7; if ($8 != 0) bad++ }
    function median(a, n,   i, j, x) {
      for (i = 2; i <= n; i++) { x = a[i]; for (j = i - 1; j > 0 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    END {
      if (!n) { print "- - - - - -"; exit }
      lo = hi = w[1]; for (i = 2; i <= n; i++) { if (w[i] < lo) lo = w[i]; if (w[i] > hi) hi = w[i] }
      printf "%.2f %.2f %.2f %d %.2f %d\n", median(w, n), lo, hi, median(m, n), median(c, n), bad
    }' "$RESULTS"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b + 0 == 0) print "-"; else printf "%.2f", a / b }'; }

report_set() {
  local set=$1 pages=$2 files=$3 inbytes=$4
  local floor_median="-"
  if [[ " $TOOLS " == *" floor-1c "* ]]; then floor_median=$(stats "$set" floor-1c | cut -d' ' -f1); fi
  {
    echo
    echo "### $set: $files files, $pages pages, $(awk -v b="$inbytes" 'BEGIN { printf "%.1f", b / 1e6 }') MB in, $RUNS runs"
    echo
    echo "Load average before the set: $LOAD_BEFORE; after: $(cut -d' ' -f1-3 /proc/loadavg)"
    echo
    echo "| tool | median s | min–max s | pages/s | CPU s | peak RSS MB | output MB | ÷ floor-1c | check |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|---|"
    local tool
    for tool in $TOOLS; do
      read -r med lo hi rss cpu bad < <(stats "$set" "$tool")
      local note
      note=$(check_output "$set" "$tool" "$pages")
      [ "$bad" != "-" ] && [ "$bad" -gt 0 ] && note="$note; $bad runs failed"
      printf '| %s | %s | %s–%s | %s | %s | %s | %s | %s | %s |\n' "$tool" "$med" "$lo" "$hi" \
        "$(ratio "$pages" "$med")" "$cpu" "$(awk -v k="$rss" 'BEGIN { printf "%.0f", k / 1024 }')" \
        "$(output_mb "$set" "$tool")" "$(ratio "$med" "$floor_median")" "$note"
    done
    # Peers against pagrim: how many times longer each takes.
    local peers=() p
    for p in $TOOLS; do [[ $p == pagrim-* ]] || peers+=("$p"); done
    local mine=() m
    for m in $TOOLS; do [[ $m == pagrim-* ]] && mine+=("$m"); done
    if [ ${#peers[@]} -gt 0 ] && [ ${#mine[@]} -gt 0 ]; then
      echo
      echo "Peer time ÷ pagrim time (above 1: pagrim is faster):"
      echo
      printf '| |'; for p in "${peers[@]}"; do printf ' %s |' "$p"; done; echo
      printf '|---|'; for p in "${peers[@]}"; do printf -- '---:|'; done; echo
      for m in "${mine[@]}"; do
        local mm
        mm=$(stats "$set" "$m" | cut -d' ' -f1)
        printf '| %s |' "$m"
        for p in "${peers[@]}"; do printf ' %s |' "$(ratio "$(stats "$set" "$p" | cut -d' ' -f1)" "$mm")"; done
        echo
      done
    fi
    if [[ " $TOOLS " == *" pagrim-1c "* && " $TOOLS " == *" pagrim-2c "* && " $TOOLS " == *" floor-1c "* ]]; then
      local p1 p2 im
      p1=$(stats "$set" pagrim-1c | cut -d' ' -f1)
      p2=$(stats "$set" pagrim-2c | cut -d' ' -f1)
      echo
      echo "Goals$([ "$set" = jpeg ] || echo " (set for the JPEG set; shown for comparison)"):"
      echo
      verdict() { awk -v v="$1" -v lim="$2" -v op="$3" 'BEGIN {
        if (v == "-") { print "n/a"; exit } ok = (op == "le" ? v <= lim : op == "lt" ? v < lim : v >= lim)
        print ok ? "met" : "NOT met" }'; }
      local r1 r2 r3
      r1=$(ratio "$p1" "$floor_median")
      echo "- pagrim on one core ≤ 1.15 × floor: $r1 × — $(verdict "$r1" 1.15 le)"
      if [[ " $TOOLS " == *" imagemagick "* ]]; then
        im=$(stats "$set" imagemagick | cut -d' ' -f1)
        r2=$(ratio "$im" "$p1")
        echo "- ImageMagick ÷ pagrim on one core ≥ 3: $r2 — $(verdict "$r2" 3 ge) (both cores: $(ratio "$im" "$p2"))"
      fi
      r3=$(ratio "$p2" "$floor_median")
      echo "- pagrim on both cores < floor on one core: $r3 × — $(verdict "$r3" 1 lt)"
    fi
  } | tee -a "$REPORT"
}

run_sets() {
  imagemagick_env
  local set
  for set in $SETS; do
    mapfile -t files < <(set_files "$set")
    [ ${#files[@]} -gt 0 ] || continue
    local pages inbytes
    pages=$(set_pages "$set")
    inbytes=$(cat "${files[@]}" | wc -c) # also brings the files into the page cache
    mkdir -p "$OUT/runs/$set"
    say "Set $set: ${#files[@]} files, $pages pages"
    LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
    local run tool
    for run in $(seq 1 "$RUNS"); do
      for tool in $TOOLS; do
        measure "$set" "$tool" "$run" "${files[@]}"
      done
    done
    report_set "$set" "$pages" "${#files[@]}" "$inbytes"
  done
}

# ---------------------------------------------------------------------------------------------
# Memory: one merge of MEM_PAGES pages against one of MEM_BASE pages, same picture throughout.
run_memory() {
  local photo=$CORPUS/memory/photo-$MEM_SIZE.jpg
  if [ "$MEM_FORMAT" != jpeg ]; then
    reencode "$MEM_FORMAT" "$photo" "$CORPUS/memory/photo-$MEM_SIZE.$MEM_FORMAT"
    photo=$CORPUS/memory/photo-$MEM_SIZE.$MEM_FORMAT
  fi
  local dir=$OUT/runs/memory
  mkdir -p "$dir"
  cat "$photo" >/dev/null
  local n line=()
  {
    echo
    echo "### memory: merges of one ${MEM_SIZE} ${MEM_FORMAT^^} ($(($(stat -c %s "$photo") / 1000)) kB), both cores"
    echo
    echo "| pages | wall s | pages/s | peak RSS MB | output MB | check |"
    echo "|---:|---:|---:|---:|---:|---|"
  } | tee -a "$REPORT"
  local rss_base="" rss_big=""
  for n in "$MEM_BASE" "$MEM_PAGES"; do
    local list=()
    for ((i = 0; i < n; i++)); do list+=("$photo"); done
    local output=$dir/$n.pdf status=0
    rm -f "$output"
    say "Memory run: $n pages"
    local mode=()
    [ "$MEM_LOSSLESS" = 1 ] && mode=(--lossless)
    /usr/bin/time -f '%e %M %U %S' -o "$OUT/time.txt" "$PAGRIM" "${mode[@]}" -y -q -o "$output" "${list[@]}" \
      >"$OUT/logs/memory-$n.out" 2>"$OUT/logs/memory-$n.err" || status=$?
    read -r wall rss _ < <(tail -n 1 "$OUT/time.txt")
    local check="ok"
    [ "$status" -eq 0 ] || check="exit $status"
    # qpdf --check reads a few MB/s of these files: the big merge gets only its page count.
    if [ "$n" = "$MEM_BASE" ] || [ "$MEM_FULL_CHECK" = 1 ]; then
      if ! qpdf --check "$output" >"$OUT/logs/memory-$n.qpdf" 2>&1; then check="qpdf --check FAILED"; fi
    else
      check="$check (pages only)"
    fi
    local np
    np=$(qpdf --show-npages "$output" 2>/dev/null || echo "?")
    [ "$np" = "$n" ] || check="$check; $np of $n pages"
    printf '| %d | %.2f | %s | %.0f | %s | %s |\n' "$n" "$wall" "$(ratio "$n" "$wall")" \
      "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')" \
      "$(awk -v b="$(stat -c %s "$output" 2>/dev/null || echo 0)" 'BEGIN { printf "%.0f", b / 1e6 }')" "$check" |
      tee -a "$REPORT"
    rm -f "$output" # gigabytes
    if [ "$n" = "$MEM_BASE" ]; then rss_base=$rss; else rss_big=$rss; fi
  done
  local rss_enc=""
  if [ "$MEM_ENCRYPTED" = 1 ]; then
    # The same merge, encrypted: the first pass, then the encryption pass over its file.
    local list=() output=$dir/encrypted.pdf status=0
    for ((i = 0; i < MEM_PAGES; i++)); do list+=("$photo"); done
    printf 'user\n' >"$dir/user.txt"
    printf 'owner\n' >"$dir/owner.txt"
    rm -f "$output"
    say "Memory run: $MEM_PAGES pages, encrypted"
    /usr/bin/time -f '%e %M %U %S' -o "$OUT/time.txt" "$PAGRIM" -y -q -o "$output" \
      --encrypt 128 --user-password-file "$dir/user.txt" --owner-password-file "$dir/owner.txt" \
      "${list[@]}" >"$OUT/logs/memory-encrypted.out" 2>"$OUT/logs/memory-encrypted.err" || status=$?
    read -r wall rss_enc _ < <(tail -n 1 "$OUT/time.txt")
    local check="ok (pages only)" np
    [ "$status" -eq 0 ] || check="exit $status"
    np=$(qpdf --password=user --show-npages "$output" 2>/dev/null || echo "?")
    [ "$np" = "$MEM_PAGES" ] || check="$check; $np of $MEM_PAGES pages"
    printf '| %d, RC4 128 | %.2f | %s | %.0f | %s | %s |\n' "$MEM_PAGES" "$wall" \
      "$(ratio "$MEM_PAGES" "$wall")" "$(awk -v k="$rss_enc" 'BEGIN { print k / 1024 }')" \
      "$(awk -v b="$(stat -c %s "$output" 2>/dev/null || echo 0)" 'BEGIN { printf "%.0f", b / 1e6 }')" "$check" |
      tee -a "$REPORT"
    rm -f "$output"
  fi
  local growth
  growth=$(awk -v a="$rss_big" -v b="$rss_base" 'BEGIN { printf "%+.1f", (a / b - 1) * 100 }')
  {
    echo
    echo "- peak RSS of $MEM_PAGES pages against $MEM_BASE pages: ${growth} % — $(awk -v g="$growth" 'BEGIN { print (g <= 10 ? "met" : "NOT met") }') (goal: within 10 %)"
    if [ -n "$rss_enc" ]; then
      echo "- peak RSS of $MEM_PAGES pages encrypted against $MEM_BASE pages plain: $(awk -v a="$rss_enc" -v b="$rss_base" 'BEGIN { printf "%+.1f", (a / b - 1) * 100 }') %"
    fi
  } | tee -a "$REPORT"
}

# ---------------------------------------------------------------------------------------------
# Profile: callgrind (instruction counts: repeatable on a busy machine) on a few photos of the
# JPEG set, then, where perf can sample, where the wall-clock time of the whole set goes,
# kernel included.
run_profile() {
  local dir=$OUT/profile
  rm -rf "$dir"
  mkdir -p "$dir"
  mapfile -t files < <(set_files jpeg | head -n "$PROFILE_JPEGS")
  say "Profile: callgrind on ${#files[@]} JPEGs"
  valgrind --tool=callgrind --callgrind-out-file="$dir/callgrind.out" \
    "$PAGRIM" -y -q -o "$dir/profile.pdf" "${files[@]}" >"$dir/callgrind.log" 2>&1
  callgrind_annotate --inclusive=yes --threshold=100 "$dir/callgrind.out" >"$dir/inclusive.txt" 2>/dev/null
  callgrind_annotate --threshold=100 "$dir/callgrind.out" >"$dir/exclusive.txt" 2>/dev/null
  local total
  total=$(awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1; exit }' "$dir/exclusive.txt")
  {
    set +o pipefail # head ends its readers early
    echo
    echo "### profile: callgrind, ${#files[@]} photos of the JPEG set ($(awk -v t="$total" 'BEGIN { printf "%.2f", t / 1e9 }') G instructions)"
    echo
    echo "Instructions by library (self cost):"
    echo
    echo '```'
    # Lines look like "123,456 (12.34%)  file:function [/path/lib.so]".
    awk -v total="$total" '
      /^ *[0-9,]+ +\(/ && /\[/ {
        c = $1; gsub(",", "", c)
        lib = $NF; gsub(/[\[\]]/, "", lib); sub(/.*\//, "", lib)
        by[lib] += c
      }
      END { for (l in by) printf "%6.2f %%  %s\n", 100 * by[l] / total, l }' "$dir/exclusive.txt" | sort -rn | head -n 12
    echo '```'
    echo
    echo "Top functions, inclusive:"
    echo
    echo '```'
    awk '/^ *[0-9,]+ +\(/ { print }' "$dir/inclusive.txt" | head -n 40 |
      sed -E 's/ \[[^]]*\/([^]/]*)\]$/ [\1]/' | cut -c1-150
    echo '```'
  } | tee -a "$REPORT"

  say "Profile: the JPEG path's stages on one photo, one core"
  {
    echo
    echo "Stages of the JPEG path on one photo (bench/jpeg_stages.cpp), core 0:"
    echo
    taskset -c 0 "$OUT/build/pagrim-bench-stages" --reps 5 --tmp "$dir" "${files[0]}"
  } | tee -a "$REPORT"

  mapfile -t pngs < <(set_files png)
  if [ ${#pngs[@]} -gt 0 ]; then
    say "Profile: libdeflate against zlib on the lossless encoder's data, one core"
    {
      echo
      echo "libdeflate against zlib on two PNGs' filtered rows (bench/deflate_compare.cpp), core 0:"
      echo
      taskset -c 0 "$OUT/build/pagrim-bench-deflate" --reps 5 "${pngs[@]:0:2}"
    } | tee -a "$REPORT"
  fi

  if perf record -e cpu-clock -o /dev/null true >/dev/null 2>&1; then
    mapfile -t files < <(set_files jpeg)
    say "Profile: perf (cpu-clock sampling) on the whole JPEG set, both cores"
    perf record -e cpu-clock -F 999 -g -o "$dir/perf.data" \
      "$PAGRIM" -y -q -o "$dir/perf.pdf" "${files[@]}" >"$dir/perf.log" 2>&1 || true
    {
      set +o pipefail
      echo
      echo "perf, cpu-clock samples by library (all threads, kernel included):"
      echo
      echo '```'
      perf report -i "$dir/perf.data" --no-children --sort dso --stdio 2>/dev/null |
        grep -E '^ +[0-9.]+%' | head -n 12
      echo '```'
      echo
      echo "perf, top symbols (self):"
      echo
      echo '```'
      perf report -i "$dir/perf.data" --no-children --sort dso,sym --stdio -g none 2>/dev/null |
        grep -E '^ +[0-9.]+%' | head -n 20
      echo '```'
    } | tee -a "$REPORT"
  fi
}

# ---------------------------------------------------------------------------------------------
install_tools
build_pagrim
if want ocr; then
  PAGRIM_CONVERT=$PAGRIM BENCH_OUT=$OUT exec "$here/ocr.sh"
fi
if want compact; then
  PAGRIM_CONVERT=$PAGRIM BENCH_OUT=$OUT exec "$here/compact.sh"
fi
mkdir -p "$OUT/logs"
build_generator
make_corpus

# Each run keeps its own files; results.md and results.tsv point at the latest.
stamp=$(date -u +%Y%m%d-%H%M%S)
RESULTS=$OUT/results-$stamp.tsv
REPORT=$OUT/results-$stamp.md
: >"$RESULTS"
: >"$REPORT"
ln -sfn "results-$stamp.tsv" "$OUT/results.tsv"
ln -sfn "results-$stamp.md" "$OUT/results.md"
{
  echo "## Run of $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo
  echo "Machine: $(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p' | head -n 1), $(free -g | awk '/^Mem:/ { print $2 }') GiB;" \
    "pagrim-convert built from $(cd "$root" && git describe --always --dirty 2>/dev/null || echo '?')"
} | tee -a "$REPORT"

want sets && run_sets
want memory && run_memory
want profile && run_profile
say "Report: $REPORT"
