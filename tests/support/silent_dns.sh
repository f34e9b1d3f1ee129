#!/bin/sh
# Runs a command where the resolver never answers: in a private mount namespace (unshare -m),
# /etc/resolv.conf names a UDP socket on 127.0.0.153 that takes every query and answers none, as a
# DNS server behind a dead link would. The command sees SEKORA_SILENT_DNS=1. Needs root, as CI
# runs; exits 77 (skipped) otherwise.
set -eu
[ "$(id -u)" = 0 ] || exit 77
if [ "${SEKORA_SILENT_DNS:-}" != 1 ]; then
    SEKORA_SILENT_DNS=1 exec unshare -m "$0" "$@"
fi
dir=$(mktemp -d)
/usr/bin/python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.153", 53))
print("READY", flush=True)
while True:
    s.recv(4096)
' >"$dir/ready" &
silent=$!
trap 'kill $silent; rm -rf "$dir"' EXIT
while ! grep -q READY "$dir/ready" 2>/dev/null; do sleep 0.05; done
echo "nameserver 127.0.0.153" >"$dir/resolv.conf"
mount --bind "$dir/resolv.conf" /etc/resolv.conf
"$@"
