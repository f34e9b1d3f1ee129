#!/bin/sh
# Runs a command on a desktop of its own, as a screen-reader user's is: Xvfb with the openbox
# window manager, a private D-Bus session and the AT-SPI bus, all running before the command
# starts, and Qt told that accessibility is on (as a desktop with Orca running from log-in does).
# Nothing reaches the user's own display or session bus. Exits 77 (skipped) without Xvfb.
set -e
command -v Xvfb >/dev/null && [ -x /usr/libexec/at-spi-bus-launcher ] || {
    echo "with_desktop: Xvfb or the AT-SPI bus launcher is missing" >&2
    exit 77
}
home=$(mktemp -d)
trap 'kill $xvfb 2>/dev/null; rm -rf "$home"' EXIT
# A display number nobody uses; Xvfb says which one it took.
Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp 3>"$home/display" 2>"$home/xvfb.log" &
xvfb=$!
while [ ! -s "$home/display" ]; do sleep 0.05; done
export DISPLAY=":$(cat "$home/display")" HOME="$home" XDG_RUNTIME_DIR="$home/run" \
    XDG_CONFIG_HOME="$home/config" XDG_CONFIG_DIRS="$home/machine" \
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0 QT_QPA_PLATFORM=xcb
mkdir -m 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- sh -c '
    /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
    bus=$!
    command -v openbox >/dev/null && openbox >/dev/null 2>&1 &
    wm=$!
    # The AT-SPI bus answers before anything that needs it starts.
    for _ in $(seq 100); do
        dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
            >/dev/null 2>&1 && break
        sleep 0.05
    done
    status=0
    "$@" || status=$?
    kill $wm $bus 2>/dev/null
    exit $status' sh "$@"
