#!/bin/sh
# Builds the Debian package and checks its contents and dependencies. With --install (as root,
# on a machine that may be changed, as in CI) it also installs the package with apt-get and
# starts the installed program.
set -eu
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -B "$out" >/dev/null)
deb=$(ls "$out"/sekora_*.deb)
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/sekora ./usr/bin/sekora-settings \
         ./usr/share/applications/org.sekora.Sekora.desktop \
         ./usr/share/applications/org.sekora.Settings.desktop \
         ./usr/share/metainfo/org.sekora.Sekora.metainfo.xml \
         ./usr/share/icons/hicolor/32x32/apps/org.sekora.Sekora.png \
         ./usr/share/man/man1/sekora.1.gz ./usr/share/man/man1/sekora-settings.1.gz \
         ./usr/lib/sekora/sekora-oauth.so ./usr/lib/sekora/sekora-discover.so; do
    echo "$contents" | grep -qx "$f" || { echo "missing from the package: $f"; exit 1; }
done
depends=$(dpkg-deb -f "$deb" Depends)
for d in libcurl4 libqt6widgets6 libqt6keychain1 libsecret-1-0 libqt6networkauth6 libqt6network6 qt6-qpa-plugins \
         qt6-translations-l10n fonts-noto-cjk; do
    echo "$depends" | grep -q "$d" || { echo "missing dependency: $d"; exit 1; }
done
echo "package: ok"

[ "${2:-}" = --install ] || exit 0
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null
home=$(mktemp -d)
mkdir -p "$home/sekora"
printf '[mail]\ntransport=maildir\nfrom=uketsuke@example.co.jp\nmaildir=%s/outbox\n' "$home" \
    > "$home/sekora/sekora.conf"
# The installed program must start, sign on and stay up until it is told to go.
status=0
XDG_CONFIG_HOME="$home" QT_QPA_PLATFORM=offscreen timeout 5 /usr/bin/sekora 2>"$home/stderr" || status=$?
rm -rf "$home"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq sekora >/dev/null
[ "$status" -eq 124 ] || { echo "the installed program ended with status $status"; exit 1; }
echo "installed program: ok"
