"""The agent against services that misbehave, and started as a crowd. Run
inside tests/desktop-session.sh:

    resilience_test.py AGENT CTL SIM [unittest's arguments, e.g. SilentService]
"""

import os
import re
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "support"), os.path.join(HERE, "..", "e2e")]
import agent_session  # noqa: E402
import desktop  # noqa: E402
from agent_session import ALREADY_RUNNING, START_UP, AgentTest, agent_environment  # noqa: E402

CTL = None
FAULT_SERVICE = os.path.join(HERE, "fault_service.py")
# What the service link allows one status exchange, and what a reply may hold.
STATUS_DEADLINE_MS = 3000
MAX_REPLY = 1024 * 1024
TIMED_OUT = "servizio non raggiungibile: Connection timed out (os error 110)"
TOO_LONG = "servizio non raggiungibile: risposta più lunga di 1048576 byte"
MIB = 1024  # in KiB, as memory figures are
# How long to wait, at most, for each step after the agent's start: a
# time-out that only keeps a broken run from hanging, long enough for a
# machine busy with other work.
STEP = 30
# What a client that stops reading at the cap leaves in the socket's buffers.
SOCKET_BUFFERS = 4 * MIB * 1024


def next_report(service, word, timeout):
    """The numbers of the faulty service's next report of one kind ("request
    N", or "closed N HELD_MS SENT AT_MS"); reports of the other kind before
    it are passed over."""
    deadline = time.monotonic() + timeout
    while True:
        fields = service.next_line(max(0.1, deadline - time.monotonic())).split()
        if fields[0] == word:
            return [int(field) for field in fields[1:]]


def closed_connections(service, count, timeout):
    """The next `count` "closed" reports."""
    deadline = time.monotonic() + timeout
    return [next_report(service, "closed", deadline - time.monotonic()) for _ in range(count)]


def status_waits(agent, count, timeout):
    """The page's first `count` `stato` calls as the agent's debug lines tell
    of them: [(outcome, ms waited)], timed by the agent where the page is
    answered. (The agent logs a call once the page has its answer, a moment
    after the service has seen the connection close.)"""
    def told():
        waits = re.findall(r"call `stato` (\w+) after (\d+) ms\n", agent.stdout.text)
        return len(waits) >= count and [(outcome, int(ms)) for outcome, ms in waits[:count]]

    return desktop.wait_for(told, timeout, lambda: "%d `stato` calls in the agent's debug lines "
                            "(%s)" % (count, agent.describe()))


