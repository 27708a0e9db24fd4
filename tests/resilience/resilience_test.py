#!/usr/bin/python3
"""The agent against services that misbehave, and started as a crowd. Run
inside tests/desktop-session.sh, one group of tests at a time:

    resilience_test.py AGENT CTL SIM GROUP

GROUP: FaultyLines, TwentyCopies, SilentService (two minutes of polling).
"""

import os
import subprocess
import sys
import time
import unittest

import agent_session as session

AGENT = CTL = SIM = None
FAULT_SERVICE = os.path.join(session.HERE, "fault_service.py")
# What the service link allows one status exchange, and what a reply may hold.
STATUS_DEADLINE_MS = 3000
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
        _, line = service.next_line(max(0.1, deadline - time.monotonic()))
        word, held, sent = line.split()
        assert word == "closed", line
        found.append((int(held), int(sent)))
    return found


class AgentTest(unittest.TestCase):
    def setUp(self):
        self.children = []

    def tearDown(self):
        for child in reversed(self.children):
            child.stop()

    def keep(self, child):
        self.children.append(child)
        return child

    def fault_service(self, mode, path=session.SERVICE_SOCKET):
        if os.path.exists(path):
            os.unlink(path)
        service = self.keep(session.Process(["/usr/bin/python3", FAULT_SERVICE, path, mode]))
        session.wait_for(lambda: os.path.exists(path), 10, "the faulty service's socket")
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
                agent = self.keep(session.Process([AGENT]))
                try:
                    # Once the page has settled, the program's own process
                    # (where replies are read) must not grow with each poll.
                    closed_connections(service, 1, 30)
                    time.sleep(max(0.0, agent.started + 10 - time.monotonic()))
                    service.drain()
                    before = session.memory([agent.pid])
                    polls = closed_connections(service, 3, 30)
                    after = session.memory([agent.pid])
                    for held, sent in polls:
                        self.assertLess(sent, MAX_REPLY + 4 * MIB * 1024)
                        self.assertLessEqual(held, STATUS_DEADLINE_MS + 100)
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
        self.keep(session.start_service(SIM, "--socket", session.SERVICE_SOCKET))
        gate = "/tmp/start-gate"
        os.mkfifo(gate)
        # Each copy waits at the gate; closing it lets all twenty exec at once.
        copies = [subprocess.Popen(["sh", "-c", 'read _ < "$0"; exec "$1"', gate, AGENT],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                  for _ in range(20)]
        try:
            time.sleep(1)
            with open(gate, "w"):
                pass
            session.wait_for(lambda: sum(c.poll() is not None for c in copies) >= 19, 60,
                             "nineteen copies to end")
            time.sleep(2)
            running = [c for c in copies if c.poll() is None]
            self.assertEqual(len(running), 1)
            for copy in copies:
                if copy is not running[0]:
                    out, err = copy.communicate()
                    self.assertEqual((copy.returncode, out, err), (0, "", ALREADY_RUNNING + "\n"))
        finally:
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

        tray = session.Tray()
        display = session.Display()
        agent = self.keep(session.Process([AGENT]))
        try:
            menu = tray.menu_of(agent.pid)
            window = session.wait_for(lambda: display.window_of(agent.pid, "KR Veltrio"), 30,
                                      "the agent's window")
            session.wait_for(lambda: display.viewable(window), 30, "the window to show")
            closed_connections(service, 1, 30)
            before = session.memory([agent.pid])

            # Close and reopen every twenty seconds: each acts while polls hang.
            slowest = 0.0
            while time.monotonic() - agent.started < self.DURATION:
                time.sleep(20)
                for act, shown in ((lambda: display.request_close(window), False),
                                   (menu["Apri"], True)):
                    asked = time.monotonic()
                    act()
                    session.wait_for(lambda: display.viewable(window) == shown, 10,
                                     "the window to %s" % ("show" if shown else "hide"))
                    slowest = max(slowest, time.monotonic() - asked)
            after = session.memory([agent.pid])
            self.assertIsNone(agent.proc.poll())
        finally:
            display.close()
            tray.close()

        polls = []
        while not service.lines.empty():
            polls.append(int(service.lines.get()[1].split()[1]))
        print("%d polls held %d..%d ms; slowest close or open %.0f ms; agent RSS %d -> %d KiB"
              % (len(polls), min(polls), max(polls), slowest * 1000, before["rss"], after["rss"]),
              file=sys.stderr)
        # The poll every 4000 ms, less while the window is hidden.
        self.assertGreaterEqual(len(polls), 15, polls)
        for held in polls:
            self.assertGreaterEqual(held, STATUS_DEADLINE_MS - 50, polls)
            self.assertLessEqual(held, STATUS_DEADLINE_MS + 100, polls)
        # A main thread waiting on the service would hold these for seconds.
        self.assertLess(slowest, 1.5)
        # The program's own process, where replies are read and the window
        # lives; resident size, which what others map cannot move.
        self.assertLess(after["rss"] - before["rss"], 8 * MIB,
                        "memory %s -> %s KiB" % (before, after))


if __name__ == "__main__":
    AGENT, CTL, SIM, group = sys.argv[1:5]
    unittest.main(argv=[sys.argv[0], group], verbosity=2)
