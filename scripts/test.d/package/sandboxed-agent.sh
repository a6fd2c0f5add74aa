#!/usr/bin/env bash
# Starts the installed agent in a root as its unit does, ExecStartPre then
# ExecStart, each under the unit's protections (unit_sandbox.py), with the
# default sensors and a plug-in that reports what it meets: no new
# privileges, a system call filter, a read-only /etc, a /tmp of its own. With
# the cloud side's folder it waits until the cloud received values of every
# sensor; without it (no broker here) the agent only has to start and log.
# Then SIGTERM must stop it with status 0.
#   sandboxed-agent.sh <root> <work folder> [<cloud side's folder>]
# private-root.sh runs it as root in its private mount namespace.
set -euo pipefail
root=$1
work=$2
answers=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
failures=0
fail() { echo "package: FAIL: $*" >&2; failures=$((failures + 1)); }

unit=$root/usr/lib/systemd/system/telltale.service
# The unit's command in the root, under its protections; it replaces the
# process, so $! of a background run is the program's pid.
sandboxed=(/usr/bin/python3 "$here/unit_sandbox.py" "$unit" "$root" "$work/sandbox")
agent=
trap '[ -z "$agent" ] || kill -KILL "$agent" 2>/dev/null || true' EXIT

"${sandboxed[@]}" ExecStartPre || fail "the unit's ExecStartPre failed under its protections"
sensors=$root/var/lib/telltale/sensors.json
[ -s "$sensors" ] || fail "the unit's ExecStartPre seeded no sensors file"

# An ordinary plug-in, root's and writable by nobody else, that reads the
# system and prints its values; here the values say what it runs under.
probe=$root/usr/local/lib/telltale-probe
cat >"$probe" <<'PROBE'
#!/bin/sh
field() { sed -n "s/^$1:[[:space:]]*//p" /proc/self/status; }
if (: >/etc/telltale-probe) 2>/dev/null; then etc=1; rm -f /etc/telltale-probe; else etc=0; fi
if [ -e /tmp/outside-marker ]; then outside=1; else outside=0; fi
if (: >/tmp/telltale-probe) 2>/dev/null; then tmp=1; rm -f /tmp/telltale-probe; else tmp=0; fi
printf '{"nonewprivs": %s, "seccomp": %s, "etcwritable": %s, "outsidetmp": %s, "tmpwritable": %s}\n' \
  "$(field NoNewPrivs)" "$(field Seccomp)" "$etc" "$outside" "$tmp"
PROBE
chmod 755 "$probe"
/usr/bin/python3 - "$sensors" <<'PY'
import json, sys
path = sys.argv[1]
with open(path) as f:
    config = json.load(f)
# Every second: the CPU sensor's first values need two samples.
for sensor in config["sensors"]:
    sensor["frequency"] = 1
config["sensors"].append({
    "name": "Probe", "frequency": 1, "monitoringService": "pluginmon", "pluginPath": "/usr/local/lib/telltale-probe",
    "metrics": [{"key": k, "name": k, "valueType": "integer", "valueAnnotation": "flag"}
                for k in ("nonewprivs", "seccomp", "etcwritable", "outsidetmp", "tmpwritable")]})
with open(path, "w") as f:
    json.dump(config, f, indent=2)
PY
touch "$root/tmp/outside-marker"

# pushed: prints the probe's values as "key=value ..." once the cloud has
# values of every sensor in the sensors file (the agent writes the ids the
# cloud gave there); fails before.
pushed() {
  /usr/bin/python3 - "$sensors" "$answers/requests.jsonl" <<'PY'
import json, sys
try:
    sensors = json.load(open(sys.argv[1]))["sensors"]
    requests = [json.loads(line) for line in open(sys.argv[2])]
except (OSError, ValueError):
    sys.exit(1)
values = {}
for request in requests:
    parts = request["topic"].split("/")
    if len(parts) == 5 and parts[3] == "sensor":
        values[parts[4]] = request["payload"]
if not sensors or any(s.get("sensorId") not in values for s in sensors):
    sys.exit(1)
probe = next(s for s in sensors if s["name"] == "Probe")
keys = {m.get("id"): m["key"] for m in probe["metrics"]}
shown = {keys.get(m["metricId"]): m["value"] for m in json.loads(values[probe["sensorId"]])["metrics"]}
print(" ".join("%s=%s" % (k, int(float(shown[k]))) for k in sorted(shown)))
PY
}

"${sandboxed[@]}" ExecStart >"$work/telltale.out" 2>&1 </dev/null &
agent=$!
log=$root/var/log/telltale/telltale.log
deadline=$((SECONDS + 90))
probe_values=
while kill -0 "$agent" 2>/dev/null && ((SECONDS < deadline)); do
  if [ -z "$answers" ]; then
    [ ! -s "$log" ] || break
  elif probe_values=$(pushed); then
    break
  fi
  sleep 0.2
done
if ! kill -0 "$agent" 2>/dev/null; then
  fail "the agent ended under the unit's protections: $(cat "$work/telltale.out"; tail -n 20 "$log" 2>/dev/null)"
  exit 1
fi
[ -z "$answers" ] || [ -n "$probe_values" ] ||
  fail "within 90 s the cloud side received no values of some sensor under the unit's protections: $(tail -n 20 "$log")"
kill -TERM "$agent" 2>/dev/null || true
status=0
wait "$agent" || status=$?
agent=
[ -s "$log" ] || fail "the agent wrote no log in /var/log/telltale: $(cat "$work/telltale.out")"
if [ -n "$answers" ] && [ -n "$probe_values" ]; then
  [ "$status" = 0 ] || fail "SIGTERM stopped the agent with status $status: $(cat "$work/telltale.out")"
  echo "package: the plug-in under the unit's protections: $probe_values"
  [ "$probe_values" = "etcwritable=0 nonewprivs=1 outsidetmp=0 seccomp=2 tmpwritable=1" ] ||
    fail "the plug-in did not run under the unit's protections, or could not use its /tmp: $probe_values"
elif [ -z "$answers" ]; then
  echo "package: SKIP: no broker and cloud side here, so the agent's sensors were not seen under the unit's protections"
fi
exit $((failures > 0))
