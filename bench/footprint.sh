#!/usr/bin/env bash
# Footprint of telltale next to collectd:
#   bash bench/footprint.sh [seconds]              (default 300)
#   bash bench/footprint.sh --growth [seconds]     (per cell, default 60;
#        TELLTALE_BEFORE=path runs an earlier telltale beside as a column)
# Prints both programs' CPU time and peak RSS and their ratios, and exits 1
# when telltale's peak RSS is above 0.9 of collectd's or its CPU time above
# 0.6 of collectd's (FOOTPRINT_MAX_RSS_RATIO, FOOTPRINT_MAX_CPU_RATIO change
# the bounds). A short window (10 s) is enough for a check; the CPU ratio is
# steadier over a minute or more.
# Both watch the same things (CPU, memory, the root file system, load, the
# telltale process) every second and publish to the same loopback broker:
# telltale with its default sensors set to a 1 s interval, collectd (Debian's
# collectd-core) with its cpu, memory, df, load and processes plugins and its
# mqtt plugin. Both run side by side in the same window; measured over the
# window after start-up: CPU seconds (utime+stime from /proc/<pid>/stat) and
# peak RSS (VmHWM). Builds a Release telltale into build-footprint unless
# TELLTALE and KEYSMITH name built programs. Installs collectd-core when it
# is missing (needs root).
#
# --growth prints how the cost grows with the device instead: the daemons,
# side by side in the same windows, at about 350 processes (twice: the first
# lets them warm up), at 3,000 (idle processes are started to get there) and
# at 350 again once they are gone,
# with 0 and 5 plug-ins at 1 s (telltale's timed plug-ins, run anew every
# second; collectd's exec plugin with five scripts that print a value every
# second, its way of running outside measurements): CPU seconds per hour,
# system calls per sample (perf's count of raw_syscalls:sys_enter over all
# of a daemon's own threads, not its children's), wake-ups per sample
# (voluntary context switches of all its threads) and anonymous memory at
# the end of the window (RssAnon). A sample is the 1 s interval; the CPU
# time is the daemon's own too (the scheduler's time of its threads). Beside them runs a minimal
# C agent (bench/minimal_agent.c, built here with cc and libmosquitto) that
# reads the same files every second, the watched process's by its id, and
# publishes five messages with QoS 2 over TLS: the floor of the cost, which
# does not grow with the processes. Each cell also gives the machine's new
# processes and programs per second (perf's count of sched_process_fork and
# sched_process_exec over all of it), which telltale follows. The summary
# gives each daemon's CPU at 3,000 processes over its CPU at 350,
# telltale's over the minimal agent's, and each one's anonymous memory at
# 350 before and after the 3,000. A last column, "wakeup"
# (bench/wakeup_cost.c), is five threads that only wake once a second: its
# CPU over its wake-ups is what a wake-up alone costs on the machine, and
# the summary prices each agent's wake-ups at it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
growth=0
if [[ ${1:-} == --growth ]]; then
  growth=1
  shift
fi
seconds=${1:-$((growth ? 60 : 300))}
py=/usr/bin/python3

if ! command -v collectd >/dev/null && [[ ! -x /usr/sbin/collectd ]]; then
  apt-get install -y collectd-core >/dev/null
fi
# Without TELLTALE and KEYSMITH the programs are built (or brought up to date)
# in build-footprint.
if [[ -z ${TELLTALE:-} || -z ${KEYSMITH:-} ]]; then
  echo "== building telltale and keysmith in build-footprint"
  # The package's link: the distribution's shared libstdc++.
  cmake -S "$root" -B "$root/build-footprint" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_STATIC_LIBSTDCXX=OFF >/dev/null
  cmake --build "$root/build-footprint" --target telltale keysmith >/dev/null
fi
telltale=${TELLTALE:-$root/build-footprint/monitoragent/telltale}
keysmith=${KEYSMITH:-$root/build-footprint/certtool/keysmith}

work=$(mktemp -d /tmp/telltale-footprint.XXXXXX)
chmod 755 "$work"
pids=()
idle=
cleanup() {
  [[ -z $idle ]] || kill -KILL -- "-$idle" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  $py "$root/tests/peers/broker/ctl.py" stop --dir "$work/broker" || true
  rm -rf "$work"
}
trap cleanup EXIT

wait_for() { local deadline=$((SECONDS + $1)); shift; until "$@"; do ((SECONDS < deadline)) || return 1; sleep 0.1; done; }

bash "$root/tests/monitoragent/keysmith_pki.sh" "$keysmith" "$work/pki"
openssl req -new -newkey rsa:2048 -nodes -keyout "$work/pki/collectd.key" -out "$work/pki/collectd.csr" \
  -subj "/O=QuorixGmbH/CN=collectd-bench" 2>/dev/null
