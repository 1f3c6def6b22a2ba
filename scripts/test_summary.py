#!/usr/bin/env python3
"""The summary scripts/test prints after its CTest runs, and its verdict (the exit status).

A test that failed and passed when run again is a race; it fails the run unless the file of
known races lists it with the race it shows. A test that failed, then failed again (or was
skipped) when run again is a fault. A skipped test is named with the reason its own output gives
(GTEST_SKIP's message, else the output's last line); it passes the run, except under CI (--ci)
where only the skips the file of expected skips lists with their reason pass, and except a skip
whose program then ended with a failing status (tests/support/exit_status.sh names it).

A run that proves nothing fails: one where no test ran, where a test the build registers for the
run's selection did not run, or where a test program the build lists registered no test (a
program not built, or one whose cases are gone).

  test_summary.py --known-races FILE --expected-skips FILE [--ci] --first-junit FILE --first-log FILE
                  [--test-programs FILE --registered FILE --all-registered FILE]
                  [--first-failed FILE --retry-junit FILE --retry-log FILE --retry-failed FILE
                   --retry-status N]

The JUnit files are CTest's --output-junit (which marks a test skipped by its return code or its
output, but cuts long outputs); the logs are CTest's LastTest.log of the same run (every output
in full); the failed files are CTest's LastTestsFailed.log ("number:name" lines). The test
programs file is the build's test_programs.txt ("<target> <file>" lines); the registered files
are `ctest --show-only=json-v1`, with the run's selection and without one.
"""

import argparse
import json
import re
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path


# What tests/support/exit_status.sh prints after a test program that ended with a failing status.
EXIT_STATUS_LINE = re.compile(r"^\*\*\* the test program ended with exit status (\d+)$", re.MULTILINE)


def read_listed(path, what):
    """{test name: why} from lines "<test name> <why>"; '#' starts a comment. `what` names the why."""
    listed, problems = {}, []
    if not path.exists():
        return listed, problems
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        name, _, why = line.partition(" ")
        if not why.strip():
            problems.append(f"{path}:{number}: {name} is listed without {what}")
            continue
        listed[name] = why.strip()
    return listed, problems


def read_test_programs(path):
    """[(target, file)] from the build's list; None without the list."""
    if path is None or not path.exists():
        return None
    programs = []
    for line in path.read_text(encoding="utf-8").splitlines():
        target, _, file = line.strip().partition(" ")
        if target:
            programs.append((target, file.strip()))
    return programs


def read_registered(path):
    """[(test name, its command)] from `ctest --show-only=json-v1`; None when it does not read."""
    try:
        tests = json.loads(path.read_text(encoding="utf-8"))["tests"]
        return [(test["name"], test.get("command") or []) for test in tests]
    except (OSError, ValueError, KeyError, TypeError):
        return None


def registration_problems(arguments, statuses):
    """Why a run proves too little: nothing ran, a registered test did not run, a program registered none."""
    problems = []
    if not statuses:
        problems.append("No test ran.")
    if arguments.registered is not None:
        registered = read_registered(arguments.registered)
        if registered is None:
            problems.append(f"The tests the build registers could not be listed ({arguments.registered}).")
        else:
            missing = sorted(name for name, _ in registered if name not in statuses)
            if missing:
                named = ", ".join(missing[:20]) + (f" and {len(missing) - 20} more" if len(missing) > 20 else "")
                problems.append(f"{len(statuses)} tests ran of the {len(registered)} the build registers; "
                                f"these did not run: {named}")
    if arguments.test_programs is not None:
        programs = read_test_programs(arguments.test_programs)
        everything = read_registered(arguments.all_registered) if arguments.all_registered else None
        if programs is None:
            problems.append(f"The build lists no test programs ({arguments.test_programs} is missing: "
                            "configured with QUANTORIUM_BUILD_TESTS off?).")
        elif everything is not None:
            for target, file in programs:
                if not any(file in command for _, command in everything):
                    problems.append(f"The test program {target} registered no test ({file}).")
    return problems


def read_failed(path):
    if path is None or not path.exists():
        return []
    return [line.split(":", 1)[1] for line in path.read_text(encoding="utf-8").splitlines() if ":" in line]


def read_statuses(junit):
    """{test name: CTest's status ("run", "fail", "notrun", "disabled")}; empty without the file."""
    if junit is None or not junit.exists():
        return {}
    return {case.get("name"): case.get("status") for case in ElementTree.parse(junit).getroot().iter("testcase")}


def read_outputs(log):
    """{test name: its whole output} from CTest's LastTest.log."""
    if log is None or not log.exists():
        return {}
    outputs, name, lines = {}, None, None
    with log.open(encoding="utf-8", errors="replace") as text:
        for line in text:
            if lines is not None:
                if line == "<end of output>\n":
                    outputs[name], lines = "".join(lines[1:]), None  # the first is the rule under "Output:"
                else:
                    lines.append(line)
            elif (test := re.match(r"\d+/\d+ Test: (.+)$", line)) is not None:
                name = test.group(1)
            elif line == "Output:\n" and name is not None:
                lines = []
    return outputs


