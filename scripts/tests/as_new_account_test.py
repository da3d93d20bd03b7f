#!/usr/bin/python3
"""Every test runs as on a new account (scripts/as-new-account). This check runs outside the
launcher, so that a launcher that ends well whatever its command did cannot turn a failure of this
check into a pass; it names a session bus of the account's, as a desktop session does, and a display
through which a D-Bus library would look for one.

Through the launcher, a command finds a new empty HOME with private XDG folders and cannot reach
the account's session bus, nor autolaunch one; the launcher ends as its command ends (an exit status
of 137 stays one, a kill stays a kill); the run's folder is gone however the run ends (its command's
end, a crash, SIGTERM or SIGKILL to the launcher, CTest's time-out, Ctrl+C on CTest's terminal),
and kept while its command runs after the launcher was killed, with a relative TMPDIR too; a
signal at any moment of the launcher's first 100 ms (Ctrl+C, SIGHUP to its process group, SIGTERM
to it, SIGKILL to its process group) leaves no folder and no command running, and the run ends
killed by that signal; and every test the build registers, except this one, runs through the
launcher.

    as_new_account_test.py LAUNCHER CTEST BUILD_DIR
"""
import json
import os
import pwd
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

BOUND = 120  # seconds: what the checks wait for at most, on a loaded machine too
TEST_NAME = "scripts_as_new_account"

failures = []


def fail(message):
    print("FAIL: " + message)
    failures.append(message)


def wait_for(condition, bound=BOUND):
    deadline = time.monotonic() + bound
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def inside(account_bus, autolaunched):
    """Run through the launcher: what the command finds."""
    home = os.environ.get("HOME", "")
    if not os.path.isdir(home) or os.listdir(home):
        fail("HOME %r is no new empty folder" % home)
    if os.path.realpath(home) == os.path.realpath(pwd.getpwuid(os.getuid()).pw_dir):
        fail("HOME is the account's own %r" % home)
    for name, place in (("XDG_CONFIG_HOME", ".config"), ("XDG_DATA_HOME", ".local/share"),
                        ("XDG_CACHE_HOME", ".cache"), ("XDG_STATE_HOME", ".local/state")):
        if os.environ.get(name) != os.path.join(home, place):
            fail("%s is %r, not the new HOME's %s" % (name, os.environ.get(name), place))
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    if not os.path.isdir(runtime) or os.listdir(runtime):
        fail("XDG_RUNTIME_DIR %r is no new empty folder" % runtime)
    else:
        info = os.stat(runtime)
        if info.st_uid != os.getuid() or info.st_mode & 0o777 != 0o700:
            fail("XDG_RUNTIME_DIR %r is not private: %o" % (runtime, info.st_mode & 0o777))
    if os.environ.get("DBUS_SESSION_BUS_ADDRESS") == account_bus:
        fail("the account's session bus is named: %s" % account_bus)
    # GLib (libsecret's) and libdbus (Qt's) each asked for the session bus: neither reaches one,
    # and GLib does not start dbus-launch to look one up through the display.
    asks = {
        "gdbus": ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                  "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetId"],
        "dbus-send": ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                      "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"],
    }
    for name, ask in asks.items():
        answer = subprocess.run(ask, capture_output=True, text=True, timeout=BOUND)
        if answer.returncode == 0:
            fail("%s reached a session bus: %s" % (name, answer.stdout.strip()))
    if os.path.exists(autolaunched):
        fail("a D-Bus library ran dbus-launch to find the session bus through the display")
    return 1 if failures else 0


