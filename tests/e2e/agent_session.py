"""What the end-to-end tests share: the agent as a child process, the window
as a screen reader sees it (AT-SPI), screenshots, and a test case that stops
every child it started. The simulated service, windows as X sees them and
the tray as a host sees it come from tests/support/desktop.py.

Every test script runs inside tests/desktop-session.sh (its own /tmp,
/run/user, X display, session bus and home) and is called as

    SCRIPT AGENT SIM SCREENSHOT_DIR
"""

import os
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest

import dbus

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "support"))
from accessibility import (ROLE_ENTRY, ROLE_PUSH_BUTTON, STATE_ENABLED, STATE_FOCUSED,  # noqa: E402
                           AccessibleTree, Gone)
from desktop import (RUNTIME_DIR, SOURCE_DIR, Simulator, TrayItem, focused_window,  # noqa: E402
                     geometry, main_window, mapped, memory, process_name, process_tree,
                     start_watcher, wait_for)

AGENT = SIM = SHOTS = None
LOCK_FILE = os.path.join(RUNTIME_DIR, "kr-veltrio-agent.lock")

ALREADY_RUNNING = "KR Veltrio e' gia' in esecuzione\n"

# How long a started agent may take to show its window and its page's first
# polls, and the page to show a text: guards against a hang, long enough for
# a machine busy with other work, never a measure of speed.
START_UP = 120
PAGE_STEP = 60

# The sizes of the shield the configuration holds, each its own rendering.
ICON_SIZES = (16, 22, 24, 32, 48, 64)


def icon_rgba(size):
    """The configuration's size x size shield: RGBA rows, not premultiplied."""
    path = os.path.join(SOURCE_DIR, "config", "window-icon-%d.rgba" % size)
    with open(path, "rb") as f:
        rgba = f.read()
    assert len(rgba) == size * size * 4, path
    return rgba


def agent_environment(**changes):
    """The session's environment without TMPDIR (so the lock file lives in the
    per-user runtime directory), with the given changes; None removes."""
    env = dict(os.environ)
    env.pop("TMPDIR", None)
    for name, value in changes.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


def run_agent(*args, program=None, env=None, timeout=60, **popen):
    """A copy of the agent that ends by itself (at the lock, or failing to
    start): (exit status, standard output, standard error). `popen` takes
    further settings of the child (its folder, the user that runs it)."""
    result = subprocess.run([program or AGENT, *args], capture_output=True, text=True,
                            env=env or agent_environment(), timeout=timeout, **popen)
    return result.returncode, result.stdout, result.stderr


class Output:
    """Collects a pipe's text on a thread, so a chatty child never blocks;
    each line is there as soon as the child writes it."""

    def __init__(self, pipe):
        self.text = ""
        self.thread = threading.Thread(target=self._read, args=(pipe,), daemon=True)
        self.thread.start()

    def _read(self, pipe):
        for line in pipe:
            self.text += line
        pipe.close()

    def finish(self):
        self.thread.join(timeout=10)
        return self.text


class Agent:
    """The agent as a child process, its standard output and error collected;
    `popen` takes further settings of the child (the user that runs it)."""

    def __init__(self, *args, program=None, env=None, **popen):
        self.started = time.monotonic()
        env = env or agent_environment()
        # Where they are asked for, GLib writes debug messages on standard output.
        self.writes_debug = "G_MESSAGES_DEBUG" in env
        self.proc = subprocess.Popen([program or AGENT, *args], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, env=env, **popen)
        self.pid = self.proc.pid
        self.stdout = Output(self.proc.stdout)
        self.stderr = Output(self.proc.stderr)
        self._page = None

    def alive(self):
        return self.proc.poll() is None

    def wait(self, timeout=10):
        status = self.proc.wait(timeout=timeout)
        return status, self.stdout.finish(), self.stderr.finish()

    def stop(self):
        """Ends the agent if it still runs; gives its status and outputs."""
        if self._page is not None:
            self._page.close()
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.wait()
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return self.wait()

    @property
    def page(self):
        if self._page is None:
            self._page = Page(self.pid, self.describe)
        return self._page

    def describe(self):
        """What a failed wait reports: the agent's processes and its standard
        error so far."""
        if not self.alive():
            return "the agent ended with %s; standard error: %r" % (self.proc.returncode,
                                                                   self.stderr.text[-2000:])
        names = [process_name(pid) for pid in self.process_tree()]
        return "processes %s; standard error: %r" % (names, self.stderr.text[-2000:])

    def web_processes(self):
        """The page's web processes among the agent's descendants."""
        return [pid for pid in self.process_tree()
                if process_name(pid).startswith("WebKitWebProces")]

    def process_tree(self):
        """The agent and its descendants (WebKit's web and network processes)."""
        return process_tree(self.pid)

    def pss_kib(self):
        """Proportional set size summed over the agent's process tree."""
        return memory(self.process_tree())["pss"]


