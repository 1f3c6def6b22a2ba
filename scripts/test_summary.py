#!/usr/bin/env python3
"""The summary scripts/test prints after its CTest runs, and its verdict (the exit status).

A test that failed and passed when run again is a race; it fails the run unless the file of
known races lists it with the race it shows. A test that failed, then failed again (or was
skipped) when run again is a fault. A skipped test passes the run and is named with the reason
its own output gives (GTEST_SKIP's message, else the output's last line).

  test_summary.py --known-races FILE --first-junit FILE --first-log FILE
                  [--first-failed FILE --retry-junit FILE --retry-log FILE --retry-failed FILE
                   --retry-status N]

The JUnit files are CTest's --output-junit (which marks a test skipped by its return code or its
output, but cuts long outputs); the logs are CTest's LastTest.log of the same run (every output
in full); the failed files are CTest's LastTestsFailed.log ("number:name" lines).
"""

import argparse
import re
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path


def read_known_races(path):
    """{test name: race} from lines "<test name> <the race it shows>"; '#' starts a comment."""
    races, problems = {}, []
    if not path.exists():
        return races, problems
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        name, _, race = line.partition(" ")
        if not race.strip():
            problems.append(f"{path}:{number}: {name} is listed without the race it shows")
            continue
        races[name] = race.strip()
    return races, problems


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


def section(title, rows):
    print(f"=== {title} ===")
    for row in rows or ["(none)"]:
        print(f"  {row}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--known-races", type=Path, required=True)
    parser.add_argument("--first-junit", type=Path, required=True)
    parser.add_argument("--first-log", type=Path, required=True)
    parser.add_argument("--first-failed", type=Path)
    parser.add_argument("--retry-junit", type=Path)
    parser.add_argument("--retry-log", type=Path)
    parser.add_argument("--retry-failed", type=Path)
    parser.add_argument("--retry-status", type=int)
    arguments = parser.parse_args()

    races, problems = read_known_races(arguments.known_races)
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
    for problem in problems:
        print(problem)
    red = bool(problems)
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
