"""The stage of the window's end-to-end runs: everything the installed program meets on a user's
desktop, made privately for one run and removed after it.

    with WindowSession(build, driven) as session:
        tesk = session.start(["document.pdf"], language="cs")
        tesk.ask("wait-phase reviewing 20000")
        ...

A session installs the project into a temporary prefix, puts the program's test build with the
window driver (`driven`, never installed itself) beside the installed program, and provides:
  - an X server (Xvfb) on a display of its own, with no window manager unless one is asked for
    (`window_manager`: True or "openbox", which gives the keyboard to the window a person would
    have; "openbox-follow", openbox whose keyboard follows the pointer; "xfwm4", its compositor
    off; "xfwm4-composited", its compositor on; "fluxbox");
  - a private D-Bus session bus that starts nothing by activation, with the desktop keyring
    (gnome-keyring-daemon, unlocked with an empty password) and a file manager stand-in that
    records what it was asked to show (session.shown_items());
  - a temporary HOME and XDG folders (the preferences in $XDG_CONFIG_HOME/Tesk, the work
    folders in $XDG_DATA_HOME/Tesk/Work);
  - a SoftHSM2 card (a copy of one of the test cards) reached through the default
    p11-kit-proxy path, with the test PIN dialog on PATH as pinentry-qt (every PIN request is
    a line in session.pin_requests());
  - loopback time-stamp and revocation (OCSP, CRL) servers over the evidence test PKI
    (session.peers["timestamps"].origin, session.peers["revocation"].origin), each of which a
    fault run may stop (session.peers[...].stop()). The program reaches them as a user's
    program would reach real ones: the evidence certificates name their OCSP and CRL sources
    under http://evidence.test, which a loopback HTTP proxy in the standard proxy variables
    routes to the revocation server; the time-stamp server stands in for the built-in
    authority through the test build's TESK_TEST_TIMESTAMP_AUTHORITY (see WindowDriver.hpp);
  - the card's certificate is one of the evidence PKI's ("Tesk G"), its CA and root written
    onto the session's copy of the card, where a user's card keeps its chain too.

A session given a `user` (uid, gid) runs the program, the bus, the keyring and the file manager
stand-in as that user (a compositor that refuses root needs one), the session's folders handed to
it; `display` stands up the screen (Xvfb by default), `platform` is the program's Qt platform.

The program runs with its test window driver on standard input and output (see
app/tests/WindowDriver.hpp for the commands).

A session given a `report` folder (in the build tree) leaves there what a failing step had before
it: a picture of each program's screen still running, their error output and a listing of the
session's folders (the documents, the work folders, the preferences), and says so in the failure's
message: a run's fail() appends failure_note(), and a HarnessError that leaves the session carries
the note in its message.
"""
import contextlib
import glob
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
# The private session bus of the keyring tests: it starts nothing by activation.
sys.path.insert(0, os.path.join(SOURCE, "platform", "secret", "tests"))
from secret_session import BUS_CONFIG  # noqa: E402

PEER = os.path.join(SOURCE, "trust", "tests", "peers", "loopback_http.py")
PROXY = os.path.join(SOURCE, "trust", "tests", "peers", "loopback_proxy.py")
# The built-in authority's policy, which the loopback time-stamp server also names.
TIMESTAMP_POLICY = "0.4.0.2023.1.1"
PINENTRY = os.path.join(SOURCE, "platform", "token", "tests", "support", "test-pinentry.sh")
CARD_PIN = "123456"


class HarnessError(Exception):
    pass


# The session whose `with` block runs now.
_current = None


def failure_note():
    """Leaves the failure's report of the running session (once) and tells where it is; "" without
    a session or a report folder."""
    return _current.leave_failure_report() if _current is not None else ""


# How many tries a timed case makes before the run holds that it cannot make one as intended.
TIMED_TRIES = 5
# Every try that was not made as intended: (case, why), for the run's closing lines.
voided = []


# How far the press clock's reading of a stamp may differ from the monotonic clock's: the X
# server may read a coarse one.
CLOCK_SLACK = 10


# The arming time a run holds the program to at least: a press within it after a screen arrived
# acts on nothing.
ARMING_AT_LEAST = 400


def press_judged(judged):
    """A press as the program judged it, in words: when made, the arrival it met, the verdict."""
    arms = "nothing arrived" if judged["arrived"] is None else "%+d ms after the arrival, arming time %d ms" % (
        judged["made"] - judged["arrived"], judged["armingTime"])
    clock = "" if judged.get("madeByClock") is None else ", made at %d ms by the monotonic clock" % judged["madeByClock"]
    return "%s stamped %d, made at %d ms (%s)%s, %s" % (judged["press"], judged["stamp"], judged["made"], arms, clock,
                                                        "held" if judged["held"] else "taken")


def made_by_clock(judged, origin):
    """When the press was made on the press clock by the monotonic clock, where its stamp is of
    that clock (X's wraps at 32 bits); else None. The program reads a stamp through the least delay
    it saw between an event's stamp and its taking: never earlier than this."""
    made = (judged["stamp"] - origin) % (1 << 32) if judged["stamp"] else None
    if made is None or not -CLOCK_SLACK <= judged["made"] - made <= 60000:
        return None
    return made


