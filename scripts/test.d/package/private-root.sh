#!/usr/bin/env bash
# Installs the package with dpkg into roots of their own, as a Debian system
# would, so that its maintainer scripts run for real: the operator's path
# from a fresh installation, an upgrade, removal and purge, and a link that a
# user planted where the package makes a folder. Each root is the system's
# /usr below a writable layer (dpkg installs into the layer), an empty dpkg
# database and the folders a system has; dpkg runs the scripts chrooted into
# it. A stand-in systemctl answers the scripts' calls.
# The agent runs there as its unit starts it, under the unit's protections
# (unit_sandbox.py), with its default sensors and a plug-in, against the
# broker and the cloud side that package.sh started.
# package.sh calls it as root inside a private mount namespace, where every
# mount made here ends with the namespace; status 77 when no such root can be
# made here:
#   unshare --mount --propagation private bash private-root.sh <package.deb> <work folder> \
#     ["<main port> <provisioning port> <keysmith store> <cloud side's folder>"]
set -euo pipefail
deb=$1
work=$2
read -r main_port prov_port broker_store cloud_answers <<<"${3:-}" || true
here=$(cd "$(dirname "$0")" && pwd)
failures=0
fail() { echo "package: FAIL: $*" >&2; failures=$((failures + 1)); }
step() { echo "== package: $*"; }

# new_root NAME: prints the path of a new root.
new_root() {
  local root=$work/$1 layer=$work/$1.layer
  mkdir -p "$root"/{usr,etc,proc,dev,run,tmp,var/tmp,var/lib/dpkg/{info,updates,triggers},var/log} "$layer"
  chmod 1777 "$root/tmp" "$root/var/tmp"
  # The layer needs a file system that can hold it (not the overlay / of a
  # container).
  mount -t tmpfs -o mode=0755 tmpfs "$layer" || exit 77
  mkdir "$layer/upper" "$layer/work"
  mount -t overlay overlay -o "lowerdir=/usr,upperdir=$layer/upper,workdir=$layer/work" "$root/usr" || exit 77
  local link
  for link in bin sbin lib lib64; do
    if [ -L "/$link" ]; then ln -s "$(readlink "/$link")" "$root/$link"; fi
  done
  mount --rbind /proc "$root/proc"
  touch "$root/dev/null"
  mount --bind /dev/null "$root/dev/null"
  cp /etc/passwd /etc/group /etc/nsswitch.conf "$root/etc/"
  printf '127.0.0.1\tlocalhost\n' >"$root/etc/hosts"
  [ ! -e /etc/ld.so.cache ] || cp /etc/ld.so.cache "$root/etc/"
  touch "$root/var/lib/dpkg/status"
  # A container's policy-rc.d forbids every service action; a system has none.
  rm -f "$root/usr/sbin/policy-rc.d"
  echo "$root"
}

# with_systemd ROOT: the scripts see a running service manager, whose
# systemctl records the calls they may make and refuses any other.
with_systemd() {
  mkdir -p "$1/run/systemd/system"
  cat >"$1/usr/local/sbin/systemctl" <<'STANDIN'
#!/bin/sh
case "$*" in
"--system daemon-reload" | "daemon-reload" | "try-restart telltale.service" | "stop telltale.service")
    echo "$*" >>/run/systemctl.calls
    exit 0
    ;;
esac
echo "refused: $*" >>/run/systemctl.calls
echo "systemctl (stand-in): refused: $*" >&2
exit 1
STANDIN
  chmod 755 "$1/usr/local/sbin/systemctl"
}

# The PATH of a system's root, for the commands run in a root and for dpkg's
# maintainer scripts.
system_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

# in_root ROOT COMMAND...: runs a command in the root with the system's PATH.
in_root() {
  local root=$1
  shift
  PATH=$system_path chroot "$root" "$@"
}

# package ROOT dpkg-option...: dpkg on the root; its output is kept in
# $work/dpkg.out. The root has no other packages, so dependencies are not
# looked at.
package() {
  local root=$1
  shift
  PATH=$system_path timeout 120 dpkg --root="$root" --force-depends "$@" >"$work/dpkg.out" 2>&1
}

