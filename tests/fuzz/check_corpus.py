#!/usr/bin/env python3
"""Every fuzz target <name>_fuzz.cpp has a non-empty seed corpus in corpus/<name>_fuzz/, and every
corpus folder belongs to a target, so scripts/fuzz starts each target from its seeds."""
import pathlib
import sys

here = pathlib.Path(__file__).resolve().parent
targets = {path.stem for path in here.glob("*_fuzz.cpp")}
folders = {path.name for path in (here / "corpus").iterdir() if path.is_dir()}
problems = [f"{name}: no seed corpus in corpus/{name}/" for name in sorted(targets - folders)]
problems += [f"corpus/{name}/: no target {name}.cpp" for name in sorted(folders - targets)]
problems += [f"corpus/{name}/: empty" for name in sorted(targets & folders)
             if not any(p.is_file() for p in (here / "corpus" / name).iterdir())]
for problem in problems:
    print(problem)
print(f"{len(targets)} fuzz targets, {len(problems)} problems")
sys.exit(1 if problems else 0)
