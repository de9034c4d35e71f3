#!/usr/bin/env bash
# check_package.sh BUILD_DIR VERSION: builds the package with cpack and checks what it holds,
# its scripts and its unit. It installs nothing: the package is only taken apart in a
# temporary folder.
set -euo pipefail
build=$1 version=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/vkt-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

command -v cpack >/dev/null || { echo "cpack missing: skipped"; exit 77; }
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/out/vkt_*.deb)
echo "built $deb"

# Control data: name, version, dependencies, and the three maintainer scripts.
info=$(dpkg-deb -I "$deb")
grep -q "^ Package: vkt$" <<<"$info" || fail "package name"
grep -q "^ Version: $version$" <<<"$info" || fail "version $version"
depends=$(grep "^ Depends:" <<<"$info" || true)
for d in adduser libc6 libcurl4 libsodium23; do
  grep -q "$d" <<<"$depends" || fail "depends on $d: $depends"
done
for s in postinst prerm postrm; do
  grep -Eq "^ +[0-9]+ bytes, +[0-9]+ lines +\* +$s +#!/bin/sh" <<<"$info" || fail "executable $s script"
done

# Contents: the programs, language files, default settings, unit and guides; nothing shipped
# into the depot or /etc (the scripts make the depot), everything owned by root.
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/vkt ./usr/bin/vkt_file ./usr/bin/binreport ./usr/share/vkt/lng/VKT-pol.lng \
         ./usr/share/vkt/vkt.ini ./usr/lib/systemd/system/vkt.service ./usr/share/doc/vkt/installation.md \
         ./usr/share/doc/vkt/operator-guide.md ./usr/share/doc/vkt/upgrade-and-backup.md \
         ./usr/share/doc/vkt/troubleshooting.md; do
  grep -q " $f$" <<<"$contents" || fail "missing $f"
done
grep -Eq " \./(var|etc|srv|home)/" <<<"$contents" && fail "ships files outside /usr"
awk '{ print $2 }' <<<"$contents" | grep -qv '^root/root$' && fail "a file not owned by root"
grep -E " \./usr/bin/" <<<"$contents" | grep -qv '^-rwxr-xr-x' && fail "a program that is not 0755"

root="$work/root"
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$work/control"
for s in postinst prerm postrm; do sh -n "$work/control/$s" || fail "$s does not parse"; done
grep -q "adduser --system --group --home /var/lib/vkt" "$work/control/postinst" || fail "postinst makes no vkt user"
grep -q "adduser vkt dialout" "$work/control/postinst" || fail "postinst does not put vkt into dialout"

"$root/usr/bin/vkt" --version | grep -qx "vkt $version" || fail "vkt --version"

unit="$root/usr/lib/systemd/system/vkt.service"
grep -qx "ExecStart=/usr/bin/vkt --depot /var/lib/vkt" "$unit" || fail "ExecStart: $(grep ExecStart "$unit")"
for key in NoNewPrivileges=yes ProtectSystem=strict ReadWritePaths=/var/lib/vkt ProtectHome=yes PrivateTmp=yes \
           DevicePolicy=closed "DeviceAllow=char-ttyS rw" "DeviceAllow=char-ttyUSB rw" CapabilityBoundingSet= \
           "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX" User=vkt; do
  grep -qx "$key" "$unit" || fail "unit lacks $key"
done

# A depot made of the default settings opens no serial device and has nothing to complain of.
depot="$work/depot"
mkdir "$depot"
cp "$root/usr/share/vkt/vkt.ini" "$depot/"
ln -s "$root/usr/share/vkt/lng" "$depot/lng"
grep -q $'\r$' "$depot/vkt.ini" || fail "default vkt.ini without CR LF"
if check=$("$root/usr/bin/vkt" --depot "$depot" --check); then :; else fail "vkt --check of the default depot:"$'\n'"$check"; fi
[ "$(grep -c '^port [1-8] .*(absent: the port stays closed)' <<<"$check")" = 8 ] || fail "a default port opens a device:"$'\n'"$check"

if command -v systemd-analyze >/dev/null; then
  # The programs are looked up under the unpacked tree, not on this machine.
  if ! out=$(SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --root="$root" /usr/lib/systemd/system/vkt.service 2>&1) ||
     [ -n "$out" ]; then
    fail "systemd-analyze verify: $out"
  fi
else
  echo "systemd-analyze not present: unit not verified"
fi

if command -v lintian >/dev/null; then
  # The project has no licence text of its own yet, so no copyright file; everything else counts.
  lintian --fail-on error --suppress-tags no-copyright-file,debian-changelog-file-missing "$deb" ||
    fail "lintian"
else
  echo "lintian not present: skipped"
fi

[ "$failures" = 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "package checks passed"
