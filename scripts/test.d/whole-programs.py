#!/usr/bin/env python3
"""ctest runs each test in a process of its own, so a test that leaves
process-wide state changed (a log capture, a cache, a registry, a clock)
fails nobody there, while a developer who runs the program whole sees a
neighbour fail, and a test that only passes after a neighbour set that
state up hides a fault. This runs every test program of a build folder once
whole, as ctest would start it (its working folder, environment and
arguments), and once per seed with --gtest_shuffle, and fails if any run
fails.
Usage: whole-programs.py [-j N] [-L label] [-LE label] [--under folder]... [--seeds 1,2,3]
                         [--no-plain] <build folder>
  -L label      only the programs of the tests carrying the label
  -LE label     only the programs of the tests without the label
  --under       only the programs in <build folder>/tests/<folder>
  --seeds       shuffle seeds, one run of each program per seed (default 1);
                "commit" takes one from the checked-out commit, so that each
                commit tries another order and a red run repeats with the
                seed it prints
  --no-plain    no run in the declared order (the shuffled runs only)
  --others      the tests that are no GoogleTest program's (of the label)
                run too, through ctest
  -j N          programs run at once (default 4)"""

import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import time

# Programs that need a process of their own for each test, with the reason.
# A program built from one ALONE file is not here unless it has more than
# one test: with one test, whole and alone are the same run.
EXCLUDED = {
    "certtool_AllocationFailure_test":
        "a failed allocation may leave OpenSSL's random generator in its error state for the rest of the process",
}

FAILED = re.compile(r"^\[  FAILED  \] (\S+)(?! tests?,)", re.M)


def programs(build, label, skip_label):
    args = ["ctest", "--test-dir", build, "--show-only=json-v1"]
    if label:
        args += ["-L", label]
    if skip_label:
        args += ["-LE", skip_label]
    tests = json.loads(subprocess.run(args, check=True, capture_output=True, text=True).stdout)["tests"]
    found, counts, others = {}, {}, []
    for test in tests:
        # GoogleTest programs; a test may also be a command of its own.
        if not any(a.startswith("--gtest_filter=") for a in test["command"]):
            others.append(test["name"])
            continue
        command = [a for a in test["command"] if not a.startswith("--gtest_filter=")]
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        env = dict(os.environ)
        for entry in props.get("ENVIRONMENT", []):
            key, _, value = entry.partition("=")
            env[key] = value
        for entry in props.get("ENVIRONMENT_MODIFICATION", []):
            key, _, rest = entry.partition("=")
            op, _, value = rest.partition(":")
            if op != "set":
                raise SystemExit("whole-programs: %s: ENVIRONMENT_MODIFICATION %s is not 'set'" % (test["name"], op))
            env[key] = value
        name = os.path.basename(command[0])
        found.setdefault(name, (command, props.get("WORKING_DIRECTORY", build), env))
        counts[name] = counts.get(name, 0) + 1
    return found, counts, others


def run(name, command, cwd, env, extra):
    start = time.monotonic()
    # Not a bound on the tests' time: a hung program must end the check.
    try:
        done = subprocess.run(command + extra, cwd=cwd, env=env, capture_output=True, text=True, timeout=1800)
        output, code = done.stdout + done.stderr, done.returncode
    except subprocess.TimeoutExpired as e:
        output, code = (e.stdout or b"").decode(errors="replace") + "\n(hung for 1800 s)", -1
    failed = sorted(set(FAILED.findall(output)))
    return name, extra, code, failed, output, time.monotonic() - start


def commit_seed():
    """A seed GoogleTest takes (1 to 99999) from the commit checked out, or 1
    outside a git checkout."""
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    head = subprocess.run(["git", "-C", root, "rev-parse", "HEAD"], capture_output=True, text=True).stdout.strip()
    return int(head[:8], 16) % 99999 + 1 if head else 1


def excerpt(output, test, most=30):
    """What the test printed between its start and its failure, at most the
    last `most` lines."""
    lines = output.splitlines()
    try:
        first = lines.index("[ RUN      ] " + test)
    except ValueError:
        return "       | (no output of its own)"
    last = next((i for i in range(first + 1, len(lines)) if lines[i].startswith("[  FAILED  ] " + test)), len(lines))
    return "\n".join("       | " + line for line in lines[max(first + 1, last - most):last])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("-j", type=int, default=4)
    parser.add_argument("-L", dest="label")
    parser.add_argument("-LE", dest="skip_label")
    parser.add_argument("--seeds", default="1")
    parser.add_argument("--no-plain", action="store_true")
    parser.add_argument("--under", action="append", default=[])
    parser.add_argument("--others", action="store_true")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    found, counts, others = programs(build, args.label, args.skip_label)
    if args.under:
        folders = [os.path.join(build, "tests", u) + os.sep for u in args.under]
        found = {n: p for n, p in found.items() if any(p[0][0].startswith(f) for f in folders)}
    if not found:
        raise SystemExit("whole-programs: no tests in %s" % build)
    variants = [] if args.no_plain else [[]]
    seeds = [s for s in args.seeds.split(",") if s]
    if seeds == ["commit"]:
        seeds = [str(commit_seed())]
        print("whole-programs: shuffled with --gtest_random_seed=%s (QX_SHUFFLE_SEED repeats it)" % seeds[0])
    variants += [["--gtest_shuffle", "--gtest_random_seed=%s" % s] for s in seeds]
    # The programs with most tests first, so that the longest runs do not
    # start last.
    order = sorted((n for n in found if n not in EXCLUDED), key=lambda n: (-counts[n], n))
    jobs = [(n,) + found[n] + (v,) for n in order for v in variants]
    bad = 0
    start = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(args.j) as pool:
        futures = [pool.submit(run, *j) for j in jobs]
        for done in concurrent.futures.as_completed(futures):
            name, extra, code, failed, output, seconds = done.result()
            how = " ".join(extra) or "in order"
            if code == 0:
                print("ok     %-44s %-40s %6.1f s" % (name, how, seconds), flush=True)
                continue
            bad += 1
            print("FAILED %-44s %-40s %6.1f s (exit %d)" % (name, how, seconds, code))
            for test in failed:
                print("         " + test)
                print(excerpt(output, test))
            if not failed:
                print("\n".join("       | " + line for line in output.splitlines()[-40:]))
            sys.stdout.flush()
    if args.others and others:
        command = ["ctest", "--test-dir", build, "--output-on-failure", "--timeout", "300", "-j", str(args.j),
                   "-R", "^(%s)$" % "|".join(re.escape(n) for n in others)]
        if args.label:
            command += ["-L", args.label]
        if args.skip_label:
            command += ["-LE", args.skip_label]
        sys.stdout.flush()
        if subprocess.run(command).returncode != 0:
            bad += 1
    for name in sorted(set(found) & set(EXCLUDED)):
        print("skip   %-44s %s" % (name, EXCLUDED[name]))
    print("whole-programs: %d of %d runs failed, %d programs%s, %.0f s" %
          (bad, len(jobs) + (1 if args.others and others else 0), len(found) - len(set(found) & set(EXCLUDED)),
           " and %d other tests" % len(others) if args.others and others else "", time.monotonic() - start))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
