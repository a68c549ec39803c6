# What the end-to-end scripts share, sourced by them.

# wait_for <file> <pattern> <seconds>: true once a line of the file matches the pattern, false
# when none does within that time.
wait_for() {
    for _ in $(seq $(($3 * 20))); do
        grep -q -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}
