#!/usr/bin/env bash
# Builds the .deb from a finished build, checks what it declares and carries, unpacks it into a
# temporary root and starts both programs from the installed paths.
#   install-deb.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/corvanta_"$version"_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || fail "no corvanta_${version}_*.deb in $(ls "$work/out")"

depends=$(dpkg-deb -f "$deb" Depends)
for needed in libqt6widgets6 libqt6network6 libqt6keychain1 libcmark0.30.2 libpcre2-8-0 libsecret-1-0 xdg-utils \
              gstreamer1.0-plugins-good libqt6webenginewidgets6 libqt6webenginecore6-bin; do
  grep -q "$needed" <<<"$depends" || fail "Depends lacks $needed: $depends"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
for f in usr/bin/corvanta usr/bin/corvanta-cli usr/share/applications/com.velmora.corvanta.desktop \
         usr/share/metainfo/com.velmora.corvanta.metainfo.xml usr/share/icons/hicolor/scalable/apps/com.velmora.corvanta.svg \
         usr/share/doc/corvanta/copyright usr/lib/corvanta/corvanta_appview.so; do
  [ -e "$root/$f" ] || fail "missing /$f"
done
for size in 48 64 128 256 512; do
  png="$root/usr/share/icons/hicolor/${size}x${size}/apps/com.velmora.corvanta.png"
  [ -s "$png" ] || fail "missing $png"
  file "$png" | grep -q "$size x $size" || fail "$png is not ${size}x${size}: $(file "$png")"
done
desktop-file-validate "$root/usr/share/applications/com.velmora.corvanta.desktop"
appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/com.velmora.corvanta.metainfo.xml" >"$work/as.log" 2>&1 ||
  { cat "$work/as.log"; fail "metainfo"; }
grep -q "version=\"$version\"" "$root/usr/share/metainfo/com.velmora.corvanta.metainfo.xml" || fail "metainfo release"

out=$("$root/usr/bin/corvanta-cli" --version)
grep -qF "$version" <<<"$out" || fail "corvanta-cli --version printed: $out"

# The app from its installed path, in a private home, until its first frame.
home="$work/home"
mkdir -p "$home/run" && chmod 700 "$home/run"
frame=$(HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" QT_QPA_PLATFORM=offscreen \
        DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent CORVANTA_STARTUP_PROBE=1 \
        timeout 60 "$root/usr/bin/corvanta" 2>"$work/app.err") || { cat "$work/app.err"; fail "the app did not start"; }
grep -q "^first frame" <<<"$frame" || { cat "$work/app.err"; fail "no first frame: $frame"; }

# Where apt can, the declared dependencies must resolve on this system.
if command -v apt-get >/dev/null; then
  apt-get install -s -qq "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt cannot install the package"; }
fi
echo "ok: $(basename "$deb")"