# What a try returns when it saw, before its timed press, that it could not make it as intended.
UNMADE = object()


def timed_case(run, case, hurried, attempt, press="click", after=None, started=False, arming=ARMING_AT_LEAST,
               tries=TIMED_TRIES):
    """A timed case judged by the program's own stamps: `attempt()` makes one try with the program
    `run.tesk` and returns its outcome, or UNMADE where it saw before its timed press that it could
    not make it as intended. The timed press is the first `press` ("click", or the key as the driver
    names it: "Return", "O") the program judged after the try began (where `started`, the attempt
    tells the program "presses start" itself, and the timed press is the last one). A try is made
    as intended when the press was made within the arming time (the program's, and `arming` ms at
    least) after the screen's arrival or the uncovering it was judged against where `hurried`,
    after it where not; one that was not is void and made again, up to `tries` times. The press
    is timed by the monotonic clock where its stamp is of it, else as the program read it.
    `after(outcome, void)`, when given, follows each try once the program has told its stamps (it
    may start the program anew). The outcome and the press of the try made as intended;
    HarnessError when none was, when the program took no such press, or when it read a press made
    within the arming time as made after it and let it act."""
    reasons = []
    for _ in range(tries):
        if not started:
            run.tesk.ask("presses start")
        outcome = attempt()
        report = run.tesk.ask_json("presses report")
        presses = [entry for entry in report["judged"] if entry.get("press") == press]
        judged = (presses[-1] if started else presses[0]) if presses else None
        if judged is not None:
            judged["madeByClock"] = made_by_clock(judged, report["origin"])
            # By the monotonic clock where the program read the stamp later than the clock's slack.
            lag = None if judged["madeByClock"] is None else judged["made"] - judged["madeByClock"]
            made = judged["made"] if lag is None or lag <= CLOCK_SLACK else judged["madeByClock"]
            armed = None if judged["arrived"] is None else judged["arrived"] + max(arming, judged["armingTime"])
            early = armed is not None and made < armed
            if early and not judged["held"] and judged["made"] >= armed:
                # The program read the press later than it was made, and let it act.
                raise HarnessError("%s: the program took a press made within the arming time for a later one: %s" %
                                   (case, press_judged(judged)))
        if outcome is UNMADE:
            why = "no %s made: the screen was armed before it" % press
        elif judged is None:
            raise HarnessError("%s: the program took no %s; it judged %r" % (case, press, report))
        elif early == hurried:
            print("timed: %s: %s" % (case, press_judged(judged)), flush=True)
            if after:
                after(outcome, False)
            return outcome, judged
        else:
            taken = report["judged"][report["judged"].index(judged) + 1:]
            later = ["%s %+d ms" % (entry["arrived"], entry["at"] - made) for entry in taken if "at" in entry]
            why = "%s try made %s: %s%s" % ("a hurried" if hurried else "a deliberate",
                                           "too late" if hurried else "too early", press_judged(judged),
                                           "; then arrived: " + ", ".join(later) if later else "")
        voided.append((case, why))
        reasons.append(why)
        print("void: %s: %s" % (case, why), flush=True)
        if after:
            after(outcome, True)
    raise HarnessError("%s: no try was made as intended in %d tries:\n    %s" %
                       (case, tries, "\n    ".join(reasons)))


def voided_note():
    """The closing line on the tries voided, or "" for none."""
    return "voided %d tries (made again): %s" % (len(voided), "; ".join(case for case, _ in voided)) if voided else ""


def line_within(stream, timeout, what):
    """The next line a helper writes to `stream` (its first, of a line's length at most), within
    `timeout` seconds; HarnessError naming `what` when none comes."""
    ready, _, _ = select.select([stream], [], [], timeout)
    if not ready:
        raise HarnessError("%s: nothing within %ds" % (what, timeout))
    return stream.readline()


# The runs play the person and the desktop around the program: their own X client, xdotool, the X
# server, the window manager and the other programs' windows. On a busy machine a person's keys and
# clicks still reach the X server as they are made, and a desktop's X server is not starved as a
# script is. Where a run may (as root), hand_first() puts it and all it starts after ahead of the
# machine's other work; the program under test, and Qt's own dialog beside it, start at the niceness
# the run began with, so that they meet the load as they would.
PROGRAM_NICENESS = os.getpriority(os.PRIO_PROCESS, 0)
HAND_AHEAD = 10


def hand_first():
    """This run (the calling thread, before it starts any other) and what it starts after, ahead
    of the machine's other work where it may be; nothing where it may not."""
    try:
        os.setpriority(os.PRIO_PROCESS, 0, PROGRAM_NICENESS - HAND_AHEAD)
    except OSError:
        pass


def as_program(command):
    """`command` started at the niceness the run began with (`nice` execs it: the same process)."""
    ahead = PROGRAM_NICENESS - os.getpriority(os.PRIO_PROCESS, 0)
    return ["nice", "-n", str(ahead)] + list(command) if ahead > 0 else list(command)


