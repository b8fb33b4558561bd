#!/usr/bin/env python3
"""pictora-cli as a script calling it waits for it: wall time of whole processes (median of RUNS)
and the shared libraries each command loads. Prints one JSON line per measurement.

    bench/cli.py PICTORA-CLI BENCH-INPUT-FOLDER [RUNS]
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def libraries(args):
    """Objects the dynamic loader initialised, as it reports them."""
    env = dict(os.environ, LD_DEBUG="libs")
    err = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env).stderr
    return len({line.split("calling init:")[1].strip() for line in err.decode(errors="replace").splitlines()
                if "calling init:" in line})


def wall_ms(args, runs, before=None):
    times = []
    for _ in range(runs):
        if before:
            before()
        start = time.perf_counter()
        subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        times.append((time.perf_counter() - start) * 1000)
    return round(statistics.median(times), 1)


def main():
    cli, folder = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 15
    for name, args in (("version", [cli, "--version"]),
                       ("screen", [cli, "screen", "Insulated travel bottle, keeps drinks cold for 24 hours"])):
        print(json.dumps({"cli": name, "runs": runs, "median_wall_ms": wall_ms(args, runs),
                          "libraries": libraries(args)}))
    out = tempfile.mkdtemp()
    try:
        pack = os.path.join(out, "pack")
        with open(os.path.join(folder, "model.txt")) as f:
            model = f.read().strip()
        render = [cli, "render", os.path.join(folder, "photo.png"), "--brief", os.path.join(folder, "brief.json"),
                  "--out", pack, "--background", os.path.join(folder, "background.png"), "--model-name", model]
        print(json.dumps({"cli": "render", "input": os.path.basename(folder.rstrip("/")), "runs": max(3, runs // 2),
                          "median_wall_ms": wall_ms(render, max(3, runs // 2),
                                                    lambda: shutil.rmtree(pack, ignore_errors=True)),
                          "libraries": libraries(render)}))
    finally:
        shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    main()