# take_calls ROOT: the calls the stand-in systemctl recorded since the last
# time, as "call; call; ", into $calls.
take_calls() {
  local file=$1/run/systemctl.calls
  calls=
  [ ! -e "$file" ] || calls=$(sed 's/$/; /' "$file" | tr -d '\n')
  rm -f "$file"
  [[ $calls != *refused* ]] || fail "the scripts made calls that the service manager refused: $calls"
}
mode_of() { stat -c '%F %a %u' "$1" 2>/dev/null || echo missing; }

# A user plants links where the scripts make folders before the package comes
# (in a /var/crash open to all, as some systems keep it for their crash
# reporter): the scripts must not change the link's target. A link that only
# root could have made (in /var/log) is root's choice and stays.
step "dpkg: a planted link"
root=$(new_root planted)
mkdir -p "$root/var/crash" "$root/srv/halyard-log"
chmod 1777 "$root/var/crash"
chmod 755 "$root/etc" "$root/srv/halyard-log"
ln -s ../../etc "$root/var/crash/quorix"
chown -h 65534:65534 "$root/var/crash/quorix"
ln -s ../../srv/halyard-log "$root/var/log/halyard"
before_etc=$(mode_of "$root/etc")
before_log=$(mode_of "$root/srv/halyard-log")
if ! package "$root" -i "$deb"; then
  fail "dpkg -i failed with a planted link: $(cat "$work/dpkg.out")"
else
  [ "$(mode_of "$root/etc")" = "$before_etc" ] ||
    fail "the planted link's target /etc changed from $before_etc to $(mode_of "$root/etc")"
  [ "$(mode_of "$root/var/crash/quorix")" = "directory 700 0" ] ||
    fail "/var/crash/quorix is no folder of root's with mode 0700: $(mode_of "$root/var/crash/quorix")"
  grep -q '/var/crash/quorix is no folder' "$work/dpkg.out" || fail "the scripts did not say that they replaced the link"
  [ "$(readlink "$root/var/log/halyard")" = ../../srv/halyard-log ] || fail "root's link /var/log/halyard was replaced"
  [ "$(mode_of "$root/srv/halyard-log")" = "$before_log" ] ||
    fail "the target of root's link /var/log/halyard changed to $(mode_of "$root/srv/halyard-log")"
  [ ! -e "$root/run/systemctl.calls" ] || fail "systemctl was called without a service manager"
fi

# The operator's path from the operating guide (doc/operating.md) on a fresh installation, then an
# upgrade, removal and purge, with a service manager.
step "dpkg: install, the operator's path, upgrade, remove, purge"
root=$(new_root fresh)
with_systemd "$root"
if ! package "$root" -i "$deb"; then
  fail "dpkg -i failed: $(cat "$work/dpkg.out")"