class ServiceFaultTest(AgentTest):
    def debug_agent(self):
        """The agent, with its debug lines (which GLib writes on standard
        output)."""
        return self.agent(env=agent_environment(G_MESSAGES_DEBUG="kr-veltrio-agent"))

    def fault_service(self, modes, path=desktop.SERVICE_SOCKET):
        """The faulty service on `path`, once it listens there."""
        if os.path.exists(path):
            os.unlink(path)
        service = desktop.Process(["/usr/bin/python3", FAULT_SERVICE, path, modes])
        self.cleanups.append(service.stop)
        desktop.wait_for(lambda: os.path.exists(path), 30, "the faulty service's socket " + path)
        return service

    def ctl_stato(self, path):
        """kr-veltrio-ctl asking the service at `path` for its state, started."""
        return subprocess.Popen([CTL, "--socket", path, "stato"], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def assert_polls_rejected(self, waits, waited_out=False):
        """Each poll refused; `waited_out`: none given up before the status
        deadline. (How soon after it the page hears depends on the machine's
        load; the service tests bound the deadline.)"""
        for outcome, ms in waits:
            self.assertEqual(outcome, "rejected", waits)
            if waited_out:
                self.assertGreaterEqual(ms, STATUS_DEADLINE_MS, waits)


class FaultyLines(ServiceFaultTest):
    """Replies that never end, run to 100 MiB, or come a byte a second."""

    CASES = (("endless", TOO_LONG), ("huge", TOO_LONG), ("trickle", TIMED_OUT))

    def test_the_command_line_gets_a_clear_text_and_reads_no_more_than_the_cap(self):
        # Side by side, each against its own service.
        runs = []
        for mode, text in self.CASES:
            path = "/tmp/%s.sock" % mode
            runs.append((mode, text, self.fault_service(mode, path), self.ctl_stato(path)))
        for mode, text, service, ctl in runs:
            with self.subTest(mode):
                out, err = ctl.communicate(timeout=STEP)
                self.assertEqual((ctl.returncode, out, err.strip()), (1, "", text))
                [(_, _, sent, _)] = closed_connections(service, 1, STEP)
                self.assertLess(sent, MAX_REPLY + SOCKET_BUFFERS)

    def test_the_agent_polling_them_stays_bounded(self):
        # One agent whose polls meet the three faults in turn.
        service = self.fault_service(",".join(mode for mode, _ in self.CASES))
        agent = self.debug_agent()
        # Once the page has settled (loaded, and the two long replies read to
        # the cap), the program's own process, where replies are read, must
        # not grow over a poll of each fault.
        closed_connections(service, 2, START_UP)
        before = desktop.memory([agent.pid])
        polls = closed_connections(service, 3, 3 * STEP)
        after = desktop.memory([agent.pid])
        print("agent RSS %d -> %d KiB over %d polls" % (before["rss"], after["rss"], len(polls)),
              file=sys.stderr)
        for _, _, sent, _ in polls:
            self.assertLess(sent, MAX_REPLY + SOCKET_BUFFERS)
        self.assert_polls_rejected(status_waits(agent, 2 + len(polls), STEP))
        # Resident size: what others map cannot move it.
        self.assertLess(after["rss"] - before["rss"], 4 * MIB,
                        "memory %s -> %s KiB" % (before, after))
        self.assertTrue(agent.alive())


class TwentyCopies(AgentTest):
    def test_exactly_one_of_twenty_copies_started_together_runs(self):
        service = self.simulator()
        # Each copy says it is ready on one pipe, then waits for its line on
        # another; once all twenty are ready, twenty lines let them exec at once.
        ready_out, ready_in = os.pipe()
        gate_out, gate_in = os.pipe()
        copies = [self.agent("-c", 'printf . >&$1; read _ <&$2; exec "$0"', agent_session.AGENT,
                             str(ready_in), str(gate_out), program="bash",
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
            desktop.wait_for(lambda: sum(not copy.alive() for copy in copies) >= 19, 60,
                             "nineteen copies to end")
            # The one left runs: its page asks the service for the state.
            desktop.wait_for(lambda: service.times("GetStatus"), START_UP,
                             "the running copy's first request")
            running = [copy for copy in copies if copy.alive()]
            self.assertEqual(len(running), 1)
            for copy in copies:
                if copy is not running[0]:
                    self.assertEqual(copy.wait(), (0, "", ALREADY_RUNNING))
        finally:
            for end in (ready_out, gate_in):
                os.close(end)


class SilentService(ServiceFaultTest):
    """A service that accepts and never answers."""

    POLLS = 3

    def test_polls_end_at_their_deadline_and_the_window_answers_meanwhile(self):
        # The command line against the same fault, on a socket of its own,
        # while the agent starts.
        self.simulator("--silent", socket="/tmp/silent.sock")
        ctl = self.ctl_stato("/tmp/silent.sock")

        service = self.fault_service("silent")
        watcher = self.watcher()
        agent = self.debug_agent()
        tray = self.tray_item(watcher, agent)
        window = desktop.wait_for(lambda: desktop.main_window(agent.pid), START_UP,
                                  "the agent's window")
        desktop.wait_for(lambda: desktop.mapped(window), START_UP, "the window to show")
        next_report(service, "closed", START_UP)
        before = desktop.memory([agent.pid])

        # While each poll waits, close the window and bring it back from the
        # tray. Per watched poll: when the window was back, and when the
        # service saw the poll end (ms on the monotonic clock).
        cycles = []
        for _ in range(self.POLLS):
            [number] = next_report(service, "request", STEP)
            for act, shown in ((lambda: desktop.request_close(window), False),
                               (lambda: tray.choose("Apri"), True)):
                act()
                desktop.wait_for(lambda: desktop.mapped(window) == shown, STEP,
                                 "the window to %s" % ("show" if shown else "hide"),
                                 interval=0.02)
            back = time.monotonic() * 1000
            closed_number, _, _, closed = next_report(service, "closed", STEP)
            self.assertEqual(closed_number, number)
            cycles.append((back, closed))
        after = desktop.memory([agent.pid])
        self.assertTrue(agent.alive())

        out, err = ctl.communicate(timeout=STEP)
        self.assertEqual((ctl.returncode, out, err.strip()), (1, "", TIMED_OUT))
        waits = status_waits(agent, 1 + self.POLLS, STEP)
        print("%d polls, the page waited %s ms; the window back %s ms before the poll ended; "
              "agent dirty %d -> %d KiB"
              % (len(waits), [ms for _, ms in waits],
                 [round(closed - back) for back, closed in cycles], before["dirty"],
                 after["dirty"]),
              file=sys.stderr)
        self.assert_polls_rejected(waits, waited_out=True)
        # A main thread that waited for the service would have acted only once
        # the poll was over.
        for back, closed in cycles:
            self.assertLess(back, closed, cycles)
        # The program's own process, where replies are read and the window
        # lives; its private dirty memory, where a leak would show: a window
        # shown again maps library pages it had not touched yet, which its
        # resident size counts.
        self.assertLess(after["dirty"] - before["dirty"], 4 * MIB,
                        "memory %s -> %s KiB" % (before, after))


if __name__ == "__main__":
    agent_session.AGENT, CTL, agent_session.SIM = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
