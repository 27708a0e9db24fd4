#!/usr/bin/python3
"""A second local user ("nobody") against an unprivileged user of the agent,
both in the private desktop session of tests/desktop-session.sh (run there
as root, which sets the stage and plays the privileged service):

    attack_test.py AGENT CTL SIM

The tested user is made up for the session (uid 4242, a passwd entry bound
over /etc/passwd in the session's mount namespace only), so that permission
bits hold for both users as they do on a shared machine.
"""

import fcntl
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(TESTS, "support"), os.path.join(TESTS, "e2e")]
import agent_session  # noqa: E402
from agent_session import ALREADY_RUNNING  # noqa: E402
from desktop import process_name, process_tree, wait_for  # noqa: E402

AGENT = CTL = SIM = None

USER, NOBODY = 4242, 65534
HOME = "/tmp/krv-user-home"
RUNTIME_DIR = "/run/user/%d" % USER
OWN_LOCK = "/tmp/kr-veltrio-agent-%d.lock" % USER
SHARED_LOCK = "/tmp/kr-veltrio-agent.lock"
ROOT_LOCK = "/tmp/kr-veltrio-agent-0.lock"
FALLBACK_SOCKET = "/tmp/krveltrio.sock"
OTHER_ROOT_SOCKET = "/tmp/krv-attack/root/other.sock"
NOBODYS_FOLDER = "/tmp/krv-nobody"
NOT_THE_SERVICE = "servizio non raggiungibile: il socket non appartiene al servizio privilegiato\n"


def as_user(uid, argv):
    return ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups", *argv]


def nobody(script):
    """Runs a shell script as nobody; gives its exit status."""
    return subprocess.run(as_user(NOBODY, ["sh", "-c", script]), capture_output=True,
                          timeout=30).returncode


