#!/usr/bin/env python3
"""Hand-made faults against the tests: how many would a user feel and no test see?

Each list in faults/ holds the faults of one area of the code, the kind a
developer makes (a flipped bound, a dropped check, a swapped argument, a lock
taken shared). For each fault this script puts it into the source, rebuilds,
runs the area's tests one case at a time as ctest does, says whether a test
caught it, and puts the source back, also when it is interrupted. At the
end it builds the restored tree once more, so that the build folder holds
the real programs again (after an interruption, build it yourself).

    scripts/mutation/mutate.py                      every list
    scripts/mutation/mutate.py account-login        one list (its file name)
    scripts/mutation/mutate.py --fault login-2fa-9  one fault
    scripts/mutation/mutate.py --check              only that every fault applies

The build folder (--build, default build-test) must be configured with the
tests; the sanitizer build is what CI runs, so it is the default. It is not
part of CI: a run takes about a minute per fault.

A list file:

    area: account/login
    tests: account/login account/session      # folders under <build>/tests
    # tests-regex: ^(Login|Account)            # optional, instead of or beside
    # fuzzers: account_answer_fuzz             # instead of tests: libFuzzer
    #                                          # targets run once on their seeds

    [login-2fa-9]
    file: account/login/SecondFactorCode.cpp
    find: if (c < '0' || c > '9')
    replace: if (c < '0' || c >= '9')
    why: codes with a 9 are refused

A list whose faults only a check outside ctest sees (a bound in a benchmark,
the test programs run whole) names it instead of its folders:

    check: bash bench/buddylist_ratio.sh build-release   # exit 0: survived

run from the top of the tree after the build, "{build}" replaced by the
build folder. Such a list may name a build folder of its own (`build:
build-release`, configured already), which each fault then builds.

`find` must occur exactly once in the file unless `occurrence: N` (1-based)
picks one. Multi-line text: end a line with a backslash to go on with the
next, the line break kept. An equivalent mutant (one that changes nothing a
user could notice) is marked `equivalent: why` and left out of the figure.
"""
import argparse
import functools
import json
import os
import re
import signal
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LISTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "faults")


class ListError(Exception):
    pass


def parse_list(path):
    """Returns (header, faults) of one list file."""
    header, faults, current = {}, [], None
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        number = i + 1
        i += 1
        while line.endswith("\\") and i < len(lines):
            line = line[:-1] + "\n" + lines[i]
            i += 1
        stripped = line.strip()
        if not stripped or stripped.startswith("#"):
            continue
        m = re.fullmatch(r"\[([A-Za-z0-9_.-]+)\]", stripped)
        if m:
            current = {"id": m.group(1), "line": number}
            faults.append(current)
            continue
        key, sep, value = line.partition(":")
        if not sep:
            raise ListError(f"{path}:{number}: expected 'key: value' or '[id]'")
        key, value = key.strip(), value[1:] if value.startswith(" ") else value
        (current if current is not None else header)[key] = value
    for fault in faults:
        for key in ("file", "find", "replace", "why"):
            if key not in fault:
                raise ListError(f"{path}:{fault['line']}: fault {fault['id']} has no '{key}'")
    if "area" not in header:
        raise ListError(f"{path}: no 'area:' line")
    return header, faults


def locate(text, fault):
    """The offset of the fault's text in the source, or an error text."""
    find = fault["find"]
    starts = [m.start() for m in re.finditer(re.escape(find), text)]
    want = int(fault.get("occurrence", "0"))
    if want:
        if want > len(starts):
            return None, f"occurrence {want} asked, {len(starts)} found"
        return starts[want - 1], None
    if len(starts) != 1:
        return None, f"'find' occurs {len(starts)} times (give 'occurrence:')"
    return starts[0], None


@functools.lru_cache(maxsize=None)
def ctest_cases(build):
    """ctest's cases of the build, in the order of their numbers. Listing
    them runs every test program (ctest discovers the cases as it starts), so
    it is done once, on the tree as built before the first fault: a fault
    adds or removes no case."""
    out = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                         capture_output=True, text=True, check=True).stdout
    return json.loads(out)["tests"]