def load_factor():
    """How many times its bound a wait on the machine gives: one more for each runnable task a core,
    at most four. The last minute's load average, or what is runnable right now where that is more:
    the average lags a burst of starts (a suite's heaviest tests starting together) by a minute."""
    load = os.getloadavg()[0]
    try:
        with open("/proc/loadavg") as text:
            load = max(load, int(text.read().split()[3].split("/")[0]) - 1)  # not counting this reader
    except (OSError, ValueError, IndexError):
        pass
    return max(1, min(4, round(load / (os.cpu_count() or 1)) + 1))


def said(output, length=1500):
    """The end of what a helper wrote to `output` (a file of its own), for an error's message."""
    try:
        output.flush()
        output.seek(0)
        text = output.read().decode("utf-8", "replace").strip()
    except (OSError, ValueError):
        return "(its output could not be read)"
    if not text:
        return "it said nothing"
    return "it said: " + ("..." + text[-length:] if len(text) > length else text).replace("\n", " / ")


def start_helper(command, what, ready, bound=20, starts=3, stdout=None, **popen):
    """Starts the helper program `command` in a process group of its own and waits until
    `ready(process)` returns something true; the process and that. A start that ends before is one
    the machine spoiled (a display taken meanwhile, a server starved): it is started again, up to
    `starts` times. One still running but not ready within `bound` seconds times the load's factor
    (load_factor, read again as it waits) is stopped, and so is whatever the start made, on every
    failure. Its output (standard error, and standard output unless `stdout` takes it) is kept: the
    HarnessError naming `what` quotes it from each start."""
    ended = []
    for attempt in range(1, starts + 1):
        output = tempfile.TemporaryFile()
        process = subprocess.Popen(command, stdout=output if stdout is None else stdout, stderr=output,
                                   start_new_session=True, **popen)
        try:
            started = time.monotonic()
            while True:
                value = ready(process)
                if value:
                    return process, value
                if process.poll() is not None:
                    ended.append("start %d ended with status %s; %s" % (attempt, process.returncode, said(output)))
                    stop(process)  # what it left in its group
                    break
                waited = time.monotonic() - started
                if waited > bound * load_factor():
                    raise HarnessError("%s did not start: start %d ran %.0f s (load %.1f on %d cores) without being "
                                       "ready; %s%s" % (what, attempt, waited, os.getloadavg()[0], os.cpu_count() or 1,
                                                        said(output), "".join("; before: " + end for end in ended)))
                time.sleep(0.05)
        except BaseException:
            stop(process)  # also one not ready in time
            for stream in (process.stdin, process.stdout):
                if stream:
                    stream.close()
            raise
        finally:
            output.close()
        for stream in (process.stdin, process.stdout):
            if stream:
                stream.close()
    raise HarnessError("%s did not start, %d times: %s" % (what, starts, "; ".join(ended)))


def ready_line(process):
    """The first line the helper wrote to its standard output (a pipe), once whole; None before."""
    while select.select([process.stdout], [], [], 0)[0]:
        chunk = os.read(process.stdout.fileno(), 1)
        if not chunk:
            return None
        process.first_line = getattr(process, "first_line", b"") + chunk
        if chunk == b"\n":
            return process.first_line.decode("utf-8", "replace").strip() or None
    return None


def start_xvfb(screen, helpers, options=()):
    """Starts an X server (Xvfb) with one screen of the given WIDTHxHEIGHTxDEPTH on a free display,
    with the server's further `options`, and appends it to `helpers`; its display name (":N")."""
    read, write = os.pipe()
    told = {}

    def display(server):
        # What this start wrote of its display's number, once whole (a start that ended wrote none).
        if told.get("by") is not server:
            told.update(by=server, number=b"")
        while select.select([read], [], [], 0)[0] and not told["number"].endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                break
            told["number"] += chunk
        return told["number"].strip().decode() if told["number"].endswith(b"\n") else None

    try:
        server, number = start_helper(["Xvfb", "-displayfd", str(write), "-screen", "0", screen, "-nolisten", "tcp",
                                       "-ac", "-noreset", *options], "Xvfb", display, pass_fds=(write,))
    finally:
        os.close(write)
        os.close(read)
    helpers.append(server)
    return ":" + number


# Openbox's own settings, but for the keyboard following the pointer (at once, and raising nothing).
OPENBOX_FOLLOW = "/etc/xdg/openbox/rc.xml"


