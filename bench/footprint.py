#!/usr/bin/python3
"""The agent's footprint beside the bare WebKitGTK floor, each tree started
alone in a fresh private desktop session (tests/desktop-session.sh) with
kr-veltrio-sim as the service. The trees:

  agent          kr-veltrio-agent
  bare           bare_webkit: a window, a one-line page that asks the service
                 at load and every 4000 ms, the engine as it comes
  bare+settings  bare_webkit --agent-settings: the same with the agent's engine
                 settings and web-process sandbox, the floor the agent's own
                 code is measured against
  bare+panel     bare_webkit --agent-settings --panel: that window showing the
                 agent's control panel, its bridge stood in for by one native
                 function: what the page itself costs, apart from the agent's
                 native side (tray, D-Bus, bridge, fitting the window)

each started hidden (--minimized) and shown. Prints medians over several runs
of:

  start-up     exec until the service receives the page's first GetStatus
  memory       PSS, RSS, private (Private_Clean + Private_Dirty) and dirty
               (Private_Dirty) of the whole process tree, 15 s after start;
               for the agent also after ten close/"Apri" cycles of a shown
               start
  portals      desktop portals that came up on the session's bus, and their
               dirty memory: nothing else in a fresh session starts them
  idle         CPU seconds per minute and wakeups per second (voluntary
               context switches of all the tree's threads) while the page polls
  round trip   one `stato` as the page sees it (stato_roundtrip), once
  held         with --hold S, then the trees started hidden side by side in
               one session, memory after 15 s and after S seconds, and CPU
               per minute in between

    bench/footprint.py [--build DIR] [--runs N] [--cpu-seconds S] [--trees T,...]
                       [--connected] [--threads] [--hold S] [--env NAME=VALUE]

With --connected the service reports a connection, and the agent's status dot
pulses: the shown window's busiest idle state.

PSS shrinks when another process on the machine maps the same libraries, and
so does private, a little; dirty memory does not, and is the figure to
compare between runs taken on a busy machine. Each figure says how many other
processes mapped WebKit's libraries, Mesa's or a portal's program while it was
taken.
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

SETTLE = 15  # seconds from start to the memory figure
TREES = {
    "agent": ["kr-veltrio-agent"],
    "bare": ["bare_webkit"],
    "bare+settings": ["bare_webkit", "--agent-settings"],
    "bare+panel": ["bare_webkit", "--agent-settings", "--panel", "{build}/ui"],
}
CONNECTED = ('{"esito":"Status","stato":"Connesso","address":"10.8.0.2",'
             '"handshake_secondi_fa":12,"bytes_tx":1048576,"bytes_rx":2097152}')
PORTAL_NAMES = ("org.freedesktop.portal.", "org.freedesktop.impl.portal.")


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cpu-seconds", type=float, default=60)
    parser.add_argument("--calls", type=int, default=1000, help="stato round trips")
    parser.add_argument("--trees", default=",".join(TREES),
                        help="which trees, comma-separated (default: %(default)s)")
    parser.add_argument("--connected", action="store_true",
                        help="the service answers every poll with a connection")
    parser.add_argument("--threads", action="store_true",
                        help="also print each tree's wakeups per second by process and thread")
    parser.add_argument("--hold", type=float, default=0, metavar="SECONDS",
                        help="after the runs, hold the trees hidden side by side this long and "
                             "measure them again")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="environment for the measured programs only")
    parser.add_argument("--inside", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.trees = args.trees.split(",")
    unknown = set(args.trees) - set(TREES)
    if unknown:
        parser.error("unknown trees: " + ", ".join(sorted(unknown)))
    return args


# --- inside one fresh desktop session ------------------------------------------------------

class Session:
    """The tray watcher, the session bus and the simulated service of one
    private desktop session."""

    def __init__(self, args):
        import dbus
        import desktop

        self.args = args
        self.desktop = desktop
        self.build = os.path.abspath(args.build)
        self.env = dict(os.environ)
        self.env.pop("TMPDIR", None)
        self.env.update(item.split("=", 1) for item in args.env)
        self.watcher = desktop.start_watcher()
        self.bus = dbus.SessionBus(private=True)
        self.bus_daemon = dbus.Interface(
            self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"),
            "org.freedesktop.DBus")
        self.service = desktop.Simulator(os.path.join(self.build, "kr-veltrio-sim"),
                                         *(["--reply", CONNECTED] if args.connected else []))

    def close(self):
        self.service.stop()
        self.bus.close()
        self.watcher.stop()

    def start(self, tree, shown):
        """Starts the tree's program and times it until the service's first
        GetStatus."""
        command = [os.path.join(self.build, TREES[tree][0])] + [
            argument.format(build=self.build) for argument in TREES[tree][1:]]
        child = self.desktop.Process(command + ([] if shown else ["--minimized"]),
                                     env=self.env)
        at = self.desktop.wait_for(lambda: self.service.times("GetStatus", child.started), 60,
                                   "the first GetStatus of " + tree)[0]
        return child, (at - child.started) * 1000

    def portals(self):
        """The processes that own a portal's name on the session bus."""
        owners = set()
        for name in self.bus_daemon.ListNames():
            if str(name).startswith(PORTAL_NAMES):
                owners.add(int(self.bus_daemon.GetConnectionUnixProcessID(name)))
        return sorted(owners)

    def conditions(self, family):
        """What else maps the tree's libraries right now: how many processes
        of each kind outside the tree, this session's portals apart."""
        own = set(family) | set(self.portals())
        return {kind: len(pids)
                for kind, pids in self.desktop.foreign_processes(own).items()}

    def memory(self, child):
        family = self.desktop.process_tree(child.pid)
        portals = self.portals()
        return {"tree": self.desktop.memory(family), "conditions": self.conditions(family),
                "portals": len(portals), "portal memory": self.desktop.memory(portals)}

    def idle(self, child):
        """CPU seconds per minute and wakeups per second of the tree, and
        wakeups per second by process and thread name."""
        desktop = self.desktop
        family = desktop.process_tree(child.pid)
        cpu, wakeups, at = desktop.cpu_seconds(family), desktop.thread_wakeups(family), \
            time.monotonic()
        time.sleep(self.args.cpu_seconds)
        family = desktop.process_tree(child.pid)
        cpu, after = desktop.cpu_seconds(family) - cpu, desktop.thread_wakeups(family)
        elapsed = time.monotonic() - at
        # A thread that ended in between takes its count with it; one that
        # started counts from zero.
        threads = {}
        for (process, tid, name), count in after.items():
            key = "%s/%s" % (process, name)
            threads[key] = threads.get(key, 0) + (count - wakeups.get((process, tid, name), 0))
        return {"cpu": cpu * 60 / elapsed, "wakeups": sum(threads.values()) / elapsed,
                "threads": {key: count / elapsed for key, count in threads.items()},
                "conditions": self.conditions(family)}

    def cycles(self, child, count=10):
        """Closes the window with its close button and opens it with "Apri"."""
        desktop = self.desktop
        tray = desktop.TrayItem.registered_by(self.bus, self.watcher, child.pid)
        window = desktop.wait_for(lambda: desktop.main_window(child.pid), 10,
                                  "the agent's window")
        for _ in range(count):
            desktop.request_close(window)
            desktop.wait_for(lambda: not desktop.mapped(window), 5, "the window to close")
            tray.choose("Apri")
            desktop.wait_for(lambda: desktop.mapped(window), 5, "the window to open")


