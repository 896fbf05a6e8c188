#!/bin/sh
# Runs each fuzz target in turn, one process at a time, for the given number of seconds each
# (default 60). Seeds come from the shared test corpus, fuzz/seeds/<target> (files made by the
# tests' generators that reach paths the corpus does not, a JP2 palette say) and
# tests/image/data; what a target finds is kept in build-fuzz/fuzz-work/<target>/ (new inputs)
# and crash-*/timeout-*/oom-* files there. Every seed must run clean: libFuzzer stops a target at
# the first seed that crashes. Exits 1 when any target found a fault.
#
#   fuzz/run.sh 600            every target for ten minutes
#   TARGETS="bmp tga" fuzz/run.sh 120
set -eu

seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build=${BUILD_DIR:-$source_dir/build-fuzz}
corpus=${CORPUS_DIR:-$source_dir/../shared/corpus}
work=$build/fuzz-work

seeds_for() {
    case $1 in
    load) echo "$corpus/good/"* "$corpus/bad/"* "$corpus/unsupported/"* ;;
    *) for kind in good bad unsupported; do
           [ -d "$corpus/$kind/$1" ] && echo "$corpus/$kind/$1"
       done ;;
    esac
    [ -d "$here/seeds/$1" ] && echo "$here/seeds/$1"
    [ "$1" = load ] && [ -d "$here/seeds" ] && echo "$here/seeds/"*
    [ -d "$source_dir/tests/image/data" ] && echo "$source_dir/tests/image/data"
}

# The same suppressions as the sanitizer tests: what libraries keep on purpose or leak themselves.
LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$source_dir/tests/lsan.supp}
export LSAN_OPTIONS

status=0
for target in ${TARGETS:-bmp pcx pnm tga jp2 webp heif avif jxl load}; do
    binary=$build/fuzz/fuzz_$target
    if [ ! -x "$binary" ]; then
        echo "missing $binary: build with the fuzz preset first" >&2
        exit 2
    fi
    mkdir -p "$work/$target"
    echo "== fuzz_$target for ${seconds}s"
    # An input may take 30 s before it counts as a hang: the largest seeds (multi-page scans)
    # take a few seconds under the sanitizers, several times that on a busy shared machine.
    # shellcheck disable=SC2046
    timeout $((seconds + 120)) "$binary" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
        -max_len=262144 -print_final_stats=1 -artifact_prefix="$work/$target/" \
        "$work/$target" $(seeds_for "$target") || status=1
done
exit $status
