#!/usr/bin/env bash
# Builds the Debian package from a build folder, unpacks it into a scratch root as dpkg would
# install it, checks the desktop files, and starts the installed programs so that they find
# their data through the installed layout (no DOVELLA_DATA_DIR).
# Usage: check_package.sh BUILD_FOLDER SAMPLE_RECORD
set -euo pipefail
build=$(cd "$1" && pwd)
record=$(realpath "$2")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The programs are stripped in the package the test builds; a release package keeps
# whatever its build type gives.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" -D CPACK_STRIP_FILES=TRUE >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack could not build the package"; }
deb=$(ls "$scratch"/out/dovella_*.deb)
echo "package: $(basename "$deb")"
dpkg-deb --info "$deb" >"$scratch/info"
grep -q "^ Package: dovella$" "$scratch/info" || fail "package name"
grep -q "^ Depends: .*libqt6" "$scratch/info" || fail "the package does not depend on Qt: $(cat "$scratch/info")"
root=$scratch/root
dpkg-deb -x "$deb" "$root"

usr=$root/usr
for f in bin/dovella bin/dovella-cli bin/dovella-engine bin/dovella-bridge share/dovella/config.json \
         share/dovella/cacert.pem share/dovella/manual/manual.md share/doc/dovella/remote.md \
         share/dovella/i18n/locales/en/LC_MESSAGES/dovella.mo share/dovella/i18n/locales/jp/LC_MESSAGES/dovella.mo \
         share/applications/org.dovella.Dovella.desktop share/metainfo/org.dovella.Dovella.metainfo.xml \
         share/mime/packages/dovella.xml share/icons/hicolor/scalable/apps/org.dovella.Dovella.svg \
         share/icons/hicolor/48x48/apps/org.dovella.Dovella.png share/icons/hicolor/256x256/apps/org.dovella.Dovella.png; do
  [ -e "$usr/$f" ] || fail "the package lacks /usr/$f"
done
[ -z "$(find "$usr/share/dovella" -name '*.po')" ] || fail "catalogue sources are packaged"

desktop-file-validate "$usr/share/applications/org.dovella.Dovella.desktop" || fail "desktop entry"
appstreamcli validate --no-net --explain "$usr/share/metainfo/org.dovella.Dovella.metainfo.xml" ||
  fail "AppStream data"
# The file types resolve as a file manager resolves them: by the database built from the
# package's definitions.
update-mime-database "$usr/share/mime" 2>/dev/null
grep -q "application/x-go-sgf:\*\.sgf" "$usr/share/mime/globs2" || fail ".sgf is not a Go record"
grep -q "application/x-go-gib:\*\.gib" "$usr/share/mime/globs2" || fail ".gib is not a Go record"
grep -q "application/x-go-ngf:\*\.ngf" "$usr/share/mime/globs2" || fail ".ngf is not a Go record"

unset DOVELLA_DATA_DIR
export HOME=$scratch/home
mkdir -p "$HOME"
"$usr/bin/dovella" --version | grep -q "^dovella [0-9]" || fail "dovella --version"
"$usr/bin/dovella-cli" --version | grep -q "^dovella-cli [0-9]" || fail "dovella-cli --version"
"$usr/bin/dovella-bridge" --version | grep -q "^dovella-bridge [0-9]" || fail "dovella-bridge --version"
"$usr/bin/dovella-cli" info "$record" >"$scratch/info.txt" || { cat "$scratch/info.txt"; fail "dovella-cli info"; }
cat "$scratch/info.txt"
# The window on the offscreen platform: it copies the installed configuration, opens the
# record as a double-click would (`dovella %F`), and closes again.
QT_QPA_PLATFORM=offscreen "$usr/bin/dovella" "$record" --quit-after 2 >"$scratch/app.log" 2>&1 ||
  { cat "$scratch/app.log"; fail "the installed dovella did not start"; }
grep -q "Copied package config to local file $HOME/.dovella/config.json" "$scratch/app.log" ||
  { cat "$scratch/app.log"; fail "the installed configuration was not found"; }
grep -q "^Loaded $record" "$scratch/app.log" || { cat "$scratch/app.log"; fail "the record was not opened"; }
grep -q "FILENOTFOUND\|installation possibly broken" "$scratch/app.log" &&
  { cat "$scratch/app.log"; fail "a resource was not found in the installed layout"; }
echo "installed package works"
