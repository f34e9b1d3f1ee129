#!/bin/sh
# Runs a command inside a private D-Bus session with gnome-keyring's Secret Service, its login
# keyring unlocked with a test password, in a home folder of its own: the user's own keyring is
# never touched. With --silent first, the service's name is owned by a process that never
# answers instead, as a hung keyring daemon would.
set -e
service=keyring
if [ "$1" = --silent ]; then
    service=silent
    shift
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" SEKORA_TEST_KEYRING=$service
mkdir -m 700 "$XDG_RUNTIME_DIR"
if [ "$service" = silent ]; then
    dbus-run-session -- sh -c '
        /usr/bin/python3 "$(dirname "$0")/silent_secret_service.py" >"$HOME/ready" &
        service=$!
        while ! grep -q READY "$HOME/ready" 2>/dev/null; do sleep 0.05; done
        status=0
        "$@" || status=$?
        kill $service
        exit $status' "$0" "$@"
else
    dbus-run-session -- sh -c \
        'printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"' \
        sh "$@"
fi