def measure(session, tree, shown):
    child, startup = session.start(tree, shown)
    try:
        time.sleep(max(0.0, child.started + SETTLE - time.monotonic()))
        figures = {"start-up": startup, "memory": session.memory(child),
                   "idle": session.idle(child)}
        if tree == "agent" and shown:
            session.cycles(child)
            time.sleep(5)
            figures["after cycles"] = session.memory(child)
        return figures
    finally:
        child.stop()


def hold(session, trees, seconds):
    """The trees hidden side by side, after SETTLE and after `seconds`."""
    children = {}
    for tree in trees:
        children[tree], _ = session.start(tree, False)
    last = max(child.started for child in children.values())
    figures = {}
    try:
        time.sleep(max(0.0, last + SETTLE - time.monotonic()))
        figures["settled"] = {tree: session.memory(child) for tree, child in children.items()}
        cpu = {tree: session.desktop.cpu_seconds(session.desktop.process_tree(child.pid))
               for tree, child in children.items()}
        at = time.monotonic()
        # A line on standard error every ten minutes shows the trend.
        while (left := last + seconds - time.monotonic()) > 0:
            time.sleep(min(left, 600))
            print("held %d s: %s" % (time.monotonic() - last, ", ".join(
                "%s dirty %.1f MiB" % (tree, mib(session.memory(child)["tree"]["dirty"]))
                for tree, child in children.items())), file=sys.stderr, flush=True)
        figures["held"] = {tree: session.memory(child) for tree, child in children.items()}
        figures["cpu"] = {
            tree: (session.desktop.cpu_seconds(session.desktop.process_tree(child.pid))
                   - cpu[tree]) * 60 / (time.monotonic() - at)
            for tree, child in children.items()}
    finally:
        for child in children.values():
            child.stop()
    return figures


