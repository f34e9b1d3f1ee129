#!/bin/sh
# Runs a command inside a private D-Bus session with gnome-keyring's Secret Service, its login
# keyring unlocked with a test password, in a home folder of its own: the user's own keyring is
# never touched.
set -e
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" SEKORA_TEST_KEYRING=1
mkdir -m 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- sh -c \
    'printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"' \
    sh "$@"
