#!/usr/bin/python3
"""The agent's window as a person uses it: the control panel driven through
its accessibility tree against kr-veltrio-sim, and the window as the X server
sees it. Run inside tests/desktop-session.sh:

    window_test.py AGENT SIM SCREENSHOT_DIR
"""

import os
import signal
import subprocess
import time

from agent_session import ICON_SIZES, PAGE_STEP, START_UP, AgentTest, icon_rgba, main, screenshot
from desktop import (focused_window, geometry, main_window, mapped, maximum_size, minimum_size,
                     request_close, wait_for, window_icons)

NOT_REACHABLE = "servizio non raggiungibile: "
TIMED_OUT = NOT_REACHABLE + "Connection timed out (os error 110)"


def key(name):
    """One key pressed on the keyboard, to the window that has the focus."""
    subprocess.run(["xdotool", "key", name], check=True, timeout=30)


class WindowTest(AgentTest):
    def test_start_shows_the_centred_focused_window_and_the_service_state(self):
        # Each reply byte 10 ms apart: the first state arrives about 1.1 s
        # after the page asks, so the badge's initial text can be seen first,
        # and well within the poll's 3 s deadline even when sleeps overrun.
        sim = self.simulator("--trickle-ms", "10")
        agent = self.agent()
        page = agent.page
        initial = page.badge()
        read_by = time.monotonic()
        asked = sim.times("GetStatus")
        # On a busy machine the first read can come after the reply: the
        # page's own text is certain only while the reply is still on its way.
        if not asked or read_by < asked[0] + 0.5:
            self.assertEqual(initial, "—")

        page.wait_badge("Non attivato")
        first_badge = time.monotonic() - agent.started
        window = self.assert_shown_and_focused(agent)
        self.assertEqual(minimum_size(window), (380, 480))
        self.assertIsNone(maximum_size(window))
        # Every size of the shield, as rendered, for the window manager, the
        # task switcher and the dock to pick from.
        expected_icons = []
        for size in ICON_SIZES:
            rgba = icon_rgba(size)
            expected_icons.append((size, size, [
                rgba[i + 3] << 24 | rgba[i] << 16 | rgba[i + 1] << 8 | rgba[i + 2]
                for i in range(0, len(rgba), 4)]))
        self.assertEqual(window_icons(window), expected_icons)
        self.assertIn("Rete privata sicura v0.2.1", page.texts())
        self.assertTrue(sim.times("GetStatus"))
        screenshot("start-non-attivato")
        print("\nstart-up to the page's first status request: %.2f s"
              % (sim.times("GetStatus")[0] - agent.started))
        print("start-up to the first badge update: %.2f s (the reply alone takes 1.1 s)"
              % first_badge)
        print("PSS of the agent's process tree: %.1f MiB over %d processes"
              % (agent.pss_kib() / 1024, len(agent.process_tree())))

    def test_activate_connect_and_disconnect_through_the_service(self):
        # The link comes up when the test says so: the page's "Connessione…"
        # stays until the test has read it, however long that takes.
        sim = self.simulator("--connect-delay-ms", "3600000")
        agent = self.agent()
        page = agent.page
        page.wait_badge("Non attivato")

        # The simulator refuses an activation without a code.
        page.press("enrolla")
        page.wait_message("Errore attivazione: codice di attivazione mancante")
        screenshot("errore-attivazione")

        server = page.text("url")  # the build's default server address
        self.assertTrue(server)
        page.type("token", "KRV-7Q2-XM9")
        page.press("enrolla")
        page.wait_message("dispositivo attivato")
        self.assertEqual(sim.last("Enroll"),
                         {"cmd": "Enroll", "url": server, "token": "KRV-7Q2-XM9"})
        page.wait_badge("Disconnesso")
        self.assertIs(page.enabled("token"), False)
        self.assertIs(page.enabled("enrolla"), False)
        screenshot("disconnesso")

        page.press("connetti")
        page.wait_message("connesso")
        page.wait_badge("Connessione…")
        screenshot("connessione")
        sim.proc.send_signal(signal.SIGUSR1)
        page.wait_badge("Connesso · 10.8.0.2")
        screenshot("connesso")

        page.press("disconnetti")
        page.wait_message("disconnesso")
        page.wait_badge("Disconnesso")

        sim.stop()
        page.wait_badge("servizio non attivo", timeout=10)
        page.press("connetti")
        wait_for(lambda: (page.message() or "").startswith("Errore connessione: " + NOT_REACHABLE),
                 10, lambda: "the connection error (the message reads %r)" % page.message())
        screenshot("servizio-non-attivo")

    def silent_service(self):
        """The agent against a service that accepts and never answers, once
        the first poll has run out: (simulator, agent, its window, tray item)."""
        sim = self.simulator("--silent")
        watcher = self.watcher()
        agent = self.agent()
        tray = self.tray_item(watcher, agent)
        window = self.assert_shown_and_focused(agent)
        agent.page.wait_badge("servizio non attivo", timeout=15)
        return sim, agent, window, tray

    def test_a_silent_service_costs_one_poll_at_a_time(self):
        sim, agent, _, _ = self.silent_service()
        # Each poll gives up before the next one starts: over 16 s the page
        # asks about four times, and nothing piles up in between.
        since = time.monotonic()
        time.sleep(16)
        polls = sim.times("GetStatus", since)
        self.assertIn(len(polls), range(3, 6), polls)
        self.assertEqual(agent.page.badge(), "servizio non attivo")

    def test_an_action_waiting_for_a_silent_service_never_freezes_the_window(self):
        _, agent, window, tray = self.silent_service()
        page = agent.page
        pressed = time.monotonic()
        page.press("connetti")
        page.wait_message("connessione…")
        # While the request waits for its deadline, the window still takes
        # typing, hides at once on a close request and comes back from the tray.
        page.type("token", "KRV-ATTESA")
        request_close(window)
        wait_for(lambda: not mapped(window), 3, "the window to hide while the service is silent")
        tray.choose("Apri")
        wait_for(lambda: mapped(window), 3, "the window to come back while the service is silent")
        self.assertEqual(page.message(), "connessione…")
        page.wait_message("Errore connessione: " + TIMED_OUT, timeout=30)
        self.assertGreaterEqual(time.monotonic() - pressed, 19)
        screenshot("silenzioso-scaduto")

    def test_keys_reach_the_page_whenever_the_window_is_shown(self):
        # Nothing clicked: the first Tab after the window shows lands on the
        # first control, and typing reaches the page. Shown at start-up, and
        # shown for the first time by "Apri" after a start at login, when the
        # page has long been loaded.
        sim = self.simulator()
        watcher = self.watcher()
        for args in ((), ("--minimized",)):
            with self.subTest(args=args):
                started = time.monotonic()
                agent = self.agent(*args)
                tray = self.tray_item(watcher, agent)
                if args:
                    wait_for(lambda: sim.times("GetStatus", started), START_UP, "the page's first poll")
                    tray.choose("Apri")
                window = self.assert_shown_and_focused(agent)
                page = agent.page
                page.wait_badge("Non attivato")
                self.assertIsNone(page.focused())
                key("Tab")
                wait_for(lambda: page.focused() == "url", 10,
                         lambda: "the server field to have the focus (it is %s)" % page.focused())
                key("Tab")
                subprocess.run(["xdotool", "type", "--delay", "30", "KRV-1"], check=True,
                               timeout=30)
                wait_for(lambda: page.text("token") == "KRV-1", 10,
                         lambda: "the code typed (it reads %r)" % page.text("token"))

                # Hidden and brought back: the keys go on where they were.
                request_close(window)
                wait_for(lambda: not mapped(window), 5, "the window to hide")
                tray.choose("Apri")
                wait_for(lambda: focused_window() == window, 10, "the window to have the focus")
                key("Tab")
                wait_for(lambda: page.focused() == "enrolla", 10,
                         lambda: "the activate button to have the focus (it is %s)"
                         % page.focused())
                agent.stop()

    def test_a_close_request_hides_the_window_and_the_page_keeps_polling(self):
        sim = self.simulator()
        agent = self.agent()
        window = self.assert_shown_and_focused(agent)
        agent.page.wait_badge("Non attivato")
        opened = geometry(window)

        request_close(window)
        wait_for(lambda: not mapped(window), 5, "the window to hide")
        hidden = time.monotonic()
        self.assertTrue(agent.alive())
        self.assertEqual(geometry(window)[1:], opened[1:])
        # Hidden pages may have their timers slowed; the polls go on all the same.
        wait_for(lambda: sim.times("GetStatus", hidden), 30, "a poll while hidden")
        self.assertTrue(agent.alive())

    def test_a_web_process_that_ends_is_replaced_and_the_page_polls_again(self):
        # A crash, the kernel's out-of-memory killer or a driver fault: the
        # page's process is gone. The window loads the page again, which asks
        # for the state at once and goes on polling.
        sim = self.simulator()
        agent = self.agent()
        agent.page.wait_badge("Non attivato")

        (web,) = agent.web_processes()
        os.kill(web, signal.SIGKILL)
        killed = time.monotonic()
        wait_for(lambda: len(sim.times("GetStatus", killed)) >= 2, PAGE_STEP,
                 "the reloaded page's first two polls")
        self.assertNotIn(web, agent.web_processes())
        self.assertTrue(agent.alive())

    def test_a_web_process_killed_every_second_leaves_the_agent_running_and_its_page_polling(self):
        # For a minute: some kills land while the next web process is being
        # launched, where WebKit gives up on the whole program; the agent
        # starts over in its place (the same process), its window shown as it
        # was, and once the kills stop its page polls again.
        sim = self.simulator()
        agent = self.agent()
        wait_for(lambda: sim.times("GetStatus"), START_UP, "the first poll")
        end = time.monotonic() + 60
        while time.monotonic() < end:
            for web in agent.web_processes():
                try:
                    os.kill(web, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            time.sleep(1)
            self.assertTrue(agent.alive(), "the agent ended: %s" % agent.describe())
        stopped = time.monotonic()
        wait_for(lambda: sim.times("GetStatus", stopped), 180,
                 lambda: "a poll once the kills stopped (%s)" % agent.describe())
        self.assertTrue(agent.alive())
        wait_for(lambda: (window := main_window(agent.pid)) and mapped(window), 30,
                 "the window shown again")

    def test_started_minimised_the_window_stays_unmapped_while_the_page_polls(self):
        sim = self.simulator()
        agent = self.agent("--minimized")
        wait_for(lambda: len(sim.times("GetStatus")) >= 2, START_UP, "two polls")
        # A window that was never shown need not even exist on the X server yet.
        window = main_window(agent.pid)
        self.assertFalse(window and mapped(window))
        self.assertNotIn(focused_window(), (window, None))
        self.assertTrue(agent.alive())


if __name__ == "__main__":
    main()