# --- the window as a screen reader sees it ----------------------------------------------


class Page:
    """The control panel through its accessibility tree, each question a walk
    of the tree as it is at that moment (nothing is kept between questions:
    the page changes under the tests)."""

    # The pause between two questions of a wait: the page changes in
    # response to the service or a person, never faster than a frame.
    POLL = 0.05

    def __init__(self, pid, describe_agent):
        self.pid = pid
        self.tree = AccessibleTree()
        # Often asked for as soon as the agent starts: the page is there once
        # the agent has started its web process and loaded the page into it.
        wait_for(lambda: self.texts(), START_UP,
                 lambda: "the agent's accessible page (%s)" % describe_agent(), interval=self.POLL)

    def close(self):
        self.tree.close()

    def application(self):
        return self.tree.application_of(self.pid)

    def nodes(self):
        """Every object of the agent's tree in document order, or [] while the
        agent has no accessible application."""
        app = self.application()
        return app.descendants() if app else iter(())

    def element(self, dom_id):
        """The object of the element with that DOM id, or None."""
        for node in self.nodes():
            try:
                if node.attributes().get("id") == dom_id:
                    return node
            except Gone:
                pass
        return None

    def ask(self, question, dom_id=None):
        """One question, answered from the tree as it is now:

            texts           every text of the page, in document order
            focused         the DOM id of the element that has the keyboard
                            focus, or None
            text ID         the text of the element with DOM id ID
            enabled ID      whether it is enabled
            extents ID      [x, y, width, height] of it on the screen
            press ID        presses the button ID: True once done
            focus ID        gives the focus to the entry ID: True once done

        A question about an element is None while the element is not there."""
        if question == "texts":
            return self.texts()
        if question == "focused":
            return self.focused()
        node = self.element(dom_id)
        if node is None:
            return None
        try:
            return getattr(self, "_" + question)(node, dom_id)
        except Gone:
            return None

    @staticmethod
    def _text(node, _):
        return node.text()

    @staticmethod
    def _enabled(node, _):
        return node.has_state(STATE_ENABLED)

    @staticmethod
    def _extents(node, _):
        return node.extents()

    @staticmethod
    def _press(node, dom_id):
        if node.role() != ROLE_PUSH_BUTTON:
            return "#%s is a %s" % (dom_id, node.role_name())
        done = node.do_action("press")
        return "#%s has no press action" % dom_id if done is None else done

    @staticmethod
    def _focus(node, dom_id):
        if node.role() != ROLE_ENTRY:
            return "#%s is a %s" % (dom_id, node.role_name())
        return node.grab_focus()

    def wait(self, *question):
        """The answer once the element is there."""
        return wait_for(lambda: self.ask(*question), 20, "the element #" + question[1],
                        interval=self.POLL)

    def text(self, dom_id):
        return self.ask("text", dom_id)

    def texts(self):
        """Every text the page shows, in document order."""
        found = []
        for node in self.nodes():
            try:
                text = node.text()
            except Gone:
                continue
            if text is not None:
                found.append(text)
        return found

    def badge(self):
        return self.text("stato-testo")

    def message(self):
        return self.text("log")

    def wait_badge(self, expected, timeout=PAGE_STEP):
        wait_for(lambda: self.badge() == expected, timeout,
                 lambda: "the badge %r (it reads %r)" % (expected, self.badge()),
                 interval=self.POLL)

    def wait_message(self, expected, timeout=PAGE_STEP):
        wait_for(lambda: self.message() == expected, timeout,
                 lambda: "the message %r (it reads %r)" % (expected, self.message()),
                 interval=self.POLL)

    def press(self, dom_id):
        self.assert_done(self.wait("press", dom_id))

    def type(self, dom_id, text):
        """Types into the entry from the keyboard, as a person does (WebKit's
        entries offer no editable text to assistive technology)."""
        self.assert_done(self.wait("focus", dom_id))
        subprocess.run(["xdotool", "type", "--delay", "30", text], check=True, timeout=30)
        wait_for(lambda: self.text(dom_id) == text, 10,
                 lambda: "#%s to read %r (it reads %r)" % (dom_id, text, self.text(dom_id)))

    def enabled(self, dom_id):
        return self.ask("enabled", dom_id)

    def extents(self, dom_id):
        """(x, y, width, height) of the element on the screen."""
        return tuple(self.wait("extents", dom_id))

    def focused(self):
        """The DOM id of the element that has the keyboard focus, or None."""
        # WebKit marks the element's scrolling ancestors as focused too: the
        # element is the innermost one.
        innermost = None
        for node in self.nodes():
            try:
                if node.has_state(STATE_FOCUSED):
                    innermost = node
            except Gone:
                pass
        if innermost is None:
            return None
        try:
            attributes = innermost.attributes()
            return attributes["id"] if "id" in attributes else innermost.role_name()
        except Gone:
            return None

    @staticmethod
    def assert_done(answer):
        if answer is not True:
            raise AssertionError(answer)


