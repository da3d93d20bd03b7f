#!/usr/bin/python3
"""Every test runs as on a new account (scripts/as-new-account): this check, registered as every
test is, finds itself in a new empty HOME with private XDG folders and no session bus of the
person's; each run of the launcher gets a home of its own, removed after it, and ends as its
command ends; and every test the build registers (the test programs' cases, listed as CTest
discovers them, and every other) runs through the launcher.

    as_new_account_test.py LAUNCHER CTEST BUILD_DIR
"""
import json
import os
import pwd
import signal
import subprocess
import sys
import tempfile


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def check_own_account():
    home = os.environ.get("HOME", "")
    if not os.path.isdir(home) or os.listdir(home):
        fail("HOME %r is no new empty folder: %r" % (home, os.listdir(home) if os.path.isdir(home) else None))
    if os.path.realpath(home) == os.path.realpath(pwd.getpwuid(os.getuid()).pw_dir):
        fail("HOME is the account's own %r" % home)
    for name, place in (("XDG_CONFIG_HOME", ".config"), ("XDG_DATA_HOME", ".local/share"),
                        ("XDG_CACHE_HOME", ".cache"), ("XDG_STATE_HOME", ".local/state")):
        if os.environ.get(name) != os.path.join(home, place):
            fail("%s is %r, not the new HOME's %s" % (name, os.environ.get(name), place))
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    if not os.path.isdir(runtime) or os.listdir(runtime):
        fail("XDG_RUNTIME_DIR %r is no new empty folder" % runtime)
    info = os.stat(runtime)
    if info.st_uid != os.getuid() or info.st_mode & 0o777 != 0o700:
        fail("XDG_RUNTIME_DIR %r is not private: %o" % (runtime, info.st_mode & 0o777))
    if "DBUS_SESSION_BUS_ADDRESS" in os.environ:
        fail("the person's session bus is named: %s" % os.environ["DBUS_SESSION_BUS_ADDRESS"])


def check_launcher(launcher):
    with tempfile.TemporaryDirectory() as work:
        report = os.path.join(work, "report")
        # Each run notes its HOME and what it finds there, then leaves a file and a folder that
        # nobody may write into behind.
        script = ('echo "$HOME $(ls -A "$HOME" | tr "\\n" " ")" >> %s; touch "$HOME/left"; '
                  'mkdir -p "$XDG_CONFIG_HOME/locked/in"; chmod 0500 "$XDG_CONFIG_HOME/locked"; exit "$1"') % report
        statuses = [subprocess.run([launcher, "sh", "-c", script, "sh", str(status)]).returncode for status in (0, 3)]
        if statuses != [0, 3]:
            fail("the launcher ended with %r, its command with [0, 3]" % statuses)
        with open(report) as lines:
            runs = [line.split() for line in lines]
        homes = [run[0] for run in runs]
        if len(runs) != 2 or any(len(run) != 1 for run in runs) or homes[0] == homes[1]:
            fail("two runs met %r: not two new empty homes" % runs)
        for home in homes:
            if os.path.exists(os.path.dirname(home)):
                fail("the run's folder %s is left behind" % os.path.dirname(home))
    for sent in (signal.SIGTERM, signal.SIGABRT):
        ended = subprocess.run([launcher, "sh", "-c", "kill -%d $$" % sent], stderr=subprocess.DEVNULL).returncode
        if ended != -sent:
            fail("a command ended by signal %d: the launcher ended with %d" % (sent, ended))


def check_every_test_registered(launcher, ctest, build):
    listing = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"], capture_output=True, text=True)
    if listing.returncode != 0:
        fail("ctest --show-only: %s" % listing.stderr)
    tests = json.loads(listing.stdout)["tests"]
    names = {test["name"] for test in tests}
    if "scripts_as_new_account" not in names or not any("." in name for name in names):
        fail("the listing holds %d tests, not this one and the test programs' cases" % len(tests))
    outside = [test["name"] for test in tests
               if os.path.realpath(test.get("command", [""])[0]) != os.path.realpath(launcher)]
    if outside:
        fail("%d tests run outside the launcher: %s" % (len(outside), ", ".join(sorted(outside)[:20])))
    print("%d tests, each through the launcher" % len(tests))


def main():
    launcher, ctest, build = sys.argv[1:4]
    check_own_account()
    check_launcher(launcher)
    check_every_test_registered(launcher, ctest, build)
    print("ok")


if __name__ == "__main__":
    main()
