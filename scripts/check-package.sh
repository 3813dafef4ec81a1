#!/usr/bin/env bash
# Makes the Debian package from a built Release tree and checks it: the files it holds, its
# control fields and conffiles, the AppStream metadata, the manual pages, the service's unit
# (systemd-analyze verify, then its security report printed), and lintian's verdict.
# Usage: scripts/check-package.sh BUILD_DIR
set -euo pipefail
build=$1
cd "$build"

rm -f motlin_*.deb
if ! cpack -G DEB >cpack.log 2>&1; then
  cat cpack.log >&2
  exit 1
fi
deb=$(ls motlin_*_amd64.deb)
fail() {
  echo "package: $*" >&2
  exit 1
}

echo "== $deb"
dpkg-deb -f "$deb"

# Exactly these files, nothing more or less.
expected=$(
  cat <<'LIST' | sort
./etc/default/motlind
./lib/systemd/system/motlind@.service
./usr/bin/motlin
./usr/bin/motlin-nodesim
./usr/bin/mtqtool
./usr/sbin/motlind
./usr/share/applications/motlin.desktop
./usr/share/doc/motlin/changelog.gz
./usr/share/doc/motlin/copyright
./usr/share/icons/hicolor/scalable/apps/motlin.svg
./usr/share/man/man1/motlin-nodesim.1.gz
./usr/share/man/man1/motlin.1.gz
./usr/share/man/man1/mtqtool.1.gz
./usr/share/man/man8/motlind.8.gz
./usr/share/metainfo/org.example.motlin.metainfo.xml
./usr/share/mime/packages/motlin.xml
LIST
)
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
echo "== files"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $2, $3, $6}'
if [ "$actual" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  fail "the file list differs from the expected one (< expected, > in the package)"
fi

field() { dpkg-deb -f "$deb" "$1"; }
project_version=$(sed -n 's/^project(motlin VERSION \([0-9.]*\).*/\1/p' ../CMakeLists.txt)
[ "$(field Version)" = "$project_version" ] || fail "version $(field Version), expected $project_version"
[ "$(field Section)" = electronics ] || fail "section $(field Section)"
[ "$(field Architecture)" = amd64 ] || fail "architecture $(field Architecture)"
[ -n "$(field Maintainer)" ] || fail "no maintainer"
depends=$(field Depends)
# The plugins, the font, and libraries that only the binaries' own list can name.
names=$(tr ',' '\n' <<<"$depends" | sed -e 's/^ *//' -e 's/[ (].*//')
for dep in qt6-qpa-plugins libqt6svg6 fonts-liberation libqt6widgets6 libqt6charts6 libqt6gui6 \
  libqt6core6 libc6 libstdc++6 libsystemd0; do
  grep -qxF -- "$dep" <<<"$names" || fail "Depends lacks $dep: $depends"
done

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$root/DEBIAN"
echo "== conffiles"
cat "$root/DEBIAN/conffiles"
[ "$(cat "$root/DEBIAN/conffiles")" = /etc/default/motlind ] || fail "conffiles should list /etc/default/motlind"
echo "== appstreamcli validate"
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.xml
echo "== manual pages"
for page in "$root"/usr/share/man/man1/*.1.gz "$root"/usr/share/man/man8/*.8.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  echo "$(basename "$page"): renders without warnings"
done

echo "== systemd-analyze verify"
# A copy of the template for one device, started from the extracted package.
units=$root/units
mkdir -p "$units"
sed "s|^ExecStart=/usr/sbin/motlind|ExecStart=$root/usr/sbin/motlind|" \
  "$root/lib/systemd/system/motlind@.service" >"$units/motlind@ttyUSB0.service"
verify=$(SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no "$units/motlind@ttyUSB0.service" 2>&1) ||
  fail "systemd-analyze verify: $verify"
[ -z "$verify" ] || fail "systemd-analyze verify: $verify"
echo "motlind@ttyUSB0.service: verified"
echo "== systemd-analyze security (goal: 2.0 or less)"
systemd-analyze security --offline=yes --no-pager "$units/motlind@ttyUSB0.service" | tail -n 3

echo "== lintian"
lintian --fail-on error --info "$deb"
echo "package: $build/$deb is ready"