# --- test cases and their artefacts --------------------------------------------------


def screenshot(name):
    """The whole screen into the screenshot folder, for a person to look at."""
    subprocess.run(["import", "-window", "root", os.path.join(SHOTS, name + ".png")],
                   check=True, timeout=30)


class AgentTest(unittest.TestCase):
    """Stops what a test started, in reverse order, and checks that no agent
    ever wrote to standard output (debug messages apart, where asked for)."""

    def setUp(self):
        self.cleanups = []
        self.bus = dbus.SessionBus(private=True)
        self.cleanups.append(self.bus.close)

    def tearDown(self):
        # Every child is stopped even when a check on an earlier one fails.
        failure = None
        for stop in reversed(self.cleanups):
            try:
                stop()
            except Exception as error:  # noqa: BLE001 - reported once all are stopped
                failure = failure or error
        if failure:
            raise failure

    def simulator(self, *args, **kwargs):
        sim = Simulator(SIM, *args, **kwargs)
        self.cleanups.append(sim.stop)
        return sim

    def agent(self, *args, **kwargs):
        agent = Agent(*args, **kwargs)

        def stop():
            _, out, _ = agent.stop()
            if not agent.writes_debug:
                self.assertEqual(out, "", "the agent wrote to standard output")

        self.cleanups.append(stop)
        return agent

    def watcher(self):
        watcher = start_watcher()
        self.cleanups.append(watcher.stop)
        return watcher

    def tray_item(self, watcher, agent):
        return TrayItem.registered_by(self.bus, watcher, agent.pid, START_UP)

    def assert_shown_and_focused(self, agent):
        if not agent.alive():
            self.fail("the agent ended with %s: %s" % agent.wait())
        # Looked up afresh until shown: under load an early X window of the
        # agent may still be replaced.
        window = wait_for(lambda: (found := main_window(agent.pid)) and mapped(found) and found,
                          START_UP, lambda: "the window to be mapped (%s)" % agent.describe())
        wait_for(lambda: focused_window() == window, 10, "the window to have the focus")
        self.assert_centred(window)
        return window

    def assert_centred(self, window):
        """The window as it opens, on the session's 1280x800 screen: 430 wide,
        at least 540 high (as high as its page needs with the session's
        fonts, at most the screen), centred. Gives its geometry."""
        found = geometry(window)
        visible, x, y, width, height = found
        self.assertTrue(visible)
        self.assertEqual((x, width), (425, 430), found)
        self.assertTrue(540 <= height <= 800, found)
        self.assertEqual(y, (800 - height) // 2, found)
        return found


def main():
    global AGENT, SIM, SHOTS
    AGENT, SIM, SHOTS = sys.argv[1:4]
    os.makedirs(SHOTS, exist_ok=True)
    for tool in ("xdotool", "xwininfo", "xprop", "import"):
        if shutil.which(tool) is None:
            sys.exit("missing tool: " + tool)
    # Further arguments go to unittest, e.g. -k NAME.
    unittest.main(module="__main__", argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
