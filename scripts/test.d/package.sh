#!/usr/bin/env bash
# Installs a Release build into a staging folder and checks the layout and the
# modes the programs rely on, then builds the Debian package and lets lintian
# judge it: any lintian error fails. Every step has a time limit.
#   QX_RELEASE_BUILD_DIR   build folder (default build-release, shared with
#                          other Release steps)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QX_RELEASE_BUILD_DIR:-build-release}
jobs=${QX_JOBS:-$(nproc)}

export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

work=$(mktemp -d /tmp/qx-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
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
expect usr/share/man/man8/telltale.8.gz file 644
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
# ldd shows what loading each brings in.
declare -A libraries=(
  [telltale]="libc libcrypto libgcc_s libjson-c libmosquitto libstdc++"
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

# The unit starts the installed program in the foreground and has no reload:
# SIGHUP stops the agent.
unit=$stage/usr/lib/systemd/system/telltale.service
grep -qx 'ExecStart=/usr/sbin/telltale -C /etc/telltale.conf -d' "$unit" || fail "the unit's ExecStart is not the installed telltale -d"
grep -qx 'Type=simple' "$unit" || fail "the unit is not Type=simple"
! grep -q '^ExecReload' "$unit" || fail "the unit has an ExecReload"
# The service manager's own check, on a copy that names the staged program.
if command -v systemd-analyze >/dev/null; then
  sed "s#^ExecStart=/usr/sbin/#ExecStart=$stage/usr/sbin/#" "$unit" >"$work/telltale.service"
  timeout 60 systemd-analyze verify --man=no "$work/telltale.service" || fail "systemd-analyze rejects the unit"
fi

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
  listing=$(dpkg-deb -c "$deb")
  grep -q '^drwx------ root/root .* \./var/lib/halyard/certs/$' <<<"$listing" ||
    fail "the package does not create /var/lib/halyard/certs 0700 root"
  [ "$(dpkg-deb -I "$deb" conffiles | sort)" = "$(printf '%s\n' /etc/telltale.conf /etc/telltale/connector.conf /etc/telltale/sensors.default.json)" ] ||
    fail "the package's conffiles differ"
  step "lintian $(basename "$deb")"
  # Warnings and notes are shown; errors fail, and so do the hardening tags,
  # which lintian counts as information only.
  status=0
  report=$(timeout 600 lintian --display-info --fail-on error "$deb" 2>&1) || status=$?
  grep -v 'running with root privileges' <<<"$report" || true
  [ "$status" -eq 0 ] || fail "lintian reports errors (status $status)"
  hardening=$(grep -E 'hardening-no-(fortify-functions|bindnow|relro|pie)' <<<"$report" || true)
  [ -z "$hardening" ] || fail "lintian finds programs without hardening: $hardening"
fi

if [ "$failures" -ne 0 ]; then
  echo "package: $failures check(s) failed" >&2
  exit 1
fi
echo "package: layout, modes, package and lintian are fine"