def inside(args):
    """One task in this session; its figures as one JSON line."""
    task = json.loads(args.inside)
    session = Session(args)
    try:
        if task["what"] == "measure":
            figures = measure(session, task["tree"], task["shown"])
        elif task["what"] == "hold":
            figures = hold(session, task["trees"], task["seconds"])
        else:
            roundtrip = session.desktop.Process(
                [os.path.join(session.build, "stato_roundtrip"), str(args.calls)],
                env=session.env)
            figures = json.loads(roundtrip.next_line(timeout=600))
            roundtrip.stop()
    finally:
        session.close()
    print(json.dumps(figures), flush=True)


# --- outside: one session per task ---------------------------------------------------------

def in_fresh_session(args, task):
    """Runs one task of this script in a desktop session of its own, whose X
    server offers GLX as a desktop's does (GTK's GL probe loads Mesa where it
    finds it)."""
    command = [SESSION, "--glx", "env", "KRV_FOOTPRINT_SESSION=1", "/usr/bin/python3",
               os.path.abspath(__file__), "--build", os.path.abspath(args.build),
               "--cpu-seconds", str(args.cpu_seconds), "--calls", str(args.calls),
               "--inside", json.dumps(task)] + ["--env=" + item for item in args.env] \
        + (["--connected"] if args.connected else [])
    done = subprocess.run(command, capture_output=True, text=True)
    lines = done.stdout.strip().splitlines()
    if done.returncode != 0 or not lines:
        sys.exit("footprint: %s failed (%d):\n%s" % (task, done.returncode, done.stderr[-4000:]))
    return json.loads(lines[-1])


def mib(kib):
    return kib / 1024


def median_of(values):
    """The median of numbers, or of dicts of numbers (or of such dicts) key by
    key; a key that some runs lack (a thread that did not wake) counts as 0
    there."""
    if isinstance(values[0], dict):
        keys = dict.fromkeys(key for value in values for key in value)
        return {key: median_of([value.get(key, 0) for value in values]) for key in keys}
    return statistics.median(values)