class Stage:
    """A work folder holding the launcher's temporary folder (where its runs' folders go), a
    session bus of the account's and a dbus-launch that notes that it was run."""

    def __init__(self, work):
        self.work = work
        self.tmp = os.path.join(work, "tmp")
        os.mkdir(self.tmp)
        tools = os.path.join(work, "bin")
        os.mkdir(tools)
        self.autolaunched = os.path.join(work, "autolaunched")
        with open(os.path.join(tools, "dbus-launch"), "w") as tool:
            tool.write('#!/bin/sh\ntouch "%s"\nexit 1\n' % self.autolaunched)
        os.chmod(os.path.join(tools, "dbus-launch"), 0o755)
        config = os.path.join(work, "bus.conf")
        with open(config, "w") as out:
            out.write('<busconfig><type>session</type><listen>unix:dir=%s</listen>'
                      '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
                      '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>' % work)
        self.bus = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, text=True)
        self.address = self.bus.stdout.readline().strip()
        self.env = dict(os.environ, TMPDIR=self.tmp, DBUS_SESSION_BUS_ADDRESS=self.address,
                        DISPLAY=os.environ.get("DISPLAY", ":97"), PATH=tools + os.pathsep + os.environ["PATH"])
        self.held = []

    def close(self):
        for pid in self.held:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.bus.kill()
        self.bus.wait()

    def runs_left(self):
        return [name for name in os.listdir(self.tmp) if name.startswith("tesk-account.")]

    def nothing_left(self, how):
        if not wait_for(lambda: not self.runs_left()):
            fail("%s: the run's folder is left: %s" % (how, ", ".join(self.runs_left())))
            for name in self.runs_left():
                subprocess.run(["chmod", "-R", "u+rwx", os.path.join(self.tmp, name)])
                shutil.rmtree(os.path.join(self.tmp, name), ignore_errors=True)

    def holding_command(self, name):
        """A command that notes its process and then waits to be ended; and that note."""
        note = os.path.join(self.work, name)
        return ["sh", "-c", 'echo $$ > "$1.part" && mv "$1.part" "$1" && exec sleep %d' % (4 * BOUND), "sh", note], note

    def started(self, note):
        if not os.path.exists(note):
            return None
        with open(note) as lines:
            pid = int(lines.read())
        self.held.append(pid)
        return pid


def check_account(launcher, stage):
    ran = subprocess.run([launcher, sys.executable, os.path.abspath(__file__), "--inside", stage.address,
                          stage.autolaunched], env=stage.env, capture_output=True, text=True, timeout=BOUND)
    sys.stdout.write(ran.stdout)
    if ran.returncode != 0 or "FAIL" in ran.stdout:
        fail("the command's own account: ended %d, %s" % (ran.returncode, ran.stderr.strip()))
    stage.nothing_left("a command that ended")


def check_statuses(launcher, stage):
    # Each run leaves a file and a folder nobody may write into behind.
    leave = 'touch "$HOME/left"; mkdir -p "$XDG_CONFIG_HOME/locked/in"; chmod 0500 "$XDG_CONFIG_HOME/locked"; '
    cases = [("exit 0", 0), ("exit 3", 3), ("exit 137", 137), ("exit 143", 143),
             ("kill -TERM $$", -signal.SIGTERM), ("kill -ABRT $$", -signal.SIGABRT),
             ("kill -SEGV $$", -signal.SIGSEGV), ("kill -KILL $$", -signal.SIGKILL)]
    for script, expected in cases:
        ended = subprocess.run([launcher, "sh", "-c", "ulimit -c 0; " + leave + script], env=stage.env,
                               stderr=subprocess.DEVNULL, timeout=BOUND).returncode
        if ended != expected:
            fail("a command that ran %r: the launcher ended with %d, not %d" % (script, ended, expected))
        stage.nothing_left("a command that ran %r" % script)