KEYSMITH_STORE_DIR="$work/pki/store" "$keysmith" --outPath "$work/pki" --certRequest "$work/pki/collectd.csr" \
  --commonName collectd-bench >/dev/null
mv "$work/pki/collectd-bench.crt" "$work/pki/collectd.crt"
if ((growth)); then
  openssl req -new -newkey rsa:2048 -nodes -keyout "$work/pki/minimal.key" -out "$work/pki/minimal.csr" \
    -subj "/O=QuorixGmbH/CN=minimal-bench" 2>/dev/null
  KEYSMITH_STORE_DIR="$work/pki/store" "$keysmith" --outPath "$work/pki" --certRequest "$work/pki/minimal.csr" \
    --commonName minimal-bench >/dev/null
  mv "$work/pki/minimal-bench.crt" "$work/pki/minimal.crt"
  cc -O2 -o "$work/minimal_agent" "$root/bench/minimal_agent.c" -lmosquitto
  cc -O2 -pthread -o "$work/wakeup_cost" "$root/bench/wakeup_cost.c"
fi

ports=$($py "$root/tests/peers/broker/ctl.py" start --dir "$work/broker" --pki "$work/pki" \
  --acl "$root/monitoragent/broker-devices.acl")
main_port=$($py -c 'import json,sys; print(json.loads(sys.argv[1])["main_port"])' "$ports")
prov_port=$($py -c 'import json,sys; print(json.loads(sys.argv[1])["prov_port"])' "$ports")
$py "$root/tests/peers/cloud_responder.py" --port "$main_port" --pki "$work/pki" --dir "$work/cloud" \
  --keysmith "$keysmith" --store "$work/pki/store" >"$work/cloud.out" 2>&1 &
pids+=($!)
wait_for 60 test -e "$work/cloud/ready"

# telltale: the default sensors at 1 s.
mkdir -m 700 "$work/device"
$py - "$root/monitoragent/sensors.default.json" "$work/device/sensors.json" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
for s in d["sensors"]:
    s["frequency"] = 1
json.dump(d, open(sys.argv[2], "w"), indent=2)
PY
cp "$work/device/sensors.json" "$work/device/sensors.default.json"
chmod 644 "$work/device/"*.json
printf 'MqttHost localhost\nMqttProvisionPort %s\nMqttPort %s\nCaFile %s\nCertFolder %s\n' \
  "$prov_port" "$main_port" "$work/pki/ca.crt" "$work/device/certs" >"$work/device/connector.conf"
printf 'LOGFILE %s\nLOGLEVEL 0\nLOGFILEMAXSIZE 10485760\nPIDFILE %s\nSYSTEMMONITORS %s\nOLDSYSTEMMONITORS %s\nDEFAULTSYSTEMMONITORS %s\nCONNECTORCONFFILE %s\n' \
  "$work/device/telltale.log" "$work/device/telltale.pid" "$work/device/sensors.json" \
  "$work/device/sensors.old.json" "$work/device/sensors.default.json" "$work/device/connector.conf" \
  >"$work/device/telltale.conf"

# collectd: the same probes, interval and broker.
mkdir "$work/collectd"
cat >"$work/collectd/collectd.conf" <<CONF
Hostname "bench"
FQDNLookup false
BaseDir "$work/collectd"
PIDFile "$work/collectd/collectd.pid"
Interval 1
LoadPlugin logfile
<Plugin logfile>
  LogLevel "warning"
  File "$work/collectd/collectd.log"
</Plugin>
LoadPlugin cpu
LoadPlugin memory
LoadPlugin df
<Plugin df>
  MountPoint "/"
</Plugin>
LoadPlugin load
LoadPlugin processes
<Plugin processes>
  Process "telltale"
</Plugin>
LoadPlugin mqtt
<Plugin mqtt>
  <Publish "bench">
    Host "localhost"
    Port "$main_port"
    ClientId "collectd-bench"
    Prefix "/v1.0/collectd-bench"
    QoS 2
    CACert "$work/pki/ca.crt"
    CertificateFile "$work/pki/collectd.crt"
    CertificateKeyFile "$work/pki/collectd.key"
  </Publish>
</Plugin>
CONF

