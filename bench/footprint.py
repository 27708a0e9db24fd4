#!/usr/bin/python3
"""The agent's footprint beside the bare WebKitGTK floor (bare_webkit), each
with kr-veltrio-sim as the service, in a private desktop session
(tests/desktop-session.sh re-runs this script inside one). Prints medians
over several runs of:

  start-up     exec until the service receives the page's first GetStatus
  memory       PSS, RSS, private (Private_Clean + Private_Dirty) and dirty
               (Private_Dirty) of the whole process tree, 15 s after start;
               for the agent also after ten close/"Apri" cycles of a shown
               start
  idle CPU     CPU seconds per minute of the tree while the page polls
  round trip   one `stato` as the page sees it (stato_roundtrip), once
  held         with --hold S, then the agent and the bare window started
               hidden side by side, memory after 15 s and after S seconds,
               and CPU per minute in between

    bench/footprint.py [--build DIR] [--runs N] [--cpu-seconds S] [--hold S]

Measure with no other WebKit process on the machine: PSS shrinks when
another process maps the same libraries, and so does private, a little.
Dirty memory does not: it is the figure to compare between runs taken on a
busy machine. Each figure says how many foreign WebKit processes were seen
while it was taken; side by side, the two trees share their libraries, so
their PSS is lower than alone and only the ratio carries over.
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
    parser.add_argument("--hold", type=float, default=0, metavar="SECONDS",
                        help="after the runs, hold the agent and the bare window hidden side "
                             "by side this long and measure both again")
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

    def start(program, shown, own=()):
        """Starts `program` and times it until the service's first GetStatus;
        first waits for WebKit processes other than those in `own` to end."""
        try:
            session.wait_for(lambda: not session.foreign_webkit_processes(set(own)),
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

    def hold():
        """The agent and the bare window, hidden side by side, after SETTLE
        and after --hold seconds."""
        agent, _ = start("kr-veltrio-agent", False)
        bare, _ = start("bare_webkit", False, own=session.process_tree(agent.pid))
        children = {"agent": agent, "bare": bare}

        def measure(label):
            families = {name: session.process_tree(child.pid)
                        for name, child in children.items()}
            conditions(families["agent"] + families["bare"])
            for name, family in families.items():
                record("%s hidden, side by side, %s: memory" % (name, label),
                       session.memory(family))
            return families

        time.sleep(max(0.0, bare.started + SETTLE - time.monotonic()))
        families = measure("%d s" % SETTLE)
        before = {name: session.cpu_seconds(family) for name, family in families.items()}
        at = time.monotonic()
        # A line on standard error every ten minutes shows the trend.
        while (left := bare.started + args.hold - time.monotonic()) > 0:
            time.sleep(min(left, 600))
            if time.monotonic() < bare.started + args.hold:
                print("held %d s: %s" % (
                    time.monotonic() - bare.started,
                    ", ".join("%s dirty %.1f MiB, PSS %.1f MiB" % (
                        name, mib(figures["dirty"]), mib(figures["pss"]))
                        for name, figures in ((name, session.memory(session.process_tree(
                            child.pid))) for name, child in children.items()))),
                    file=sys.stderr, flush=True)
        families = measure("%d s" % args.hold)
        for name, family in families.items():
            record("%s hidden, side by side, %d-%d s: CPU s/min" % (name, SETTLE, args.hold),
                   (session.cpu_seconds(family) - before[name]) * 60 / (time.monotonic() - at))
        for child in children.values():
            child.stop()
        print("held side by side for %d s" % args.hold, file=sys.stderr, flush=True)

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

    if args.hold:
        hold()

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
    print("\n%-44s %9s %9s %9s %9s" % ("memory, whole tree (MiB)", "PSS", "RSS", "private",
                                       "dirty"))
    for name, values in results.items():
        if name.endswith(": memory"):
            median = {k: statistics.median(v[k] for v in values) for k in values[0]}
            memory[name[:-len(": memory")]] = median
            print("%-44s %9.1f %9.1f %9.1f %9.1f" % (
                name[:-len(": memory")], mib(median["pss"]), mib(median["rss"]),
                mib(median["private"]), mib(median["dirty"])))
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
    for name in sorted(name[len("agent "):] for name in memory if name.startswith("agent ")):
        if "bare " + name not in memory:
            continue
        agent, bare = memory["agent " + name], memory["bare " + name]
        startup = ("  start-up %.2f" % (medians["agent %s: start-up ms" % name]
                                        / medians["bare %s: start-up ms" % name])
                   if "agent %s: start-up ms" % name in medians else "")
        print("  %-34s PSS %.2f  private %.2f  dirty %.2f%s" % (
            name, agent["pss"] / bare["pss"], agent["private"] / bare["private"],
            agent["dirty"] / bare["dirty"], startup))
    for name in medians:
        if name.startswith("agent ") and name.endswith("CPU s/min") and \
                "bare " + name[len("agent "):] in medians:
            bare = medians["bare " + name[len("agent "):]]
            print("  %-34s CPU %.2f" % (name[len("agent "):-len(": CPU s/min")],
                                        medians[name] / bare if bare else float("nan")))


if __name__ == "__main__":
    main()
