#!/bin/sh
# Runs a command in a private network namespace (unshare -n) whose loopback interface has IPv4
# only: IPv6 switched off on it, as on PCs where an administrator turned IPv6 off. Needs root, as
# CI runs; exits 77 (skipped) otherwise.
set -eu
[ "$(id -u)" = 0 ] || exit 77
if [ "${SEKORA_WITHOUT_IPV6:-}" != 1 ]; then
    SEKORA_WITHOUT_IPV6=1 exec unshare -n "$0" "$@"
fi
ip link set lo up
echo 1 >/proc/sys/net/ipv6/conf/lo/disable_ipv6
"$@"