if ((growth)); then
  # TELLTALE_BEFORE names another telltale (an earlier build) that runs
  # beside, in the same windows, as a device of its own.
  before=${TELLTALE_BEFORE:-}
  devices=(device)
  [[ -z $before ]] || devices+=(before)
  cp "$work/device/sensors.json" "$work/device/sensors.base.json"
  cp "$work/collectd/collectd.conf" "$work/collectd/collectd.base.conf"
  if [[ -n $before ]]; then
    mkdir -m 700 "$work/before"
    for file in connector.conf telltale.conf; do
      sed "s#$work/device/#$work/before/#g" "$work/device/$file" >"$work/before/$file"
    done
  fi
  # The plug-ins: telltale's in its own folder (root's, as its path check
  # wants), collectd's scripts where the user nobody can run them (collectd
  # runs no exec program as root).
  mkdir -m 755 "$work/exec"
  for n in 1 2 3 4 5; do
    printf '#!/bin/sh\necho %s\n' "'{\"v\": $n}'" >"$work/device/plugin-$n.sh"
    printf '#!/bin/sh\nwhile :; do echo "PUTVAL \\"bench/exec-%s/gauge-v\\" interval=1 N:%s"; sleep 1; done\n' \
      "$n" "$n" >"$work/exec/exec-$n.sh"
    chmod 755 "$work/device/plugin-$n.sh" "$work/exec/exec-$n.sh"
  done
  declare -A agents
  start_agents() { # plug-ins
    local plugins=$1 dev program
    for dev in "${devices[@]}"; do
      $py - "$work/device/sensors.base.json" "$work/$dev/sensors.json" "$work/device" "$plugins" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
for n in range(1, int(sys.argv[4]) + 1):
    d["sensors"].append({"name": "plugin-%d" % n, "frequency": 1, "monitoringService": "pluginmon",
                         "pluginPath": "%s/plugin-%d.sh" % (sys.argv[3], n),
                         "metrics": [{"key": "v", "name": "v", "valueType": "integer", "valueAnnotation": "n"}]})
json.dump(d, open(sys.argv[2], "w"), indent=2)
PY
      cp "$work/device/sensors.base.json" "$work/$dev/sensors.default.json"
      program=$telltale
      [[ $dev == device ]] || program=$before
      "$program" -C "$work/$dev/telltale.conf" -d >>"$work/$dev/telltale.out" 2>&1 &
      agents[$dev]=$!
      pids+=($!)
    done
    for dev in "${devices[@]}"; do
      registered_all() { [[ $(grep -c '"sensorId"' "$work/$dev/sensors.json" 2>/dev/null) == $((5 + plugins)) ]]; }
      wait_for 120 registered_all || { echo "telltale ($dev) did not register" >&2; tail "$work/$dev/telltale.log" >&2; exit 1; }
    done
    cp "$work/collectd/collectd.base.conf" "$work/collectd/collectd.conf"
    if ((plugins > 0)); then
      { echo "LoadPlugin exec"; echo "<Plugin exec>"
        for ((n = 1; n <= plugins; n++)); do echo "  Exec \"nobody:nogroup\" \"$work/exec/exec-$n.sh\""; done
        echo "</Plugin>"; } >>"$work/collectd/collectd.conf"
    fi
    collectd -f -C "$work/collectd/collectd.conf" >>"$work/collectd/collectd.out" 2>&1 &
    agents[collectd]=$!
    pids+=($!)
    "$work/minimal_agent" localhost "$main_port" "$work/pki/ca.crt" "$work/pki/minimal.crt" "$work/pki/minimal.key" \
      minimal-bench "${agents[device]}" >>"$work/minimal.out" 2>&1 &
    agents[minimal]=$!
    pids+=($!)
    "$work/wakeup_cost" 5 &
    agents[wakeup]=$!
    pids+=($!)
  }
  stop_agents() {
    local name
    for name in "${!agents[@]}"; do kill "${agents[$name]}"; done
    for name in "${!agents[@]}"; do wait "${agents[$name]}" || true; done
  }
  # Idle processes, children of one process in a session of its own, until
  # /proc lists about total.
  idle_processes() { # total
    [[ -z $idle ]] || { kill -KILL -- "-$idle" 2>/dev/null || true; wait "$idle" 2>/dev/null || true; idle=; }
    local need=$(($1 - $(ls /proc | grep -c '^[0-9]')))
    ((need > 0)) || return 0
    : >"$work/idle.out"
    setsid $py -c '
import os, signal, sys
for _ in range(int(sys.argv[1])):
    if os.fork() == 0:
        signal.pause()
        os._exit(0)
print("ready", flush=True)
signal.pause()' "$need" >"$work/idle.out" &
    idle=$!
    wait_for 120 grep -q ready "$work/idle.out"
  }
  wakeups() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ {s += $2} END {print s + 0}'; }
  # The scheduler's own count, in nanoseconds, over the daemon's threads: the
  # clock ticks of /proc/<pid>/stat are 10 ms each, a few dozen in a window
  # of the minimal agent. (A thread that ends within the window would take
  # its time along; the daemons' threads live as long as they do.)
  cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%.0f\n", s}'; }
  calls() { awk -F, '/raw_syscalls/ {print $1}' "$1" 2>/dev/null | grep -E '^[0-9]+$' || echo -1; }
  anon() { awk '/^RssAnon:/ {print $2}' "/proc/$1/status"; }
  names=("${devices[@]}" minimal collectd wakeup)
  rows=()
  for plugins in 0 5; do
    start_agents "$plugins"
    # The first cell lets the daemons warm up (their heaps settle over the
    # first minutes); the second is the one the others are held against.
    for processes in 350 350 3000 350; do
      idle_processes "$processes"
      sleep 5 # all settle: collectd connects, telltale's first CPU share is one period late
      count=$(ls /proc | grep -c '^[0-9]')
      declare -A t0 w0
      for name in "${names[@]}"; do t0[$name]=$(cpu_ns "${agents[$name]}"); w0[$name]=$(wakeups "${agents[$name]}"); done
      echo "measuring $seconds s: $count processes, $plugins plug-ins ..."
      perfs=()
      for name in "${names[@]}"; do
        perf stat --no-inherit -x, -e raw_syscalls:sys_enter -p "${agents[$name]}" -o "$work/perf.$name" \
          -- sleep "$seconds" 2>/dev/null &
        perfs+=($!)
      done
      # The machine's own pace of new processes and programs, which the
      # kernel's process events report to telltale.
      perf stat -a -x, -e sched:sched_process_fork,sched:sched_process_exec -o "$work/perf.machine" \
        -- sleep "$seconds" 2>/dev/null &
      perfs+=($!)
      wait "${perfs[@]}" || true
      forks=$(awk -F, '/sched_process_fork/ {print $1}' "$work/perf.machine" | grep -E '^[0-9]+$' || echo -1)
      execs=$(awk -F, '/sched_process_exec/ {print $1}' "$work/perf.machine" | grep -E '^[0-9]+$' || echo -1)
      row="$count $plugins $forks $execs"
      for name in "${names[@]}"; do
        row+=" $(($(cpu_ns "${agents[$name]}") - t0[$name])) $(calls "$work/perf.$name") $(($(wakeups "${agents[$name]}") - w0[$name])) $(anon "${agents[$name]}")"
      done
      rows+=("$row")
    done
    stop_agents
  done
  $py - "$seconds" "${names[*]}" "${rows[@]}" <<'PY'