def skip_reason(output):
    """GoogleTest's skip message (the lines after "<file>:<line>: Skipped" up to a blank line),
    else the output's last line."""
    lines = output.splitlines()
    reasons = []
    for index, line in enumerate(lines):
        if not re.search(r":\d+: Skipped$", line):
            continue
        message = []
        for following in lines[index + 1:]:
            if not following.strip() or following.startswith("[  SKIPPED ]"):
                break
            message.append(following.strip())
        reason = " ".join(message) or "GTEST_SKIP without a message"
        if reason not in reasons:
            reasons.append(reason)
    if reasons:
        return "; ".join(reasons)
    last = [line.strip() for line in lines if line.strip()]
    return last[-1] if last else "(its output gives no reason)"


def skipped(statuses, failed):
    return [name for name, status in statuses.items() if status == "notrun" and name not in failed]


def failed_at_exit(output):
    """The exit status a skipped test's program ended with, when it was a failing one."""
    found = EXIT_STATUS_LINE.search(output)
    return int(found.group(1)) if found else None


def section(title, rows):
    print(f"=== {title} ===")
    for row in rows or ["(none)"]:
        print(f"  {row}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--known-races", type=Path, required=True)
    parser.add_argument("--expected-skips", type=Path)
    parser.add_argument("--ci", action="store_true")
    parser.add_argument("--test-programs", type=Path)
    parser.add_argument("--registered", type=Path)
    parser.add_argument("--all-registered", type=Path)
    parser.add_argument("--first-junit", type=Path, required=True)
    parser.add_argument("--first-log", type=Path, required=True)
    parser.add_argument("--first-failed", type=Path)
    parser.add_argument("--retry-junit", type=Path)
    parser.add_argument("--retry-log", type=Path)
    parser.add_argument("--retry-failed", type=Path)
    parser.add_argument("--retry-status", type=int)
    arguments = parser.parse_args()

    races, problems = read_listed(arguments.known_races, "the race it shows")
    expected_skips = {}
    if arguments.expected_skips is not None:
        expected_skips, skip_problems = read_listed(arguments.expected_skips, "the reason it skips")
        problems += skip_problems
    first_failed = read_failed(arguments.first_failed)
    first_outputs = read_outputs(arguments.first_log)
    first_statuses = read_statuses(arguments.first_junit)
    first_skipped = skipped(first_statuses, first_failed)

    print()
    section("Skipped tests, with the reason each gives",
            [f"{name}: {skip_reason(first_outputs.get(name, ''))}" for name in sorted(first_skipped)])
    disabled = sorted(name for name, status in first_statuses.items() if status == "disabled")
    if disabled:
        section("Disabled tests (DISABLED_ in the name or the DISABLED property: never run)", disabled)
    section(f"Known races ({arguments.known_races})", [f"{name}: {race}" for name, race in sorted(races.items())])
    if arguments.expected_skips is not None:
        section(f"Expected skips ({arguments.expected_skips})",
                [f"{name}: {reason}" for name, reason in sorted(expected_skips.items())])
    red = bool(problems)
    ended_failing = []
    for name in sorted(first_skipped):
        status = failed_at_exit(first_outputs.get(name, ""))
        if status is not None:
            ended_failing.append(f"{name}: {skip_reason(first_outputs.get(name, ''))} (then exit status {status})")
    if ended_failing:
        section("Tests that skipped and then failed as their program ended", ended_failing)
        red = True
    if arguments.ci:
        unexpected = [name for name in sorted(first_skipped) if name not in expected_skips]
        if unexpected:
            section(f"Skipped tests {arguments.expected_skips} does not list (under CI each fails the run)",
                    [f"{name}: {skip_reason(first_outputs.get(name, ''))}" for name in unexpected])
            red = True
    problems += registration_problems(arguments, first_statuses)
    for problem in problems:
        print(problem)
    red = red or bool(problems)
    if arguments.retry_status is None:
        return 1 if red else 0

    # The run again: a test it did not end (ctest broke off) failed both times.
    retry_statuses = read_statuses(arguments.retry_junit)
    retry_failed = read_failed(arguments.retry_failed) if arguments.retry_status != 0 else []
    retry_outputs = read_outputs(arguments.retry_log)
    retry_skipped = skipped(retry_statuses, retry_failed)
    passed_again, skipped_again, failed_again = [], [], []
    for name in first_failed:
        if name in retry_skipped:
            skipped_again.append(f"{name}: {skip_reason(retry_outputs.get(name, ''))}")
        elif retry_statuses.get(name) == "run" and name not in retry_failed:
            passed_again.append(name)
        else:
            failed_again.append(name)

    rows = []
    for name in passed_again:
        if name in races:
            rows.append(f"{name} (a known race: {races[name]})")
        else:
            rows.append(f"{name} (not in {arguments.known_races}: this fails the run)")
            red = True
    section("Tests that failed and passed when run again (races to mend)", rows)
    if skipped_again:
        section("Tests that failed and were skipped when run again", skipped_again)
        red = True
    if failed_again:
        section("Tests that failed both times", failed_again)
        red = True
    return 1 if red else 0


if __name__ == "__main__":
    sys.exit(main())