def user_environment(runtime_dir=True, **changes):
    env = {name: value for name, value in os.environ.items()
           if name not in ("TMPDIR", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS")}
    env.update(HOME=HOME, USER="krvuser", LOGNAME="krvuser")
    if runtime_dir:
        env["XDG_RUNTIME_DIR"] = RUNTIME_DIR
    env.update(changes)
    return env


def read(path):
    with open(path) as f:
        return f.read()


def held(path):
    """Whether a running copy holds the lock at path (root can open any file)."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW)
    except OSError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return False
    except BlockingIOError:
        return True
    finally:
        os.close(fd)


def make_user():
    os.makedirs("/tmp/krv-etc", exist_ok=True)
    for name, line in (("passwd", "krvuser:x:%d:%d::%s:/bin/sh\n" % (USER, USER, HOME)),
                       ("group", "krvuser:x:%d:\n" % USER)):
        copy = os.path.join("/tmp/krv-etc", name)
        shutil.copy("/etc/" + name, copy)
        with open(copy, "a") as f:
            f.write(line)
        subprocess.run(["mount", "--bind", copy, "/etc/" + name], check=True)


class Attacks(unittest.TestCase):
    def setUp(self):
        self.children = []
        self.fresh_files()

    def tearDown(self):
        self.stop_all()

    def fresh_files(self):
        """The user's home and runtime folder, empty; nothing of either user in /tmp."""
        for path in (HOME, RUNTIME_DIR, "/tmp/krv-attack", NOBODYS_FOLDER):
            shutil.rmtree(path, ignore_errors=True)
        for name in os.listdir("/tmp"):
            if name.startswith("kr-veltrio-agent") or name == "krveltrio.sock":
                os.unlink(os.path.join("/tmp", name))
        for path in (HOME, RUNTIME_DIR):
            os.mkdir(path, 0o700)
            os.chown(path, USER, USER)
        os.mkdir("/tmp/krv-attack", 0o755)

    def stop(self, child):
        """Ends the child's whole process group (the agent, its bus, WebKit's
        processes), and waits until none of it is left."""
        if child.poll() is None:
            os.killpg(child.pid, signal.SIGTERM)
        child.wait()

        def group_gone():
            try:
                os.killpg(child.pid, 0)
                return False
            except ProcessLookupError:
                return True
        try:
            wait_for(group_gone, 15, "the process group to end")
        except AssertionError:
            os.killpg(child.pid, signal.SIGKILL)
            wait_for(group_gone, 15, "the killed process group to end")
        for stream in (child.stdin, child.stdout, child.stderr, getattr(child, "log", None)):
            if stream:
                stream.close()

    def stop_all(self):
        while self.children:
            self.stop(self.children.pop())

    def start_agent(self, env, cwd=HOME):
        """A running copy for the user, with a session bus of its own; its
        output, debug messages included, goes to a file."""
        log = open(os.path.join("/tmp/krv-attack", "agent-%d.log" % len(self.children)), "w+")
        child = subprocess.Popen(as_user(USER, ["dbus-run-session", "--", AGENT, "--minimized"]),
                                 env=dict(env, G_MESSAGES_DEBUG="kr-veltrio-agent"), cwd=cwd,
                                 stdout=log, stderr=log, start_new_session=True)
        child.log = log
        self.children.append(child)
        return child

    def wait_for_lock(self, path):
        agent = self.children[-1]
        wait_for(lambda: held(path), 60,
                 lambda: "the lock %s; the agent said:\n%s" % (path, read(agent.log.name)))

    @staticmethod
    def run_agent(env, cwd=HOME):
        """A copy for the user that is expected to stop at the lock."""
        return agent_session.run_agent("--minimized", env=env, cwd=cwd, user=USER, group=USER,
                                       extra_groups=[])

    def start_service(self, *options):
        child = subprocess.Popen([SIM, "--socket", FALLBACK_SOCKET, "--show-codes", *options],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                 start_new_session=True)
        self.children.append(child)
        wait_for(lambda: os.path.exists(FALLBACK_SOCKET), 10, "the service's socket")
        return child

    def wait_for_request(self, service, name, agent, timeout=60):
        """Reads the service's request lines until one names `name`."""
        deadline = time.monotonic() + timeout
        while True:
            ready, _, _ = select.select([service.stdout], [], [],
                                        max(0, deadline - time.monotonic()))
            if not ready:
                self.fail("no %s from the agent within %d s; it said:\n%s"
                          % (name, timeout, read(agent.log.name)))
            if name in service.stdout.readline():
                return

    def ctl(self, *args, input=None):
        result = subprocess.run(as_user(USER, [CTL, *args]), env=user_environment(),
                                input=input, capture_output=True, text=True, timeout=60)
        return result.returncode, result.stdout, result.stderr

    # The lock

    def test_lock_attacks(self):
        no_runtime = user_environment(runtime_dir=False, TMPDIR="/tmp")
        with_runtime = user_environment(TMPDIR="/tmp")
        own_runtime_lock = os.path.join(RUNTIME_DIR, "kr-veltrio-agent.lock")
        trap = os.path.join(HOME, "created-through-a-link")
        cases = [
            # (what nobody does first, environment, lock the user's copy must hold)
            ("another user's private file at the shared name",
             "umask 077; : > %s" % SHARED_LOCK, no_runtime, OWN_LOCK),
            ("another user's file left behind at the shared name",
             "umask 022; : > %s" % SHARED_LOCK, no_runtime, OWN_LOCK),
            ("a link at the user's own name, a runtime folder at hand",
             "ln -s %s %s" % (trap, OWN_LOCK), with_runtime, own_runtime_lock),
            ("the user's own name taken, a runtime folder at hand",
             "umask 077; : > %s" % OWN_LOCK, with_runtime, own_runtime_lock),
        ]
        for name, attack, env, lock in cases:
            with self.subTest(name):
                self.stop_all()
                self.fresh_files()
                self.assertEqual(nobody(attack), 0)
                self.start_agent(env)
                self.wait_for_lock(lock)
                self.assertEqual(self.run_agent(env), (0, "", ALREADY_RUNNING))
                self.assertFalse(os.path.lexists(trap))

    def test_a_link_at_the_users_own_name_is_never_followed(self):
        trap = os.path.join(HOME, "created-through-a-link")
        self.assertEqual(nobody("ln -s %s %s" % (trap, OWN_LOCK)), 0)
        status, out, err = self.run_agent(user_environment(runtime_dir=False))
        # Where fs.protected_symlinks or fs.protected_regular is on, the
        # kernel refuses first.
        self.assertEqual((status, out), (0, ""))
        self.assertRegex(err, r"\Aimpossibile aprire lock file %s: (Too many levels of symbolic "
                              r"links \(os error 40\)|Permission denied \(os error 13\))\n\Z"
                         % OWN_LOCK)
        self.assertFalse(os.path.lexists(trap))

    def test_a_hard_link_at_the_users_own_name_is_refused_and_its_file_left_alone(self):
        # A file of the user's that others may write: protected_hardlinks lets
        # them link it, and whoever opened it through the link holds the lock.
        victim = "/tmp/krv-attack/victim"
        open(victim, "w").close()
        os.chown(victim, USER, USER)
        os.chmod(victim, 0o666)
        holder = subprocess.Popen(as_user(NOBODY, ["sh", "-c", "ln %s %s && exec flock -n %s "
                                                   "sleep 60" % (victim, OWN_LOCK, OWN_LOCK)]),
                                  start_new_session=True)
        self.children.append(holder)
        wait_for(lambda: held(OWN_LOCK), 10, "nobody's lock through the link")
        self.assertEqual(self.run_agent(user_environment(runtime_dir=False)),
                         (0, "", "impossibile aprire lock file %s: Operation not permitted "
                             "(os error 1)\n" % OWN_LOCK))
        self.assertEqual(os.stat(victim).st_mode & 0o7777, 0o666)

    def test_a_hard_link_at_roots_own_name_leaves_roots_file_as_it_was(self):
        # Where fs.protected_hardlinks is 0, anyone may link any file of
        # root's at root's lock name in /tmp; root makes that link here for
        # them. A copy started by root must neither lock nor re-mode the file.
        victim = "/tmp/krv-attack/roots-file"
        with open(victim, "w") as f:
            f.write("root's\n")
        os.chmod(victim, 0o644)
        os.link(victim, ROOT_LOCK)
        env = {name: value for name, value in os.environ.items()
               if name not in ("TMPDIR", "XDG_RUNTIME_DIR")}
        child = subprocess.Popen([AGENT, "--minimized"], env=env, cwd="/", stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True, start_new_session=True)
        self.children.append(child)
        # A copy that took the lock would run on: its file's mode tells at once.
        wait_for(lambda: child.poll() is not None or os.stat(victim).st_mode & 0o777 != 0o644,
                 60, "root's copy to end at the lock")
        self.assertEqual(os.stat(victim).st_mode & 0o7777, 0o644)
        self.assertFalse(held(victim))
        out, err = child.communicate(timeout=30)
        self.assertEqual((child.returncode, out, err),
                         (0, "", "impossibile aprire lock file %s: Operation not permitted "
                             "(os error 1)\n" % ROOT_LOCK))
        self.assertEqual(read(victim), "root's\n")

    def test_another_user_cannot_hold_the_lock_file_left_by_an_earlier_run(self):
        env = user_environment(runtime_dir=False)
        first = self.start_agent(env)
        self.wait_for_lock(OWN_LOCK)
        self.stop(first)
        self.assertEqual(os.stat(OWN_LOCK).st_mode & 0o777, 0o600)
        # nobody tries to take the lock before the user's next start.
        self.assertNotEqual(nobody("exec flock -n %s true" % OWN_LOCK), 0)
        self.start_agent(env)
        self.wait_for_lock(OWN_LOCK)

    def test_a_folder_anyone_may_empty_never_holds_the_lock(self):
        os.mkdir("/tmp/krv-attack/open")
        os.chmod("/tmp/krv-attack/open", 0o777)
        for env, lock in ((user_environment(TMPDIR="/tmp/krv-attack/open"),
                           os.path.join(RUNTIME_DIR, "kr-veltrio-agent.lock")),
                          (user_environment(runtime_dir=False, TMPDIR="/tmp/krv-attack/open"),
                           OWN_LOCK)):
            with self.subTest(lock):
                self.stop_all()
                self.start_agent(env)
                self.wait_for_lock(lock)
                self.assertEqual(os.listdir("/tmp/krv-attack/open"), [])
                nobody("rm -f %s /tmp/krv-attack/open/*" % OWN_LOCK)
                self.assertTrue(held(lock))
                self.assertEqual(self.run_agent(env), (0, "", ALREADY_RUNNING))

    def test_a_relative_tmpdir_started_from_two_folders_is_one_lock(self):
        for folder in ("/tmp/krv-attack/a", "/tmp/krv-attack/b"):
            os.mkdir(folder)
            os.chown(folder, USER, USER)
        env = user_environment(runtime_dir=False, TMPDIR=".")
        self.start_agent(env, cwd="/tmp/krv-attack/a")
        self.wait_for_lock(OWN_LOCK)
        self.assertEqual(self.run_agent(env, cwd="/tmp/krv-attack/b"), (0, "", ALREADY_RUNNING))
        self.assertEqual(os.listdir("/tmp/krv-attack/a") + os.listdir("/tmp/krv-attack/b"), [])

    # The web inspector

    def test_the_web_inspector_asked_for_in_the_environment_never_listens(self):
        for name in ("WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_INSPECTOR_SERVER"):
            with self.subTest(name):
                self.stop_all()
                service = self.start_service()
                agent = self.start_agent(user_environment(**{name: "127.0.0.1:9333"}))
                # The page polls once its web process runs: WebKit listens by then.
                self.wait_for_request(service, "GetStatus", agent)
                self.assertNotEqual(nobody("exec bash -c 'exec 3<>/dev/tcp/127.0.0.1/9333'"), 0,
                                    "nobody reached the inspector")

    # Start at login

    def test_start_at_login_keeps_the_users_switch_and_trusts_only_the_users_files(self):
        autostart = os.path.join(HOME, ".config", "autostart")
        entry = os.path.join(autostart, "KR Veltrio.desktop")
        subprocess.run(as_user(USER, ["mkdir", "-p", "-m", "0700", autostart]), check=True)
        switched_off = ("[Desktop Entry]\nType=Application\nName=KR Veltrio\nExec=/old/place\n"
                        "Hidden=true\nX-GNOME-Autostart-enabled=false\n")
        cases = [
            ("switched off by the user", None, True),
            ("folder others can write", lambda: os.chmod(autostart, 0o777), False),
            ("entry of another user", lambda: os.chown(entry, NOBODY, NOBODY), False),
        ]
        for name, change, rewritten in cases:
            with self.subTest(name):
                self.stop_all()
                with open(entry, "w") as f:
                    f.write(switched_off)
                os.chown(entry, USER, USER)
                os.chmod(autostart, 0o700)
                if change:
                    change()
                agent = self.start_agent(user_environment())
                if rewritten:
                    wait_for(lambda: "/old/place" not in read(entry), 60, "the rewrite")
                else:
                    wait_for(lambda: "start at login not registered" in read(agent.log.name),
                             60, lambda: "the agent's note that it wrote nothing:\n"
                             + read(agent.log.name))
                with open(entry) as f:
                    lines = f.read().splitlines()
                self.assertIn("Hidden=true", lines)
                self.assertIn("X-GNOME-Autostart-enabled=false", lines)
                self.assertEqual("Exec=/old/place" not in lines, rewritten, lines)

    # The service's socket and the command line

    def root_listener(self):
        """Another root program's socket that anyone may connect to; gives the
        list of what it receives."""
        os.makedirs("/tmp/krv-attack/root", exist_ok=True)
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(OTHER_ROOT_SOCKET)
        os.chmod(OTHER_ROOT_SOCKET, 0o666)
        listener.listen(8)
        received = []

        def serve():
            while True:
                try:
                    connection, _ = listener.accept()
                except OSError:
                    return
                with connection:
                    received.append(connection.recv(65536))

        thread = threading.Thread(target=serve, daemon=True)
        thread.start()

        def close():
            listener.shutdown(socket.SHUT_RDWR)
            listener.close()
            thread.join(5)
        self.addCleanup(close)
        return received

    def test_a_link_at_the_tmp_socket_to_a_root_listener_gets_nothing(self):
        received = self.root_listener()
        self.assertEqual(nobody("ln -s %s %s" % (OTHER_ROOT_SOCKET, FALLBACK_SOCKET)), 0)
        self.assertFalse(os.path.exists(os.path.join(RUNTIME_DIR, "krveltrio.sock")))

        self.assertEqual(self.ctl("enrolla", "https://x", "-", input="segreto\n"),
                         (1, "", NOT_THE_SERVICE))
        self.assertEqual(self.ctl("stato"), (1, "", NOT_THE_SERVICE))
        self.assertEqual(received, [])

        # The same path held by the service itself is used.
        os.unlink(FALLBACK_SOCKET)
        self.start_service()
        status, out, err = self.ctl("stato")
        self.assertEqual((status, err), (0, ""))
        self.assertIn('"stato":"NonArruolato"', out)

    def test_a_link_planted_while_the_service_restarts_gets_nothing(self):
        received = self.root_listener()
        self.start_service()
        # No runtime folder: the shared path is the first and only one tried.
        shutil.rmtree(RUNTIME_DIR)
        # The command line tool stops for a while as it connects, after it has
        # looked at the path: the window a restarting service leaves open.
        child = self.start_ctl_traced("-e", "inject=connect:delay_enter=3000000")
        child.stdin.write("segreto-123\n")
        child.stdin.flush()
        wait_for(lambda: self.in_connect(child), 20, "the tool at its connect")
        os.unlink(FALLBACK_SOCKET)  # the service going away ...
        self.assertEqual(nobody("ln -s %s %s" % (OTHER_ROOT_SOCKET, FALLBACK_SOCKET)), 0)
        child.communicate(timeout=60)
        self.assertEqual(received, [])

    def test_a_link_in_another_users_folder_given_as_socket_gets_nothing(self):
        received = self.root_listener()
        self.assertEqual(nobody("mkdir -m 0755 %s && ln -s %s %s/krveltrio.sock"
                                % (NOBODYS_FOLDER, OTHER_ROOT_SOCKET, NOBODYS_FOLDER)), 0)
        self.assertEqual(self.ctl("--socket", NOBODYS_FOLDER + "/krveltrio.sock",
                                  "enrolla", "https://x", "-", input="segreto\n"),
                         (1, "", NOT_THE_SERVICE))
        self.assertEqual(received, [])

    def start_ctl_traced(self, *strace_options):
        """`kr-veltrio-ctl enrolla https://x -` under strace, as the user."""
        child = subprocess.Popen(as_user(USER, ["strace", "-qq", "-o", "/dev/null",
                                                *strace_options, CTL, "enrolla", "https://x", "-"]),
                                 env=user_environment(), stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                 start_new_session=True)
        self.children.append(child)
        return child

    @staticmethod
    def in_connect(child):
        """Whether the tool under `child` is held at its connect (system call 42)."""
        for pid in process_tree(child.pid):
            if process_name(pid) == "kr-veltrio-ctl":
                try:
                    return read("/proc/%d/syscall" % pid).startswith("42 ")
                except OSError:
                    return False
        return False

    def test_escapes_and_nul_in_a_service_text_reach_the_terminal_escaped(self):
        self.start_service("--reply", '{"esito":"Errore","messaggio":'
                           '"\\u001b]0;owned\\u0007\\u001b[2J\\u0000\\u202eok\\nline"}')
        self.assertEqual(self.ctl("connetti"), (
            1, "", "\\u001b]0;owned\\u0007\\u001b[2J\\u0000\\u202eok\\u000aline\n"))

    def test_the_activation_code_read_from_stdin_is_not_in_the_arguments(self):
        service = self.start_service()
        child = self.start_ctl("enrolla", "https://x")
        # What another user reads of the running command, as ps does.
        wait_for(lambda: self.cmdline_of_ctl(child.pid), 10, "the command line")
        self.assertEqual(self.cmdline_of_ctl(child.pid), ["enrolla", "https://x"])
        out, err = child.communicate("from-stdin\n", timeout=30)
        self.assertEqual((child.returncode, out, err), (0, "null\n", ""))
        self.assertIn('"token":"from-stdin"', service.stdout.readline())

        # On the command line, the code is there for everyone to read.
        self.stop_all()
        self.start_service("--silent")
        child = self.start_ctl("enrolla", "https://x", "on-the-line")
        wait_for(lambda: self.cmdline_of_ctl(child.pid), 10, "the command line")
        self.assertEqual(self.cmdline_of_ctl(child.pid), ["enrolla", "https://x", "on-the-line"])

    def start_ctl(self, *args):
        child = subprocess.Popen(as_user(USER, [CTL, *args]), env=user_environment(),
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True, start_new_session=True)
        self.children.append(child)
        return child

    def cmdline_of_ctl(self, setpriv_pid):
        """The arguments of the command line tool as nobody reads them."""
        result = subprocess.run(as_user(NOBODY, ["cat", "/proc/%d/cmdline" % setpriv_pid]),
                                capture_output=True, timeout=10)
        words = result.stdout.decode().split("\0")
        if result.returncode != 0 or not words or not words[0].endswith("kr-veltrio-ctl"):
            return None  # setpriv has not yet become the tool
        return [word for word in words[1:] if word]


if __name__ == "__main__":
    if os.getuid() != 0:
        print("attack_test.py: run as root inside tests/desktop-session.sh", file=sys.stderr)
        sys.exit(2)
    # The programs run from the user's home folder.
    AGENT, CTL, SIM = (os.path.abspath(path) for path in sys.argv[1:4])
    agent_session.AGENT = AGENT
    make_user()
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
