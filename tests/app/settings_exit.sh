#!/bin/sh
# sekora-settings as a user runs it, on a real X server: Esc cancels (status 1, nothing
# written); Enter in a filled-in dialog saves (status 0) and writes the user's file.
set -u
program=$1
home=$(mktemp -d)
display=:$((40 + $$ % 50))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; rm -rf "$home"' EXIT
for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
# An office's machine-wide file that needs nothing more from the user.
mkdir -p "$home/config/sekora" "$home/machine/sekora"
printf '[mail]\ntransport=sendmail\nfrom=uketsuke@example.co.jp\n[recipients]\nfirst=bucho@example.co.jp\nsecond=kacho@example.co.jp\n' \
    >"$home/machine/sekora/sekora.conf"
export DISPLAY="$display" XDG_CONFIG_HOME="$home/config" XDG_CONFIG_DIRS="$home/machine" \
    QT_QPA_PLATFORM=xcb DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent

# Presses `key` in the set-up once it is on screen; prints the program's exit status.
run() {
    "$program" >/dev/null 2>&1 &
    pid=$!
    window=$(xdotool search --sync --onlyvisible --pid $pid | head -n 1)
    xdotool windowfocus --sync "$window" key "$1"
    wait $pid
    echo $?
}

status=0
code=$(run Escape)
[ "$code" -eq 1 ] || { echo "Esc: exit status $code, not 1"; status=1; }
[ ! -e "$home/config/sekora/sekora.conf" ] || { echo "Esc wrote a file"; status=1; }
code=$(run Return)
[ "$code" -eq 0 ] || { echo "Enter: exit status $code, not 0"; status=1; }
[ -e "$home/config/sekora/sekora.conf" ] || { echo "Enter wrote no file"; status=1; }
exit $status