else
  for folder in "var/lib/halyard/certs 700" "var/lib/telltale 700" "var/log/telltale 750" "var/log/halyard 700" \
    "var/crash/quorix 700"; do
    read -r path mode <<<"$folder"
    [ "$(mode_of "$root/$path")" = "directory $mode 0" ] || fail "/$path is not root's with mode $mode: $(mode_of "$root/$path")"
  done
  take_calls "$root"
  [ "$calls" = "--system daemon-reload; " ] || fail "a first installation asked the service manager for more than a reload: $calls"

  # Create the device certificates in the installed system; the agent then
  # uses the store that the running broker's certificates came from, as it
  # would on a device whose broker was set up from it. Then the operator's
  # edit of the connector file (the broker's ports) and the unit's start.
  in_root "$root" keysmith --createAllCertificates >"$work/keysmith.out" 2>&1 ||
    fail "keysmith --createAllCertificates failed in the installed system: $(cat "$work/keysmith.out")"
  [ -z "$broker_store" ] || cp -p "$broker_store"/*.crt "$broker_store"/*.key "$root/var/lib/halyard/certs/"
  ca_key=$(sha256sum <"$root/var/lib/halyard/certs/QuorixAuthority.key" 2>/dev/null || true)
  [ -n "$ca_key" ] || fail "keysmith wrote no CA key into the store"
  sed -i -e "s/^MqttPort .*/MqttPort ${main_port:-8993}/" -e "s/^MqttProvisionPort .*/MqttProvisionPort ${prov_port:-8994}/" \
    "$root/etc/telltale/connector.conf"
  bash "$here/sandboxed-agent.sh" "$root" "$work" "$cloud_answers" || failures=$((failures + 1))
  # halyard without the device service names its pid file and ends with
  # status 1; it logs into its folder.
  status=0
  in_root "$root" halyard </dev/null >"$work/halyard.out" 2>"$work/halyard.err" || status=$?
  [ "$status" = 1 ] || fail "halyard without the device service ended with $status: $(cat "$work/halyard.out" "$work/halyard.err")"
  grep -q '^halyard: .* (/run/halyard.pid: No such file or directory)$' "$work/halyard.err" ||
    fail "halyard without the device service does not name its pid file on standard error: $(cat "$work/halyard.err")"
  if ! ls "$root"/var/log/halyard/*_logfile.log >/dev/null 2>&1; then
    fail "halyard wrote no log in /var/log/halyard: $(cat "$work/halyard.out" "$work/halyard.err")"
  elif grep -h 'ResourceLoader:.*not matching' "$root"/var/log/halyard/*_logfile.log; then
    fail "halyard finds that its own language resources do not match its version (above)"
  fi
  # Without its log folder the log goes where standard error says: the
  # installation's logfiles/, the link to the crash dumps.
  mv "$root/var/log/halyard" "$root/var/log/halyard.aside"
  in_root "$root" halyard </dev/null >/dev/null 2>"$work/halyard.err" || true
  grep -qx 'halyard: no log folder /var/log/halyard/: the log goes to /usr/lib/quorix/logfiles/halyard_logfile.log' \
    "$work/halyard.err" || fail "halyard without /var/log/halyard does not say where its log goes: $(cat "$work/halyard.err")"
  grep -q 'Configuration: Daemon not running' "$root/var/crash/quorix/halyard_logfile.log" 2>/dev/null ||
    fail "halyard without /var/log/halyard did not log where it said"
  rm -f "$root/var/crash/quorix/halyard_logfile.log"
  mv "$root/var/log/halyard.aside" "$root/var/log/halyard"
  # A crash dump as halyard names them.
  touch "$root/var/crash/quorix/halyard_SV_14.1.75_2026-01-01-120000.amd64.core"
  # What the operator made besides: the link of "systemctl enable telltale"
  # and the broker's set-up by broker.conf's commands.
  wants=$root/etc/systemd/system/multi-user.target.wants
  mkdir -p "$wants" "$root/etc/mosquitto/conf.d" "$root/etc/mosquitto/quorix"
  ln -s /lib/systemd/system/telltale.service "$wants/telltale.service"
  touch "$root/etc/mosquitto/conf.d/quorix.conf" "$root/etc/mosquitto/quorix/Mqtt-Broker.key"

  # The broker's certificate as a version without key identifiers and
  # purposes made it, in a store without the CA's record: the upgrade names
  # it and the command that renews it, and that command gives it both.
  certs=$root/var/lib/halyard/certs
  old_broker=$work/old-broker
  mkdir -p "$old_broker"
  printf 'keyUsage=digitalSignature,keyEncipherment,keyAgreement\nsubjectAltName=DNS:localhost\nsubjectKeyIdentifier=none\nauthorityKeyIdentifier=none\n' >"$old_broker/ext"
  openssl req -new -key "$certs/Mqtt-Broker.key" -subj /O=QuorixGmbH/CN=Mqtt-Broker -out "$old_broker/csr" &&
    openssl x509 -req -in "$old_broker/csr" -CA "$certs/QuorixAuthority.crt" -CAkey "$certs/QuorixAuthority.key" \
      -set_serial 7 -days 365 -extfile "$old_broker/ext" -out "$certs/Mqtt-Broker.crt" 2>/dev/null ||
    fail "could not make the broker's certificate of an earlier version"
  rm -f "$certs/QuorixAuthority.issued"
  take_calls "$root"
  if ! package "$root" -i "$deb"; then
    fail "the upgrade failed: $(cat "$work/dpkg.out")"
  else
    take_calls "$root"
    [ "$(grep -o 'try-restart telltale.service' <<<"$calls" | wc -l)" = 1 ] ||
      fail "the upgrade did not ask once for a try-restart of the agent: $calls"
    grep -qx "MqttPort ${main_port:-8993}" "$root/etc/telltale/connector.conf" ||
      fail "the upgrade replaced the edited connector.conf"
    grep -q "^quorix: /var/lib/halyard/certs/Mqtt-Broker.crt lacks a subject key identifier, an authority key identifier, a purpose" "$work/dpkg.out" ||
      fail "the upgrade did not name the broker's certificate without key identifiers: $(cat "$work/dpkg.out")"
    grep -q 'renew them over their keys with: keysmith --renewBroker$' "$work/dpkg.out" ||
      fail "the upgrade did not give the command that renews the broker: $(cat "$work/dpkg.out")"
    key_before=$(sha256sum <"$certs/Mqtt-Broker.key")
    in_root "$root" keysmith --renewBroker >"$work/keysmith.out" 2>&1 ||
      fail "the renewal that the upgrade named failed: $(cat "$work/keysmith.out")"
    shown=$(openssl x509 -noout -ext authorityKeyIdentifier,extendedKeyUsage -in "$certs/Mqtt-Broker.crt" 2>/dev/null)
    [[ $shown == *"Authority Key Identifier"* && $shown == *"TLS Web Server Authentication"* ]] ||
      fail "the renewed broker certificate lacks its key identifier or purpose: $shown"
    [ "$(sha256sum <"$certs/Mqtt-Broker.key")" = "$key_before" ] || fail "the renewal did not keep the broker's key"
    grep -q '^Started the record /var/lib/halyard/certs/QuorixAuthority.issued' "$work/keysmith.out" ||
      fail "the first run after the upgrade did not start the CA's record: $(cat "$work/keysmith.out")"
  fi

  if ! package "$root" -r quorix; then
    fail "dpkg -r failed: $(cat "$work/dpkg.out")"
  else
    take_calls "$root"
    [[ $calls == *"stop telltale.service; "* ]] || fail "removal did not stop the agent: $calls"
    [[ $calls != *"try-restart"* ]] || fail "removal restarted the agent: $calls"
    [ -s "$root/var/log/telltale/telltale.log" ] || fail "removal took the logs"
  fi

  if ! package "$root" -P quorix; then
    fail "dpkg -P failed: $(cat "$work/dpkg.out")"
  else
    for gone in var/log/telltale var/log/halyard var/crash/quorix etc/telltale.conf; do
      if [ -e "$root/$gone" ] || [ -L "$root/$gone" ]; then fail "purge left /$gone"; fi
    done
    [ "$(sha256sum <"$root/var/lib/halyard/certs/QuorixAuthority.key" 2>/dev/null)" = "$ca_key" ] ||
      fail "purge removed or changed the device CA's key"
    [ -s "$root/var/lib/telltale/sensors.json" ] || fail "purge removed the sensors file with the cloud's ids"
    for kept in /var/lib/halyard/certs /var/lib/telltale; do
      grep -q "kept $kept: " "$work/dpkg.out" || fail "purge did not say that it keeps $kept: $(cat "$work/dpkg.out")"
    done
    [ ! -L "$wants/telltale.service" ] || fail "purge left the link that systemctl enable telltale made"
    for made in /etc/mosquitto/conf.d/quorix.conf /etc/mosquitto/quorix/Mqtt-Broker.key; do
      [ -e "$root$made" ] || fail "purge removed $made, which the operator made"
    done
    grep -q "kept what broker.conf's commands made for the broker: /etc/mosquitto/conf.d/quorix.conf /etc/mosquitto/quorix;" \
      "$work/dpkg.out" || fail "purge did not name the broker's set-up that it keeps: $(cat "$work/dpkg.out")"
    take_calls "$root"
  fi
fi

exit $((failures > 0))
