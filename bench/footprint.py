#!/usr/bin/python3
"""The agent's footprint beside the bare WebKitGTK floor (bare_webkit), each
with kr-veltrio-sim as the service, in a private desktop session
(tests/desktop-session.sh re-runs this script inside one). Prints medians
over several runs of:

  start-up     exec until the service receives the page's first GetStatus
  memory       PSS, RSS and private (Private_Clean + Private_Dirty) of the
               whole process tree, 15 s after start; for the agent also after
               ten close/"Apri" cycles of a shown start
  idle CPU     CPU seconds per minute of the tree while the page polls
  round trip   one `stato` as the page sees it (stato_roundtrip), once

    bench/footprint.py [--build DIR] [--runs N] [--cpu-seconds S]

Measure with no other WebKit process on the machine: PSS shrinks when
another process maps the same libraries. Each figure says how many foreign
WebKit processes were seen while it was taken.
"""

import argparse
import json
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))

SETTLE = 15  # seconds from start to the memory figure


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cpu-seconds", type=float, default=60)
    parser.add_argument("--calls", type=int, default=1000, help="stato round trips")
    parser.add_argument("--skip-bare", action="store_true",
                        help="the agent only (to compare settings of the agent)")
    parser.add_argument("--wait-clean", type=float, default=30, metavar="SECONDS",
                        help="before each start, wait this long at most for other WebKit "
                             "processes to end")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="environment for the agent (and bare_webkit) only")
    return parser.parse_args()


def main():
    args = parse_arguments()
    if os.environ.get("KRV_FOOTPRINT_SESSION") != "1":
        os.execv(os.path.join(SOURCE, "tests", "desktop-session.sh"),
                 [os.path.join(SOURCE, "tests", "desktop-session.sh"), "env",
                  "KRV_FOOTPRINT_SESSION=1", "/usr/bin/python3", os.path.abspath(__file__)]
                 + sys.argv[1:])
    import dbus
    import desktop as session

    build = os.path.abspath(args.build)
    env = dict(os.environ)
    env.update(item.split("=", 1) for item in args.env)
    results = {}
    foreign = []

    def record(name, value):
        results.setdefault(name, []).append(value)

    def conditions(family):
        foreign.append(len(session.foreign_webkit_processes(set(family))))

    watcher = session.start_watcher()
    bus = dbus.SessionBus(private=True)
    service = session.start_service(os.path.join(build, "kr-veltrio-sim"),
                                    "--socket", session.SERVICE_SOCKET)

    def start(program, shown):
        """Starts `program` and times it until the service's first GetStatus."""
        try:
            session.wait_for(lambda: not session.foreign_webkit_processes(set()),
                             args.wait_clean, "other WebKit processes to end", interval=0.5)
        except AssertionError:
            pass
        service.drain()
        child = session.Process([os.path.join(build, program)]
                                + ([] if shown else ["--minimized"]), env=env)
        while True:
            at, line = service.next_timed_line(timeout=60)
            if "GetStatus" in line:
                return child, (at - child.started) * 1000

    def settle(child):
        time.sleep(max(0.0, child.started + SETTLE - time.monotonic()))
        family = session.process_tree(child.pid)
        conditions(family)
        return session.memory(family)

    def idle_cpu(child):
        family = session.process_tree(child.pid)
        before, at = session.cpu_seconds(family), time.monotonic()
        time.sleep(args.cpu_seconds)
        family = session.process_tree(child.pid)
        conditions(family)
        return (session.cpu_seconds(family) - before) * 60 / (time.monotonic() - at)

    def cycles(child, count=10):
        """Closes the window with its close button and opens it with "Apri"."""
        tray = session.TrayItem.registered_by(bus, watcher, child.pid)
        window = session.wait_for(lambda: session.main_window(child.pid), 10,
                                  "the agent's window")
        for _ in range(count):
            session.request_close(window)
            session.wait_for(lambda: not session.mapped(window), 5, "the window to close")
            tray.choose("Apri")
            session.wait_for(lambda: session.mapped(window), 5, "the window to open")

    for run in range(args.runs):
        for program, shown in (("kr-veltrio-agent", False), ("kr-veltrio-agent", True),
                               ("bare_webkit", False), ("bare_webkit", True)):
            if program == "bare_webkit" and args.skip_bare:
                continue
            name = "%s %s" % ("agent" if program == "kr-veltrio-agent" else "bare",
                              "shown" if shown else "minimised")
            child, startup = start(program, shown)
            record(name + ": start-up ms", startup)
            record(name + ": memory", settle(child))
            if not (program == "bare_webkit" and shown):
                record(name + ": CPU s/min", idle_cpu(child))
            if program == "kr-veltrio-agent" and shown:
                cycles(child)
                time.sleep(5)
                family = session.process_tree(child.pid)
                conditions(family)
                record("agent after 10 close/open cycles: memory", session.memory(family))
            child.stop()
            print("run %d: %s done" % (run + 1, name), file=sys.stderr, flush=True)

    roundtrip = session.Process([os.path.join(build, "stato_roundtrip"), str(args.calls)], env=env)
    line = roundtrip.next_line(timeout=600)
    roundtrip.stop()
    service.stop()
    bus.close()
    watcher.stop()
    report(results, json.loads(line), foreign, args)


def mib(kib):
    return kib / 1024


def report(results, roundtrip, foreign, args):
    print("Footprint, medians of %d runs; other WebKit processes on the machine: none at %d of %d "
          "measurement points, at most %d" % (args.runs, foreign.count(0), len(foreign),
                                              max(foreign, default=0)))
    if args.env:
        print("agent environment: " + " ".join(args.env))
    memory = {}
    print("\n%-44s %9s %9s %9s" % ("memory, whole tree (MiB)", "PSS", "RSS", "private"))
    for name, values in results.items():
        if name.endswith(": memory"):
            median = {k: statistics.median(v[k] for v in values) for k in values[0]}
            memory[name[:-len(": memory")]] = median
            print("%-44s %9.1f %9.1f %9.1f" % (name[:-len(": memory")], mib(median["pss"]),
                                                mib(median["rss"]), mib(median["private"])))
    print()
    medians = {}
    for name, values in results.items():
        if not name.endswith(": memory"):
            medians[name] = statistics.median(values)
            print("%-44s %9.2f   (runs: %s)" % (name, medians[name],
                                                ", ".join("%.2f" % v for v in values)))
    for kind, what in (("stato", "stato round trip"), ("bridge", "bridge alone (app.getVersion)")):
        samples = sorted(roundtrip[kind]["samples"])
        p99 = samples[min(len(samples) - 1, int(len(samples) * 0.99))]
        print("%-44s median %.2f ms, p99 %.2f ms, mean %.3f ms over %d calls"
              % (what, statistics.median(samples), p99, roundtrip[kind]["mean"], len(samples)))
    if args.skip_bare:
        return
    print("\nagent / bare")
    for start in ("minimised", "shown"):
        agent, bare = memory["agent " + start], memory["bare " + start]
        print("  %-10s PSS %.2f  private %.2f  start-up %.2f" % (
            start, agent["pss"] / bare["pss"], agent["private"] / bare["private"],
            medians["agent %s: start-up ms" % start] / medians["bare %s: start-up ms" % start]))
    print("  hidden idle CPU %.2f" % (medians["agent minimised: CPU s/min"]
                                      / medians["bare minimised: CPU s/min"]))


if __name__ == "__main__":
    main()
