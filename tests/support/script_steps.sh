# Steps the test scripts share. Source it after making the script's scratch folder, $work.

failed=0

# A check that did not hold: said, and the script goes on to end non-zero.
fail() {
    echo "FAILED: $*"
    failed=1
}

# A step whose output matters only when it fails: shown then, and the script ends.
run() {
    local log="$work/$1.log"
    shift
    if ! "$@" >"$log" 2>&1; then
        cat "$log"
        echo "failed: $*"
        exit 1
    fi
}
