#!/usr/bin/env bash
# CI's fuzz smoke: every target for a short while, under two minutes of fuzzing in all. A
# finding fails the run and prints the fuzzer's report, and so does a target that ran too few
# inputs to have fuzzed at all. Before that, a run that leaks on purpose must fail, which shows
# that the leak check at the end of each run still finds what the module would leak.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
seconds=35
# Inputs a second below which a target counts as stalled: about a tenth of what each runs on
# two shared cores (bdecode about 3,500, readers 6,000, encode 750, whose inputs build large
# values and run the Python model on them too). A check that the fuzzer is alive, not a timing:
# a busy machine may halve a rate, but a tenth means the fuzzer is busy with something else.
declare -A floor=([bdecode]=400 [readers]=600 [encode]=75)
log="$(mktemp)"
trap 'rm -f "$log"' EXIT

leaked() {
    grep -q 'ERROR: LeakSanitizer: detected memory leaks' "$log"
}

# A leak report lists the largest leaks first; any other report ends with what matters.
report() {
    if leaked; then
        local leaks
        leaks="$(sed -n '/ERROR: LeakSanitizer/,$p' "$log")"
        if [ "$(wc -l <<<"$leaks")" -le 100 ]; then
            echo "$leaks" >&2
        else
            head -n 80 <<<"$leaks" >&2
            echo "..." >&2
            grep -E '^SUMMARY:|^fuzz harness:' <<<"$leaks" >&2
        fi
    else
        grep -v -E '^INFO:|^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse)' "$log" | tail -n 120 >&2
    fi
}

echo "fuzz smoke: leak check"
if VORLAKEN_FUZZ_SELF_TEST=leak bash "$here/run.sh" bdecode 0 -runs=500 >"$log" 2>&1; then
    echo "fuzz smoke: a run that leaks a bytes object on purpose passed: leaks go unnoticed" >&2
    exit 1
fi
if ! leaked; then
    report
    echo "fuzz smoke: the run that leaks on purpose failed, but not on its leak" >&2
    exit 1
fi
echo "fuzz smoke: leak check: a run that leaks on purpose fails, as it must"

for target in bdecode readers encode; do
    if ! bash "$here/run.sh" "$target" "$seconds" >"$log" 2>&1; then
        report
        if leaked; then
            # The report above gives where the leaked memory was allocated; a run of the
            # corpus that checks after each input also gives an input that leaks, if the
            # corpus holds one.
            echo "fuzz smoke: $target leaked; checking its corpus one input at a time" >&2
            bash "$here/run.sh" "$target" 0 -runs=0 -detect_leaks=1 >"$log" 2>&1 || true
            grep -E '^(artifact_prefix=.*)?Test unit written to |^Base64: ' "$log" >&2 ||
                echo "fuzz smoke: no input of the corpus leaks on its own" >&2
        fi
        echo "fuzz smoke: $target failed" >&2
        exit 1
    fi
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
    took="$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log")"
    if [ -z "$runs" ] || [ -z "$took" ]; then
        report
        echo "fuzz smoke: $target: no statistics in the fuzzer's output" >&2
        exit 1
    fi
    reached="$(tr '\r' '\n' <"$log" |
        sed -n 's/.*[[:space:]]DONE[[:space:]]*cov: \([0-9]*\).*corp: \([0-9]*\).*/coverage \1, corpus \2/p')"
    echo "fuzz smoke: $target: $runs inputs in $took s, $((runs / (took > 0 ? took : 1))) a second; $reached"
    least=$((floor[$target] * seconds))
    if [ "$runs" -lt "$least" ]; then
        echo "fuzz smoke: $target ran $runs inputs, fewer than the $least that show it fuzzing" \
            "(${floor[$target]} a second): a stalled or hobbled fuzzer" >&2
        exit 1
    fi
done