def area_tests(build, header):
    """ctest's numbers of the cases that belong to the list's area."""
    # A case belongs to a folder by its program or working folder in the
    # build, or by a script of the source folder it runs (the python tests).
    folders = [os.path.join(top, "tests", d) + os.sep
               for d in header.get("tests", header["area"]).split()
               for top in (os.path.abspath(build), ROOT)]
    name_re = re.compile(header["tests-regex"]) if "tests-regex" in header else None
    numbers = []
    for number, test in enumerate(ctest_cases(build), 1):
        where = [p["value"] for p in test.get("properties", []) if p["name"] == "WORKING_DIRECTORY"]
        places = list(test.get("command", [])) + where
        in_folder = any((p + os.sep).startswith(f) for p in places for f in folders)
        if in_folder or (name_re and name_re.search(test["name"])):
            numbers.append(number)
    return numbers


def run(cmd, log, timeout=None):
    with open(log, "a", encoding="utf-8") as out:
        out.write("$ " + " ".join(cmd) + "\n")
        out.flush()
        try:
            return subprocess.run(cmd, stdout=out, stderr=subprocess.STDOUT, timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            return None


def build(args, log):
    """cmake's exit code of a build of the whole tree, or of the fuzzers alone
    when only lists of fuzzers run."""
    targets = ["--target"] + args.only_fuzzers if args.only_fuzzers else []
    return run(["cmake", "--build", args.build, "-j", str(args.jobs)] + targets, log)


def run_fuzzers(args, names, log):
    """Each fuzzer once over its seed corpus (the build folder must build
    them, QX_BUILD_FUZZERS=ON): the verdict of the fault."""
    if run(["cmake", "--build", args.build, "-j", str(args.jobs), "--target"] + names, log) != 0:
        return "no-build", "the mutant does not compile"
    caught = []
    for name in names:
        corpus = os.path.join(ROOT, "tests", "fuzz", "corpus", name)
        found = os.path.join(args.build, "mutation-findings", name + "-")
        os.makedirs(os.path.dirname(found), exist_ok=True)
        rc = run([os.path.join(args.build, "tests", "fuzz", name), "-runs=0", "-artifact_prefix=" + found, corpus], log,
                 timeout=args.timeout * 10)
        if rc != 0:
            caught.append(f"{name} ({'time-out' if rc is None else 'exit ' + str(rc)})")
    return ("caught", ", ".join(caught)) if caught else ("survived", "")


def try_fault(args, header, fault, tests, log):
    path = os.path.join(ROOT, fault["file"])
    with open(path, encoding="utf-8") as f:
        original = f.read()
    at, error = locate(original, fault)
    if error:
        return "unusable", error
    if args.check:
        return "applies", ""
    mutant = original[:at] + fault["replace"] + original[at + len(fault["find"]):]

    def restore(*_):
        with open(path, "w", encoding="utf-8") as f:
            f.write(original)

    old = {s: signal.signal(s, lambda n, _f: (restore(), sys.exit(128 + n)))
           for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)}
    try:
        with open(path, "w", encoding="utf-8") as f:
            f.write(mutant)
        # A fuzzer needs only its own programs built again.
        if isinstance(tests, FuzzTargets):
            return run_fuzzers(args, tests, log)
        if build(args, log) != 0:
            return "no-build", "the mutant does not compile"
        if "check" in header:
            command = header["check"].replace("{build}", args.build)
            rc = run(["bash", "-c", 'cd "$0" && ' + command, ROOT], log)
            return ("survived", "") if rc == 0 else ("caught", f"{command}: exit {rc}")
        # By number (a regex of a few hundred names is too long for ctest):
        # just the area's cases, each in its own process, stopping at the
        # first failure, since one is enough.
        before = os.path.getsize(log)
        rc = run(["ctest", "--test-dir", args.build, "-I", "0,0,0," + ",".join(map(str, tests)),
                  "-j", str(args.ctest_jobs),
                  "--timeout", str(args.timeout), "--stop-on-failure", "--output-on-failure"], log)
        with open(log, encoding="utf-8", errors="replace") as f:
            f.seek(before)
            failed = re.findall(r"\d+ - (\S+) \((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception)", f.read())
        if rc == 0:
            return "survived", ""
        return "caught", ", ".join(f"{n} ({how})" for n, how in failed[:3]) or f"ctest exit {rc}"
    finally:
        restore()
        for s, h in old.items():
            signal.signal(s, h)


