#!/usr/bin/env python3
"""Runs benchmark rows in separate processes, several rounds, and prints medians and ranges."""
import argparse
import datetime
import json
import os
import platform
import re
import statistics
import subprocess
import sys
import tempfile


def read_rows(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = [p.strip() for p in line.split(" | ")]
            if len(fields) != 4:
                sys.exit(f"{path}: a row needs four fields: {line}")
            rows.append({"name": fields[0], "exe": fields[1], "filter": fields[2],
                         "metrics": [m for m in fields[3].split(",") if m]})
    return rows


def run_once(build, row, cores):
    exe = os.path.join(build, row["exe"])
    # The report goes to a file of its own: what the program logs on stdout would break the JSON.
    with tempfile.TemporaryDirectory(prefix="quantorium-bench-") as folder:
        out = os.path.join(folder, "report.json")
        command = ["taskset", "-c", cores, exe, "--benchmark_filter=" + row["filter"],
                   "--benchmark_out=" + out, "--benchmark_out_format=json"]
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"{' '.join(command)} exited {done.returncode}: {done.stderr[-400:]}")
        with open(out, encoding="utf-8") as f:
            report = json.load(f)
    benchmarks = [b for b in report.get("benchmarks", []) if b.get("run_type", "iteration") == "iteration"]
    if not benchmarks:
        raise RuntimeError(f"{' '.join(command)} ran no benchmark")
    return benchmarks


def metric_values(benchmarks, metric):
    """One value per (label, metric) for one run."""
    values = {}
    if metric == "time":
        for b in benchmarks:
            values[f"{b['name']} {b.get('time_unit', 'ns')}"] = float(b["real_time"])
    elif metric.startswith("ratio:"):
        a, b = metric[len("ratio:"):].split("/", 1)
        top = [x for x in benchmarks if a in x["name"]]
        bottom = [x for x in benchmarks if b in x["name"]]
        if top and bottom and float(bottom[0]["real_time"]) > 0:
            values[f"{a} / {b}"] = float(top[0]["real_time"]) / float(bottom[0]["real_time"])
    else:
        for b in benchmarks:
            if metric in b:
                values[f"{metric}" if len(benchmarks) == 1 else f"{b['name']} {metric}"] = float(b[metric])
    return values


def fmt(x):
    if x == 0:
        return "0"
    if abs(x) >= 100:
        return f"{x:,.0f}"
    if abs(x) >= 10:
        return f"{x:.1f}"
    return f"{x:.3g}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--rows", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cores", default="0,1")
    parser.add_argument("--only", default="")
    args = parser.parse_args()
    rows = [r for r in read_rows(args.rows) if not args.only or re.search(args.only, r["name"])]
    load_before = os.getloadavg()
    results = []
    for row in rows:
        samples = {}
        failures = []
        for _ in range(args.rounds):
            try:
                benchmarks = run_once(args.build, row, args.cores)
            except (RuntimeError, json.JSONDecodeError) as error:
                failures.append(str(error))
                continue
            for metric in row["metrics"]:
                for label, value in metric_values(benchmarks, metric).items():
                    samples.setdefault(label, []).append(value)
        results.append((row, samples, failures))
        print(f"done: {row['name']}", file=sys.stderr)
    load_after = os.getloadavg()
    print(f"Measured {datetime.datetime.now().isoformat(timespec='minutes')} on {platform.node()} "
          f"({os.cpu_count()} cores, pinned to {args.cores}), {args.rounds} rounds per row, each in its own process; "
          f"load average {load_before[0]:.1f} before, {load_after[0]:.1f} after.")
    print()
    print("| row | figure | median | range | runs |")
    print("|---|---|---|---|---|")
    for row, samples, failures in results:
        if not samples:
            print(f"| {row['name']} | (no result: {len(failures)} failed runs) | | | 0 |")
        for label, values in samples.items():
            print(f"| {row['name']} | {label} | {fmt(statistics.median(values))} | "
                  f"{fmt(min(values))}-{fmt(max(values))} | {len(values)} |")
        for failure in failures[:1]:
            print(f"\n{row['name']}: {failure}", file=sys.stderr)


if __name__ == "__main__":
    main()
