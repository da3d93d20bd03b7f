#!/usr/bin/python3
"""The window runs' stage itself, with a window manager's stand-in named openbox first on PATH:

    window_harness_test.py BUILD_DIR DRIVEN_PROGRAM

Each start of the stand-in starts a child of its own, notes its pid, its own and the X server's
(the stage's, beside it), and says a line, then, by its mode:
  - "once": ends at once the first time (as a manager starved on a loaded machine may) and is the
    real openbox the second: the stage stands;
  - "never": ends at once every time: the stage does not stand, its error quotes what the stand-in
    said, and nothing the stage started (the X server, each start, their children) runs after;
  - "hang": runs on without taking the screen: the same, after the wait's bound.
Each through the stages the runs build: the window sessions' (WindowSession), the file dialogs'
run's (its Stage), and a window manager started on a display of the caller's (the accessibility
walk's way). Exits 77 (skipped) where the machine lacks Xvfb, openbox, xdotool, python3-xlib or
what a window session needs.
"""
import importlib.util
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from window_session import HarnessError, WindowSession, missing_tools, start_window_manager, start_xvfb, stop  # noqa: E402

SKIPPED = 77

STAND_IN = """#!/bin/sh
# A window manager's stand-in: see window_harness_test.py.
sleep 600 &
echo "$! $$" $(pgrep -P $PPID -x Xvfb) >> "$STAND_IN_RECORD"
echo "stand-in start $$ ($STAND_IN_MODE): not a window manager yet"
case "$STAND_IN_MODE" in
once)
    if [ -e "$STAND_IN_RECORD.started" ]; then exec %(openbox)s "$@"; fi
    touch "$STAND_IN_RECORD.started"
    exit 3;;
hang)
    exec sleep 600;;
esac
exit 3
"""


def running(pid):
    """Whether the process runs (a zombie, ended but not yet reaped by its parent, does not)."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def session_stage(build, driven, folder):
    with WindowSession(build, driven, window_manager="openbox") as session:
        return session.env["DISPLAY"]


def file_dialog_stage(build, driven, folder):
    from file_dialog_run_test import Stage
    stage = Stage(folder)
    try:
        return stage.env["DISPLAY"]
    finally:
        stage.close()


def callers_display(build, driven, folder, bound=None):
    helpers = []
    env = dict(os.environ)
    try:
        env["DISPLAY"] = start_xvfb("800x600x24", helpers)
        options = {"bound": bound} if bound else {}
        helpers.append(start_window_manager(env, "openbox", folder, proven=True, **options))
        return env["DISPLAY"]
    finally:
        for helper in reversed(helpers):
            stop(helper)


def callers_display_bounded(build, driven, folder):
    return callers_display(build, driven, folder, bound=2)


# Each stage, each mode; the hanging stand-in where the wait's bound is the caller's, a short one.
CASES = [(stage, mode) for stage in (session_stage, file_dialog_stage, callers_display) for mode in ("once", "never")] + \
    [(callers_display_bounded, "hang")]


def case(build, driven, stage, mode, folder):
    """What is wrong with the stage standing (or not) with the stand-in in `mode`; [] for nothing."""
    record = os.path.join(folder, "record-%s-%s" % (stage.__name__, mode))
    os.environ.update(STAND_IN_MODE=mode, STAND_IN_RECORD=record)
    faults = []
    began = time.monotonic()
    try:
        stage(build, driven, folder)
        if mode != "once":
            faults.append("the stage stood on a stand-in that never took the screen")
        print("%s, %s: stood (%.0f s)" % (stage.__name__, mode, time.monotonic() - began), flush=True)
    except HarnessError as error:
        if mode == "once":
            faults.append("a manager that ended once and started the second time was not waited for: %s" % error)
        elif "not a window manager yet" not in str(error):
            faults.append("the error does not quote what the stand-in said: %s" % error)
        else:
            print("%s, %s (%.0f s): %s" % (stage.__name__, mode, time.monotonic() - began, str(error)[:300]), flush=True)
    starts = []
    if os.path.exists(record):
        with open(record) as lines:
            starts = [[int(pid) for pid in line.split()] for line in lines if line.strip()]
    if not starts:
        faults.append("the stand-in never started")
    if mode == "never" and len(starts) < 2:
        faults.append("a manager that ended was not started again: %d starts" % len(starts))
    if any(len(start) < 3 for start in starts):
        faults.append("the stand-in found no X server beside it")
    for child, manager, *servers in starts:
        for what, pid in [("a child of the stand-in", child), ("the stand-in", manager)] + \
                [("the X server", server) for server in servers]:
            if running(pid):
                faults.append("%s (pid %d) still runs after the stage" % (what, pid))
    return ["%s, %s: %s" % (stage.__name__, mode, fault) for fault in faults]


def main():
    build, driven = (os.path.abspath(argument) for argument in sys.argv[1:3])
    missing = [tool for tool in ("Xvfb", "openbox", "xdotool") if shutil.which(tool) is None] + missing_tools()
    if importlib.util.find_spec("Xlib") is None:  # the file dialogs' run reads the X server with it
        missing.append("python3-xlib")
    if missing:
        print("SKIP: the machine lacks %s" % ", ".join(missing))
        return SKIPPED
    folder = tempfile.mkdtemp(prefix="tesk-window-harness-")
    faults = []
    try:
        stand_in = os.path.join(folder, "bin", "openbox")
        os.makedirs(os.path.dirname(stand_in))
        with open(stand_in, "w") as out:
            out.write(STAND_IN % {"openbox": shutil.which("openbox")})
        os.chmod(stand_in, 0o755)
        os.environ["PATH"] = os.path.dirname(stand_in) + os.pathsep + os.environ["PATH"]
        for stage, mode in CASES:
            faults += case(build, driven, stage, mode, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    for fault in faults:
        print("FAIL " + fault)
    print("ok" if not faults else "%d faults" % len(faults))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
