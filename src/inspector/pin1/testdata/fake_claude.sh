#!/bin/sh
# Stand-in for the `claude` program in tests. Tests copy it into a directory
# of their own as `claude` and put that directory first on PATH.
#
# Records beside itself: args/1 .. args/N (each argument, byte for byte),
# argc (N) and stdin (what it read on standard input).
# Behaves as the files beside it say: stdout and stderr are copied to the
# standard streams, status holds the exit status (default 0), and mode may be
# "signal" (dies by SIGKILL after writing) or "hang" (never ends).
here=$(dirname "$0")
rm -rf "$here/args"
mkdir "$here/args"
n=0
for a in "$@"; do
    n=$((n + 1))
    printf '%s' "$a" > "$here/args/$n"
done
printf '%s' "$n" > "$here/argc"
cat > "$here/stdin"
[ -f "$here/stdout" ] && cat "$here/stdout"
[ -f "$here/stderr" ] && cat "$here/stderr" >&2
mode=
[ -f "$here/mode" ] && mode=$(cat "$here/mode")
case "$mode" in
    signal) kill -KILL $$ ;;
    hang) exec sleep 600 ;;
esac
status=0
[ -f "$here/status" ] && status=$(cat "$here/status")
exit "$status"
