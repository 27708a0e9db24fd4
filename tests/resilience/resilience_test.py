#!/usr/bin/python3
"""The agent against services that misbehave, and started as a crowd. Run
inside tests/desktop-session.sh, one group of tests at a time:

    resilience_test.py AGENT CTL SIM GROUP

GROUP: FaultyLines, TwentyCopies, SilentService (two minutes of polling).
"""

import os
import re
import subprocess
import sys
import time
import unittest

import dbus

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import desktop  # noqa: E402

AGENT = CTL = SIM = None
FAULT_SERVICE = os.path.join(HERE, "fault_service.py")
# What the service link allows one status exchange, and what a reply may hold.
STATUS_DEADLINE_MS = 3000
# A poll's answer reaches the page after the deadline, once the main loop
# gets to it, and before the page's next poll (every 4000 ms): calls are
# served in order, so a later answer would hold the next one back.
POLL_MARGIN_MS = 1000
MAX_REPLY = 1024 * 1024
TIMED_OUT = "servizio non raggiungibile: Connection timed out (os error 110)"
TOO_LONG = "servizio non raggiungibile: risposta più lunga di 1048576 byte"
ALREADY_RUNNING = "KR Veltrio e' gia' in esecuzione"
MIB = 1024  # in KiB, as memory figures are


def closed_connections(service, count, timeout):
    """The next `count` "closed HELD_MS SENT" reports: [(held_ms, sent)]."""
    found = []
    deadline = time.monotonic() + timeout
    while len(found) < count:
        line = service.next_line(max(0.1, deadline - time.monotonic()))
        word, held, sent = line.split()
        assert word == "closed", line
        found.append((int(held), int(sent)))
    return found


def status_waits(agent):
    """What the agent's debug lines read so far tell of the page's `stato`
    calls: [(outcome, ms waited)], timed where the page is answered."""
    waits = []
    while not agent.lines.empty():
        line = agent.lines.get()[1]
        if match := re.search(r"call `stato` (\w+) after (\d+) ms", line):
            waits.append((match[1], int(match[2])))
    return waits


class AgentTest(unittest.TestCase):
    def setUp(self):
        self.children = []

    def tearDown(self):
        for child in reversed(self.children):
            child.stop()

    def keep(self, child):
        self.children.append(child)
        return child

    def agent(self):
        """The agent, with its debug lines (on standard output)."""
        return self.keep(desktop.Process(
            [AGENT], env=dict(os.environ, G_MESSAGES_DEBUG="kr-veltrio-agent")))

    def fault_service(self, mode, path=desktop.SERVICE_SOCKET):
        if os.path.exists(path):
            os.unlink(path)
        service = self.keep(desktop.Process(["/usr/bin/python3", FAULT_SERVICE, path, mode],
                                            stderr=subprocess.DEVNULL))
        desktop.wait_for(lambda: os.path.exists(path), 10, "the faulty service's socket")
        return service


class FaultyLines(AgentTest):
    """Replies that never end, run to 100 MiB, or come a byte a second."""

    def test_the_command_line_gets_a_clear_text_and_reads_no_more_than_the_cap(self):
        path = "/tmp/faulty.sock"
        for mode, text in (("endless", TOO_LONG), ("huge", TOO_LONG), ("trickle", TIMED_OUT)):
            with self.subTest(mode):
                service = self.fault_service(mode, path)
                result = subprocess.run([CTL, "--socket", path, "stato"], capture_output=True,
                                        text=True, timeout=30)
                self.assertEqual((result.returncode, result.stdout, result.stderr.strip()),
                                 (1, "", text))
                [(_, sent)] = closed_connections(service, 1, 10)
                # What the client had not read stays in the socket's buffers.
                self.assertLess(sent, MAX_REPLY + 4 * MIB * 1024)
                service.stop()
                self.children.remove(service)

    def test_the_agent_polling_them_stays_bounded(self):
        for mode in ("endless", "huge", "trickle"):
            with self.subTest(mode):
                service = self.fault_service(mode)
                agent = self.agent()
                try:
                    # Once the page has settled (loaded, and its first polls
                    # served), the program's own process (where replies are
                    # read) must not grow with each poll.
                    closed_connections(service, 3, 45)
                    before = desktop.memory([agent.pid])
                    polls = closed_connections(service, 3, 30)
                    after = desktop.memory([agent.pid])
                    for _, sent in polls:
                        self.assertLess(sent, MAX_REPLY + 4 * MIB * 1024)
                    waits = status_waits(agent)
                    self.assertTrue(waits)
                    for outcome, ms in waits:
                        self.assertEqual(outcome, "rejected", waits)
                        self.assertLessEqual(ms, STATUS_DEADLINE_MS + POLL_MARGIN_MS, waits)
                    # Resident size: what others map cannot move it.
                    self.assertLess(after["rss"] - before["rss"], 4 * MIB,
                                    "memory %s -> %s KiB" % (before, after))
                    self.assertIsNone(agent.proc.poll())
                finally:
                    for child in (agent, service):
                        child.stop()
                        self.children.remove(child)