def window_manager_command(name, folder):
    """The command that starts the window manager `name` (see WindowSession), writing any settings
    of its own into `folder`; None where the machine lacks it."""
    if name in (True, "openbox"):
        command = ["openbox", "--sm-disable"]
    elif name == "openbox-follow":
        with open(OPENBOX_FOLLOW) as source:
            settings = source.read()
        for tag, value in (("followMouse", "yes"), ("focusDelay", "0"), ("raiseOnFocus", "no")):
            start, end = "<%s>" % tag, "</%s>" % tag
            at = settings.index(start)
            settings = settings[:at + len(start)] + value + settings[settings.index(end, at):]
        config = os.path.join(folder, "openbox-follow.xml")
        with open(config, "w") as out:
            out.write(settings)
        command = ["openbox", "--sm-disable", "--config-file", config]
    elif name in ("xfwm4", "xfwm4-composited"):
        # Its settings come from xfconfd, which a bus of its own starts on demand. Its compositor
        # is on by default, as on an Xfce desktop.
        command = ["dbus-run-session", "--", "xfwm4", "--compositor=%s" % ("on" if name == "xfwm4-composited" else "off"),
                   "--sm-client-disable"]
    elif name == "fluxbox":
        # Its wallpaper setter, finding no program to set one with, would say so in a window of
        # its own: it does nothing here.
        quiet = os.path.join(folder, "fluxbox-bin")
        os.makedirs(quiet, exist_ok=True)
        with open(os.path.join(quiet, "fbsetbg"), "w") as out:
            out.write("#!/bin/sh\nexit 0\n")
        os.chmod(os.path.join(quiet, "fbsetbg"), 0o755)
        command = ["env", "PATH=%s:%s" % (quiet, os.environ.get("PATH", "/usr/bin:/bin")), "fluxbox"]
    elif name == "icewm":
        # The window manager alone, not its session (a task bar, a tray, a wallpaper setter).
        command = ["icewm"]
    elif name == "i3":
        # A tiling manager lays no window over another: here every window floats where it asks to
        # be, as a dialog does under it by default.
        config = os.path.join(folder, "i3.config")
        with open(config, "w") as out:
            out.write("# i3 config file (v4)\nfont pango:monospace 8\nfor_window [class=\".*\"] floating enable\n")
        command = ["i3", "-c", config]
    elif name == "awesome":
        # The same with awesome: its floating layout alone.
        config = os.path.join(folder, "awesome.lua")
        with open(config, "w") as out:
            out.write('local awful = require("awful")\nrequire("awful.autofocus")\n'
                      'awful.layout.layouts = { awful.layout.suit.floating }\n'
                      'awful.screen.connect_for_each_screen(function(s) awful.tag({ "1" }, s, awful.layout.layouts[1]) end)\n')
        command = ["awesome", "-c", config]
    elif name == "twm":
        # It would have a person place each new window by hand: here a window stands where it asks.
        config = os.path.join(folder, "twmrc")
        system = "/etc/X11/twm/system.twmrc"
        with open(config, "w") as out:
            out.write('RandomPlacement\nUsePPosition "on"\n')
            if os.path.exists(system):
                with open(system) as source:
                    out.write(source.read())
        command = ["twm", "-f", config]
    elif name in ("jwm", "fvwm", "wmaker", "marco", "metacity"):
        command = [name]
    else:
        raise ValueError(name)
    # The window manager itself, not what starts it (a bus, env).
    program = {"xfwm4": "xfwm4", "xfwm4-composited": "xfwm4", "fluxbox": "fluxbox"}.get(name, command[0])
    return command if shutil.which(program) else None


def start_window_manager(env, name="openbox", folder=None, proven=False, bound=20):
    """The window manager `name` on the display of `env`, once it has taken the screen; None where
    the machine lacks it. A window manager decides which window has the keyboard when one goes, as
    on a desktop. A start that ends before it took the screen is made again, and one still running
    is waited for `bound` seconds scaled to the load (see start_helper).

    `proven`: once it has also shown a window asked of it and let it go again. A manager names
    its desktop before it has read its settings and taken the windows already there; a window
    that comes meanwhile is taken as one that was there, shown without the keyboard (xfwm4 under
    load) or, once seen under load, never shown. So a manager that shows no window within 20 s is
    asked for a second one, the first being of its start; one that shows neither is started
    again, up to three times. What each probe saw goes into the error."""
    command = window_manager_command(name, folder or env.get("HOME", "/tmp"))
    if command is None:
        return None
    seen = []
    for _ in range(3):
        manager, _ = start_helper(command, "the window manager %s" % (command[0] if name is True else name),
                                  lambda manager: has_taken_the_screen(env), bound=bound, env=env)
        if not proven:
            return manager
        for _ in range(2):
            shown, saw = shows_a_window(env, manager)
            if shown:
                return manager
            seen.append(saw)
        stop(manager)
    raise HarnessError("the window manager %s took the screen but showed no window asked of it, three times: %s" %
                       (name, "; ".join(seen)))


def has_taken_the_screen(env):
    """Whether a window manager runs on the display of `env`: one that names its desktop (EWMH), or
    one that names none (twm) but holds the root's substructure, which one client alone may."""
    if subprocess.run(["xdotool", "get_desktop"], env=env, capture_output=True).returncode == 0:
        return True
    try:
        import Xlib.error
        from Xlib import X
        from Xlib import display as xdisplay
    except ImportError:
        return False
    display = xdisplay.Display(env["DISPLAY"])
    try:
        refused = Xlib.error.CatchError(Xlib.error.BadAccess)
        display.screen().root.change_attributes(event_mask=X.SubstructureRedirectMask, onerror=refused)
        display.sync()
        return refused.get_error() is not None
    finally:
        display.close()


