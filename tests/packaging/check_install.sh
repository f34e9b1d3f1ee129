#!/bin/sh
# Installs into a staging folder and checks what a desktop expects to find there.
set -eu
build=$1
source=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage" >/dev/null
id=org.sekora.Sekora
for f in bin/sekora bin/sekora-settings \
         share/applications/$id.desktop share/applications/org.sekora.Settings.desktop \
         share/metainfo/$id.metainfo.xml \
         share/icons/hicolor/16x16/apps/$id.png \
         share/icons/hicolor/32x32/apps/$id.png \
         share/man/man1/sekora.1.gz share/man/man1/sekora-settings.1.gz \
         share/doc/sekora/sekora.conf.example; do
    [ -s "$stage/$f" ] || { echo "missing: $f"; exit 1; }
done
# The modules that need Qt Network (OAuth 2.0, the server look-up), where the installed program
# looks for them.
for module in oauth:sekora_oauth_backend discover:sekora_discovery_backend; do
    file=$(find "$stage" -path "*/sekora/sekora-${module%%:*}.so")
    [ -n "$file" ] && nm -D "$file" | grep -q " T ${module#*:}" ||
        { echo "missing: the module sekora-${module%%:*}.so"; exit 1; }
done
# An installed program looks for its modules only where it was installed: no file may name the
# tree it was built from, where anyone who can write there could plant a library.
if [ "${3:-}" != skip-tree-check ] && grep -rlF -e "$build" -e "$source" "$stage"; then
    echo "the files above name the build or source tree"; exit 1
fi
desktop-file-validate "$stage/share/applications/$id.desktop"
desktop-file-validate "$stage/share/applications/org.sekora.Settings.desktop"
appstreamcli validate --no-net "$stage/share/metainfo/$id.metainfo.xml"
file "$stage/share/icons/hicolor/16x16/apps/$id.png" | grep -q "PNG image data, 16 x 16"
file "$stage/share/icons/hicolor/32x32/apps/$id.png" | grep -q "PNG image data, 32 x 32"
man -l "$stage/share/man/man1/sekora.1.gz" 2>/dev/null | grep -q "password_command"
man -l "$stage/share/man/man1/sekora-settings.1.gz" 2>/dev/null | grep -q "sekora-settings"
echo "install: ok"