import sys
seconds, names = int(sys.argv[1]), sys.argv[2].replace("device", "telltale").split()
print("window %d s per cell, interval 1 s; per sample = per second of the window" % seconds)
width = 9 * len(names) + len(names) - 1
print("%9s %8s %13s | %-*s | %-*s | %-*s | %-*s" % ("processes", "plug-ins", "forks, execs", width, "CPU s/h",
                                                     width, "calls/sample", width, "wake-ups/sample", width,
                                                     "anon KiB"))
print("%9s %8s %13s | %s | %s | %s | %s" % ("", "", "per s", *[" ".join("%9s" % n for n in names)] * 4))
cells = []
for row in sys.argv[3:]:
    values = list(map(int, row.split()))
    count, plugins, forks, execs = values[:4]
    per = [values[4 + 4 * i:8 + 4 * i] for i in range(len(names))]
    cpu = [t / 1e9 * 3600.0 / seconds for t, _, _, _ in per]
    cells.append((count, plugins, cpu, [a for _, _, _, a in per], [w / seconds for _, _, w, _ in per]))
    pace = "%6.0f,%6.0f" % (forks / seconds, execs / seconds) if forks >= 0 and execs >= 0 else "%13s" % "n/a"
    calls = " ".join("%9.0f" % (c / seconds) if c >= 0 else "%9s" % "n/a" for _, c, _, _ in per)
    wakes = " ".join("%9.1f" % (w / seconds) for _, _, w, _ in per)
    anon = " ".join("%9d" % a for _, _, _, a in per)
    print("%9d %8d %13s | %s | %s | %s | %s" % (count, plugins, pace, " ".join("%9.1f" % c for c in cpu), calls,
                                                 wakes, anon))