def shows_a_window(env, manager):
    """Whether the running window manager shows a window asked of it within 20 s, and, where it
    does not, what the X server held of the window then."""
    name = "tesk-probe-%d-%d" % (manager.pid, time.monotonic_ns())
    probe = subprocess.Popen(["xmessage", "-name", name, name], env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, start_new_session=True)
    try:
        shown = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--classname", name],
                               env=env, capture_output=True, timeout=20).returncode == 0
    except subprocess.TimeoutExpired:
        shown = False
    saw = "" if manager.poll() is None else "the manager ended with %s" % manager.returncode
    if not shown:
        made = subprocess.run(["xdotool", "search", "--classname", name], env=env, capture_output=True, text=True)
        ended = probe.poll()
        saw = "its window %s, %s, the manager %s" % (
            "made but not shown" if made.stdout.split() else "never made",
            "the probe still running" if ended is None else "the probe ended with %s" % ended,
            "running" if manager.poll() is None else "ended with %s" % manager.returncode)
    stop(probe)
    if not shown and probe.stderr:
        said = probe.stderr.read().decode(errors="replace").strip()
        if said:
            saw += " (the probe said: %s)" % said[:200]
    # Gone again before the caller looks for windows of its own (the callers' other programs are
    # xmessages too).
    deadline = time.monotonic() + 10
    while subprocess.run(["xdotool", "search", "--classname", name], env=env, capture_output=True).returncode == 0:
        if time.monotonic() > deadline:
            raise HarnessError("the window manager's probe window stayed after its program ended")
        time.sleep(0.05)
    return shown and manager.poll() is None, saw


def x_focus(env):
    """What the X server says has the keyboard (its focus window and the window manager's active
    one), by name, for a failure's message."""
    said = []
    for command in ("getwindowfocus", "getactivewindow"):
        found = subprocess.run(["xdotool", command], env=env, capture_output=True, text=True, timeout=10)
        window = found.stdout.strip()
        if not window:
            said.append("%s: none" % command)
            continue
        name = subprocess.run(["xdotool", "getwindowname", window], env=env, capture_output=True, text=True, timeout=10)
        said.append("%s: %s %r" % (command, window, name.stdout.strip()))
    return ", ".join(said)


def signal_group(process, number):
    """Sends the signal to the process's group (each helper leads one of its own, which its
    children share), or to it alone where it leads none."""
    try:
        os.killpg(process.pid, number)
    except ProcessLookupError:
        if process.poll() is None:
            process.send_signal(number)
    except PermissionError:
        pass


def stop(process):
    """Ends the process and whatever of its group outlives it."""
    signal_group(process, signal.SIGTERM)
    try:
        process.wait(5)
    except subprocess.TimeoutExpired:
        pass
    signal_group(process, signal.SIGKILL)
    process.wait()


def key(env, *keys):
    """Types the keys (xdotool's names, "ctrl+n") through the X server into the window that has
    the keyboard, as a person's keyboard does; the modifiers held are let go first."""
    subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], env=env, check=True)


def missing_tools():
    """The programs a session needs that this machine lacks (the run is skipped without them)."""
    needed = ["Xvfb", "dbus-daemon", "gnome-keyring-daemon", "softhsm2-util", "pkcs11-tool"]
    return [tool for tool in needed if shutil.which(tool) is None] + \
        ([] if p11_kit_proxy() else ["p11-kit-proxy.so"])


def p11_kit_proxy():
    found = glob.glob("/usr/lib/*/p11-kit-proxy.so") + glob.glob("/usr/lib/p11-kit-proxy.so")
    return found[0] if found else None


def sha256(path):
    import hashlib
    with open(path, "rb") as data:
        return hashlib.sha256(data.read()).hexdigest()


class Peer:
    """A loopback HTTP server of trust/tests/peers over a test PKI."""

    def __init__(self, log, env, lifetime, arguments, script=PEER):
        self.log = log
        self.process, line = start_helper([script, "--log", log, "--lifetime", str(lifetime), "--max-requests", "1000",
                                           *arguments], "the loopback peer %s" % os.path.basename(log), ready_line,
                                          stdout=subprocess.PIPE, env=env)
        if not line.startswith("PORT "):
            self.stop()
            raise HarnessError("the loopback peer did not start: %r" % line)
        self.port = int(line.split()[1])
        self.origin = "http://127.0.0.1:%d" % self.port

    def requests(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as lines:
            return [json.loads(line) for line in lines if line.strip()]

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGCONT)
            os.killpg(self.process.pid, signal.SIGTERM)
            self.process.wait()

    def hang(self):
        """It stops answering but keeps its connections open: requests wait, unrefused."""
        os.killpg(self.process.pid, signal.SIGSTOP)

    def resume(self):
        os.killpg(self.process.pid, signal.SIGCONT)


