# Counting checks for the shell test scripts. Sourced, not run: the script sets passed=0 and
# failed=0, calls check/pass/fail, and ends with finish, which prints "N passed, M failed" and
# exits non-zero when anything failed.

pass() { passed=$((passed + 1)); }
fail() {
    failed=$((failed + 1))
    echo "FAIL: $*" >&2
}
finish() {
    echo "$passed passed, $failed failed"
    if [ "$failed" -ne 0 ]; then exit 1; fi
    exit 0
}
# check DESCRIPTION WANT GOT
check() {
    if [ "$2" == "$3" ]; then pass; else fail "$1: expected '$2', got '$3'"; fi
}