def report(args, results, roundtrip, held):
    print("Footprint, medians of %d runs, each tree alone in a fresh desktop session"
          % args.runs)
    if args.env:
        print("environment of the measured programs: " + " ".join(args.env))
    if args.connected:
        print("the service reports a connection")
    conditions = [point for runs in results.values() for run in runs
                  for point in (run["memory"]["conditions"], run["idle"]["conditions"])]
    print("other processes on the machine at the %d measuring points, mapping "
          % len(conditions) + ", ".join(
              "%s %d-%d" % (kind, min(point[kind] for point in conditions),
                            max(point[kind] for point in conditions))
              for kind in conditions[0]) if conditions else "")

    medians = {name: median_of(runs) for name, runs in results.items()}
    print("\n%-26s %7s %7s %7s %7s %8s %7s %8s %8s" % (
        "whole tree, 15 s (MiB)", "PSS", "RSS", "private", "dirty", "start ms", "CPU s/m",
        "wakeup/s", "portals"))
    for name, figures in medians.items():
        memory = figures["memory"]["tree"]
        portals = ("%d, %.1f MiB dirty" % (figures["memory"]["portals"],
                                           mib(figures["memory"]["portal memory"]["dirty"]))
                   if figures["memory"]["portals"] else "none")
        print("%-26s %7.1f %7.1f %7.1f %7.1f %8.0f %7.2f %8.2f %s" % (
            name, mib(memory["pss"]), mib(memory["rss"]), mib(memory["private"]),
            mib(memory["dirty"]), figures["start-up"], figures["idle"]["cpu"],
            figures["idle"]["wakeups"], portals))
        if "after cycles" in figures:
            memory = figures["after cycles"]["tree"]
            print("%-26s %7.1f %7.1f %7.1f %7.1f" % (
                "  after 10 close/open", mib(memory["pss"]), mib(memory["rss"]),
                mib(memory["private"]), mib(memory["dirty"])))
    for name, runs in results.items():
        print("  runs of %s: dirty %s MiB; wakeups/s %s" % (
            name, ", ".join("%.1f" % mib(run["memory"]["tree"]["dirty"]) for run in runs),
            ", ".join("%.2f" % run["idle"]["wakeups"] for run in runs)))

    for reference in ("bare+settings", "bare+panel", "bare"):
        pairs = [(state, medians["agent " + state], medians[reference + " " + state])
                 for state in ("hidden", "shown")
                 if "agent " + state in medians and reference + " " + state in medians]
        if pairs:
            print("\nagent / %s" % reference)
        for state, agent, bare in pairs:
            ratio = {key: agent["memory"]["tree"][key] / bare["memory"]["tree"][key]
                     for key in ("pss", "private", "dirty")}
            print("  %-7s PSS %.3f  private %.3f  dirty %.3f  start-up %.2f  CPU %.2f  "
                  "wakeups %.2f" % (state, ratio["pss"], ratio["private"], ratio["dirty"],
                                    agent["start-up"] / bare["start-up"],
                                    agent["idle"]["cpu"] / bare["idle"]["cpu"],
                                    agent["idle"]["wakeups"] / bare["idle"]["wakeups"]))

    if args.threads:
        for name, figures in medians.items():
            busiest = sorted(figures["idle"]["threads"].items(), key=lambda item: -item[1])
            print("\nwakeups/s of %s by process/thread: %s" % (name, ", ".join(
                "%s %.2f" % item for item in busiest if item[1] >= 0.05)))

    if roundtrip:
        print()
        for kind, what in (("stato", "stato round trip"),
                           ("bridge", "bridge alone (app.getVersion)")):
            samples = sorted(roundtrip[kind]["samples"])
            p99 = samples[min(len(samples) - 1, int(len(samples) * 0.99))]
            print("%-30s median %.2f ms, p99 %.2f ms, mean %.3f ms over %d calls" % (
                what, statistics.median(samples), p99, roundtrip[kind]["mean"], len(samples)))

    if held:
        print("\nside by side, hidden, %d s: PSS / private / dirty MiB at %d s -> at the end; "
              "CPU s/min in between" % (args.hold, SETTLE))
        for tree in held["held"]:
            before, after = held["settled"][tree]["tree"], held["held"][tree]["tree"]
            print("  %-14s %.1f / %.1f / %.1f -> %.1f / %.1f / %.1f; CPU %.2f" % (
                tree, *(mib(before[key]) for key in ("pss", "private", "dirty")),
                *(mib(after[key]) for key in ("pss", "private", "dirty")), held["cpu"][tree]))


def main():
    args = parse_arguments()
    if args.inside is not None:
        if os.environ.get("KRV_FOOTPRINT_SESSION") != "1":
            sys.exit("footprint: --inside runs only inside a desktop session")
        inside(args)
        return
    # A program just built is still dirty in the page cache until written
    # back, and smaps counts its mapped pages as dirty memory of the tree.
    os.sync()
    started = time.strftime("%Y-%m-%d %H:%M %Z")
    results = {}
    for run in range(args.runs):
        for tree in args.trees:
            for shown in (False, True):
                name = "%s %s" % (tree, "shown" if shown else "hidden")
                results.setdefault(name, []).append(in_fresh_session(
                    args, {"what": "measure", "tree": tree, "shown": shown}))
                print("run %d: %s done" % (run + 1, name), file=sys.stderr, flush=True)
    held = (in_fresh_session(args, {"what": "hold", "trees": args.trees, "seconds": args.hold})
            if args.hold else None)
    roundtrip = (in_fresh_session(args, {"what": "roundtrip"}) if "agent" in args.trees
                 else None)
    print("started %s, %d cores, load average at the end %s" % (
        started, os.cpu_count(), " ".join(open("/proc/loadavg").read().split()[:3])))
    report(args, results, roundtrip, held)


if __name__ == "__main__":
    main()
