#!/bin/sh
# Runs the fuzz targets of a KEP_FUZZ build for a while each, starting from
# the kept corpora, and fails when any of them finds a fault.
#
# usage: fuzz/run.sh BUILD_DIR SECONDS [TARGET ...]
#
# The kept corpora are not changed: each target grows a scratch copy under
# BUILD_DIR/fuzz-run/NAME, and writes what it finds there (crash-*,
# timeout-*, leak-*, oom-*).  Extra libFuzzer flags may be given in
# KEP_FUZZ_FLAGS (e.g. "-jobs=4 -workers=4").
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
seconds=$2
shift 2
targets=${*:-listing csource run lists render}

status=0
for t in $targets; do
    binary=$build/fuzz/kep_fuzz_$t
    scratch=$build/fuzz-run/$t
    # render is built only with kep-pdf (KEP_PDF, cairo).
    if [ ! -x "$binary" ] && [ "$t" = render ]; then
        echo "fuzz $t: not built (KEP_PDF off), skipped"
        continue
    fi
    rm -rf "$scratch"
    mkdir -p "$scratch/corpus" "$scratch/found"
    cp "$here/../tests/fuzz_corpus/$t/"* "$scratch/corpus/"
    # Run from the scratch directory: -jobs writes its logs where it runs.
    if (cd "$scratch" && "$binary" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=4096 \
            -print_final_stats=1 -artifact_prefix="$scratch/found/" ${KEP_FUZZ_FLAGS:-} \
            corpus </dev/null >log 2>&1) && [ -z "$(ls "$scratch/found")" ]; then
        # With -jobs each worker's final stats are in the log: their sum.
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/log" | awk '{ n += $1 } END { if (NR) print n }')
        echo "fuzz $t: ${seconds}s, ${runs:-?} runs, nothing found"
    else
        echo "fuzz $t: FAULT FOUND; log and inputs in $scratch"
        tail -n 40 "$scratch/log"
        status=1
    fi
done
exit $status
