#!/usr/bin/python3
"""CPU of the shown window with the service connected (the status dot
pulsing): the agent against a bare WebKitGTK window with the engine's
defaults showing the same control panel (bare_webkit --panel), each started
alone in a fresh private desktop session (tests/desktop-session.sh) with
kr-veltrio-sim reporting a connection. Prints, per tree, CPU seconds per
minute of the whole process tree (median of the runs), the share of one
core, and where it goes by process name.

    bench/shown_cpu.py [--build DIR] [--runs N] [--cpu-seconds S] [--settle S]
                       [--trees agent,bare,bare+settings] [--panel DIR]
                       [--env NAME=VALUE]...

--env sets the environment of both measured programs (GTK_THEME=..., say).
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
SESSION = os.path.join(SOURCE, "tests", "desktop-session.sh")
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))

CONNECTED = ('{"esito":"Status","stato":"Connesso","address":"10.8.0.2",'
             '"handshake_secondi_fa":12,"bytes_tx":1048576,"bytes_rx":2097152}')


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cpu-seconds", type=float, default=60)
    parser.add_argument("--settle", type=float, default=10,
                        help="seconds between the first status poll and the measurement")
    parser.add_argument("--trees", default="agent,bare",
                        help="which trees, comma-separated: agent, bare, bare+settings")
    parser.add_argument("--panel", help="the built page the bare window shows (default: the "
                        "build's ui/), for trying a change of the page")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE")
    parser.add_argument("--inside", help=argparse.SUPPRESS)
    return parser.parse_args()


def commands(args):
    bare = [os.path.join(args.build, "bare_webkit"), "--panel", args.panel]
    return {
        "agent": [os.path.join(args.build, "kr-veltrio-agent")],
        "bare": bare,
        # The engine as the agent sets it up, for telling the page's cost from the agent's.
        "bare+settings": bare + ["--agent-settings"],
    }


def measure(args, tree):
    """Inside a desktop session: one tree shown, its CPU over the window."""
    import desktop

    service = desktop.Simulator(os.path.join(args.build, "kr-veltrio-sim"), "--reply", CONNECTED)
    env = dict(os.environ)
    env.pop("TMPDIR", None)
    env.update(item.split("=", 1) for item in args.env)
    child = desktop.Process(commands(args)[tree], env=env, stderr=subprocess.DEVNULL)
    try:
        desktop.wait_for(lambda: service.times("GetStatus"), 60, "the first GetStatus")
        time.sleep(args.settle)
        family = desktop.process_tree(child.pid)
        before = {pid: desktop.cpu_seconds([pid]) for pid in family}
        started = time.monotonic()
        time.sleep(args.cpu_seconds)
        elapsed = time.monotonic() - started
        by_name = {}
        for pid, cpu in before.items():
            name = desktop.process_name(pid) or "(ended)"
            by_name[name] = by_name.get(name, 0) + (desktop.cpu_seconds([pid]) - cpu) * 60 / elapsed
        return {"cpu": sum(by_name.values()), "by name": by_name}
    finally:
        child.stop()
        service.stop()


def in_fresh_session(args, tree):
    # GLX as on a desktop: GTK's GL probe loads Mesa where the X server has it.
    command = [SESSION, "--glx", "/usr/bin/python3", os.path.abspath(__file__), "--build",
               os.path.abspath(args.build), "--cpu-seconds", str(args.cpu_seconds),
               "--settle", str(args.settle), "--panel", args.panel, "--inside", tree] \
        + ["--env=" + item for item in args.env]
    done = subprocess.run(command, capture_output=True, text=True)
    lines = done.stdout.strip().splitlines()
    if done.returncode != 0 or not lines:
        sys.exit("shown_cpu: %s failed (%d):\n%s" % (tree, done.returncode, done.stderr[-4000:]))
    return json.loads(lines[-1])


def main():
    args = parse_arguments()
    args.panel = os.path.abspath(args.panel or os.path.join(args.build, "ui"))
    if args.inside:
        print(json.dumps(measure(args, args.inside)), flush=True)
        return
    results = {tree: [] for tree in args.trees.split(",")}
    # Alternating, so that a change in the machine's load touches both alike.
    for _ in range(args.runs):
        for tree in results:
            results[tree].append(in_fresh_session(args, tree))
    print("Shown window, service connected (dot pulsing): CPU seconds per minute of the "
          "whole tree, median of %d runs of %g s; load average %s, %d cores"
          % (args.runs, args.cpu_seconds, " ".join(open("/proc/loadavg").read().split()[:3]),
             os.cpu_count()))
    medians = {}
    for tree, runs in results.items():
        medians[tree] = statistics.median(run["cpu"] for run in runs)
        names = sorted({name for run in runs for name in run["by name"]})
        parts = ", ".join("%s %.2f" % (name, statistics.median(
            run["by name"].get(name, 0) for run in runs)) for name in names)
        print("%-6s %6.2f s/min = %4.1f %% of a core   runs %s   (%s)" % (
            tree, medians[tree], medians[tree] / 60 * 100,
            " ".join("%.2f" % run["cpu"] for run in runs), parts))
    if medians.get("bare") and "agent" in medians:
        print("agent / bare: %.2f" % (medians["agent"] / medians["bare"]))


if __name__ == "__main__":
    main()
