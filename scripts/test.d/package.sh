#!/usr/bin/env bash
# Installs a Release build into a staging folder and checks the layout and the
# modes the programs rely on, then builds the Debian package and lets lintian
# judge it: any lintian error fails. As root it also starts Debian's mosquitto
# with the sample broker configuration. Every step has a time limit.
#   QX_RELEASE_BUILD_DIR   build folder (default build-release, shared with
#                          other Release steps)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QX_RELEASE_BUILD_DIR:-build-release}
jobs=${QX_JOBS:-$(nproc)}

export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

work=$(mktemp -d /tmp/qx-package.XXXXXX)
# The broker check below starts a broker of its own and gives it a folder.
broker_pid=
broker_root=
# The cloud side connected to that broker, and what the agent in the private
# root needs of both: "main-port provisioning-port store cloud-folder".
cloud_pid=
agent_broker=
running() { local state; state=$(ps -o stat= -p "$1") && [[ $state != Z* ]]; }
# stop PID: SIGTERM, then SIGKILL after 20 s.
stop() {
  if [ -n "$1" ] && kill "$1" 2>/dev/null; then
    local deadline=$((SECONDS + 20))
    while running "$1" && ((SECONDS < deadline)); do sleep 0.1; done
    kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
  fi
}
cleanup() {
  stop "$cloud_pid"
  stop "$broker_pid"
  rm -rf "$work" ${broker_root:+"$broker_root"}
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
failures=0
fail() { echo "package: FAIL: $*" >&2; failures=$((failures + 1)); }
step() { echo "== package: $*"; }

# A folder another step configured keeps its own choices (tests on or off);
# a new one builds no tests. The package never links libstdc++ in.
step "configure $build"
options=(-DCMAKE_BUILD_TYPE=Release -DQX_SANITIZE=OFF -DQX_TSAN=OFF -DQX_STATIC_LIBSTDCXX=OFF)
[ -e "$build/CMakeCache.txt" ] || options+=(-DQX_BUILD_TESTS=OFF -DQX_BUILD_BENCH=OFF -DQX_BUILD_FUZZERS=OFF)
timeout 300 cmake -S . -B "$build" -G Ninja "${options[@]}" >/dev/null

# Only what is installed; halyard joins once it is a target.
targets=(telltale keysmith QXResource_en QXResource qx_package_docs)
if timeout 60 cmake --build "$build" --target help | grep -q '^halyard:'; then targets+=(halyard); fi
step "build ${targets[*]}"
timeout 1800 cmake --build "$build" -j "$jobs" --target "${targets[@]}"

stage=$work/stage
step "install into $stage"
DESTDIR=$stage timeout 120 cmake --install "$build" --prefix /usr >/dev/null

# path type mode [link target]
expect() {
  local path=$stage/$1 type=$2 mode=$3
  if [ "$type" = link ]; then
    if [ ! -L "$path" ]; then fail "$1 is not a link"; return; fi
    [ "$(readlink "$path")" = "$4" ] || fail "$1 points to $(readlink "$path"), not $4"
    [ -e "$path" ] || fail "$1 dangles"
    return
  fi
  if [ -L "$path" ] || { [ "$type" = dir ] && [ ! -d "$path" ]; } || { [ "$type" = file ] && [ ! -f "$path" ]; }; then
    fail "$1 is not a $type"
    return
  fi
  local actual
  actual=$(stat -c '%a' "$path")
  [ "$actual" = "$mode" ] || fail "$1 has mode $actual, not $mode"
}

step "check the layout"
bin=usr/lib/quorix/qx_bin
programs=(telltale keysmith)
[[ " ${targets[*]} " == *" halyard "* ]] && programs+=(halyard)
for program in "${programs[@]}"; do
  expect "$bin/$program" file 755
  expect "usr/sbin/$program" link 755 "../lib/quorix/qx_bin/$program"
done
expect "$bin/resources" dir 755
expect "$bin/resources/QXResource_en.so" file 644
expect "$bin/resources/QXResource.so" file 644
expect var/lib/halyard/certs dir 700
expect var/lib/telltale dir 700
expect var/log/telltale dir 750
[[ " ${targets[*]} " == *" halyard "* ]] && expect var/log/halyard dir 700
expect etc/telltale.conf file 644
expect etc/telltale/connector.conf file 644
expect etc/telltale/sensors.default.json file 644
expect usr/lib/systemd/system/telltale.service file 644
expect usr/share/doc/quorix/copyright file 644
expect usr/share/doc/quorix/changelog.gz file 644
expect usr/share/doc/quorix/README.Debian file 644
expect usr/share/doc/quorix/operating.md.gz file 644
expect usr/share/lintian/overrides/quorix file 644
expect usr/share/man/man8/telltale.8.gz file 644
[[ " ${targets[*]} " == *" halyard "* ]] && expect usr/share/man/man8/halyard.8.gz file 644
# Crash dumps hold the process's memory: root's alone, reached through the
# installation folder (the link points outside the staging folder, so only
# its target is compared).
expect var/crash/quorix dir 700
[ "$(readlink "$stage/usr/lib/quorix/logfiles")" = /var/crash/quorix ] ||
  fail "usr/lib/quorix/logfiles is not a link to /var/crash/quorix"
expect usr/share/man/man8/keysmith.8.gz file 644
[ -z "$(ls -A "$stage/var/lib/halyard/certs" 2>/dev/null)" ] || fail "the certificate store is not empty"

# The resources are what the programs load: they must export the text table.
for resource in QXResource_en QXResource; do
  nm -D --defined-only "$stage/$bin/resources/$resource.so" | grep -q ' qxStringTable$' ||
    fail "$resource.so exports no qxStringTable"
done
readelf -d "$stage/$bin/telltale" | grep -q 'NEEDED.*libstdc++' ||
  fail "telltale has libstdc++ linked in (QX_STATIC_LIBSTDCXX must be off for a package)"

# The programs run as root and read outside input: each is built with stack
# protection, checked string functions and a relocation table that is bound
# at start and then read-only (lintian's hardening tags below say the same).
step "check the hardening and the shared libraries of the programs"
for program in "${programs[@]}"; do
  file=$stage/$bin/$program
  dynamic=$(readelf -d "$file")
  grep -Eq 'FLAGS.*(BIND_NOW| NOW)' <<<"$dynamic" || fail "$program is not linked with -z now"
  readelf -lW "$file" | grep -q 'GNU_RELRO' || fail "$program has no read-only relocations (-z relro)"
  symbols=$(nm -D --undefined-only "$file")
  grep -Eq ' __stack_chk_fail(@|$)' <<<"$symbols" || fail "$program is built without stack protection"
  grep -Eq ' __[a-z_]+_chk(@|$)' <<<"$symbols" || fail "$program calls no checked string functions (_FORTIFY_SOURCE)"
done

# Each program records the shared libraries it calls and no others (sorted,
# without their versions and the dynamic loader): keysmith and telltale stand
# on the foundation alone and load none of the libraries of the account side.
# telltale calls libssl itself to tell which check of a broker's certificate
# failed; libmosquitto loads it anyway.
# ldd shows what loading each brings in.
declare -A libraries=(
  [telltale]="libc libcrypto libgcc_s libjson-c libmosquitto libssl libstdc++"
  [keysmith]="libboost_filesystem libboost_program_options libc libcrypto libgcc_s libjsoncpp libstdc++"
  [halyard]="libboost_chrono libboost_filesystem libboost_program_options libboost_thread libc libcrypto++ libcurl libgcc_s libjsoncpp libprotobuf-lite libstdc++"
)
for program in "${programs[@]}"; do
  file=$stage/$bin/$program
  needed=$(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | sed 's/\.so.*//' | grep -v '^ld-linux' | sort | xargs)
  loaded=$(ldd "$file")
  echo "$program: $(wc -l <<<"$loaded") entries in ldd; needs $needed"
  [ "$needed" = "${libraries[$program]}" ] ||
    fail "$program needs other libraries than expected: $needed (expected: ${libraries[$program]})"
  ! grep -q 'not found' <<<"$loaded" || fail "$program needs a library the system lacks: $(grep 'not found' <<<"$loaded")"
done

# The installed programs start through their links with the libraries the
# system has (telltale -V ends with status 1 by design; its text counts).
step "run the installed programs"
version=$(timeout 20 "$stage/usr/sbin/telltale" -V 2>&1) || true
grep -q 'Monitoring Agent' <<<"$version" || fail "the installed telltale does not run: $version"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/smoke.key" -out "$work/smoke.crt" -days 1 \
  -subj "/CN=package-check" 2>/dev/null
name=$(KEYSMITH_STORE_DIR=$work/store timeout 20 "$stage/usr/sbin/keysmith" --getCertificateCN "$work/smoke.crt" 2>&1) ||
  fail "the installed keysmith failed: $name"
grep -q 'package-check' <<<"$name" || fail "the installed keysmith printed no common name: $name"

# Every key the agent requires is set, with the log level asked for a new
# installation; the connector file names everything the library requires.
value() { awk -v key="$2" '$1 == key { sub(/^[ \t]*[^ \t]+[ \t]+/, ""); print; exit }' "$stage/$1"; }
for key in LOGFILE PIDFILE SYSTEMMONITORS OLDSYSTEMMONITORS DEFAULTSYSTEMMONITORS CONNECTORCONFFILE LOGFILEMAXSIZE; do
  [ -n "$(value etc/telltale.conf "$key")" ] || fail "telltale.conf sets no $key"
done
[ "$(value etc/telltale.conf LOGLEVEL)" = 1 ] || fail "telltale.conf does not set LOGLEVEL 1"
[ "$(value etc/telltale.conf CONNECTORCONFFILE)" = /etc/telltale/connector.conf ] ||
  fail "telltale.conf names another connector file"
[ "$(value etc/telltale.conf DEFAULTSYSTEMMONITORS)" = /etc/telltale/sensors.default.json ] ||
  fail "telltale.conf names other default sensors"
for key in MqttHost MqttProvisionPort MqttPort CaFile CertFolder; do
  [ -n "$(value etc/telltale/connector.conf "$key")" ] || fail "connector.conf sets no $key"
done
/usr/bin/python3 -c 'import json,sys; json.load(open(sys.argv[1]))["sensors"]' \
  "$stage/etc/telltale/sensors.default.json" || fail "sensors.default.json is not a sensors file"

# The manual pages parse without a warning, as lintian reads them, and
# halyard's names what an operator looks for.
step "check the manual pages"
for page in "$stage"/usr/share/man/man8/*.8.gz; do
  complaints=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) ||
    fail "man cannot read $(basename "$page")"
  [ -z "$complaints" ] || fail "$(basename "$page") does not parse cleanly: $complaints"
done
if [[ " ${targets[*]} " == *" halyard "* ]]; then
  page=$(zcat "$stage/usr/share/man/man8/halyard.8.gz")
  for wanted in '.SH EXAMPLES' '.SH FILES' '.SH SEE ALSO' /run/halyard.pid /run/halyard.ipc /var/log/halyard/ \
    /var/crash/quorix/ /usr/lib/quorix/qx_bin/resources/ /usr/share/doc/quorix/copyright '.BR telltale (8)' \
    '.BR keysmith (8)'; do
    grep -qF -- "$wanted" <<<"$page" || fail "halyard(8) lacks $wanted"
  done
fi

# The unit starts the installed program in the foreground and has no reload:
# SIGHUP stops the agent. It names its documentation.
unit=$stage/usr/lib/systemd/system/telltale.service
grep -qx 'ExecStart=/usr/sbin/telltale -C /etc/telltale.conf -d' "$unit" || fail "the unit's ExecStart is not the installed telltale -d"
grep -q '^Documentation=man:telltale(8)' "$unit" || fail "the unit names no manual page"
grep -qx 'Type=simple' "$unit" || fail "the unit is not Type=simple"
! grep -q '^ExecReload' "$unit" || fail "the unit has an ExecReload"
# A broker on this machine starts first when both start.
grep -Eq '^After=.*\bmosquitto\.service\b' "$unit" || fail "the unit does not start after mosquitto.service"
# The service manager's own checks, on a copy that names the staged program:
# the unit is valid, and its protections rate an exposure of at most 5.0
# (systemd's threshold counts tenths). That the agent runs under them is
# shown in the private root below.
if command -v systemd-analyze >/dev/null; then
  sed "s#^ExecStart=/usr/sbin/#ExecStart=$stage/usr/sbin/#" "$unit" >"$work/telltale.service"
  timeout 60 systemd-analyze verify --man=no "$work/telltale.service" || fail "systemd-analyze rejects the unit"
  status=0
  exposure=$(timeout 60 systemd-analyze security --offline=true --threshold=50 "$work/telltale.service" 2>&1) ||
    status=$?
  echo "package: $(grep 'Overall exposure level' <<<"$exposure" || echo "no exposure level: $exposure")"
  [ "$status" -eq 0 ] || fail "the unit's exposure is above 5.0 (systemd-analyze security --offline=true):
$(grep '✗' <<<"$exposure")"
else
  fail "systemd-analyze is missing (scripts/install-deps installs systemd)"
fi

# The broker's samples work with Debian's mosquitto as its unit runs it: as
# root, with /etc/mosquitto/mosquitto.conf, turning into the user mosquitto
# before it opens a certificate. Its copy of that file here differs only in
# the folders (this check's own, in place of /etc, /run, /var), the broker
# takes two free loopback ports, and it gets its certificate files by the
# commands that broker.conf gives the operator, from a keysmith store that
# stays root's alone. Then the provisioning exchange runs with keysmith as the
# signing cloud side, and the certificate it issued connects on the
# authenticated listener.
step "Debian's mosquitto with the sample broker configuration"
examples=usr/share/doc/quorix/examples
for sample in broker.conf broker-devices.acl broker-provisioning.acl; do
  expect "$examples/$sample" file 644
done
examples=$stage/$examples
# mqtt mosquitto_pub|mosquitto_sub port [option...]: a TLS client that checks
# the broker's certificate against the CA of broker_check's store.
mqtt() {
  local program=$1 port=$2
  shift 2
  timeout 30 "$program" -h localhost -p "$port" --cafile "$store/QuorixAuthority.crt" "$@"
}
broker_check() {
  local user_id main_port prov_port store device cloud conf deadline port program
  user_id=$(id -u mosquitto 2>/dev/null) || { fail "there is no user mosquitto (scripts/install-deps installs mosquitto)"; return; }
  for program in /usr/sbin/mosquitto mosquitto_pub mosquitto_sub; do
    command -v "$program" >/dev/null || { fail "$program is missing (scripts/install-deps installs it)"; return; }
  done
  [ -f "$examples/broker.conf" ] || return
  if [ "$(id -u)" != 0 ]; then
    echo "package: the broker is started as root, as its unit does; not root, so that check is skipped"
    return
  fi

  store=$work/halyard-certs
  device=$work/device
  cloud=$work/cloud
  mkdir -m 700 "$store" "$device" "$cloud"
  KEYSMITH_STORE_DIR=$store timeout 120 "$stage/usr/sbin/keysmith" --createAllCertificates >"$work/keysmith.out" 2>&1 ||
    { fail "keysmith --createAllCertificates failed: $(cat "$work/keysmith.out")"; return; }

  # An /etc/mosquitto of its own, and the unit's folders, made the way the
  # unit's ExecStartPre lines make them.
  broker_root=$(mktemp -d /tmp/qx-broker.XXXXXX)
  chmod 755 "$broker_root"
  mkdir -p "$broker_root/etc/conf.d" "$broker_root/data"
  mkdir -m 740 "$broker_root/log" "$broker_root/run"
  chown mosquitto "$broker_root/log" "$broker_root/run" "$broker_root/data"
  sed -e "s#/run/mosquitto/#$broker_root/run/#; s#/var/lib/mosquitto/#$broker_root/data/#" \
    -e "s#/var/log/mosquitto/#$broker_root/log/#; s#/etc/mosquitto/#$broker_root/etc/#" \
    /etc/mosquitto/mosquitto.conf >"$broker_root/etc/mosquitto.conf"
  if grep -v '^#' "$broker_root/etc/mosquitto.conf" | grep -E '(^|[[:space:]])/(etc|var|run)/' >&2; then
    fail "the paths above of /etc/mosquitto/mosquitto.conf were not moved into $broker_root"
    return
  fi
  grep -q "^include_dir $broker_root/etc/conf.d" "$broker_root/etc/mosquitto.conf" ||
    { fail "/etc/mosquitto/mosquitto.conf does not read conf.d"; return; }

  # broker.conf's commands for the operator, run as written, with the folders
  # moved and without the restart of the system's broker.
  sed -n '/^#   install -d /,/^#   systemctl /{/systemctl/d;s/^#   //;p}' "$examples/broker.conf" |
    sed -e "s#/etc/mosquitto/#$broker_root/etc/#g; s#/var/lib/halyard/certs#$store#g; s#/usr/share/doc/quorix/examples#$examples#g" \
      >"$work/broker-setup.sh"
  grep -q "$store" "$work/broker-setup.sh" || { fail "broker.conf gives no commands that copy from the store"; return; }
  timeout 30 bash -e "$work/broker-setup.sh" || { fail "the commands in broker.conf failed"; return; }
  [ "$(stat -c '%a %U' "$store")" = "700 root" ] || fail "the setup changed the store's mode or owner"
  ! setpriv --reuid=mosquitto --regid=mosquitto --clear-groups test -r "$store/Mqtt-Broker.key" ||
    fail "the user mosquitto can read the store"

  # The cloud side's rights that the operating guide gives are the sample's, line by
  # line; the agent's provisioning below is answered through them.
  local readme_rights sample_rights
  readme_rights=$(sed -n '/^    user cloud-connector$/,/^$/{/^$/d;s/^    //;p}' doc/operating.md)
  sample_rights=$(sed -n '/^user cloud-connector$/,/^$/{/^$/d;p}' "$broker_root/etc/quorix/broker-devices.acl" 2>/dev/null)
  [ -n "$readme_rights" ] || fail "doc/operating.md shows no ACL lines for the user cloud-connector"
  [ "$readme_rights" = "$sample_rights" ] ||
    fail "doc/operating.md's ACL lines for the cloud side differ from broker-devices.acl: $readme_rights
--- broker-devices.acl:
$sample_rights"
  # So are a device's.
  readme_rights=$(sed -n 's/^    \(pattern .*\)$/\1/p' doc/operating.md)
  sample_rights=$(grep '^pattern ' "$broker_root/etc/quorix/broker-devices.acl" 2>/dev/null)
  [ -n "$readme_rights" ] || fail "doc/operating.md shows no ACL lines for the devices"
  [ "$readme_rights" = "$sample_rights" ] ||
    fail "doc/operating.md's ACL lines for the devices differ from broker-devices.acl: $readme_rights
--- broker-devices.acl:
$sample_rights"

  # The ports stay bound (not listening; SO_REUSEADDR lets the broker bind
  # them too) until the broker listens: a port let go before it binds may be
  # taken meanwhile by any process of the machine.
  coproc held_ports { /usr/bin/python3 -c '
import socket, sys
sockets = [socket.socket() for _ in range(3)]
for s in sockets:
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in sockets), flush=True)
sys.stdin.read()'; }
  read -r main_port prov_port local_port <&"${held_ports[0]}"
  conf=$broker_root/etc/conf.d/quorix.conf
  # The device provisions itself on this machine: nobody else reaches the
  # anonymous listener.
  grep -qx 'listener 8884 127.0.0.1' "$conf" || fail "broker.conf's provisioning listener is not bound to 127.0.0.1"
  sed -i -e "s#/etc/mosquitto/#$broker_root/etc/#g" \
    -e "s#^listener 8883\$#listener $main_port 127.0.0.1#; s#^listener 8884 127\\.0\\.0\\.1\$#listener $prov_port 127.0.0.1#" "$conf"
  [ "$(grep -c -E "^listener ($main_port|$prov_port) 127\\.0\\.0\\.1\$" "$conf")" = 2 ] ||
    { fail "broker.conf has no listeners on 8883 and 8884"; return; }
  # The lines that the header gives for local clients of Debian's default
  # listener, which the sample's listeners replace, added at the end as it
  # says.
  local keep_local
  keep_local=$(sed -n 's/^#       \(listener 1883 localhost\|allow_anonymous true\)$/\1/p' "$examples/broker.conf")
  [ "$(wc -l <<<"$keep_local")" = 2 ] || { fail "broker.conf's header does not say how to keep the local listener"; return; }
  echo "${keep_local/listener 1883 localhost/listener $local_port 127.0.0.1}" >>"$conf"

  /usr/sbin/mosquitto -c "$broker_root/etc/mosquitto.conf" >"$work/broker.out" 2>&1 </dev/null &
  broker_pid=$!
  deadline=$((SECONDS + 60))
  for port in "$main_port" "$prov_port" "$local_port"; do
    until timeout 5 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" 2>/dev/null; do
      if ! running "$broker_pid" || ((SECONDS >= deadline)); then
        fail "the broker does not listen on $port: $(cat "$work/broker.out" "$broker_root"/log/* 2>/dev/null)"
        return
      fi
      sleep 0.1
    done
  done
  eval "exec ${held_ports[1]}>&-"
  [ "$(awk '/^Uid:/ { print $3 }' "/proc/$broker_pid/status")" = "$user_id" ] || fail "the broker does not run as mosquitto"

  # Provisioning: a device without a certificate (anonymous, checking the
  # broker's certificate only) publishes its request; the cloud side, with a
  # certificate of the device CA, reads it, has keysmith sign it and answers
  # on /certBack/ with the request's SHA-256; the device reads the answer.
  openssl req -new -newkey rsa:2048 -nodes -keyout "$device/priv_key.key" -out "$device/request.csr" \
    -subj "/O=QuorixGmbH/CN=IOT-Client" 2>/dev/null
  # The cloud side's key and request by the operating guide's command.
  local request_command
  request_command=$(sed -n 's/^    \(openssl req .* -keyout cloud\.key -out cloud\.csr .*\)$/\1/p' doc/operating.md)
  [ -n "$request_command" ] || { fail "doc/operating.md shows no openssl command for the cloud side's request"; return; }
  (cd "$cloud" && bash -ec "$request_command" 2>/dev/null) ||
    { fail "doc/operating.md's command for the cloud side's request failed: $request_command"; return; }
  KEYSMITH_STORE_DIR=$store timeout 60 "$stage/usr/sbin/keysmith" --outPath "$cloud" --certRequest "$cloud/cloud.csr" \
    --commonName cloud-connector >>"$work/keysmith.out" 2>&1 || { fail "keysmith issued no certificate for the cloud side"; return; }
  local as_cloud=(--cert "$cloud/cloud-connector.crt" --key "$cloud/cloud.key")
  mqtt mosquitto_pub "$prov_port" -i myid -t /createConnector -f "$device/request.csr" -r -q 1 ||
    { fail "a device without a certificate cannot publish its request on the provisioning listener"; return; }
  mqtt mosquitto_sub "$main_port" "${as_cloud[@]}" -t /createConnector -C 1 -W 20 -N >"$cloud/request.csr" ||
    { fail "the cloud side did not receive the request"; return; }
  cmp -s "$device/request.csr" "$cloud/request.csr" || { fail "the cloud side received another request"; return; }
  KEYSMITH_STORE_DIR=$store timeout 60 "$stage/usr/sbin/keysmith" --outPath "$cloud" --certRequest "$cloud/request.csr" \
    --commonName device-1 >>"$work/keysmith.out" 2>&1 || { fail "keysmith did not sign the device's request"; return; }
  local digest
  digest=$(sha256sum <"$cloud/request.csr" | cut -d ' ' -f 1)
  mqtt mosquitto_pub "$main_port" "${as_cloud[@]}" -t "/certBack/$digest" -f "$cloud/device-1.crt" -r -q 1 ||
    { fail "the cloud side cannot answer on /certBack/"; return; }
  mqtt mosquitto_sub "$prov_port" -i myid -t "/certBack/$digest" -C 1 -W 20 -N >"$device/cert.crt" ||
    { fail "the device received no certificate on the provisioning listener"; return; }
  cmp -s "$cloud/device-1.crt" "$device/cert.crt" || { fail "the device received another certificate"; return; }

  # The device's certificate connects on the authenticated listener; the
  # device writes its own tree and reads there the cloud's answers only, not
  # what it wrote itself (the broker would send every value back to the
  # subscription of its tree); without a certificate nothing connects there.
  local as_device=(--cert "$device/cert.crt" --key "$device/priv_key.key" -i device-1)
  mqtt mosquitto_pub "$main_port" "${as_device[@]}" -t /v1.0/device-1/state -m online -r -q 1 ||
    { fail "the device's certificate does not connect on the authenticated listener: $(tail -n 5 "$broker_root"/log/*)"; return; }
  mqtt mosquitto_pub "$main_port" "${as_cloud[@]}" -t /v1.0/device-1/ping/info/inbox -m answered -r -q 1 ||
    { fail "the cloud side cannot answer in a device's tree"; return; }
  # Both messages are retained: the device gets the answer alone within the
  # five seconds it waits for a second one.
  local heard
  heard=$(mqtt mosquitto_sub "$main_port" "${as_device[@]}" -t '/v1.0/device-1/#' -C 2 -W 5 2>/dev/null || true)
  [ "$heard" = answered ] ||
    fail "the device does not read just the cloud's answer in its tree on the authenticated listener: $heard"
  ! mqtt mosquitto_pub "$main_port" -t /v1.0/device-1/state -m forged -q 1 2>/dev/null ||
    fail "the authenticated listener accepts a client without a certificate"
  # An anonymous client of the provisioning listener sees nothing of the
  # device: the broker sends the retained messages in the order of the
  # subscriptions, so the certificate comes first only when the device's
  # state is withheld.
  [ "$(mqtt mosquitto_sub "$prov_port" -t '/v1.0/device-1/#' -t "/certBack/$digest" -C 1 -W 20 -N)" = "$(cat "$device/cert.crt")" ] ||
    fail "an anonymous client of the provisioning listener reads a device's topics"
  # A local client without TLS or a name still gets the listener that the
  # header's two lines give back.
  timeout 30 mosquitto_pub -h 127.0.0.1 -p "$local_port" -t /local/check -m up -q 1 ||
    fail "a local anonymous client cannot publish on the listener that broker.conf's header keeps"

  # The cloud side, connected as README.Debian has the operator do before the
  # agent starts: the operating guide's certificate for cloud-connector, with the
  # rights of its lines (the sample's, compared above). It signs with
  # keysmith and answers the agent that runs in the private root below.
  local side=$work/cloud-side
  mkdir -m 700 "$side" "$side/pki"
  cp "$store/QuorixAuthority.crt" "$side/pki/ca.crt"
  cp "$store/QuorixAuthority.key" "$side/pki/ca.key"
  cp "$cloud/cloud-connector.crt" "$side/pki/cloud.crt"
  cp "$cloud/cloud.key" "$side/pki/cloud.key"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$side/pki/other-ca.key" -out "$side/pki/other-ca.crt" -days 1 \
    -subj /CN=unrelated 2>/dev/null
  /usr/bin/python3 tests/peers/cloud_responder.py --port "$main_port" --pki "$side/pki" --dir "$side/answers" \
    --keysmith "$stage/usr/sbin/keysmith" --store "$store" >"$side/out" 2>&1 </dev/null &
  cloud_pid=$!
  deadline=$((SECONDS + 30))
  until [ -e "$side/answers/ready" ]; do
    if ! running "$cloud_pid" || ((SECONDS >= deadline)); then
      fail "the cloud side did not connect to the broker: $(cat "$side/out")"
      return
    fi
    sleep 0.1
  done
  agent_broker="$main_port $prov_port $store $side/answers"
}
broker_check

# Installing again keeps an operator's edited configuration.
step "install again over an edited configuration"
echo '# edited by the operator' >>"$stage/etc/telltale/connector.conf"
DESTDIR=$stage timeout 120 cmake --install "$build" --prefix /usr >/dev/null
[ "$(tail -n 1 "$stage/etc/telltale/connector.conf")" = '# edited by the operator' ] ||
  fail "a second installation replaced the edited connector.conf"

step "cpack -G DEB"
packages=$work/packages
timeout 300 cpack -G DEB -B "$packages" --config "$build/CPackConfig.cmake" >/dev/null
deb=$(find "$packages" -maxdepth 1 -name '*.deb' | head -n 1)
if [ -z "$deb" ]; then
  fail "cpack made no .deb"
else
  dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "the package's dependencies were not computed"
  # The agent needs a broker; the usual one on the device is Debian's.
  [ "$(dpkg-deb -f "$deb" Recommends)" = mosquitto ] || fail "the package does not recommend mosquitto"
  listing=$(dpkg-deb -c "$deb")
  grep -q '^drwx------ root/root .* \./var/lib/halyard/certs/$' <<<"$listing" ||
    fail "the package does not create /var/lib/halyard/certs 0700 root"
  [ "$(dpkg-deb -I "$deb" conffiles | sort)" = "$(printf '%s\n' /etc/telltale.conf /etc/telltale/connector.conf /etc/telltale/sensors.default.json)" ] ||
    fail "the package's conffiles differ"
  step "lintian $(basename "$deb")"
  # Notes are shown; errors and warnings fail (the package overrides the
  # deliberate ones, each with its reason), and so do the hardening tags,
  # which lintian counts as information only.
  status=0
  report=$(timeout 600 lintian --display-info --fail-on error,warning "$deb" 2>&1) || status=$?
  grep -v 'running with root privileges' <<<"$report" || true
  [ "$status" -eq 0 ] || fail "lintian reports errors or warnings that no override explains (status $status)"
  unexplained=$(awk '/^#/ { reason = 1; next } /^[[:space:]]*$/ { reason = 0; next } { if (!reason) print; reason = 0 }' \
    cmake/packaging/lintian-overrides)
  [ -z "$unexplained" ] || fail "lintian overrides without a reason above them: $unexplained"
  hardening=$(grep -E 'hardening-no-(fortify-functions|bindnow|relro|pie)' <<<"$report" || true)
  [ -z "$hardening" ] || fail "lintian finds programs without hardening: $hardening"
fi

# The package as dpkg installs, upgrades, removes and purges it, with its
# maintainer scripts run for real: only as root, in a private mount namespace.
if [ -n "$deb" ]; then
  step "dpkg in a private root"
  if [ "$(id -u)" != 0 ]; then
    echo "package: SKIP: dpkg in a private root needs root; not root, so the maintainer scripts are not run"
  elif ! unshare --mount --propagation private true 2>/dev/null; then
    echo "package: SKIP: no private mount namespace can be made here, so the maintainer scripts are not run"
  else
    mkdir "$work/roots"
    status=0
    timeout 600 unshare --mount --propagation private bash scripts/test.d/package/private-root.sh "$deb" "$work/roots" \
      "$agent_broker" || status=$?
    if [ "$status" = 77 ]; then
      echo "package: SKIP: no root with a writable layer over /usr can be made here, so the maintainer scripts are not run"
    elif [ "$status" != 0 ]; then
      fail "the package in a private root (above)"
    fi
  fi
fi

if [ "$failures" -ne 0 ]; then
  echo "package: $failures check(s) failed" >&2
  exit 1
fi
echo "package: layout, modes, package and lintian are fine"
