#!/usr/bin/env bash
# Benchmark of kep against the I/O floor and the tools users would pick
# instead.  See bench/README.md for what it measures and how to read it.
#
#   bench/run.sh [options]
#
#   --kep PATH       time this kep binary (default: build one with cmake)
#   --placeholder    time a stand-in for kep (cat into the spool file, then
#                    cat it out) to try the harness when kep is not there
#   --runs N         timed runs of kep and the floor per set (default 10)
#   --peer-runs N    timed runs of each peer per set (default 5)
#   --sets LIST      comma-separated subset of: ext2,kernel48,worst,big,
#                    kernel-tree,lib-tree,kernel-tree-x4,lib-tree-x4,
#                    big4,kernel48x1,kernel48x4
#   --cache DIR      inputs and build dir (default ~/.cache/kep-bench)
#   --scratch DIR    where every command runs and writes (default: new dir
#                    under $TMPDIR or /tmp; kept afterwards)
#   --no-install     install nothing; use what is there
#   --no-profile     skip the callgrind profiles of kep
#   --no-hyperfine   time with a date +%s%N loop even if hyperfine is there
#   --no-pdf         skip the kep-pdf comparison (made with the kernel48 set)
#
# Needs Debian (apt-get) for the installs, run as root or with sudo.
set -euo pipefail
export LC_ALL=C
export PYTHONDONTWRITEBYTECODE=1   # no __pycache__ in the repository

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO_DIR=$(cd "$BENCH_DIR/.." && pwd)

KEP=""
PLACEHOLDER=0
RUNS=10
PEER_RUNS=5
SETS="ext2,kernel48,worst,big,kernel-tree,lib-tree,kernel-tree-x4,lib-tree-x4,big4,kernel48x1,kernel48x4"
CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/kep-bench"
SCRATCH=""
INSTALL=1
PROFILE=1
USE_HYPERFINE=1
PDF=1

die() { echo "run.sh: $*" >&2; exit 1; }
note() { echo "== $*" >&2; }

while [ $# -gt 0 ]; do
    case $1 in
        --kep) KEP=$2; shift 2 ;;
        --placeholder) PLACEHOLDER=1; shift ;;
        --runs) RUNS=$2; shift 2 ;;
        --peer-runs) PEER_RUNS=$2; shift 2 ;;
        --sets) SETS=$2; shift 2 ;;
        --cache) CACHE=$2; shift 2 ;;
        --scratch) SCRATCH=$2; shift 2 ;;
        --no-install) INSTALL=0; shift ;;
        --no-profile) PROFILE=0; shift ;;
        --no-hyperfine) USE_HYPERFINE=0; shift ;;
        --no-pdf) PDF=0; shift ;;
        -h|--help) sed -n '2,20p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) die "unknown option $1 (try --help)" ;;
    esac
done
mkdir -p "$CACHE"
CACHE=$(cd "$CACHE" && pwd)

# ---------------------------------------------------------------- installs
# Required: the compiler and cmake (for kep), python3 (generators, table),
# xz-utils and linux-source-6.1 (real C code), time (peak memory).
# Optional, used when Debian offers them: valgrind, hyperfine and the peers.
REQUIRED_PKGS="g++ cmake make python3 xz-utils linux-source-6.1 time coreutils"
OPTIONAL_PKGS="valgrind hyperfine enscript a2ps cflow"
# For the kep-pdf comparison: cairo, fontconfig, a font, ghostscript (ps2pdf), poppler-utils (pdfinfo).
OPTIONAL_PKGS="$OPTIONAL_PKGS pkg-config libcairo2-dev libfontconfig-dev fonts-urw-base35 ghostscript poppler-utils"

