#!/usr/bin/python3
"""Launch at login with the real agent: the XDG autostart entry that every
start writes, read back with GLib's parsers. Run inside
tests/desktop-session.sh (as root, for the read-only bind mount):

    login_item_test.py AGENT SIM SCREENSHOT_DIR
"""

import os
import shutil
import subprocess

import agent_session
from agent_session import AgentTest, agent_environment, main
from gi.repository import GLib

CONFIG = "/tmp/krv-login/config"
AUTOSTART = os.path.join(CONFIG, "autostart")
ENTRY = os.path.join(AUTOSTART, "KR Veltrio.desktop")
# Every character that the Desktop Entry rules escape, in a folder name.
ODD_FOLDER = "/tmp/krv-login/copy of it's \"agent\" 100% $HOME `x` back\\slash"


def login_environment():
    return agent_environment(HOME="/tmp/krv-login/home", XDG_CONFIG_HOME=CONFIG)


def entry_command():
    """The entry's command line as a desktop session runs it."""
    keys = GLib.KeyFile()
    keys.load_from_file(ENTRY, GLib.KeyFileFlags.NONE)
    group = "Desktop Entry"
    assert keys.get_string(group, "Type") == "Application"
    assert keys.get_string(group, "Name") == "KR Veltrio"
    # Shown with the program's icon in the desktop's autostart settings.
    assert keys.get_string(group, "Icon") == "kr-veltrio-agent"
    names = keys.get_keys(group)[0]
    # Started once at login, never brought back when it ends, and not switched off.
    assert not [name for name in names if "restart" in name.lower()], names
    assert "Hidden" not in names or not keys.get_boolean(group, "Hidden")
    _, argv = GLib.shell_parse_argv(keys.get_string(group, "Exec"))
    # Field codes come after the quoting: "%%" stands for "%".
    command = [arg.replace("%%", "%") for arg in argv]
    # Skipped by the desktop once that program is gone.
    assert keys.get_string(group, "TryExec") == command[0], keys.get_string(group, "TryExec")
    return command


class LoginItemTest(AgentTest):
    def setUp(self):
        super().setUp()
        shutil.rmtree("/tmp/krv-login", ignore_errors=True)
        os.makedirs("/tmp/krv-login/home")

    def start(self, program=None):
        agent = self.agent(program=program, env=login_environment())
        self.assert_shown_and_focused(agent)
        return agent

    def test_every_start_writes_the_entry_for_the_running_executable(self):
        self.start().stop()
        self.assertEqual(entry_command(), [os.path.realpath(agent_session.AGENT), "--minimized"])
        self.assertEqual(os.listdir(AUTOSTART), ["KR Veltrio.desktop"])
        validation = subprocess.run(["desktop-file-validate", ENTRY], capture_output=True,
                                    text=True)
        self.assertEqual(validation.returncode, 0, validation.stdout)

        os.unlink(ENTRY)
        self.start().stop()
        self.assertEqual(entry_command(), [os.path.realpath(agent_session.AGENT), "--minimized"])

        # A copy elsewhere, started through a symbolic link: the entry follows
        # it, and names the file itself.
        os.makedirs(ODD_FOLDER)
        copy = os.path.join(ODD_FOLDER, "kr-veltrio-agent")
        shutil.copy2(agent_session.AGENT, copy)
        link = "/tmp/krv-login/link-to-agent"
        os.symlink(copy, link)
        self.start(program=link).stop()
        self.assertEqual(entry_command(), [copy, "--minimized"])
        self.assertEqual(os.listdir(AUTOSTART), ["KR Veltrio.desktop"])

    def test_a_read_only_autostart_folder_changes_nothing_in_the_start(self):
        os.makedirs(AUTOSTART)
        with open(ENTRY, "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=KR Veltrio\nExec=/old/place\n")
        subprocess.run(["mount", "--bind", AUTOSTART, AUTOSTART], check=True)
        self.cleanups.append(lambda: subprocess.run(["umount", AUTOSTART], check=True))
        subprocess.run(["mount", "-o", "remount,bind,ro", AUTOSTART], check=True)

        watcher = self.watcher()
        agent = self.start()
        self.tray_item(watcher, agent)
        agent.page.wait_badge("servizio non attivo")
        status, out, err = agent.stop()
        # The start goes on; the entry not written is the one thing it says.
        self.assertEqual(out, "")
        self.assertEqual([line for line in err.splitlines() if line],
                         [line for line in err.splitlines()
                          if "WARNING" in line and "start at login not registered" in line])
        self.assertIn("start at login not registered", err)
        with open(ENTRY) as f:
            self.assertEqual(f.read().splitlines()[-1], "Exec=/old/place")
        self.assertEqual(os.listdir(AUTOSTART), ["KR Veltrio.desktop"])


if __name__ == "__main__":
    main()
