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
grep -E " \./usr/bin/." <<<"$contents" | grep -qv '^-rwxr-xr-x' && fail "a program that is not 0755"

root="$work/root"
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$work/control"
for s in postinst prerm postrm; do sh -n "$work/control/$s" || fail "$s does not parse"; done
grep -q "adduser --system --group" "$work/control/postinst" || fail "postinst makes no vkt user"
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
  # A copy whose programs are the unpacked ones: verify looks for them on this machine.
  sed "s|=/usr/bin/vkt|=$root/usr/bin/vkt|" "$unit" >"$work/vkt.service"
  out=$(systemd-analyze verify "$work/vkt.service" 2>&1) || fail "systemd-analyze verify: $out"
  [ -z "$out" ] || fail "systemd-analyze verify: $out"
  # The sandbox's rating, where this systemd can rate a unit file without a running systemd.
  if rating=$(systemd-analyze security --offline=true "$work/vkt.service" 2>/dev/null | grep "Overall exposure level"); then
    echo "$rating"
    grep -Eq ": [0-9.]+ (SAFE|OK)" <<<"$rating" || fail "the unit's exposure is above OK: $rating"
  fi
else
  echo "systemd-analyze not present: unit not verified"
fi

# The maintainer scripts run for real inside a mount namespace of their own, where /var/lib and
# /usr/share are empty memory file systems and the commands that would change the machine's
# users or services are stand-ins that only write down how they were called.
if unshare -m --propagation private true 2>/dev/null; then
  stubs="$work/stubs"
  mkdir "$stubs"
  for c in adduser systemctl; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$c" "$work/calls" >"$stubs/$c"
  done
  # The user does not exist before adduser made it.
  printf '#!/bin/sh\n[ "$1 $2" = "passwd vkt" ] && grep -q "^adduser --system" "%s" 2>/dev/null\n' "$work/calls" \
    >"$stubs/getent"
  # install -o vkt -g vkt needs the user: the stand-in drops the owner.
  printf '#!/bin/sh\nargs=""\nwhile [ $# -gt 0 ]; do case "$1" in -o|-g) shift 2;; *) args="$args $1"; shift;; esac; done\nexec /usr/bin/install $args\n' \
    >"$stubs/install"
  chmod +x "$stubs"/*
  cat >"$work/run-scripts.sh" <<SCRIPT
set -eu
mount -t tmpfs none /var/lib
mount -t tmpfs none /usr/share
cp -r "$root/usr/share/vkt" /usr/share/vkt
export PATH="$stubs:/usr/sbin:/usr/bin:/sbin:/bin"
sh "$work/control/postinst" configure ""
stat -c '%a %F' /var/lib/vkt
cmp /var/lib/vkt/vkt.ini /usr/share/vkt/vkt.ini && echo "default settings"
readlink /var/lib/vkt/lng
printf '[Main]\r\nNrVKT=7\r\n' >/var/lib/vkt/vkt.ini
sh "$work/control/postinst" configure 2.0.0.0
grep -q NrVKT=7 /var/lib/vkt/vkt.ini && echo "settings kept"
sh "$work/control/prerm" remove
sh "$work/control/postrm" remove
sh "$work/control/postrm" purge >/dev/null
[ -f /var/lib/vkt/vkt.ini ] && echo "depot kept"
SCRIPT
  if scripts=$(unshare -m --propagation private bash "$work/run-scripts.sh" 2>&1); then
    expected=$'750 directory\ndefault settings\n/usr/share/vkt/lng\nsettings kept\ndepot kept'
    [ "$scripts" = "$expected" ] || fail "maintainer scripts:"$'\n'"$scripts"
    calls=$(cat "$work/calls")
    grep -qx "adduser --system --group --home /var/lib/vkt --no-create-home --gecos VKT depot server vkt" <<<"$calls" ||
      fail "postinst made no system user: $calls"
    [ "$(grep -c "^adduser --system" <<<"$calls")" = 1 ] || fail "the user is made again on upgrade: $calls"
    grep -qx "adduser vkt dialout" <<<"$calls" || fail "vkt is not put into dialout: $calls"
  else
    fail "maintainer scripts failed:"$'\n'"$scripts"
  fi
else
  echo "no mount namespace for the maintainer scripts (not root): their run skipped"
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
