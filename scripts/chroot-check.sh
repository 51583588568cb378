#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The three packages as an image build installs them: into a fresh minimal chroot of this
# machine's Debian release (debootstrap), with systemd installed but not running and every
# service kept from starting (policy-rc.d), then checked: the unit enabled (its wants link), the
# system user and its files, the unit accepted by systemd-analyze verify, the configuration by
# qzserverd --check-config, the server started as the unit starts it (in a network namespace of
# its own) and answering /healthz; remove keeps the data, purge keeps the database by default
# and deletes it when debconf's answer says so, and a reinstall takes the kept database up again.
#
# Needs root and a Debian mirror, so ctest does not run it (see docs/chroot-check.md).
#   sudo scripts/chroot-check.sh [PACKAGE_DIR]     (default: build-pkg/packages, from scripts/package.sh)
# QZ_CHROOT_MIRROR (default http://deb.debian.org/debian), QZ_CHROOT_SECURITY_MIRROR
# (http://deb.debian.org/debian-security), QZ_CHROOT_RELEASE (this machine's), QZ_CHROOT_KEEP=1
# keeps the chroot and its log. Exit status: 0 every check passed, 1 a check failed, 2 a usage
# problem, 3 no chroot could be built (the mirror not reachable).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
pkgdir=${1:-"$root/build-pkg/packages"}
mirror=${QZ_CHROOT_MIRROR:-http://deb.debian.org/debian}
security=${QZ_CHROOT_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
. /etc/os-release
release=${QZ_CHROOT_RELEASE:-${VERSION_CODENAME:-}}

say() { printf 'chroot-check: %s\n' "$*"; }
[ "$(id -u)" -eq 0 ] || { say "run it as root (debootstrap, chroot and mount need it)" >&2; exit 2; }
[ -n "$release" ] || { say "no Debian release in /etc/os-release; set QZ_CHROOT_RELEASE" >&2; exit 2; }
command -v debootstrap >/dev/null || bash "$root/scripts/install-deps.sh" --test-tools
for tool in debootstrap unshare ip curl; do
  command -v "$tool" >/dev/null || { say "$tool is missing" >&2; exit 2; }
done

debs=()
for p in common client server; do
  f=$(find "$pkgdir" -maxdepth 1 -name "qztajzsz-${p}_*.deb" | sort | tail -n 1)
  [ -n "$f" ] || { say "no qztajzsz-${p}_*.deb in $pkgdir: build them with scripts/package.sh" >&2; exit 2; }
  debs+=("$f")
done
server_deb=${debs[2]}

work=$(mktemp -d /var/tmp/qz-chroot.XXXXXX)
c="$work/root"
log="$work/log"
: >"$log"
cleanup() {
  mountpoint -q "$c/proc" 2>/dev/null && umount "$c/proc"
  if [ "${QZ_CHROOT_KEEP:-0}" = 1 ]; then
    say "kept: $c (log $log)"
  else
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT

passed=0
failed=0
pass() { passed=$((passed + 1)); printf 'PASS  %s\n' "$*"; }
fail() { failed=$((failed + 1)); printf 'FAIL  %s\n' "$*"; }
# check TEXT COMMAND...: the command's output goes to the log.
check() {
  local text=$1; shift
  if { echo "## $text: $*"; "$@"; } >>"$log" 2>&1; then pass "$text"; else fail "$text (see the log)"; fi
}
# A command run inside the chroot, with a clean environment.
in_chroot() {
  chroot "$c" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}
# Steps without which nothing else can be checked.
must() {
  local text=$1; shift
  if { echo "## $text: $*"; "$@"; } >>"$log" 2>&1; then
    pass "$text"
  else
    fail "$text"
    tail -n 30 "$log"
    QZ_CHROOT_KEEP=1
    exit 1
  fi
}

say "Debian $release from $mirror into $c"
if ! debootstrap --variant=minbase "$release" "$c" "$mirror" >>"$log" 2>&1; then
  tail -n 15 "$log"
  say "debootstrap could not build a $release chroot from $mirror (not reachable?); nothing checked"
  QZ_CHROOT_KEEP=1
  exit 3
fi
pass "debootstrap --variant=minbase $release"

# An image being built: no service may start, whatever a maintainer script asks.
printf '#!/bin/sh\nexit 101\n' >"$c/usr/sbin/policy-rc.d"
chmod 0755 "$c/usr/sbin/policy-rc.d"
cat >"$c/etc/apt/sources.list" <<EOF
deb $mirror $release main
deb $mirror $release-updates main
deb $security $release-security main
EOF
mount -t proc proc "$c/proc"

must "apt-get update in the chroot" in_chroot apt-get update
# As in an image: systemd installed, not running (no /run/systemd/system in the chroot); man-db
# so that systemd-analyze verify finds the manual pages the unit's Documentation= names.
must "systemd and man-db installed, systemd not running" in_chroot apt-get install -y --no-install-recommends systemd man-db
check "no systemd running in the chroot" test ! -e "$c/run/systemd/system"

mkdir -p "$c/tmp/qz-debs"
cp "${debs[@]}" "$c/tmp/qz-debs/"
must "the three packages installed with apt-get" in_chroot sh -c 'apt-get install -y --no-install-recommends /tmp/qz-debs/*.deb'
for p in qztajzsz-common qztajzsz-client qztajzsz-server; do
  check "$p installed" sh -c "chroot '$c' dpkg-query -W -f='\${Status}' $p | grep -qx 'install ok installed'"
done

wants="$c/etc/systemd/system/multi-user.target.wants/qzserverd.service"
check "qzserverd.service enabled: multi-user.target.wants link" \
  sh -c "[ -L '$wants' ] && [ \"\$(readlink '$wants')\" = /lib/systemd/system/qzserverd.service ]"
check "systemctl is-enabled qzserverd.service: enabled" sh -c "chroot '$c' systemctl is-enabled qzserverd.service | grep -qx enabled"
started=0
for pid in $(pgrep -x qzserverd || true); do
  [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$c" ] && started=1
done
check "no qzserverd started by the installation (policy-rc.d)" test "$started" = 0

check "system user qzserverd: system uid, home /var/lib/qzserverd, no login shell" sh -c "
  chroot '$c' getent passwd qzserverd | awk -F: '\$3 < 1000 && \$6 == \"/var/lib/qzserverd\" && \$7 == \"/usr/sbin/nologin\" { ok = 1 } END { exit !ok }'"
check "system group qzserverd" sh -c "chroot '$c' getent group qzserverd >/dev/null"
check "system user's account not expired" sh -c "[ -z \"\$(chroot '$c' getent shadow qzserverd | cut -d: -f8)\" ]"
stat_is() { [ "$(chroot "$c" stat -c '%U:%G %a' "$1")" = "$2" ]; }
check "/var/lib/qzserverd qzserverd:qzserverd 700" stat_is /var/lib/qzserverd "qzserverd:qzserverd 700"
check "database made by postinst: /var/lib/qzserverd/qz.db" sh -c "chroot '$c' stat -c %U /var/lib/qzserverd/qz.db | grep -qx qzserverd"
check "/etc/qzserverd root:qzserverd 750" stat_is /etc/qzserverd "root:qzserverd 750"
check "session secret qzserverd:qzserverd 600" stat_is /etc/qzserverd/qzserverd.secret "qzserverd:qzserverd 600"
check "/etc/default/qzserverd root:root 600" stat_is /etc/default/qzserverd "root:root 600"

check "systemd-analyze verify qzserverd.service" in_chroot systemd-analyze verify /lib/systemd/system/qzserverd.service
exposure=$(in_chroot systemd-analyze security --offline=yes qzserverd.service 2>>"$log" \
  | sed -n 's/.*Overall exposure level for qzserverd.service: \([0-9][0-9.]*\).*/\1/p' || true)
check "systemd-analyze security --offline: exposure ${exposure:-?} <= 1.5" \
  awk -v e="${exposure:-99}" 'BEGIN { exit !(e ~ /^[0-9]+(\.[0-9]+)?$/ && e + 0 <= 1.5) }'
check "qzserverd --check-config as the service's user" \
  in_chroot runuser -u qzserverd -- /usr/bin/qzserverd --check-config --config /etc/qzserverd/qzserverd.ini

# Started as the unit starts it (its user, its command line), in a network namespace of its own
# so that its port is nobody else's; /healthz asked, then the clean stop on SIGTERM.
uid=$(chroot "$c" id -u qzserverd)
gid=$(chroot "$c" id -g qzserverd)
serve() {
  ip link set lo up
  chroot --userspec="$uid:$gid" "$c" /usr/bin/env -i PATH=/usr/bin:/bin QT_ENABLE_REGEXP_JIT=0 \
    /usr/bin/qzserverd --config /etc/qzserverd/qzserverd.ini &
  local pid=$! body="" i
  for i in $(seq 1 100); do
    body=$(curl -s --max-time 2 http://127.0.0.1:8443/healthz || true)
    [ -n "$body" ] && break
    sleep 0.2
  done
  echo "healthz: $body"
  kill -TERM "$pid"
  local status=0
  wait "$pid" || status=$?
  echo "exit status after SIGTERM: $status"
  [ "$body" = '{"status":"ok"}' ] && [ "$status" = 0 ]
}
export -f serve
export c uid gid
check "qzserverd starts as the unit's user, /healthz ok, clean stop on SIGTERM" unshare --net bash -c serve

# A user added now shows that a reinstall takes the kept database up again.
check "a user added to the database (qzbm as the service's user)" \
  in_chroot runuser -u qzserverd -- env QZ_PASSWORD=Chroot-check-4242 /usr/bin/qzbm --db /var/lib/qzserverd/qz.db admin user add 4242 chroot-check
check "remove: done" in_chroot apt-get remove -y qztajzsz-server
check "remove: database kept" test -f "$c/var/lib/qzserverd/qz.db"
check "remove: configuration kept" test -f "$c/etc/qzserverd/qzserverd.ini"
check "remove: system user kept" sh -c "chroot '$c' getent passwd qzserverd >/dev/null"

check "purge (debconf's default answer): done" in_chroot apt-get purge -y qztajzsz-server
check "purge, default answer: database kept" test -f "$c/var/lib/qzserverd/qz.db"
check "purge: configuration and secrets gone" test ! -e "$c/etc/qzserverd"
check "purge: unit no longer enabled" test ! -e "$wants" -a ! -L "$wants"
# A system user has no password ("!"): what locks it is the account's expiry.
check "purge: system user kept, its account expired" sh -c "[ \"\$(chroot '$c' getent shadow qzserverd | cut -d: -f8)\" = 1 ]"

cp "$server_deb" "$c/tmp/qz-debs/"
check "reinstall over the kept database" in_chroot sh -c "apt-get install -y --no-install-recommends /tmp/qz-debs/$(basename "$server_deb")"
check "reinstall: system user's account no longer expired" sh -c "[ -z \"\$(chroot '$c' getent shadow qzserverd | cut -d: -f8)\" ]"
check "reinstall: unit enabled again" test -L "$wants"
check "reinstall: the kept database in use (user 4242 there)" sh -c "
  chroot '$c' runuser -u qzserverd -- /usr/bin/qzbm --db /var/lib/qzserverd/qz.db admin user list | grep -q '^4242'"

check "debconf: purge-data answered true" \
  sh -c "echo 'qztajzsz-server qztajzsz-server/purge-data boolean true' | chroot '$c' debconf-set-selections"
check "purge (answer true): done" in_chroot apt-get purge -y qztajzsz-server
check "purge, answer true: /var/lib/qzserverd deleted" test ! -e "$c/var/lib/qzserverd"
check "purge, answer true: /var/log/qzserverd deleted" test ! -e "$c/var/log/qzserverd"
check "purge the other two: done" in_chroot apt-get purge -y qztajzsz-client qztajzsz-common
check "nothing of the packages left in /usr" sh -c "! find '$c/usr' -path '*qztajzsz*' -o -name 'qz*' -path '*/bin/*' | grep -q ."

say "$passed passed, $failed failed (Debian $release, $(date -u +%FT%TZ), packages $(basename "${debs[0]}" | sed 's/^qztajzsz-common_//; s/\.deb$//'))"
[ "$failed" -eq 0 ] || QZ_CHROOT_KEEP=1
[ "$failed" -eq 0 ]