class TwentyCopies(AgentTest):
    def test_exactly_one_of_twenty_copies_started_together_runs(self):
        service = self.keep(desktop.start_service(SIM, "--socket", desktop.SERVICE_SOCKET))
        # Each copy says it is ready on one pipe, then waits for its line on
        # another; once all twenty are ready, twenty lines let them exec at once.
        ready_out, ready_in = os.pipe()
        gate_out, gate_in = os.pipe()
        copies = [subprocess.Popen(["bash", "-c", 'printf . >&$1; read _ <&$2; exec "$0"', AGENT,
                                    str(ready_in), str(gate_out)],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   pass_fds=(ready_in, gate_out))
                  for _ in range(20)]
        try:
            os.close(ready_in)
            os.close(gate_out)
            ready = b""
            while len(ready) < 20:
                piece = os.read(ready_out, 20)
                self.assertTrue(piece, "a copy ended before it was ready")
                ready += piece
            os.write(gate_in, b"\n" * 20)
            desktop.wait_for(lambda: sum(c.poll() is not None for c in copies) >= 19, 60,
                             "nineteen copies to end")
            # The one left runs: its page asks the service for the state.
            desktop.wait_for(lambda: '"GetStatus"' in service.next_line(30), 30,
                             "the running copy's first request")
            running = [c for c in copies if c.poll() is None]
            self.assertEqual(len(running), 1)
            for copy in copies:
                if copy is not running[0]:
                    out, err = copy.communicate()
                    self.assertEqual((copy.returncode, out, err), (0, "", ALREADY_RUNNING + "\n"))
        finally:
            for end in (ready_out, gate_in):
                os.close(end)
            for copy in copies:
                if copy.poll() is None:
                    copy.terminate()  # its web processes end with it
                    copy.communicate(timeout=10)


class SilentService(AgentTest):
    """A service that accepts and never answers, polled for two minutes."""

    DURATION = 120

    def test_polls_end_at_their_deadline_and_the_window_still_answers(self):
        service = self.fault_service("silent")
        ctl = subprocess.run([CTL, "stato"], capture_output=True, text=True, timeout=30)
        self.assertEqual((ctl.returncode, ctl.stderr.strip()), (1, TIMED_OUT))
        closed_connections(service, 1, 10)

        watcher = self.keep(desktop.start_watcher())
        bus = dbus.SessionBus(private=True)
        agent = self.agent()
        try:
            tray = desktop.TrayItem.registered_by(bus, watcher, agent.pid)
            window = desktop.wait_for(lambda: desktop.main_window(agent.pid), 30,
                                      "the agent's window")
            desktop.wait_for(lambda: desktop.mapped(window), 30, "the window to show")
            closed_connections(service, 1, 30)
            before = desktop.memory([agent.pid])

            # Close and reopen every twenty seconds: each acts while polls hang.
            slowest = 0.0
            while time.monotonic() - agent.started < self.DURATION:
                time.sleep(20)
                for act, shown in ((lambda: desktop.request_close(window), False),
                                   (lambda: tray.choose("Apri"), True)):
                    asked = time.monotonic()
                    act()
                    desktop.wait_for(lambda: desktop.mapped(window) == shown, 10,
                                     "the window to %s" % ("show" if shown else "hide"),
                                     interval=0.02)
                    slowest = max(slowest, time.monotonic() - asked)
            after = desktop.memory([agent.pid])
            self.assertIsNone(agent.proc.poll())
        finally:
            bus.close()

        # The service sees a poll only once it gets round to accepting it:
        # what it held is shown, what the page waited is checked.
        held = []
        while not service.lines.empty():
            held.append(int(service.lines.get()[1].split()[1]))
        waits = status_waits(agent)
        self.assertTrue(all(outcome == "rejected" for outcome, _ in waits), waits)
        waited = [ms for _, ms in waits]
        print("%d polls: the page waited %d..%d ms, the service held them %d..%d ms; slowest "
              "close or open %.0f ms; agent RSS %d -> %d KiB"
              % (len(waited), min(waited, default=0), max(waited, default=0), min(held),
                 max(held), slowest * 1000, before["rss"], after["rss"]), file=sys.stderr)
        # The poll every 4000 ms, less while the window is hidden.
        self.assertGreaterEqual(len(waited), 15, waited)
        for ms in waited:
            # Never given up early, and settled before the next poll.
            self.assertGreaterEqual(ms, STATUS_DEADLINE_MS, waited)
            self.assertLessEqual(ms, STATUS_DEADLINE_MS + POLL_MARGIN_MS, waited)
        # A main thread waiting on the service would hold these for seconds.
        self.assertLess(slowest, 1.5)
        # The program's own process, where replies are read and the window
        # lives; resident size, which what others map cannot move.
        self.assertLess(after["rss"] - before["rss"], 8 * MIB,
                        "memory %s -> %s KiB" % (before, after))


if __name__ == "__main__":
    AGENT, CTL, SIM, group = sys.argv[1:5]
    unittest.main(argv=[sys.argv[0], group], verbosity=2)
