#!/usr/bin/python3
"""What a screen-reader user hears: Debian's Orca, headless, speaking through
speech-dispatcher's dummy module (no audio), and what it would say read from
its debug log. The page is driven through the simulator; each new badge
state and each message must be spoken, also when Orca starts after the
agent. Run inside tests/desktop-session.sh:

    screen_reader_test.py AGENT SIM SCREENSHOT_DIR
"""

import os
import re
import shutil
import signal
import subprocess

import dbus

import agent_session
from agent_session import AgentTest, main
from desktop import wait_for

ORCA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "orca_speech.py")
# One line per utterance, the voice's name after it for a voice of its own.
SPOKEN = re.compile(r"^SPEECH OUTPUT: '(.*?)'(?: voice=\S+| \{.*\})?$", re.MULTILINE)


class Orca:
    """Orca with its own settings and speech server settings in a fresh
    folder; `spoken()` lists what it has said so far."""

    def __init__(self, folder):
        config = os.path.join(folder, "config")
        os.makedirs(os.path.join(config, "speech-dispatcher"))
        # The dummy module only "plays" a recording: libao's null driver takes it.
        with open(os.path.join(config, "speech-dispatcher", "speechd.conf"), "w") as f:
            f.write('AddModule "dummy" "sd_dummy" ""\nDefaultModule dummy\n'
                    'AudioOutputMethod "nowhere"\n')
        with open(os.path.join(os.environ["HOME"], ".libao"), "w") as f:
            f.write("default_driver=null\n")
        self.log = os.path.join(folder, "spoken.txt")
        env = dict(os.environ, XDG_CONFIG_HOME=config,
                   XDG_DATA_HOME=os.path.join(folder, "data"))
        # Orca refuses to start while the user runs another Orca anywhere on
        # the machine (another test's): in a PID namespace of its own it sees
        # only itself. Not --replace: that ends every Orca of the user.
        # No braille display here, and no window of Orca's own.
        with open(os.path.join(folder, "orca.out"), "w") as out:
            self.proc = subprocess.Popen(
                ["unshare", "--pid", "--fork", "--mount-proc", "--kill-child",
                 "/usr/bin/python3", ORCA, self.log, "--disable", "braille", "--disable",
                 "main-window"], env=env, stdout=out, stderr=subprocess.STDOUT,
                start_new_session=True)

    def spoken(self):
        try:
            with open(self.log, errors="replace") as f:
                return SPOKEN.findall(f.read())
        except FileNotFoundError:
            return []

    def wait_spoken(self, text, after=0, timeout=30):
        """The index of the first line from `after` on that holds `text`."""
        def found():
            lines = self.spoken()
            return next((i + 1 for i in range(after, len(lines)) if text in lines[i]), None)
        index = wait_for(found, timeout, lambda: "Orca to say %r (it said %r)"
                         % (text, self.spoken()[after:]))
        return index

    def stop(self):
        # Orca and the speech server it started share its session.
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(self.proc.pid, sig)
                self.proc.wait(timeout=10)
                return
            except ProcessLookupError:
                return
            except subprocess.TimeoutExpired:
                continue


class ScreenReaderTest(AgentTest):
    def orca(self):
        orca = Orca(self.folder())
        self.cleanups.append(orca.stop)
        return orca

    def folder(self):
        # Beside the screenshots: the log tells what Orca saw when a test fails.
        path = os.path.join(agent_session.SHOTS, self.id().rsplit(".", 1)[-1])
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    def accessibility(self):
        return dbus.Interface(self.bus.get_object("org.a11y.Bus", "/org/a11y/bus"),
                              dbus.PROPERTIES_IFACE)

    def accessibility_on(self):
        return bool(self.accessibility().Get("org.a11y.Status", "IsEnabled"))

    def drive(self, orca, agent, sim):
        """Activation (refused, then accepted), connection, and the service
        gone: each message and each new badge state is said."""
        page = agent.page
        page.wait_badge("Non attivato")
        heard = len(orca.spoken())
        page.press("enrolla")  # no code: the service refuses
        heard = orca.wait_spoken("Errore attivazione: codice di attivazione mancante", heard)
        # Orca passes keys through to an entry only once it has announced the
        # focus there; before that, in browse mode, "K" moves between links.
        page.assert_done(page.wait("focus", "token"))
        heard = orca.wait_spoken("codice di attivazione entry", heard)
        page.type("token", "K7")  # short: Orca hears every key on its way
        page.press("enrolla")
        for text in ("attivazione in corso…", "dispositivo attivato", "Disconnesso"):
            heard = orca.wait_spoken(text, heard)
        page.press("connetti")
        for text in ("connessione…", "connesso", "Connesso"):
            heard = orca.wait_spoken(text, heard)
        sim.stop()
        heard = orca.wait_spoken("servizio non attivo", heard)
        page.press("connetti")
        orca.wait_spoken("Errore connessione: ", heard)
        # Each state once, however many polls read it again.
        spoken = orca.spoken()
        for state in ("notification Disconnesso", "notification Connesso ·",
                      "notification servizio non attivo"):
            self.assertEqual(len([line for line in spoken if line.startswith(state)]), 1, state)

    def test_orca_running_first_hears_every_state_and_message(self):
        sim = self.simulator("--connect-delay-ms", "300")
        orca = self.orca()
        wait_for(self.accessibility_on, 60, "Orca to turn accessibility on")
        agent = self.agent()
        self.assert_shown_and_focused(agent)
        self.drive(orca, agent, sim)

    def test_orca_started_after_the_agent_hears_the_page(self):
        # As on a desktop where nothing needed accessibility until now (an
        # earlier Orca of this session left the switch on).
        self.accessibility().Set("org.a11y.Status", "IsEnabled", False)
        sim = self.simulator("--connect-delay-ms", "300")
        agent = self.agent()
        self.assert_shown_and_focused(agent)
        agent.page.wait_badge("Non attivato")
        wait_for(lambda: agent.web_processes(), 20, "the web process")
        first = agent.web_processes()
        orca = self.orca()
        # The page moves to a web process that serves the screen reader.
        wait_for(lambda: (now := agent.web_processes()) and now != first, 60,
                 lambda: "a new web process (%s)" % agent.describe())
        agent.page.wait_badge("Non attivato")
        heard = len(orca.spoken())
        subprocess.run(["xdotool", "key", "Tab"], check=True, timeout=10)
        # The server field keeps its hint as its name while it holds the address.
        orca.wait_spoken("indirizzo del server", heard)
        self.drive(orca, agent, sim)


if __name__ == "__main__":
    main()