class FuzzTargets(list):
    """The fuzzers a list names instead of test cases."""


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("lists", nargs="*", help="list names in faults/ (default: all)")
    p.add_argument("--fault", action="append", default=[], help="only this fault id (repeatable)")
    p.add_argument("--build", default=os.path.join(ROOT, "build-test"))
    p.add_argument("--jobs", type=int, default=os.cpu_count())
    p.add_argument("--ctest-jobs", type=int, default=2 * (os.cpu_count() or 1))
    p.add_argument("--timeout", type=int, default=120, help="seconds per test case")
    p.add_argument("--check", action="store_true", help="only check that each fault applies")
    p.add_argument("--log", help="build and test output (default: <build>/mutation.log)")
    args = p.parse_args()
    args.log = args.log or os.path.join(args.build, "mutation.log")

    names = args.lists or sorted(n[:-4] for n in os.listdir(LISTS) if n.endswith(".txt")) \
        if os.path.isdir(LISTS) else args.lists
    headers = {}
    for name in names:
        try:
            headers[name] = parse_list(os.path.join(LISTS, name + ".txt"))
        except (OSError, ListError) as e:
            sys.exit(f"mutate: {e}")
    args.only_fuzzers = [] if any("fuzzers" not in h for h, _ in headers.values()) else \
        sorted({f for h, _ in headers.values() for f in h["fuzzers"].split()})
    if not args.check and not os.path.isdir(args.build):
        sys.exit(f"mutate: {args.build}: no build folder (configure it with -DQX_BUILD_TESTS=ON)")
    if not args.check:
        open(args.log, "w").close()
        if build(args, args.log) != 0:
            sys.exit(f"mutate: the unchanged tree does not build; see {args.log}")
    totals, bad = [], 0
    for name in names:
        header, faults = headers[name]
        if args.fault:
            faults = [f for f in faults if f["id"] in args.fault]
        if not faults:
            continue
        list_args = args
        if "build" in header:
            list_args = argparse.Namespace(**vars(args))
            list_args.build = os.path.join(ROOT, header["build"])
        if "fuzzers" in header:
            tests = FuzzTargets(header["fuzzers"].split())
        elif args.check or "check" in header:
            tests = []
        else:
            tests = area_tests(args.build, header)
        if not args.check and not tests and "check" not in header:
            sys.exit(f"mutate: {name}: no test of the build lies under {header.get('tests', header['area'])}")
        kind = "fuzzers" if isinstance(tests, FuzzTargets) else "test cases"
        print(f"== {name} ({header['area']}): {len(faults)} faults, {len(tests)} {kind}", flush=True)
        counts = {}
        for fault in faults:
            start = time.monotonic()
            verdict, detail = try_fault(list_args, header, fault, tests, args.log)
            if "equivalent" in fault and verdict == "survived":
                verdict, detail = "equivalent", fault["equivalent"]
            counts[verdict] = counts.get(verdict, 0) + 1
            bad += verdict in ("unusable", "no-build")
            print(f"   {verdict:10} {fault['id']:32} {time.monotonic() - start:5.0f}s  {fault['why']}"
                  + (f"\n              {detail}" if detail else ""), flush=True)
        totals.append((name, header["area"], counts))
        if list_args is not args and not args.check and build(list_args, args.log) != 0:
            print(f"mutate: the restored tree does not build again in {list_args.build}", file=sys.stderr)
            bad += 1
    # The build folder still holds the last mutant's programs: built again
    # from the restored source, so that the next ctest there tests the code.
    if not args.check and build(args, args.log) != 0:
        print(f"mutate: the restored tree does not build again; see {args.log}", file=sys.stderr)
        bad += 1
    print("== figures (caught of the faults that build; equivalent ones left out)")
    for name, area, c in totals:
        real = c.get("caught", 0) + c.get("survived", 0)
        figure = f"{100 * c.get('caught', 0) / real:3.0f} %" if real else "  -  "
        rest = ", ".join(f"{k} {v}" for k, v in sorted(c.items()) if k not in ("caught", "survived"))
        print(f"   {area:24} {c.get('caught', 0):3}/{real:<3} {figure}  {rest}")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