def check_signals_to_the_launcher(launcher, stage):
    # SIGTERM to the launcher alone: its command gets it, and the run ends as the command does.
    command, note = stage.holding_command("terminated")
    run = subprocess.Popen([launcher] + command, env=stage.env)
    if not wait_for(lambda: os.path.exists(note)):
        fail("SIGTERM: the command did not start")
    run.send_signal(signal.SIGTERM)
    try:
        ended = run.wait(BOUND)
        if ended != -signal.SIGTERM:
            fail("SIGTERM to the launcher: it ended with %d" % ended)
    except subprocess.TimeoutExpired:
        fail("SIGTERM to the launcher: it did not end")
        run.kill()
    stage.started(note)
    stage.nothing_left("SIGTERM to the launcher")

    # SIGKILL to the launcher alone: its folder stays while its command runs, and goes once the
    # command has ended as well; also where TMPDIR is relative (the watcher leaves the working
    # folder).
    for tmpdir in (stage.tmp, os.path.relpath(stage.tmp, stage.work)):
        how = "SIGKILL to the launcher with TMPDIR=%s" % tmpdir
        command, note = stage.holding_command("killed-" + tmpdir.replace("/", "-"))
        run = subprocess.Popen([launcher] + command, env=dict(stage.env, TMPDIR=tmpdir), cwd=stage.work)
        wait_for(lambda: os.path.exists(note))
        watchers = watchers_of(run.pid)
        runs = stage.runs_left()
        run.kill()
        run.wait()
        pid = stage.started(note)
        if not watchers:
            fail("%s: no watcher of the run was found" % how)
        # Once the watcher has seen the launcher go, it waits for the command: the folder stays.
        elif not wait_for(lambda: all(waits_for_the_command(watcher) for watcher in watchers)):
            fail("%s: the watcher neither waited nor ended" % how)
        if len(runs) != 1 or stage.runs_left() != runs:
            fail("%s: with its command still running the run's folders are %r, were %r" % (how, stage.runs_left(), runs))
        if pid is not None:
            os.kill(pid, signal.SIGTERM)
        stage.nothing_left(how + ", then its command ended")


# A signal at a random moment of the launcher's first 100 ms: as the launcher makes its folder and
# starts its watcher, as it starts its command, or after. Each way it is sent is tried a bounded
# number of times, at moments spread over the launcher's own start as measured here (from a little
# before its folder shows to a little after its command runs), within 100 ms. Ctrl+C is tried as
# well while Python sets itself up (from a fifth to three fifths of the way to the folder, where
# that was measured to be): Python takes SIGINT itself from early in its start, and there it ended
# with a fatal error (status 1), or printed the interrupt and ran on, the command started.
EARLY_SIGNALS = [("Ctrl+C on its terminal", signal.SIGINT, "terminal", False),
                 ("Ctrl+C on its terminal as Python starts", signal.SIGINT, "terminal", True),
                 ("SIGHUP to its process group", signal.SIGHUP, "group", False),
                 ("SIGTERM to the launcher", signal.SIGTERM, "launcher", False),
                 ("SIGKILL to its process group", signal.SIGKILL, "group", False)]
EARLY_TRIES = 20
# Python's start: Ctrl+C there went wrong in about one try of twenty (3 to 7 in 60 tries).
PYTHON_START_TRIES = 60
EARLY_WITHIN = 0.1  # seconds


