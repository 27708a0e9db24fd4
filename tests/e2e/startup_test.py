#!/usr/bin/python3
"""Start-up of the real agent: one copy per user through the lock file, its
messages on standard error and its exit statuses. Run inside
tests/desktop-session.sh:

    startup_test.py AGENT SIM SCREENSHOT_DIR
"""

import os
import signal

from agent_session import (ALREADY_RUNNING, LOCK_FILE, AgentTest, agent_environment, main,
                           run_agent)
from desktop import focused_window, geometry, wait_for


class StartupTest(AgentTest):
    def test_a_second_copy_stops_at_once_and_leaves_the_first_as_it_was(self):
        first = self.agent()
        window = self.assert_shown_and_focused(first)
        first.page.wait_badge("servizio non attivo")
        before = geometry(window)

        for args in ((), ("--minimized",)):
            self.assertEqual(run_agent(*args), (0, "", ALREADY_RUNNING))
        self.assertTrue(first.alive())
        self.assertEqual(geometry(window), before)
        self.assertEqual(focused_window(), window)
        self.assertEqual(os.path.getsize(LOCK_FILE), 0)

        # A copy that dies leaves its lock file behind, and no lock.
        first.proc.send_signal(signal.SIGKILL)
        first.proc.wait()
        self.assertEqual(os.path.getsize(LOCK_FILE), 0)
        after = self.agent()
        self.assert_shown_and_focused(after)
        self.assertEqual(run_agent(), (0, "", ALREADY_RUNNING))
        self.assertEqual(os.path.getsize(LOCK_FILE), 0)

    def test_tmpdir_chooses_the_lock_file(self):
        if os.path.exists(LOCK_FILE):  # left by an earlier test; no copy runs now
            os.unlink(LOCK_FILE)
        os.makedirs("/tmp/krv-a", exist_ok=True)
        os.makedirs("/tmp/krv-b", exist_ok=True)
        # Two folders, two locks: both copies run (a trailing "/" is not doubled).
        first = self.agent("--minimized", env=agent_environment(TMPDIR="/tmp/krv-a"))
        second = self.agent("--minimized", env=agent_environment(TMPDIR="/tmp/krv-b/"))
        for folder in ("/tmp/krv-a", "/tmp/krv-b"):
            lock = os.path.join(folder, "kr-veltrio-agent.lock")
            wait_for(lambda: os.path.exists(lock), 10, lock)
            self.assertEqual(os.path.getsize(lock), 0)
        self.assertEqual(run_agent(env=agent_environment(TMPDIR="/tmp/krv-b")),
                         (0, "", ALREADY_RUNNING))
        self.assertTrue(first.alive() and second.alive())
        self.assertFalse(os.path.exists(LOCK_FILE))

        self.assertEqual(
            run_agent(env=agent_environment(TMPDIR="/tmp/krv-missing")),
            (0, "", "impossibile aprire lock file /tmp/krv-missing/kr-veltrio-agent.lock: "
                    "No such file or directory (os error 2)\n"))

    def test_without_a_display_the_start_fails_with_101(self):
        status, out, err = run_agent(env=agent_environment(DISPLAY=None, WAYLAND_DISPLAY=None))
        self.assertEqual((status, out), (101, ""))
        self.assertRegex(err, r"\Aerrore avvio KR Veltrio agent: \S[^\n]*\n\Z")
        # The lock went with the process: the next start with a display runs.
        self.assert_shown_and_focused(self.agent())


if __name__ == "__main__":
    main()