# Cells come in fours per plug-in count: 350 to warm up, 350, 3,000, 350.
print()
ratio = lambda a, b: "%.2f" % (a / b) if b else "inf"
t, m, b = names.index("telltale"), names.index("minimal"), names.index("wakeup")
for first in range(0, len(cells) - 3, 4):
    _, low, high, again = cells[first:first + 4]
    print("%d plug-ins:" % low[1])
    print("  CPU at %d over %d processes: %s" % (high[0], low[0], ", ".join(
        "%s %s" % (n, ratio(h, l)) for n, l, h in zip(names, low[2], high[2]))))
    print("  telltale's CPU over the minimal agent's at %d, %d, %d: %s" % (low[0], high[0], again[0], ", ".join(
        ratio(c[2][t], c[2][m]) for c in (low, high, again))))
    print("  anonymous KiB at %d, then at %d after the %d: %s" % (low[0], again[0], high[0], ", ".join(
        "%s %d -> %d" % (n, a, b) for n, a, b in zip(names, low[3], again[3]) if n != "wakeup")))
    # What a wake-up alone costs here (wakeup_cost's threads do nothing
    # else), and what each agent's wake-ups come to at that price.
    for c in (low, high, again):
        each = c[2][b] / 3600.0 / c[4][b] * 1e6 if c[4][b] else 0
        print("  at %d: a bare wake-up costs %.0f us of CPU; at that, telltale's wake-ups alone take %.1f s/h, "
              "the minimal agent's %.1f" % (c[0], each, c[4][t] * each * 3600 / 1e6, c[4][m] * each * 3600 / 1e6))
PY
  exit 0
fi

"$telltale" -C "$work/device/telltale.conf" -d >"$work/device/telltale.out" 2>&1 &
agent=$!
pids+=($agent)
registered() { grep -c '"sensorId"' "$work/device/sensors.json" 2>/dev/null | grep -qx 5; }
wait_for 120 registered || { echo "telltale did not register" >&2; cat "$work/device/telltale.log" >&2; exit 1; }
collectd -f -C "$work/collectd/collectd.conf" >"$work/collectd/collectd.out" 2>&1 &
collector=$!
pids+=($collector)
# Let both settle (collectd connects, telltale's first CPU share is one period late).
sleep 5

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hwm() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }
hz=$(getconf CLK_TCK)
t0=$(ticks "$agent"); c0=$(ticks "$collector")
# The stand-in records collectd's publishes too: count telltale's own tree.
cid=$(openssl x509 -in "$work/device/certs/cert.crt" -noout -subject -nameopt multiline | awk '/commonName/ {print $3}')
count_agent() { grep -c "\"/v1.0/$cid/" "$work/cloud/requests.jsonl" || true; }
pushes0=$(count_agent)
echo "measuring $seconds s ..."
sleep "$seconds"
t1=$(ticks "$agent"); c1=$(ticks "$collector")
pushes1=$(count_agent)
trss=$(hwm "$agent"); crss=$(hwm "$collector")
tthreads=$(awk '/^Threads:/ {print $2}' "/proc/$agent/status")
cthreads=$(awk '/^Threads:/ {print $2}' "/proc/$collector/status")

$py - "$seconds" "$hz" "$t0" "$t1" "$c0" "$c1" "$trss" "$crss" "$tthreads" "$cthreads" "$pushes0" "$pushes1" \
  "${FOOTPRINT_MAX_RSS_RATIO:-0.9}" "${FOOTPRINT_MAX_CPU_RATIO:-0.6}" <<'PY'
import sys
s, hz, t0, t1, c0, c1, trss, crss, tth, cth, p0, p1 = map(int, sys.argv[1:13])
max_rss, max_cpu = map(float, sys.argv[13:15])
tcpu, ccpu = (t1 - t0) / hz, (c1 - c0) / hz
print("window %d s, interval 1 s" % s)
print("%-10s %12s %14s %8s" % ("", "CPU s", "peak RSS KiB", "threads"))
print("%-10s %12.2f %14d %8d" % ("telltale", tcpu, trss, tth))
print("%-10s %12.2f %14d %8d" % ("collectd", ccpu, crss, cth))
cpu_ratio = tcpu / ccpu if ccpu else float("inf")
rss_ratio = trss / crss
print("ratio telltale/collectd: CPU %.2f, peak RSS %.2f" % (cpu_ratio, rss_ratio))
print("telltale messages seen by the cloud in the window: %d" % (p1 - p0))
failed = False
if rss_ratio > max_rss:
    print("FAIL: peak RSS ratio %.2f above %.2f" % (rss_ratio, max_rss))
    failed = True
if cpu_ratio > max_cpu:
    print("FAIL: CPU ratio %.2f above %.2f" % (cpu_ratio, max_cpu))
    failed = True
# A window in which telltale published nothing measures an idle agent.
if p1 == p0:
    print("FAIL: telltale published nothing in the window")
    failed = True
sys.exit(1 if failed else 0)
PY