install_packages() {
    local sudo="" missing=() p
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || die "not root and no sudo: rerun as root or with --no-install"
        sudo=sudo
    fi
    for p in $REQUIRED_PKGS $OPTIONAL_PKGS; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && { note "all packages already installed"; return; }
    note "apt-get update, then apt-get install of: ${missing[*]}"
    $sudo apt-get update -qq
    local avail=()
    for p in "${missing[@]}"; do
        if apt-cache policy "$p" 2>/dev/null | grep -q 'Candidate: [^(]'; then
            avail+=("$p")
        elif [[ " $REQUIRED_PKGS " == *" $p "* ]]; then
            die "required package $p is not offered by this machine's apt sources"
        else
            note "optional package $p is not offered here; its column is left out"
        fi
    done
    [ ${#avail[@]} -gt 0 ] &&
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${avail[@]}" >&2
}
[ "$INSTALL" -eq 1 ] && install_packages

have() { command -v "$1" >/dev/null 2>&1; }
have python3 || die "python3 is needed"
[ -x /usr/bin/time ] || die "/usr/bin/time (package time) is needed"

# ---------------------------------------------------------------- inputs
KSRC="$CACHE/linux-source-6.1/fs"
extract_kernel() {
    [ -f "$KSRC/.extracted" ] && return
    local tarball
    tarball=$(ls /usr/src/linux-source-6.1.tar.* 2>/dev/null | head -n1) ||
        true
    [ -n "$tarball" ] || die "no /usr/src/linux-source-6.1.tar.*: install linux-source-6.1"
    note "extracting fs/ext2, fs/fat and fs/jfs from $tarball into $CACHE"
    tar -xf "$tarball" -C "$CACHE" --wildcards \
        'linux-source-6.1/fs/ext2/*' 'linux-source-6.1/fs/fat/*' 'linux-source-6.1/fs/jfs/*'
    touch "$KSRC/.extracted"
}

generate() {  # generate NAME SCRIPT [ARG...]: rerun a generator when it or its arguments changed
    local name=$1 script=$2 stamp
    shift 2
    stamp=$({ cat "$BENCH_DIR/$script" "$BENCH_DIR/gen_common.py"; [ $# -eq 0 ] || echo "$*"; } | sha256sum | cut -c1-16)
    if [ "$(cat "$CACHE/gen/$name/.stamp" 2>/dev/null)" != "$stamp" ]; then
        note "generating the $name set"
        rm -rf "$CACHE/gen/$name"
        python3 "$BENCH_DIR/$script" "$CACHE/gen/$name" "$@"
        echo "$stamp" > "$CACHE/gen/$name/.stamp"
    fi
}

# ------------------------------------------------ whole trees, without limits
# Every .c file under kernel/ and lib/ of Linux 6.1, in sorted order, run
# with --no-limits; and each tree copied under four directories (a/ b/ c/
# d/), for the cost of four times the input.  Only kep and the floors run.
TREES="$CACHE/trees"
extract_trees() {
    [ -f "$TREES/.extracted" ] && return
    local tarball d
    tarball=$(ls /usr/src/linux-source-6.1.tar.* 2>/dev/null | head -n1) || true
    [ -n "$tarball" ] || die "no /usr/src/linux-source-6.1.tar.*: install linux-source-6.1"
    note "extracting kernel/ and lib/ from $tarball into $TREES, and four copies of each"
    rm -rf "$TREES"
    mkdir -p "$TREES/x4"
    tar -xf "$tarball" -C "$TREES" --strip-components=1 --wildcards \
        'linux-source-6.1/kernel/*' 'linux-source-6.1/lib/*'
    for d in a b c d; do
        mkdir -p "$TREES/x4/$d"
        cp -r "$TREES/kernel" "$TREES/lib" "$TREES/x4/$d/"
    done
    touch "$TREES/.extracted"
}

prepare_tree_set() {  # prepare_tree_set SET
    local s=$1 tree=${1%-tree*}
    extract_trees
    SET_KEP_OPTS[$s]="--no-limits"
    SET_CMDS[$s]="kep kep-t floor floor-kep"
    case $s in
        *-x4)
            SET_ROOT[$s]=$TREES/x4
            SET_FILES[$s]=$(cd "$TREES/x4" && find a b c d -path "*/$tree/*" -name '*.c' | LC_ALL=C sort)
            SET_LABEL[$s]="$tree/ of Linux 6.1 four times, --no-limits" ;;
        *)
            SET_ROOT[$s]=$TREES
            SET_FILES[$s]=$(cd "$TREES" && find "$tree" -name '*.c' | LC_ALL=C sort)
            SET_LABEL[$s]="every .c under $tree/ of Linux 6.1, --no-limits" ;;
    esac
}

# ------------------------------------------------ four times the work
# big4: the big file's generator at 20 MB, one file.  kernel48x4: the 48
# kernel files copied under four directories (a/ b/ c/ d/), 192 files; its
# table of contents passes 1024 rows, so it runs with --no-limits, and so
# does its yardstick, kernel48x1, the 48 files once (every call recorded,
# where kernel48's table fills at file 37).  kep's instructions per byte on
# each are compared with big's and kernel48x1's.  Only kep and the floors run.
FOURFOLD="$CACHE/kernel48x4"
copy_kernel48_four_times() {
    [ -f "$FOURFOLD/.copied" ] && return
    local d
    extract_kernel
    note "copying fs/ext2, fs/fat and fs/jfs four times into $FOURFOLD"
    rm -rf "$FOURFOLD"
    for d in a b c d; do
        mkdir -p "$FOURFOLD/$d"
        cp -r "$KSRC/ext2" "$KSRC/fat" "$KSRC/jfs" "$FOURFOLD/$d/"
    done
    touch "$FOURFOLD/.copied"
}

prepare_fourfold_set() {  # prepare_fourfold_set SET
    local s=$1
    SET_CMDS[$s]="kep kep-nxd kep-t floor floor-kep"
    case $s in
        big4)
            generate big4 gen_big.py 20
            SET_ROOT[$s]=$CACHE/gen/big4
            SET_FILES[$s]=$(cat "$CACHE/gen/big4/files.txt")
            SET_LABEL[$s]="generated, one 20 MB file" ;;
        kernel48x1)
            extract_kernel
            SET_KEP_OPTS[$s]="--no-limits"
            SET_ROOT[$s]=$KSRC
            SET_FILES[$s]=$(cd "$KSRC" && ls ext2/*.c fat/*.c jfs/*.c)
            SET_LABEL[$s]="fs/ext2+fat+jfs, --no-limits" ;;
        kernel48x4)
            copy_kernel48_four_times
            SET_KEP_OPTS[$s]="--no-limits"
            SET_ROOT[$s]=$FOURFOLD
            SET_FILES[$s]=$(cd "$FOURFOLD" && ls ./*/ext2/*.c ./*/fat/*.c ./*/jfs/*.c | sed 's|^\./||' | LC_ALL=C sort)
            SET_LABEL[$s]="fs/ext2+fat+jfs four times, --no-limits" ;;
    esac
}

declare -A SET_ROOT SET_FILES SET_LABEL SET_KEP_OPTS SET_CMDS
prepare_sets() {
    local s
    for s in ${SETS//,/ }; do
        case $s in
            ext2)
                extract_kernel
                SET_ROOT[$s]=$KSRC
                SET_FILES[$s]=$(cd "$KSRC" && ls ext2/*.c)
                SET_LABEL[$s]="fs/ext2" ;;
            kernel48)
                extract_kernel
                SET_ROOT[$s]=$KSRC
                SET_FILES[$s]=$(cd "$KSRC" && ls ext2/*.c fat/*.c jfs/*.c)
                SET_LABEL[$s]="fs/ext2+fat+jfs" ;;
            worst)
                generate worst gen_worst.py
                SET_ROOT[$s]=$CACHE/gen/worst
                SET_FILES[$s]=$(cat "$CACHE/gen/worst/files.txt")
                SET_LABEL[$s]="generated, every limit" ;;
            big)
                generate big gen_big.py
                SET_ROOT[$s]=$CACHE/gen/big
                SET_FILES[$s]=$(cat "$CACHE/gen/big/files.txt")
                SET_LABEL[$s]="generated, one big file" ;;
            kernel-tree|lib-tree|kernel-tree-x4|lib-tree-x4) prepare_tree_set "$s" ;;
            big4|kernel48x1|kernel48x4) prepare_fourfold_set "$s" ;;
            *) die "unknown set $s" ;;
        esac
    done
}
prepare_sets

# ---------------------------------------------------------------- kep
if [ -z "$SCRATCH" ]; then
    SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/kep-bench.XXXXXX")
fi
mkdir -p "$SCRATCH"
SCRATCH=$(cd "$SCRATCH" && pwd)

KEP_LABEL="kep"
if [ "$PLACEHOLDER" -eq 1 ]; then
    KEP="$SCRATCH/placeholder-kep"
    cat > "$KEP" <<'EOF'
#!/bin/sh
# Stand-in for kep: drop the switches, spool the inputs, copy the spool out.
for a do shift; case $a in -*) ;; *) set -- "$@" "$a" ;; esac; done
cat "$@" > 'KEP$.TMP' && cat 'KEP$.TMP' && rm -f 'KEP$.TMP'
EOF
    chmod +x "$KEP"
    KEP_LABEL="kep (PLACEHOLDER)"
elif [ -z "$KEP" ]; then
    BUILD="$CACHE/build"
    note "building kep (Release) in $BUILD"
    if ! { cmake -S "$REPO_DIR" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DKEP_TESTS=OFF -DKEP_PDF=OFF >"$CACHE/build.log" 2>&1 &&
           cmake --build "$BUILD" -j"$(nproc)" --target kep >>"$CACHE/build.log" 2>&1; }; then
        tail -n 30 "$CACHE/build.log" >&2
        die "kep does not build (log: $CACHE/build.log); pass --kep PATH or --placeholder"
    fi
    KEP="$BUILD/kep"
fi
[ -x "$KEP" ] || die "no kep binary at $KEP"
KEP=$(cd "$(dirname "$KEP")" && pwd)/$(basename "$KEP")

# ---------------------------------------------------------------- commands
# Every command runs in the set's scratch dir, reads src/... and writes its
# output to a file there.  Each is defined twice, identically: as a shell
# string for the timing runs, and run directly (no shell in between) for
# the checks, peak memory and instruction counts.
ALL_CMDS="kep kep-nxd kep-t floor floor-kep pr enscript a2ps cflow cflow-r"

cmd_available() {
    case $1 in
        kep|kep-nxd|kep-t|floor|floor-kep) return 0 ;;
        pr) have pr ;;
        enscript) have enscript ;;
        a2ps) have a2ps ;;
        cflow|cflow-r) have cflow ;;
    esac
}

cmd_title() {
    case $1 in
        kep) echo "$KEP_LABEL" ;;
        kep-nxd) echo "$KEP_LABEL -n -x -d" ;;
        kep-t) echo "$KEP_LABEL -t (no copy)" ;;
        floor) echo "floor: cat >f; cat f" ;;
        floor-kep) echo "floor of kep's bytes" ;;
        pr) echo "pr -n" ;;
        enscript) echo "enscript (PostScript)" ;;
        a2ps) echo "a2ps (PostScript)" ;;
        cflow) echo "cflow -b" ;;
        cflow-r) echo "cflow -b -r" ;;
    esac
}

q() { printf '%q ' "$@"; }

cmd_string() {  # the shell text of command $1 over FILES
    local f k
    f=$(q "${FILES[@]}")
    k=$(q "$KEP" "${KEP_OPTS[@]}")
    case $1 in
        kep) echo "$k$f> out.kep 2> err.kep" ;;
        kep-nxd) echo "$k-n -x -d $f> out.kep-nxd 2> err.kep-nxd" ;;
        kep-t) echo "$k-t $f> out.kep-t 2> err.kep-t" ;;
        floor) echo "cat $f> floor.tmp && cat floor.tmp > out.floor" ;;
        floor-kep) echo "cat $f> /dev/null && cat out.kep > floor.tmp && cat floor.tmp > out.floor-kep" ;;
        pr) echo "pr -n $f> out.pr 2> err.pr" ;;
        enscript) echo "enscript -q -p out.enscript $f> err.enscript 2>&1" ;;
        a2ps) echo "a2ps -q --version-control=none -o out.a2ps $f> err.a2ps 2>&1" ;;
        cflow) echo "cflow -b $f> out.cflow 2> err.cflow" ;;
        cflow-r) echo "cflow -b -r $f> out.cflow-r 2> err.cflow-r" ;;
    esac
}

run_direct() {  # run_direct CMD PREFIX...: run CMD once, under PREFIX (may be empty)
    local c=$1; shift
    case $c in
        kep) "$@" "$KEP" "${KEP_OPTS[@]}" "${FILES[@]}" > out.kep 2> err.kep ;;
        kep-nxd) "$@" "$KEP" "${KEP_OPTS[@]}" -n -x -d "${FILES[@]}" > out.kep-nxd 2> err.kep-nxd ;;
        kep-t) "$@" "$KEP" "${KEP_OPTS[@]}" -t "${FILES[@]}" > out.kep-t 2> err.kep-t ;;
        floor) "$@" cat "${FILES[@]}" > floor.tmp && "$@" cat floor.tmp > out.floor ;;
        floor-kep) "$@" cat "${FILES[@]}" > /dev/null && "$@" cat out.kep > floor.tmp && "$@" cat floor.tmp > out.floor-kep ;;
        pr) "$@" pr -n "${FILES[@]}" > out.pr 2> err.pr ;;
        enscript) "$@" enscript -q -p out.enscript "${FILES[@]}" > err.enscript 2>&1 ;;
        a2ps) "$@" a2ps -q --version-control=none -o out.a2ps "${FILES[@]}" > err.a2ps 2>&1 ;;
        cflow) "$@" cflow -b "${FILES[@]}" > out.cflow 2> err.cflow ;;
        cflow-r) "$@" cflow -b -r "${FILES[@]}" > out.cflow-r 2> err.cflow-r ;;
    esac
}

out_file() {
    case $1 in
        enscript|a2ps|kep|kep-nxd|kep-t|floor|floor-kep|pr|cflow|cflow-r) echo "out.$1" ;;
    esac
}

median_ns_loop() {  # fallback timing without hyperfine: median of N runs, in seconds
    local cmd=$1 n=$2 i t0 t1 times=()
    for ((i = 0; i < n; i++)); do
        rm -f floor.tmp
        t0=$(date +%s%N)
        sh -c "$cmd" < /dev/null || true
        t1=$(date +%s%N)
        times+=($((t1 - t0)))
    done
    printf '%s\n' "${times[@]}" | sort -n | python3 -c '
import sys, statistics
v = [int(x) / 1e9 for x in sys.stdin.read().split()]
print("%.9f %.9f %.9f" % (statistics.median(v), statistics.mean(v), statistics.pstdev(v)))'
}

RESULTS="$SCRATCH/results.tsv"
printf 'set\tlabel\tfiles\tbytes\tcmd\ttitle\trc\tout_bytes\tmedian_s\tmean_s\tstddev_s\truns\trss_kb\tinstructions\tkep_counts\n' > "$RESULTS"

if have hyperfine && [ "$USE_HYPERFINE" -eq 1 ]; then TIMER=hyperfine; else TIMER="date loop"; fi
if have valgrind; then
    IRTOOL=callgrind
elif have perf && perf stat -x, -e instructions true 2>&1 | grep -q '^[0-9]'; then
    IRTOOL=perf
else
    IRTOOL=none
fi
note "kep: $KEP"
note "timing with $TIMER; instruction counts with $IRTOOL; scratch dir $SCRATCH"

bench_set() {
    local s=$1 dir="$SCRATCH/$1" c rc bytes runs med mean sd rss ir title counts
    mkdir -p "$dir"
    ln -sfn "${SET_ROOT[$s]}" "$dir/src"
    mapfile -t FILES < <(printf '%s\n' ${SET_FILES[$s]} | sed 's|^|src/|')
    read -r -a KEP_OPTS <<< "${SET_KEP_OPTS[$s]:-}"
    bytes=$(cd "$dir" && cat "${FILES[@]}" | wc -c)
    note "set $s: ${#FILES[@]} files, $bytes bytes"
    cd "$dir"
    for c in ${SET_CMDS[$s]:-$ALL_CMDS}; do
        cmd_available "$c" || continue
        title=$(cmd_title "$c")
        # One checked run: exit status and output size, no terminal, no input.
        rm -f floor.tmp
        set +e
        run_direct "$c" timeout 900 setsid < /dev/null
        rc=$?
        set -e
        local out; out=$(out_file "$c")
        local obytes; obytes=$(stat -c %s "$out" 2>/dev/null || echo 0)
        if [ -e 'KEP$.TMP' ] && [[ $c == kep* ]]; then
            note "  $c left its spool file behind"
        fi
        med=NA mean=NA sd=NA runs=0 rss=NA ir=NA counts=NA
        if [[ $c == kep* ]] && [ "$rc" -ne 0 ]; then
            note "  $c exited with status $rc (stderr: $(tail -c 200 err.$c | tr '\n' ' ')); not timed"
        else
            runs=$RUNS
            case $c in kep|kep-nxd|kep-t|floor|floor-kep) ;; *) runs=$PEER_RUNS ;; esac
            local cmd; cmd=$(cmd_string "$c")
            if [ "$TIMER" = hyperfine ]; then
                hyperfine --style basic --warmup 2 --runs "$runs" --ignore-failure \
                    --prepare 'rm -f floor.tmp' --command-name "$c" \
                    --export-json "time.$c.json" "$cmd" > "hyperfine.$c.log" 2>&1 ||
                    note "  hyperfine failed for $c (see $dir/hyperfine.$c.log)"
                read -r med mean sd < <(python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
print("%.9f %.9f %.9f" % (r["median"], r["mean"], r.get("stddev") or 0.0))' "time.$c.json" 2>/dev/null || echo "NA NA NA")
            else
                read -r med mean sd < <(median_ns_loop "$cmd" "$runs")
            fi
            # Peak memory: GNU time around the program itself, no shell between
            # (the floor is two programs: the larger of the two counts).
            rm -f floor.tmp "rss.$c"
            run_direct "$c" /usr/bin/time -v -a -o "rss.$c" < /dev/null > /dev/null 2>&1 || true
            rss=$(awk -F': ' '/Maximum resident set size/ { if ($2 > m) m = $2 } END { print m ? m : "NA" }' "rss.$c")
            if [[ $c == kep* ]] && [ "$IRTOOL" = callgrind ]; then
                run_direct "$c" valgrind --tool=callgrind --dump-instr=no \
                    --callgrind-out-file="cg.$c.out" --log-file="cg.$c.log" < /dev/null || true
                ir=$(awk '/^(summary|totals):/ { print $2; exit }' "cg.$c.out" 2>/dev/null)
                [ -n "$ir" ] || ir=NA
            elif [[ $c == kep* ]] && [ "$IRTOOL" = perf ]; then
                run_direct "$c" perf stat -x, -e instructions -o "perf.$c.txt" < /dev/null || true
                ir=$(awk -F, '$3 ~ /^instructions/ && $1 ~ /^[0-9]+$/ { print $1; exit }' "perf.$c.txt" 2>/dev/null)
                [ -n "$ir" ] || ir=NA
            fi
            if [[ $c == kep* ]]; then
                # What kep itself reports after the last file: rows and calls.
                counts=$(grep -ao 'Table Entries: *[0-9]*  Cross Refs: *[0-9]*' "err.$c" | tail -n1 |
                         awk '{ print $3 "/" $6 }') || true
                [ -n "$counts" ] || counts=NA
            fi
        fi
        rm -f floor.tmp
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' \
            "$s" "${SET_LABEL[$s]}" "${#FILES[@]}" "$bytes" "$c" "$title" "$rc" "$obytes" \
            "$med" "$mean" "$sd" "$runs" "$rss" "$ir" "$counts" >> "$RESULTS"
        note "  $c: rc $rc, median ${med}s, peak ${rss} KB, instructions $ir"
    done
    cd "$SCRATCH"
}

for s in ${SETS//,/ }; do bench_set "$s"; done

# ---------------------------------------------------------------- table
{
    echo "kep benchmark, $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "machine: $(nproc) cores, $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo), $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), Linux $(uname -r)"
    echo "kep: $KEP"
    echo "timing: $TIMER, median of $RUNS runs (kep, floor) and $PEER_RUNS runs (peers); instructions: $IRTOOL"
    echo
    python3 "$BENCH_DIR/report.py" "$RESULTS"
} > "$SCRATCH/table.txt"

# ---------------------------------------------------------------- profile
if [ "$PROFILE" -eq 1 ] && [ "$IRTOOL" = callgrind ] && have callgrind_annotate; then
    for s in kernel48 big; do
        [ -f "$SCRATCH/$s/cg.kep.out" ] || continue
        callgrind_annotate "$SCRATCH/$s/cg.kep.out" > "$SCRATCH/profile.$s.txt" 2>/dev/null || continue
        callgrind_annotate --inclusive=yes "$SCRATCH/$s/cg.kep.out" \
            > "$SCRATCH/profile.$s.inclusive.txt" 2>/dev/null || continue
        {
            echo
            echo "Profile of kep on $s (callgrind): instructions by function, self cost"
            python3 "$BENCH_DIR/report.py" --profile "$SCRATCH/profile.$s.txt" 15
            echo "  and kep's own functions with what they call (inclusive cost):"
            python3 "$BENCH_DIR/report.py" --profile-inclusive "$SCRATCH/profile.$s.inclusive.txt" 10 |
                grep -v 'total instructions'
        } >> "$SCRATCH/table.txt"
    done
fi

# ---------------------------------------------------------------- pdf
# kep into kep-pdf against enscript into ps2pdf, on the 48 kernel files:
# wall time side by side, the PDFs' sizes and pages.  kep-pdf is built apart
# (it needs cairo), or taken from beside --kep.
bench_pdf() {
    local dir="$SCRATCH/kernel48" kep_pdf="" build="$CACHE/build-pdf" f
    [ -d "$dir" ] || return 0
    if [ -x "$(dirname "$KEP")/kep-pdf" ] && [ "$PLACEHOLDER" -eq 0 ]; then
        kep_pdf="$(dirname "$KEP")/kep-pdf"
    else
        note "building kep-pdf (Release) in $build"
        if ! { cmake -S "$REPO_DIR" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKEP_TESTS=OFF >"$CACHE/build-pdf.log" 2>&1 &&
               cmake --build "$build" -j"$(nproc)" --target kep kep-pdf >>"$CACHE/build-pdf.log" 2>&1; }; then
            note "kep-pdf does not build (log: $CACHE/build-pdf.log); pdf comparison skipped"
            return 0
        fi
        kep_pdf="$build/kep-pdf"
    fi
    for f in enscript ps2pdf pdfinfo; do
        have "$f" || { note "no $f: pdf comparison skipped"; return 0; }
    done
    cd "$dir"
    mapfile -t FILES < <(printf '%s\n' ${SET_FILES[kernel48]} | sed 's|^|src/|')
    local files; files=$(q "${FILES[@]}")
    local ours="$(q "$KEP") $files 2>/dev/null | $(q "$kep_pdf") -o out.kep.pdf"
    local theirs="enscript -q -o - $files 2>/dev/null | ps2pdf - out.enscript.pdf"
    note "pdf: $ours"
    local med_ours=NA med_theirs=NA
    if [ "$TIMER" = hyperfine ]; then
        hyperfine --style basic --warmup 1 --runs "$PEER_RUNS" --export-json time.pdf.json \
            --command-name "kep | kep-pdf" "$ours" --command-name "enscript | ps2pdf" "$theirs" \
            > hyperfine.pdf.log 2>&1 || note "  hyperfine failed (see $dir/hyperfine.pdf.log)"
        read -r med_ours med_theirs < <(python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print("%.9f %.9f" % (r[0]["median"], r[1]["median"]))' time.pdf.json 2>/dev/null || echo "NA NA")
    else
        read -r med_ours _ _ < <(median_ns_loop "$ours" "$PEER_RUNS")
        read -r med_theirs _ _ < <(median_ns_loop "$theirs" "$PEER_RUNS")
    fi
    local ir=NA
    if [ "$IRTOOL" = callgrind ]; then
        "$KEP" "${FILES[@]}" > in.kep.prn 2>/dev/null
        valgrind --tool=callgrind --callgrind-out-file=cg.kep-pdf.out --log-file=cg.kep-pdf.log \
            "$kep_pdf" -o out.kep.pdf in.kep.prn < /dev/null || true
        ir=$(awk '/^(summary|totals):/ { print $2; exit }' cg.kep-pdf.out 2>/dev/null)
        [ -n "$ir" ] || ir=NA
    fi
    python3 - "$med_ours" "$med_theirs" "$(stat -c %s out.kep.pdf)" "$(stat -c %s out.enscript.pdf)" \
        "$(pdfinfo out.kep.pdf | awk '/^Pages:/ { print $2 }')" "$(pdfinfo out.enscript.pdf | awk '/^Pages:/ { print $2 }')" \
        "$ir" >> "$SCRATCH/table.txt" <<'PY'
import sys
ours, theirs, size_ours, size_theirs, pages_ours, pages_theirs, ir = sys.argv[1:8]
def ms(v):
    return "%.1f" % (float(v) * 1000) if v != "NA" else "NA"
print()
print("pdf (fs/ext2+fat+jfs, 48 files): kep FILES | kep-pdf -o out.pdf  against  enscript -o - FILES | ps2pdf - out.pdf")
print("  %-22s %10s %12s %7s %15s" % ("command", "median ms", "PDF bytes", "pages", "instructions"))
print("  %-22s %10s %12s %7s %15s" % ("kep | kep-pdf", ms(ours), size_ours, pages_ours,
                                        "{:,}".format(int(ir)) if ir != "NA" else "-"))
print("  %-22s %10s %12s %7s %15s" % ("enscript | ps2pdf", ms(theirs), size_theirs, pages_theirs, "-"))
if ours != "NA" and theirs != "NA":
    ratio = float(theirs) / float(ours)
    print("  kep | kep-pdf >= 10x faster than enscript | ps2pdf    %-5s %.1fx" % ("PASS" if ratio >= 10 else "FAIL", ratio))
print("  its PDF no larger than theirs                       %-5s %.2fx their size" %
      ("PASS" if int(size_ours) <= int(size_theirs) else "FAIL", int(size_ours) / int(size_theirs)))
PY
    cd "$SCRATCH"
}
[ "$PDF" -eq 1 ] && bench_pdf

cat "$SCRATCH/table.txt"
note "results: $RESULTS; table: $SCRATCH/table.txt; outputs under $SCRATCH/<set>/"