def processes_with(word):
    """The live processes with `word` among their command line's arguments: the command, and the
    launcher and its copies (its watcher, the command's process before it runs the command)."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % name, "rb") as line:
                if os.fsencode(word) not in line.read().split(b"\0"):
                    continue
            with open("/proc/%s/stat" % name) as stat:
                if stat.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X"):
                    found.append(int(name))
        except OSError:
            pass
    return found


def session_of(pid):
    try:
        return os.getsid(pid)
    except ProcessLookupError:
        return None


def on_a_terminal(launcher, command, stage):
    """Starts the launcher in a session of its own (so in a process group of its own) with a
    terminal of its own; returns once it holds that terminal: the run, the terminal's controlling
    end and when."""
    controller, terminal = os.openpty()
    run = subprocess.Popen(["setsid", "--ctty", launcher] + command, env=stage.env,
                           stdin=terminal, stdout=terminal, stderr=terminal)
    os.close(terminal)

    def holds_it():
        try:
            return os.tcgetpgrp(controller) == run.pid
        except OSError:
            return False

    while not holds_it() and run.poll() is None:
        time.sleep(0.0002)
    return run, controller, time.monotonic()


def launchers_start(launcher, stage):
    """When the launcher's folder shows and when its command's runtime folder, the last thing it
    makes before it starts the command, from when it holds its terminal: the earliest and the
    latest of a few runs."""
    shows, ready = [], []
    for attempt in range(3):
        run, controller, started = on_a_terminal(launcher, ["sleep", str(4 * BOUND)], stage)
        seen = None
        while time.monotonic() < started + BOUND:
            folders = stage.runs_left()
            if folders and seen is None:
                seen = time.monotonic() - started
            if folders and os.path.isdir(os.path.join(stage.tmp, folders[0], "runtime")):
                shows.append(seen)
                ready.append(time.monotonic() - started)
                break
            time.sleep(0.0002)
        run.terminate()
        run.wait()
        os.close(controller)
        stage.nothing_left("the launcher's start")
    if not ready:
        fail("the launcher made no folder for its command")
        return 0, EARLY_WITHIN
    return min(shows), max(ready)


def check_signals_at_its_start(launcher, stage):
    seed = random.randrange(1 << 32)
    chance = random.Random(seed)
    shows, ready = launchers_start(launcher, stage)
    earliest, latest = min(0.8 * shows, EARLY_WITHIN), min(1.2 * ready + 0.002, EARLY_WITHIN)
    print("the launcher's folder showed %.1f ms and its command's folders were ready %.1f ms after its "
          "start; signals between %.1f and %.1f ms, random seed %d"
          % (shows * 1000, ready * 1000, earliest * 1000, latest * 1000, seed))
    for how, number, to, as_python_starts in EARLY_SIGNALS:
        faults = {}
        tries = PYTHON_START_TRIES if as_python_starts else EARLY_TRIES
        for attempt in range(tries):
            # sleep's argument names this try's command.
            word = "%d.%06d" % (4 * BOUND, chance.randrange(1000000))
            run, controller, started = on_a_terminal(launcher, ["sleep", word], stage)
            moment = chance.uniform(shows / 5, 3 * shows / 5) if as_python_starts else chance.uniform(earliest, latest)
            time.sleep(max(0.0, started + moment - time.monotonic()))
            try:
                if to == "terminal":
                    os.write(controller, b"\x03")
                elif to == "group":
                    os.killpg(run.pid, number)
                else:
                    os.kill(run.pid, number)
            except ProcessLookupError:
                pass
            try:
                ended = run.wait(BOUND / 4)
            except subprocess.TimeoutExpired:
                ended = "none"
            if ended != -number:
                faults.setdefault("the launcher's end was %s" % ended, []).append(attempt)
            # The launcher gone, its command is gone as well (at once, or in a moment where it was
            # killed as the launcher was); the watcher, once it has removed the folder, too.
            wait_for(lambda: not [pid for pid in processes_with(word) if session_of(pid) == run.pid], 5)
            left = [pid for pid in processes_with(word) if session_of(pid) == run.pid]
            if left:
                faults.setdefault("its command ran on", []).append(attempt)
                for pid in left:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
            run.kill()
            run.wait()
            os.close(controller)
            wait_for(lambda: not stage.runs_left() or not processes_with(word))
            if stage.runs_left():
                faults.setdefault("its folder was left", []).append(attempt)
                for name in stage.runs_left():
                    subprocess.run(["chmod", "-R", "u+rwx", os.path.join(stage.tmp, name)])
                    shutil.rmtree(os.path.join(stage.tmp, name), ignore_errors=True)
        for fault, attempts in sorted(faults.items()):
            fail("%s early in the launcher's run: %s in %d of %d tries (%s)"
                 % (how, fault, len(attempts), tries, ", ".join(map(str, attempts))))


def watchers_of(launcher):
    """The watcher the launcher `launcher` forked into a session of its own: a copy of it, so
    with its command line."""
    with open("/proc/%d/cmdline" % launcher, "rb") as line:
        cmdline = line.read()
    session = os.getsid(launcher)
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit() and int(name) != launcher:
            try:
                with open("/proc/%s/cmdline" % name, "rb") as line:
                    if line.read() == cmdline and os.getsid(int(name)) != session:
                        found.append(int(name))
            except OSError:
                pass
    return found


def waits_for_the_command(watcher):
    """The watcher is gone, or sleeps holding a pidfd: past its read of the launcher's pipe, in its
    wait for the command to end."""
    try:
        with open("/proc/%d/stat" % watcher) as stat:
            state = stat.read().rsplit(")", 1)[1].split()[0]
        if state in ("Z", "X"):
            return True
        descriptors = os.listdir("/proc/%d/fd" % watcher)
    except OSError:
        return True
    held = []
    for descriptor in descriptors:
        try:
            held.append(os.readlink("/proc/%d/fd/%s" % (watcher, descriptor)))
        except OSError:
            pass
    return state == "S" and "anon_inode:[pidfd]" in held


def ctest_of(stage, launcher, command, timeout):
    folder = tempfile.mkdtemp(dir=stage.work)
    words = " ".join("[==[%s]==]" % word for word in [launcher] + command)
    with open(os.path.join(folder, "CTestTestfile.cmake"), "w") as out:
        out.write("add_test(held %s)\nset_tests_properties(held PROPERTIES TIMEOUT %d)\n" % (words, timeout))
    return folder


def check_ctest_time_out(launcher, ctest, stage):
    # CTest kills the launcher and its command with SIGKILL; a time-out that comes before the
    # command started shows nothing, and is given longer.
    timeout = 2
    while True:
        command, note = stage.holding_command("timed-out-%d" % timeout)
        tests = ctest_of(stage, launcher, command, timeout)
        ran = subprocess.run([ctest, "--test-dir", tests], env=stage.env, capture_output=True, text=True,
                             timeout=timeout + BOUND)
        if stage.started(note) is not None or timeout >= 64:
            break
        stage.nothing_left("CTest's time-out before its command started")
        timeout *= 2
    if "Timeout" not in ran.stdout:
        fail("CTest's time-out: it reported %s" % ran.stdout)
    stage.nothing_left("CTest's time-out")


def check_ctest_interrupted(launcher, ctest, stage):
    # Ctrl+C on the terminal CTest runs on, in a session of its own.
    command, note = stage.holding_command("interrupted")
    tests = ctest_of(stage, launcher, command, 4 * BOUND)
    controller, terminal = os.openpty()
    run = subprocess.Popen(["setsid", "--ctty", ctest, "--test-dir", tests], env=stage.env,
                           stdin=terminal, stdout=terminal, stderr=terminal)
    os.close(terminal)
    if not wait_for(lambda: os.path.exists(note)):
        fail("Ctrl+C: the command did not start")
    os.write(controller, b"\x03")
    try:
        run.wait(BOUND)
    except subprocess.TimeoutExpired:
        fail("Ctrl+C: CTest did not end")
        run.kill()
    stage.started(note)
    os.close(controller)
    stage.nothing_left("Ctrl+C on CTest's terminal")


def check_every_test_registered(launcher, ctest, build):
    listing = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"], capture_output=True, text=True)
    if listing.returncode != 0:
        fail("ctest --show-only: %s" % listing.stderr)
        return
    tests = {test["name"]: os.path.realpath(test.get("command", [""])[0]) for test in json.loads(listing.stdout)["tests"]}
    if TEST_NAME not in tests or not any("." in name for name in tests):
        fail("the listing holds %d tests, not this one and the test programs' cases" % len(tests))
        return
    if tests[TEST_NAME] == os.path.realpath(launcher):
        fail("this check runs through the launcher it checks")
    outside = [name for name, command in tests.items() if name != TEST_NAME and command != os.path.realpath(launcher)]
    if outside:
        fail("%d tests run outside the launcher: %s" % (len(outside), ", ".join(sorted(outside)[:20])))
    print("%d tests, each but this one through the launcher" % len(tests))


def main():
    if sys.argv[1:2] == ["--inside"]:
        return inside(*sys.argv[2:4])
    launcher, ctest, build = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as work:
        stage = Stage(work)
        try:
            if not stage.address:
                fail("the account's session bus did not start")
                return 1
            check_account(launcher, stage)
            check_statuses(launcher, stage)
            check_signals_to_the_launcher(launcher, stage)
            check_signals_at_its_start(launcher, stage)
            check_ctest_time_out(launcher, ctest, stage)
            check_ctest_interrupted(launcher, ctest, stage)
        finally:
            stage.close()
    check_every_test_registered(launcher, ctest, build)
    if failures:
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