class Program:
    """The running program, driven through its test window driver."""

    def __init__(self, args, env, stderr_path):
        self.env = env
        self.stderr_path = stderr_path
        self.stderr = open(stderr_path, "wb")
        self.process = subprocess.Popen(as_program(args), stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr,
                                        env=env, start_new_session=True)
        self.pending = b""

    def ask(self, command, timeout=60):
        """Sends one driver command and returns its answer after "ok"; raises on "error"."""
        self.process.stdin.write(command.encode("utf-8") + b"\n")
        self.process.stdin.flush()
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.process.stdout], [], [], max(left, 0))
            if not ready:
                raise HarnessError("no answer to %r within %ds" % (command, timeout))
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                raise HarnessError("the program ended during %r (status %s): %s" %
                                   (command, self.process.poll(), self.error_output()))
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        answer = line.decode("utf-8")
        if answer != "ok" and not answer.startswith("ok "):
            raise HarnessError("%r: %s" % (command, answer))
        return answer[3:]

    def send(self, command):
        """Sends a command whose answer may never come (one that ends the program)."""
        self.process.stdin.write(command.encode("utf-8") + b"\n")
        self.process.stdin.flush()

    def ask_json(self, command, timeout=60):
        return json.loads(self.ask(command, timeout))

    def ends(self, timeout=20):
        """Waits for the program to end by itself; its exit status."""
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError("the program did not end")

    def error_output(self):
        self.stderr.flush()
        with open(self.stderr_path, "rb") as err:
            return err.read().decode("utf-8", "replace")[-3000:]

    def kill(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        self.stderr.close()


class WindowSession:
    platform = "xcb"

    def __init__(self, build, driven, card="Tesk G", lifetime=600, window_manager=False, report=None, user=None,
                 screen="1280x900"):
        self.build = os.path.abspath(build)
        self.screen = screen
        self.report = report
        self.reported = None
        self.window_manager = window_manager
        self.driven = os.path.abspath(driven)
        self.card = card
        self.lifetime = lifetime
        self.user = user
        self.helpers = []
        self.manager = None
        self.programs = []
        self.peers = {}

    # ---- the stage ----

    def __enter__(self):
        global _current
        self.root = tempfile.mkdtemp(prefix="tesk-window-")
        if self.report:
            shutil.rmtree(os.path.join(self.report, "failed"), ignore_errors=True)
        _current = self
        try:
            self._install()
            self._folders()
            self._card()
            self._hand_over()
            self._display()
            self._bus()
            self._peers()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, kind, error, trace):
        global _current
        if isinstance(error, HarnessError):
            error.args = (str(error) + self.leave_failure_report(),)
        _current = None
        for program in self.programs:
            program.kill()
        for peer in self.peers.values():
            peer.stop()
        # Each helper with what it started in its group, also a helper that ended and left some.
        for helper in reversed(self.helpers):
            signal_group(helper, signal.SIGTERM)
        for helper in reversed(self.helpers):
            try:
                helper.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
            signal_group(helper, signal.SIGKILL)
            helper.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def as_user(self, command):
        """The command as the session's user runs it (as it is without one)."""
        if not self.user:
            return list(command)
        return ["setpriv", "--reuid=%d" % self.user[0], "--regid=%d" % self.user[1], "--clear-groups", *command]

    def _hand_over(self):
        """The session's folders become its user's."""
        if not self.user:
            return
        for top, names, files in os.walk(self.root):
            for name in [top] + [os.path.join(top, name) for name in names + files]:
                os.lchown(name, *self.user)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def leave_failure_report(self):
        """Pictures of the programs still running, their error output and a listing of the
        session's folders (names, sizes, times), in <report>/failed; where, to append to the
        failure's message."""
        if not self.report:
            return ""
        if self.reported is not None:
            return self.reported
        folder = os.path.join(self.report, "failed")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        if self.user:
            os.chown(folder, *self.user)  # the programs put their pictures there
        for number, program in enumerate(self.programs):
            if program.process.poll() is None:
                try:
                    program.ask("shot " + os.path.join(folder, "screen-of-program-%d.png" % number), timeout=10)
                except (HarnessError, OSError):
                    pass
            try:
                shutil.copy(program.stderr_path, os.path.join(folder, "program-%d.stderr" % number))
            except OSError:
                pass
        with open(os.path.join(folder, "folders.txt"), "w", encoding="utf-8") as listing:
            for top, names, files in os.walk(self.root):
                # The installed project and the card's objects are no part of what a run checks.
                names[:] = sorted(name for name in names if os.path.join(top, name) not in
                                  (self.path("prefix"), self.path("tokens")))
                for name in sorted(files):
                    path = os.path.join(top, name)
                    try:
                        info = os.lstat(path)
                    except OSError:
                        continue
                    listing.write("%s\t%d\t%s\n" % (os.path.relpath(path, self.root), info.st_size,
                                                    time.strftime("%H:%M:%S", time.localtime(info.st_mtime)) +
                                                    ".%03d" % (info.st_mtime_ns // 1000000 % 1000)))
        steps = {program.pictures for program in self.programs if getattr(program, "pictures", None)}
        self.reported = ("\n  left for this failure in %s: the screen of each program still running, their "
                         "error output, the session's folders (folders.txt)%s" %
                         (folder, "; the pictures of the steps in " + ", ".join(sorted(steps)) if steps else ""))
        return self.reported

    def _install(self):
        self.prefix = self.path("prefix")
        subprocess.run(["cmake", "--install", self.build, "--prefix", self.prefix], check=True,
                       stdout=subprocess.DEVNULL)
        # Beside the installed program, so that it finds the installed resources as that one does.
        self.program = os.path.join(self.prefix, "bin", "tesk-window-driven")
        shutil.copy2(self.driven, self.program)

    def _folders(self):
        home = self.path("home")
        runtime = self.path("run")
        os.makedirs(home, mode=0o700)
        os.makedirs(runtime, mode=0o700)
        os.chmod(runtime, 0o700)
        self.env = {key: value for key, value in os.environ.items()
                    if key not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "GNOME_KEYRING_CONTROL",
                                   "SSH_AUTH_SOCK", "TESK_TEST_LIFECYCLE", "QT_QPA_PLATFORM", "LANGUAGE", "LC_ALL",
                                   "LC_MESSAGES", "LANG", "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                   "all_proxy", "ALL_PROXY")}
        self.env.update(HOME=home, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        XDG_DATA_HOME=os.path.join(home, ".local", "share"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
                        NO_PROXY="127.0.0.1,localhost", no_proxy="127.0.0.1,localhost", LANG="C.UTF-8")
        self.config_folder = os.path.join(self.env["XDG_CONFIG_HOME"], "Tesk")
        self.work_root = os.path.join(self.env["XDG_DATA_HOME"], "Tesk", "Work")

    def _card(self):
        fixture = os.path.join(self.build, "fixtures", "token")
        folders = dict(line.rstrip("\n").split("\t") for line in open(os.path.join(fixture, "token-folders")))
        tokens = self.path("tokens")
        os.makedirs(tokens)
        shutil.copytree(os.path.join(fixture, "tokens", folders[self.card]), os.path.join(tokens, folders[self.card]))
        conf = self.path("softhsm2.conf")
        with open(conf, "w") as out:
            out.write("directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n" % tokens)
        # The program picks the PIN dialog by what the session offers; on a display that is
        # pinentry-qt, found on PATH: here the test's own, which answers with the card's PIN.
        bin_dir = self.path("bin")
        os.makedirs(bin_dir)
        if self.user:
            # A copy the session's user surely reaches: the source tree may lie where it cannot.
            shutil.copy2(PINENTRY, os.path.join(bin_dir, "pinentry-qt"))
        else:
            os.symlink(PINENTRY, os.path.join(bin_dir, "pinentry-qt"))
        self.pin_log = self.path("pin-requests")
        # It writes lines of its own to its standard error on every request, as a real one does;
        # none may reach the program's.
        self.env.update(SOFTHSM2_CONF=conf, PATH=bin_dir + os.pathsep + self.env.get("PATH", ""),
                        TESK_TEST_PIN=CARD_PIN, TESK_TEST_PINENTRY="answer", TESK_TEST_PINENTRY_LOG=self.pin_log,
                        TESK_TEST_PINENTRY_NOISE="1")
        # The card as the program will meet it: through the system's p11-kit proxy, SoftHSM2
        # registered as Debian does.
        listing = subprocess.run(["pkcs11-tool", "--module", p11_kit_proxy(), "--list-token-slots"], env=self.env,
                                 capture_output=True, text=True)
        if self.card not in listing.stdout:
            raise HarnessError("the card %r is not reached through p11-kit: %s %s" %
                               (self.card, listing.stdout, listing.stderr))
        # The evidence card carries its CA already; its root goes beside it, as on a user's card
        # with the whole chain.
        if self.card == "Tesk G":
            subprocess.run(["pkcs11-tool", "--module", p11_kit_proxy(), "--token-label", self.card, "--login",
                            "--pin", CARD_PIN, "--write-object",
                            os.path.join(self.build, "fixtures", "evidence", "root.der"), "--type", "cert",
                            "--id", "0d", "--label", "evidence-root"],
                           env=self.env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def _display(self):
        self.env["DISPLAY"] = start_xvfb(self.screen + "x24", self.helpers)
        if self.window_manager:
            manager = start_window_manager(self.env, self.window_manager, self.root, proven=True)
            if manager is None:
                raise HarnessError("no window manager (%s)" % self.window_manager)
            self.helpers.append(manager)
            self.manager = manager

    def _bus(self):
        config = self.path("bus.conf")
        with open(config, "w") as out:
            bus_config = BUS_CONFIG.format(folder=self.env["XDG_RUNTIME_DIR"])
            if self.user:
                # This harness, as root, watches the names of the user's bus.
                bus_config = bus_config.replace("</busconfig>", '<policy context="default"><allow user="root"/></policy>'
                                                                "</busconfig>")
            out.write(bus_config)
        bus, address = start_helper(self.as_user(["dbus-daemon", "--config-file=" + config, "--nofork",
                                                  "--print-address=1"]),
                                    "the session bus", ready_line, stdout=subprocess.PIPE, env=self.env)
        self.helpers.append(bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        import dbus
        connection = dbus.bus.BusConnection(address)
        try:
            def owned(name, given=None):
                def ready(process):
                    if given is not None and process.stdin and not process.stdin.closed:
                        try:
                            process.stdin.write(given)
                            process.stdin.close()
                        except BrokenPipeError:  # it ended: started again
                            pass
                    return connection.name_has_owner(name)
                return ready

            # The empty password, one empty line.
            keyring, _ = start_helper(self.as_user(["gnome-keyring-daemon", "--foreground", "--unlock",
                                                    "--components=secrets"]), "the keyring",
                                      owned("org.freedesktop.secrets", b"\n"), stdin=subprocess.PIPE, env=self.env)
            self.helpers.append(keyring)
            self.shown_log = self.path("file-manager-shown")
            script = os.path.join(HERE, "file_manager_stand_in.py")
            if self.user:
                script = shutil.copy2(script, self.path("file_manager_stand_in.py"))
                os.chown(script, *self.user)
            stand_in, _ = start_helper(self.as_user(["/usr/bin/python3", script, self.shown_log]),
                                       "the file manager stand-in", owned("org.freedesktop.FileManager1"), env=self.env)
            self.helpers.append(stand_in)
        finally:
            connection.close()

    def _peers(self):
        self.pki = os.path.join(self.build, "fixtures", "evidence")
        self.authority_root = os.path.join(self.pki, "root.der")
        if self.user:
            # A copy the session's user surely reaches: the build tree may lie where it cannot.
            self.authority_root = shutil.copy2(self.authority_root, self.path("authority-root.der"))
        for role in ("timestamps", "revocation"):
            self.peers[role] = Peer(self.path("peer-%s.log" % role), self.env, self.lifetime,
                                    ["--pki", self.pki, "--root", self.pki])
        self.peers["proxy"] = Peer(self.path("proxy.log"), self.env, self.lifetime,
                                   ["--route", "evidence.test=127.0.0.1:%d" % self.peers["revocation"].port],
                                   script=PROXY)

    # ---- the program ----

    def write_preferences(self, values):
        """Replaces the preferences file with these values (beside the schema version)."""
        os.makedirs(self.config_folder, mode=0o700, exist_ok=True)
        with open(os.path.join(self.config_folder, "teskapp.Tesk.json"), "w", encoding="utf-8") as out:
            json.dump({"teskapp.settings.schema-version": 2, **values}, out)

    def store_signature_picture(self, width=240, height=80):
        """Puts a signature picture (dark strokes on white) where the settings window stores one;
        its digest, for the preferences."""
        import hashlib
        import struct
        samples = bytearray()
        for y in range(height):
            for x in range(width):
                ink = abs(y - height // 2 - int((height // 3) * __import__("math").sin(x / 18.0))) < 4
                samples += b"\x20\x30\x80" if ink else b"\xff\xff\xff"
        data = b"ZUDEDOZ\0" + struct.pack(">IIII", 1, width, height, 0) + bytes(samples)
        digest = hashlib.sha256(data).hexdigest()
        folder = os.path.join(self.env["XDG_DATA_HOME"], "Tesk", "SignatureImages")
        os.makedirs(folder, mode=0o700, exist_ok=True)
        os.chmod(folder, 0o700)
        with open(os.open(os.path.join(folder, digest + ".zudedoz"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600),
                  "wb") as out:
            out.write(data)
        return digest

    def start(self, args=(), language=None, preferences=None, removable_card=False):
        """Starts the installed program with the window driver; `language` goes into the
        preferences (the environment's own language is English), beside `preferences`. With
        `removable_card` the card is reached through the test token wrapper, which the driver's
        "card hide|show" takes out and puts back."""
        values = dict(preferences or {})
        if language:
            values["AppleLanguages"] = [language]
        self.write_preferences(values)
        env = dict(self.env, QT_QPA_PLATFORM=self.platform, TESK_TEST_DRIVER="stdio", LANGUAGE="en",
                   http_proxy=self.peers["proxy"].origin,
                   TESK_TEST_TIMESTAMP_AUTHORITY="%s/tsa %s %s" % (self.peers["timestamps"].origin, self.authority_root,
                                                                   TIMESTAMP_POLICY))
        self._hand_over()  # what was written for this start: the preferences, documents
        if removable_card:
            env["TESK_TEST_PKCS11_MODULE"] = os.path.join(self.build, "platform", "token",
                                                          "libtesk_test_token_wrapper.so")
        program = Program(self.as_user([self.program, *args]), env, self.path("program-%d.stderr" % len(self.programs)))
        self.programs.append(program)
        return program

    def lock_folder(self, folder):
        """Makes the folder one that nobody may write into: 0555 for a user; for root, whom
        modes do not bind, the immutable attribute. How, for unlock_folder."""
        if os.geteuid() != 0:
            os.chmod(folder, 0o555)
            return "mode"
        done = subprocess.run(["chattr", "+i", folder], capture_output=True, text=True)
        if done.returncode != 0:
            raise HarnessError("cannot make %s unwritable for root: %s" % (folder, done.stderr))
        return "immutable"

    def unlock_folder(self, folder, how):
        if how == "mode":
            os.chmod(folder, 0o755)
        else:
            subprocess.run(["chattr", "-i", folder], check=True)

    def work_folders(self):
        return sorted(os.listdir(self.work_root)) if os.path.isdir(self.work_root) else []

    @contextlib.contextmanager
    def manager_stopped(self, after):
        """The window manager stopped (SIGSTOP) while the block runs and `after` seconds more: busy,
        it gives the keyboard to no window meanwhile."""
        os.kill(self.manager.pid, signal.SIGSTOP)
        try:
            yield
            time.sleep(after)
        finally:
            os.kill(self.manager.pid, signal.SIGCONT)

    def pin_requests(self):
        if not os.path.exists(self.pin_log):
            return 0
        with open(self.pin_log) as lines:
            return len(lines.readlines())

    def shown_items(self):
        if not os.path.exists(self.shown_log):
            return []
        with open(self.shown_log, encoding="utf-8") as lines:
            return [json.loads(line) for line in lines if line.strip()]
