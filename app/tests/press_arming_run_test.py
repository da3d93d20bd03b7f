#!/usr/bin/python3
"""What the installed program takes of the X server for its press arming, under the window managers
people use (openbox, openbox whose keyboard follows the pointer, xfwm4 with its compositor off and
on, openbox under picom's compositing, fluxbox, IceWM, and openbox with the program at
QT_SCALE_FACTOR=2, where two covered-click cases find the X server's pixels halved to Qt's):

    press_arming_run_test.py BUILD_DIR OUT_DIR DRIVEN_PROGRAM [WINDOW_MANAGER...]

The program's empty window stands with "Choose PDF…" on it. Under each window manager:
  - the first click into the window, made 50 ms after the pointer reached the button while another
    X client's window (xmessage, beside it) was the active one, opens the Open dialog;
  - another program's window over the button for 1 s goes (closed, also with a Control let go just
    before it closed, as Ctrl+W closing it; withdrawn; dragged off the button; raised over it from
    below, then closed; the program's window made the active one over it, which only a restacking
    tells), and a click on the button 100 ms after (aimed at the window that was there) opens
    nothing; 1.5 s after, it opens the dialog;
  - the same window mapped over the button for 30 ms alone (too short to be aimed at), by the run's
    own X client: a click 100 ms after it went opens the dialog; a try the load stretched past the
    stand meant is made again, as often as the load asks, and none made judges nothing;
  - under xfwm4, openbox and by hand the others, the same 30 ms with the program stopped from just
    before it came till 0.6 s after: a click 100 ms after it went, made meanwhile, opens the dialog;
  - the program stopped (SIGSTOP) 0.9 s from just before that window came, which stood 1 s: a click
    100 ms after it went opens nothing; stopped 300 ms from just before it closed: a click 450 ms
    after the close opens the dialog (the X server, not the program's taking, dates both); under
    xfwm4 (the keyboard given to the program's window before the other's frame goes), stopped from
    50 ms before the window is withdrawn or closed till 0.6 s or 0.9 s after: a click 100 ms after
    the close, made meanwhile, opens nothing, and so does one where the program was stopped from
    just before the window came till 1.5 s after;
  - a window over the button above the Open dialog, Escape, the window closed: a click 0.1 s after
    opens nothing.
Under xfwm4 (compositor off and on) and openbox, and by hand under every other manager, the program
brought to the signing confirmation of one signature on the session's SoftHSM2 card: another
program's window over its button closes (under xfwm4 also is withdrawn), the program stopped from
50 ms before till 0.9 s (0.6 s) after; a click 100 ms after the close, made meanwhile, starts no card
operation, and one 1.5 s after starts it, as the test PIN dialog's own log tells (it runs once the
card is asked).
Every timed case is judged by the run's own account of the X server (x_account.py: its own client
reads the windows' coming, going, moves and restacking, the window manager's naming of the active
window, and each click and key, as the X server ordered and stamped them): a try is void (and made
again) only where that account says the run did not make it as intended (the press not within the
arming time after what it follows, or not past it; something else came or went at the button
meanwhile) or was too late to date it. The program's own account of its presses is only told
beside; in the covered-click cases its noted uncoverings are compared with the run's account, and
one missed, or one noted where the window stood too short, fails the run. Stopped across the going,
the program may date it from when it was let go on (where the X server stamped nothing after it but
the pointer's crossing into the program's window, whose time is of the last input or change the
server dated: twm, metacity, awesome) and the X server has no RECORD extension: a click that must
act, made within the arming time after that, is then told as not judged. Where the server records,
the program dates the going by the server's time of it, and such a click must act.
Under xfwm4, with the button where the window switcher first shows (its corner in the middle of the
screen), a click 0.1 s after a quick Alt+Tab back and 0.25 s after one typed as a person types it
opens the dialog.
Under openbox a click 1.5 s after the other window closed opens the dialog; Alt+Tab back to the
program with the other window beside the button: a click 100 ms after opens the dialog, Alt+F
150 ms after opens the File menu (a passing window of the program's client leader mapped after F,
as the run's own X client reads it); in the Open dialog with a document's name typed, Alt held from
0.2 s after the dialog showed and O at 1.3 s open the document; the program stopped from 50 ms
before the keyboard came back to it (Alt+Tab back, or the other window closed) till 1.1 s after,
Space on Choose PDF… 0.7 s after, made meanwhile, opens the dialog (the X server, not the
program's taking, dates the keyboard's coming); under every other manager that names the active
window (all but twm), the same after the other window closed. Under openbox whose keyboard follows
the pointer, a click 0.15 s and 0.3 s after the pointer's arrival made the window active opens the
dialog. Then, under openbox, an XSETTINGS daemon (xsettingsd) serves Net/DoubleClickTime 900 and the
program follows it, also as the same daemon serves another interval: Return 0.65 s after the Open dialog showed opens nothing, Return 1.3 s after
opens the document; and a second program started with Qt's -display naming the display while
DISPLAY names its screen 3 (which the server does not have) reads the same 900 ms from Qt's screen.

Each case is tried a few times (the run takes about 400 s in the suite); TESK_PRESS_TRIES=N tries
each N times as many (the counts of a long run by hand are printed). TESK_WINDOW_MANAGERS=all adds
Debian's other X window managers (jwm, fvwm, i3 and awesome with their windows floating, wmaker,
marco, metacity, twm), or names the ones to run, separated by commas. scripts/press-arming-tries
runs the long form by hand: each window manager on its own X server, a few at once, alone and
beside CPU burners. The program speaks English on a 1280 × 900 screen;
TESK_PRESS_LANGUAGE=cs and TESK_PRESS_SCREEN=1024x600 make a by-hand run in Czech on a small one;
TESK_PRESS_CASES=TEXT keeps only the cases whose name holds TEXT (the signing confirmation's and the
desktop settings' cases are then left out).
The program's test window driver (WindowDriver.hpp) is only read: the window with the keyboard, the
menu open, the arming time, where the keyboard is, how it judged each press. Exits 77 (skipped) when the
machine lacks what the stage needs, xdotool, openbox, xmessage, xsettingsd or python3-xlib; a window
manager other than openbox (or picom) that is missing is left out, saying so.
"""
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from keyboard_run_test import make_finding_document  # noqa: E402
from window_run_test import make_document, next_primary, plan_invisible, text_of  # noqa: E402
try:
    from x_account import XAccount  # noqa: E402
except ImportError:  # no python3-xlib: the run is skipped, saying so
    XAccount = None
from window_session import (ARMING_AT_LEAST, TIMED_TRIES, HarnessError, WindowSession, failure_note, hand_first,  # noqa: E402
                            load_factor, made_by_clock, missing_tools, press_judged, start_helper, voided, voided_note,
                            window_manager_command)

SKIPPED = 77
# How long an effect may take before the run holds that it did not come: far longer than the
# program needs; an effect that comes ends the wait at once.
BOUND = 10
# How long a press that must do nothing is watched for an effect.
WATCHED = 1.2
# The tries of each case: a by-hand run asks for more.
TRIES = max(1, int(os.environ.get("TESK_PRESS_TRIES", "1")))
# For a run by hand: only the cases of each manager whose name holds this text.
CHOSEN_CASES = os.environ.get("TESK_PRESS_CASES", "")
MANAGERS = ("openbox", "openbox-follow", "xfwm4", "xfwm4-composited", "openbox-picom", "fluxbox", "icewm", "openbox-scaled")
# The window manager each configuration runs under; openbox-scaled: the program at QT_SCALE_FACTOR=2.
UNDER = {"openbox-picom": "openbox", "openbox-scaled": "openbox"}
SCALED = {"openbox-scaled": 2}
# The other X window managers of Debian, for a run by hand (TESK_WINDOW_MANAGERS=all, or a list of
# names separated by commas).
MORE_MANAGERS = ("jwm", "fvwm", "i3", "awesome", "wmaker", "marco", "metacity", "twm")
# The window managers under which the signing confirmation's cases are made: in the suite the two
# whose order differs (xfwm4 gives the keyboard before the other window's frame goes, openbox
# after), by hand every other one too.
CONFIRMING = ("openbox", "xfwm4", "xfwm4-composited") + MORE_MANAGERS
# The window managers under which a window stands over the button 30 ms while the program is stopped
# across it all: the X server's stamps the program reads after it (the window manager's changes of
# properties as it takes and lets go of the window) date its coming and going.
STOPPED_SHORT = ("openbox", "xfwm4", "xfwm4-composited") + MORE_MANAGERS
# The window managers that raise a window given the keyboard over the others: the run's own account
# finds the Open dialog above the other window once it has the keyboard (under fluxbox also when
# that window is raised again), or under metacity and marco the program's window at the button once
# the dialog closed (10 tries of 10 each), so the case of a window over the dialog cannot be made
# there.
RAISE_THE_FOCUSED = ("fluxbox", "i3", "metacity", "marco")
LANGUAGE = os.environ.get("TESK_PRESS_LANGUAGE", "en")
SCREEN = os.environ.get("TESK_PRESS_SCREEN", "1280x900")
# The File menu's mnemonic in the program's language.
FILE_MENU = {"en": "f", "cs": "s"}
# Where xfwm4 first maps its window switcher (184 × 125, its corner in the middle of the screen),
# but not where the switcher stands once centred a moment later: under it the middle of
# Choose PDF… in the cases of Alt+Tab.
SWITCHER_FIRST = tuple(int(side) // 2 + offset for side, offset in zip(SCREEN.split("x"), (60, 95)))


def fail(message):
    print("FAIL: " + message + failure_note())
    sys.exit(1)


class Run:
    def __init__(self, session, out, scale=1):
        self.session = session
        # Qt's pixels to the X server's: the program's places are told in Qt's.
        self.scale = scale
        self.env = session.env
        self.out = out
        self.tesk = session.start([], language=LANGUAGE)
        self.account = XAccount(self.env["DISPLAY"])
        # Whether the window manager keeps EWMH's account of the desktop (twm keeps none).
        self.ewmh = subprocess.run(["xdotool", "get_desktop"], env=self.env, capture_output=True).returncode == 0
        # (case, tries, as expected)
        self.counts = {}

    def count(self, case, expected):
        tries, good = self.counts.get(case, (0, 0))
        self.counts[case] = (tries + 1, good + bool(expected))
        return expected

    def state(self):
        return self.tesk.ask_json("keyboard")

    def until(self, condition, bound=BOUND):
        deadline = time.monotonic() + bound
        while True:
            value = condition()
            if value or time.monotonic() > deadline:
                return value or None
            time.sleep(0.02)

    def wait(self, condition, what, bound=BOUND):
        value = self.until(condition, bound)
        if not value:
            self.tesk.ask("shot " + os.path.join(self.out, "stuck.png"))
            raise HarnessError("%s within %ds; %r" % (what, bound, self.state()))
        return value

    def xdotool(self, *arguments):
        return subprocess.run(["xdotool", *arguments], env=self.env, check=True, capture_output=True, text=True,
                              timeout=BOUND).stdout

    def activate(self, window, sync=False):
        """`window` made the active one: as EWMH asks, or where the window manager keeps no EWMH
        (twm), raised and given the keyboard."""
        if self.ewmh:
            self.xdotool("windowactivate", *(["--sync"] if sync else []), window)
        else:
            self.xdotool("windowraise", window, "windowfocus", *(["--sync"] if sync else []), window)

    def active(self):
        """The active window: as EWMH names it, or where the window manager keeps no EWMH, the one
        with the keyboard."""
        return self.xdotool("getactivewindow" if self.ewmh else "getwindowfocus").split()[0]

    def window_is(self, name):
        return self.state()["window"] == name

    def other_window(self, geometry):
        """Another program's window (xmessage) at `geometry`, made the active one with the pointer
        on it (where the keyboard follows the pointer it stays so); its process."""
        # A window new since it started: the one closed just before may still be listed, or go
        # between the search's listing and its look at it (xdotool then fails: asked again).
        def shown():
            return subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "Xmessage"], env=self.env,
                                  capture_output=True, text=True, timeout=BOUND).stdout.split()
        before = set(shown())
        other = subprocess.Popen(["xmessage", "-geometry", geometry, "Another program"], env=self.env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        found = self.until(lambda: [window for window in shown() if window not in before])
        if not found:
            raise HarnessError("another program's window never showed")
        window = found[0]
        other.window = window
        self.xdotool("mousemove", "--window", window, "20", "10")
        self.activate(window, sync=True)
        self.wait(lambda: not self.state()["window"], "another program's window never became the active one")
        # It stands there as a window a person has seen, well past the 150 ms the program asks of
        # one before what it leaves holds a click (found at once, it had stood some 100 ms).
        time.sleep(0.4)
        return other

    def other_window_over(self, place, below=40):
        """Another program's window over `place` ({x, y, width, height}), reaching `below` pixels
        under it, the active one."""
        width, height = max(place["width"] + 80, 200), place["height"] + 40 + below
        return self.other_window("%dx%d+%d+%d" % (width, height, place["x"] - 40, place["y"] - 40))

    def other_window_beside(self):
        """Another program's window in the screen's corner, clear of the program's window."""
        return self.other_window("-0-0")

    def choose_pdf(self):
        """The empty window's Choose PDF…, seen long enough to be pressed: its place."""
        self.wait(lambda: self.window_is("tesk-main") and self.state().get("armed"), "the empty window")
        for _ in range(20):
            focus = self.state().get("focus")
            if focus and focus["name"] == "choose-pdf":
                return dict(focus, **{side: focus[side] * self.scale for side in ("x", "y", "width", "height")})
            self.xdotool("key", "--clearmodifiers", "Tab")
        raise HarnessError("no Choose PDF… on the empty window; %r" % self.state())

    def point_at(self, place, below=0):
        """The pointer over the middle of `place`, or `below` pixels under it."""
        self.xdotool("mousemove", str(place["x"] + place["width"] // 2),
                     str(place["y"] + place["height"] // 2 + below))

    def close_open_dialog(self):
        # The first Escape closes the completions shown over a name typed, if any.
        for _ in range(3):
            if self.window_is("tesk-main"):
                break
            self.until(lambda: self.state().get("armed"), 2)
            self.xdotool("key", "--clearmodifiers", "Escape")
            self.until(lambda: self.window_is("tesk-main"), 2)
        self.wait(lambda: self.window_is("tesk-main"), "the Open dialog did not close on Escape")
        time.sleep(0.5)  # past the arming time of the window the dialog uncovers

    def opened(self, acts):
        """Whether the Open dialog shows (closed again): watched long for a press that must act."""
        shown = self.until(lambda: self.window_is("openDocumentDialog"), BOUND if acts else WATCHED)
        if shown:
            self.close_open_dialog()
        return bool(shown)

    def stopped(self, seconds):
        """The program stopped (SIGSTOP) for `seconds`, from now: its main thread takes nothing
        meanwhile, as a busy one would."""
        os.killpg(self.tesk.process.pid, signal.SIGSTOP)
        try:
            time.sleep(seconds)
        finally:
            os.killpg(self.tesk.process.pid, signal.SIGCONT)

    def covered_then_click(self, stood, after, stop=None, acts=False, leave="unmap", come="map", target=None):
        """Another program's window, withdrawn, mapped over Choose PDF… again for `stood` seconds,
        then taken away; a click on the button `after` seconds after it went. `leave`: "unmap",
        "close" (its program ended), "close-control" (the same just after a Control let go, as
        Ctrl+W closing it), "move" (dragged off the button to the screen's far corner), "sink" (the
        program's window made the active one, raised over it). `stop`:
        ("map" or "close", seconds): the program stopped from just before the map (or the close)
        that long; ("both", seconds): from just before the map, across the close and the click. `come`: "map", or "raise": the window stands below the program's (made the
        active one over it) and is raised over the button (made the active one again).
        `target`: another button than Choose PDF… (its place() and, for outcome(acts), whether the
        click acted), as the signing confirmation's.
        What the run's own account needs: its mark, the other window and its frame, whether the
        click acted (the Open dialog opened; watched long where it `acts`)."""
        place = target.place() if target else self.choose_pdf()
        outcome = target.outcome if target else self.opened
        program = self.active()
        other = self.other_window_over(place, target.below if target else 40)
        client = int(other.window)
        self.account.follow(client)
        frame = self.account.top_level(client)
        try:
            self.point_at(place)
            if come == "raise":
                self.activate(program, sync=True)
            else:
                self.xdotool("windowunmap", "--sync", other.window)
            time.sleep(1)  # what it stood over before has been in sight long since
            mark = self.account.now()
            began = time.monotonic()
            if stood < 0.4 and (not stop or stop[0] == "both") and leave == "unmap":
                # Mapped and withdrawn by the run's own X client, kept open: no program started
                # between the steps, which under load stood the window 100–350 ms. Where the
                # program is stopped across it all, the click is made meanwhile.
                if stop:
                    os.killpg(self.tesk.process.pid, signal.SIGSTOP)
                try:
                    self.account.map(client)
                    time.sleep(stood)
                    self.account.unmap(client)
                    time.sleep(after)
                    self.account.click()
                    if stop:
                        time.sleep(max(0.0, stop[1] - (time.monotonic() - began)))
                finally:
                    if stop:
                        os.killpg(self.tesk.process.pid, signal.SIGCONT)
                return {"mark": mark, "client": client, "frame": frame, "leave": leave, "come": come, "over": None, "moving": None,
                        "spot": self.spot(place),
                        "program": self.frame_of(program), "opened": outcome(acts)}
            over = None
            raised = None
            if stop and stop[0] in ("map", "both"):
                os.killpg(self.tesk.process.pid, signal.SIGSTOP)
            try:
                if come == "raise":
                    self.activate(other.window)
                else:
                    self.xdotool("windowmap", other.window)
                if stood >= 0.4:
                    # Over the button, as the X server tells: a window manager may map a window it
                    # takes again below the others (awesome), then it is made the active one, while
                    # the program is still stopped (else it would stand over the button only the
                    # last moment of its second).
                    time.sleep(max(0.0, 0.2 - (time.monotonic() - began)))
                    frame = self.account.top_level(client)
                    if self.account.under_pointer() != frame:
                        raised = self.account.now()
                        self.activate(other.window)
                        time.sleep(0.05)
                    over = self.account.under_pointer() == frame
                if stop and stop[0] == "map":
                    time.sleep(max(0.0, stop[1] - (time.monotonic() - began)))
            finally:
                if stop and stop[0] == "map":
                    os.killpg(self.tesk.process.pid, signal.SIGCONT)
            time.sleep(max(0.0, stood - (time.monotonic() - began)))
            resumed = None
            if leave == "move":
                width, height = (int(side) for side in SCREEN.split("x"))
                x = width - place["width"] - 100 if place["x"] < width // 2 else 10
                y = height - place["height"] - 100 if place["y"] < height // 2 else 10
                moving = self.account.now()
                self.xdotool("windowmove", "--sync", other.window, str(x), str(y), "sleep", str(after), "click", "1")
            elif leave == "sink":
                # The program's window made the active one over it (one xdotool: its own sleep).
                moving = self.account.now()
                raising = ["windowactivate", "--sync", program] if self.ewmh else ["windowraise", program, "windowfocus", "--sync", program]
                self.xdotool(*raising, "sleep", str(after), "click", "1")
                over = over and self.account.stacked_above(self.frame_of(program), frame)
            elif leave in ("close", "close-control"):
                if leave == "close-control":
                    self.xdotool("key", "ctrl")

                def close():
                    other.kill()
                    other.wait()
                resumed = self.went_then_click(close, after, stop, began)
            else:
                resumed = self.went_then_click(lambda: self.account.unmap(client), after, stop, began)
            return {"mark": mark, "client": client, "frame": frame, "leave": leave, "come": come, "over": over, "spot": self.spot(place),
                    "resumed": resumed,
                    "moving": moving if leave in ("move", "sink") else None, "raised": raised, "program": self.frame_of(program),
                    "opened": outcome(acts)}
        finally:
            if stop and stop[0] == "both":
                os.killpg(self.tesk.process.pid, signal.SIGCONT)  # also where the try broke off stopped
            if other.poll() is None:
                other.kill()
                other.wait()

    def went_then_click(self, take_away, after, stop=None, came=None):
        """`take_away()` (the other window closed or withdrawn) and a click `after` seconds later, made
        by the run's own X client. With `stop` ("close", seconds): the program stopped from 50 ms
        before it went till `seconds` after it was stopped, as a busy main thread would be; ("both",
        seconds): stopped since before the window came (at `came`) till `seconds` after. The click
        made meanwhile where it comes first, so the program reads the window's going and the click
        at once, late. The X server's time just after the program was let go on (None where it was
        not stopped)."""
        stopping = stop is not None and stop[0] in ("close", "both")
        clicked = False
        if stop is not None and stop[0] == "close":
            os.killpg(self.tesk.process.pid, signal.SIGSTOP)
            stopped = time.monotonic()
        elif stopping:
            stopped = came
        try:
            if stop is not None and stop[0] == "close":
                time.sleep(0.05)
            take_away()
            went = time.monotonic()
            if stopping and after < stop[1]:
                time.sleep(max(0.0, after - (time.monotonic() - went)))
                self.account.click()
                clicked = True
            if stopping:
                time.sleep(max(0.0, stop[1] - (time.monotonic() - stopped)))
        finally:
            if stopping:
                os.killpg(self.tesk.process.pid, signal.SIGCONT)
        resumed = self.account.now() if stopping else None
        if not clicked:
            time.sleep(max(0.0, after - (time.monotonic() - went)))
            self.account.click()
        return resumed

    def spot(self, place):
        """The middle of `place`, where the run points."""
        return place["x"] + place["width"] // 2, place["y"] + place["height"] // 2

    def frame_of(self, window):
        """The root's child that holds `window` (an id, or as xdotool tells it)."""
        return self.account.top_level(int(window))

    def arming(self):
        return max(ARMING_AT_LEAST, self.state().get("armingTime") or 0)

    def click_after(self, stamp):
        """The X server's time of the first click after its time `stamp`, as the run's account saw it."""
        clicks = self.account.clicks_since(stamp)
        if not clicks:
            raise HarnessError("the run's account saw no click after %d" % stamp)
        return clicks[0]

    def key_after(self, stamp):
        """The X server's time of the first key pressed after its time `stamp`."""
        keys = self.account.keys_since(stamp)
        if not keys:
            raise HarnessError("the run's account saw no key pressed after %d" % stamp)
        return keys[0]

    def unquiet(self, press, windows, arming):
        """Why a press the X server stamped `press` is not one made with `windows` (the program's
        and the other one's) settled: one of them mapped, unmapped or went within the arming time
        before it (by the account's dates); None where none did."""
        changes = [change for change in self.account.since(press - arming - ROOM, windows, ("map", "unmap", "destroy"))
                   if change.order < self.account.order[press]]
        return "a window came or went just before: %r" % changes if changes else None

    def made_after_activation(self, mark, at, program, other, press=None, what="the click"):
        """The run's own account of a click (or of a key the X server stamped `press`) made after
        the window manager made the program's window the active one (from the X server's time
        `mark`), with `at` at the button before and another program's window `other` beside: why it
        was not made as intended (None), in words, its stamp."""
        click = press or self.click_after(mark)
        arming = self.arming()
        named = [stamp for stamp in self.account.activations_since(mark) if stamp < click]
        if not named:
            raise HarnessError("the run's account saw no active window named before %s" % what)
        account = "the window manager named the active window %d ms before %s" % (click - named[-1], what)
        if at != program:
            why = "at the button stood 0x%x, not the program's window" % (at or 0)
        elif click - named[-1] >= arming - ROOM:
            why = "%s came %d ms after the program's window was made the active one" % (what, click - named[-1])
        else:
            why = self.unquiet(click, {program, int(other.window), self.frame_of(other.window)}, arming)
        return why, account, click

    def dialog_came(self, mark, frame, key):
        """The dialog's coming (the map of its frame `frame` after the X server's time `mark`), and
        the latest the keyboard may have come to it before a key stamped `key`: the last window that
        came or went, or the last naming of the active window, before it."""
        changes = self.account.since(mark, None, ("map", "unmap", "destroy"))
        came = next((change for change in changes if change.kind == "map" and change.window == frame), None)
        if came is None:
            raise HarnessError("the run's account saw no dialog come: %r" % changes)
        last = max([came.by] + [change.by for change in changes if change.order < self.account.order[key]] +
                   [stamp for stamp in self.account.activations_since(mark) if stamp < key])
        return came, last

    def first_click(self, after):
        """The pointer comes from another program's window, the active one, to Choose PDF…; a click
        `after` seconds later. Whether it opened the Open dialog, and the run's own account of the try
        (the pointer's coming and the click within the arming time, nothing mapped or gone at the
        button meanwhile; whether the window manager made the program's window active before it)."""
        place = self.choose_pdf()
        program = self.frame_of(self.active())
        other = self.other_window_beside()
        try:
            at = self.account.at(*self.spot(place))
            active = self.account.active() if self.ewmh else None
            mark = self.account.now()
            self.account.move_then_click(*self.spot(place), after)
            opened = self.opened(True)
        finally:
            other.kill()
            other.wait()
        click = self.click_after(mark)
        arming = self.arming()
        # Where the keyboard follows the pointer (jwm, fvwm, i3), the window manager made the
        # program's window the active one just before the click: the click acts all the same.
        named = [stamp for stamp in self.account.activations_since(mark) if stamp < click]
        account = "the pointer reached the button and the click came within %d ms%s" % (
            click - mark, "" if not self.ewmh else ", the other window the active one till then" if not named else
            ", the program's window made the active one %d ms before it" % (click - named[-1]))
        if at != program:
            why = "at the button stood 0x%x, not the program's window" % (at or 0)
        elif self.ewmh and active != int(other.window):
            why = "the other window was not the active one (0x%x was)" % (active or 0)
        elif click - mark >= arming - ROOM:
            why = "the click came %d ms after the run began to move the pointer" % (click - mark)
        else:
            why = self.unquiet(click, {program, int(other.window), self.frame_of(other.window)}, arming)
        return opened, why, account, click

    def followed_click(self, after):
        """The pointer comes from another program's window to Choose PDF… and the keyboard follows
        it; a click `after` seconds after the window became the active one. Whether it opened the
        Open dialog."""
        place = self.choose_pdf()
        window = int(self.active())
        program = self.frame_of(window)
        other = self.other_window_beside()
        try:
            at = self.account.at(*self.spot(place))
            mark = self.account.now()
            self.point_at(place)
            self.wait(lambda: self.account.active() == window, "the keyboard did not follow the pointer")
            active = time.monotonic()
            time.sleep(max(0.0, after - (time.monotonic() - active)))
            self.account.click()
            opened = self.opened(True)
        finally:
            other.kill()
            other.wait()
        return (opened,) + self.made_after_activation(mark, at, program, other)

    def switched_back(self, keys, clicked=False):
        """Alt+Tab from the other window, beside the button, back to the program, then `keys` 100 ms
        after: what they did, with the run's own account of the click (where they `clicked`) or of
        the key whose press `keys` returns beside what it did."""
        place = self.choose_pdf()
        window = int(self.active())
        program = self.frame_of(window)
        other = self.other_window_beside()
        try:
            at = self.account.at(*self.spot(place))
            self.point_at(place, below=place["height"] + 60)
            mark = self.account.now()
            self.xdotool("key", "alt+Tab")
            self.wait(lambda: self.account.active() == window, "Alt+Tab did not make the program's window active")
            switched = time.monotonic()
            time.sleep(max(0.0, 0.1 - (time.monotonic() - switched)))
            outcome = keys(place)
        finally:
            other.kill()
            other.wait()
        if clicked:
            return (outcome,) + self.made_after_activation(mark, at, program, other)
        outcome, press = outcome
        return (outcome,) + self.made_after_activation(mark, at, program, other, press, "the key")

    def keyboard_back_then_space(self, how, after, stop):
        """The keyboard brought back to the program's window from another program's window beside
        it (`how`: "Alt+Tab" back, or the other window "closed", after which the window manager hands
        it back; where the keyboard follows the pointer, the pointer brought in just before), the
        program stopped (SIGSTOP) from 50 ms before till `stop` seconds after, as a
        busy main thread would be; Space on Choose PDF… `after` seconds after the change, made
        meanwhile by the run's own X client. Whether it opened the dialog, why the run's account
        holds the Space was not made as meant (it came within the arming time and a margin after the
        window manager named the program's window the active one, or a window came or went just
        before it), the account in words, its stamp."""
        place = self.choose_pdf()
        window = int(self.active())
        program = self.frame_of(window)
        other = self.other_window_beside()
        try:
            at = self.account.at(*self.spot(place))
            os.killpg(self.tesk.process.pid, signal.SIGSTOP)
            stopped = time.monotonic()
            try:
                # The pointer brought into the window below the button, stopped: where the keyboard
                # follows the pointer, that brings it.
                mark = self.account.now()
                self.point_at(place, below=place["height"] + 60)
                time.sleep(max(0.0, 0.05 - (time.monotonic() - stopped)))
                if how == "Alt+Tab":
                    self.xdotool("key", "alt+Tab")
                else:
                    other.kill()
                    other.wait()
                changed = time.monotonic()
                if not self.until(lambda: self.account.active() == window, 2 * load_factor()):
                    raise HarnessError("the window manager did not make the program's window the active one (%s)" % how)
                time.sleep(max(0.0, after - (time.monotonic() - changed)))
                space = self.account.now()
                self.account.key("space")
                time.sleep(max(0.0, stop - (time.monotonic() - stopped)))
            finally:
                os.killpg(self.tesk.process.pid, signal.SIGCONT)
            opened = self.opened(True)
        finally:
            other.kill()
            other.wait()
        press = self.key_after(space)
        arming = self.arming()
        named = [stamp for stamp in self.account.activations_since(mark) if stamp < press]
        if not named:
            return opened, "the window manager named no active window before the Space", "", press
        account = "the window manager named the active window %d ms before the Space" % (press - named[-1])
        if at != program:
            why = "at the button stood 0x%x, not the program's window" % (at or 0)
        elif press - named[-1] < arming + ROOM:
            why = "the Space came only %d ms after the program's window was made the active one" % (press - named[-1])
        else:
            why = self.unquiet(press, {program, int(other.window)}, arming)
        return opened, why, account, press

    def alt_tab_then_click(self, typed, after):
        """Alt+Tab from another program's window back to the program, made at once or as a person
        types it (`typed`), with Choose PDF… where xfwm4 first maps its switcher (its corner in the
        middle of the screen) but not where the switcher stands once centred; a click on the button
        `after` seconds after Alt went up. Whether it opened the Open dialog."""
        window = self.active()
        # Where the button lands for a place asked of the window manager, which may put the frame
        # or the window there.
        self.xdotool("windowmove", "--sync", window, "100", "100")
        time.sleep(0.2)
        place = self.choose_pdf()
        x = SWITCHER_FIRST[0] - (place["x"] + place["width"] // 2 - 100)
        y = SWITCHER_FIRST[1] - (place["y"] + place["height"] // 2 - 100)
        self.xdotool("windowmove", "--sync", window, str(x), str(y))
        time.sleep(0.2)
        place = self.choose_pdf()
        if abs(place["x"] + place["width"] // 2 - SWITCHER_FIRST[0]) > 4 or abs(place["y"] + place["height"] // 2 - SWITCHER_FIRST[1]) > 4:
            raise HarnessError("Choose PDF… not moved to %r; %r" % (SWITCHER_FIRST, place))
        program = self.frame_of(window)
        other = self.other_window_beside()
        try:
            at = self.account.at(*self.spot(place))
            self.point_at(place)
            mark = self.account.now()
            if typed:
                self.xdotool("keydown", "alt", "sleep", "0.12", "keydown", "Tab", "sleep", "0.09", "keyup", "Tab", "sleep", "0.15",
                             "keyup", "alt")
            else:
                self.xdotool("key", "alt+Tab")
            up = time.monotonic()
            self.wait(lambda: self.account.active() == int(window), "Alt+Tab did not make the program's window active")
            time.sleep(max(0.0, after - (time.monotonic() - up)))
            self.account.click()
            opened = self.opened(True)
        finally:
            other.kill()
            other.wait()
        # Timed from Alt let go, as the X server stamped it: the switcher goes as it goes up.
        click = self.click_after(mark)
        arming = self.arming()
        released = [stamp for stamp in self.account.keys_since(mark, "release") if stamp < click]
        if not released:
            raise HarnessError("the run's account saw no key let go for Alt+Tab")
        account = "Alt went up %d ms before the click" % (click - released[-1])
        if at != program:
            why = "at the button stood 0x%x, not the program's window" % (at or 0)
        elif click - released[-1] >= arming - ROOM:
            why = "the click came %d ms after Alt went up" % (click - released[-1])
        else:
            why = self.unquiet(click, {program, int(other.window), self.frame_of(other.window)}, arming)
        return opened, why, account, click

    def closed_over_a_dialog(self, after):
        """Another program's window over Choose PDF…, above the Open dialog that covers it; the
        dialog closed by Escape, then that window; a click on the button `after` seconds later.
        Whether it opened the Open dialog, and the run's own account."""
        place = self.choose_pdf()
        self.open_dialog()
        dialog = self.active()
        mark = self.account.now()
        # Small, well inside the dialog's frame.
        other = self.other_window("%dx%d+%d+%d" % (place["width"] + 16, place["height"] + 16, place["x"] - 8, place["y"] - 8))
        frame = self.frame_of(other.window)
        try:
            # The keyboard to the dialog without raising it over the other window.
            self.xdotool("windowfocus", "--sync", dialog)
            self.wait(lambda: self.window_is("openDocumentDialog"), "the Open dialog did not take the keyboard")
            time.sleep(0.6)  # past the keys' arming time
            covering = self.account.at(*self.spot(place))
            self.xdotool("key", "Escape")
            self.wait(lambda: self.state()["window"] != "openDocumentDialog", "the Open dialog did not close on Escape")
            self.point_at(place)
            over = self.account.at(*self.spot(place))
        finally:
            other.kill()
            other.wait()
        closed = time.monotonic()
        time.sleep(max(0.0, after - (time.monotonic() - closed)))
        self.account.click()
        opened = self.opened(False)
        # The run's own account: the other window's frame came and went, the click after.
        if covering != frame or over != frame:
            why = "at the button stood 0x%x, not the other window, %s the dialog closed" % (
                (covering if covering != frame else over) or 0, "before" if covering != frame else "once")
            return opened, why, "", self.click_after(mark)
        changes = self.account.since(mark, {frame}, ("map", "unmap", "destroy"))
        came = next((change for change in changes if change.kind == "map"), None)
        went = next((change for change in changes if change.kind != "map" and came and change.by >= came.by), None)
        if came is None or went is None:
            raise HarnessError("the run's account saw the other window come %r and go %r: %r" % (came, went, changes))
        click = self.click_after(went.after)
        stood, gap = went.after - came.by, click - went.after
        account = "the X server took the window away between %d and %d, %d ms or more after it came, and the click came " \
                  "%d–%d ms after" % (went.after, went.by, stood, click - went.by, gap)
        if came.after is None or went.late:
            # Its going must be dated closely, to be compared with the program's; its coming
            # dated loosely only makes the stand the account allows it shorter.
            why = "the run was late to date the window's going (%r, %r)" % (came, went)
        elif stood < AIMABLE + ROOM:
            why = "the window stood %d ms" % stood
        elif gap >= self.arming() - ROOM:
            why = "the click came %d ms after the window went" % gap
        else:
            why = None
        return opened, why, account, click

    def open_dialog(self):
        place = self.choose_pdf()
        self.point_at(place)
        self.xdotool("click", "1")
        self.wait(lambda: self.window_is("openDocumentDialog"), "a click on Choose PDF… opened no Open dialog")
        return time.monotonic()

    def typed_name(self):
        """The Open dialog shown, the document's name typed as it shows and the completions shown
        over it closed: when it showed."""
        shown = self.open_dialog()
        # Typed by the run's own X client: an xdotool started for it may start late on a loaded
        # machine, past the arming time the mnemonic's case needs Alt within.
        self.account.type("~/a.pdf")
        if self.state().get("popup"):
            self.account.key("Escape")
        return shown

    def mnemonic_after_alt(self):
        """Alt held from 0.2 s after the Open dialog showed, O at 1.3 s: whether the document opened,
        and the run's own account (Alt down within the arming time after the dialog came, O past it
        after the last window came or went and the last naming of the active window)."""
        mark = self.account.now()
        shown = self.typed_name()
        dialog = self.frame_of(self.active())
        time.sleep(max(0.0, 0.2 - (time.monotonic() - shown)))
        down = self.account.now()
        self.account.key("Alt_L", release=False)
        try:
            time.sleep(max(0.0, 1.3 - (time.monotonic() - shown)))
            typed = self.account.now()
            self.account.key("o")
        finally:
            self.account.key("Alt_L", press=False)
        opened = bool(self.until(lambda: self.tesk.ask("phase") in ("reviewing", "planning"), BOUND))
        alt, key = self.key_after(down), self.key_after(typed)
        came, last = self.dialog_came(mark, dialog, key)
        arming = self.arming()
        account = "the dialog came between %d and %d, Alt went down %d ms and O %d ms after, %d ms after the last window " \
                  "came or went" % (came.after, came.by, alt - came.by, key - came.by, key - last)
        if came.after is None:
            why = "the run's account had no stamp yet before the dialog came"
        elif alt - came.after >= arming - ROOM:
            why = "Alt went down %d ms after the dialog came" % (alt - came.after)
        elif key - last < arming + ROOM:
            why = "O came %d ms after the last window came or went" % (key - last)
        else:
            why = None
        return opened, why, account, key


# How many tries a timed case makes before the run holds that it cannot make one as intended: a long
# run by hand, often beside CPU burners, voids more.
VOIDABLE = TIMED_TRIES if TRIES == 1 else 2 * TIMED_TRIES
# The least a window must stand over a spot for the program to take it as aimed at, in ms.
AIMABLE = 150
# How far the run keeps its presses from a bound the case is about (the arming time, the 150 ms),
# by its own account: a window manager takes the frame away some milliseconds after the window in it.
ROOM = 25
# How much later than the X server's going of a window the program may date it: the first event the
# X server stamped after it, on the program's own connection.
DATED_BY = 100


def tries_for_the_load():
    """How many tries a case whose timing the machine's load may spoil makes: more, the more runnable
    work there is a core."""
    return VOIDABLE * load_factor()


def by_the_account(run, case, attempt, hurried, stood_long=True, tries=VOIDABLE):
    """A covered-click case judged by the run's own account of the X server (x_account): `attempt()`
    maps another program's window over a button, takes it away and clicks there (covered_then_click).
    A try is made as intended where, by the account, the window stood `AIMABLE` ms or more
    (`stood_long`, else less) and the click came within the arming time after it went (`hurried`,
    else after it); one that was not, or that the account could not date (the run itself late), is void
    and made again, up to `tries` times. The program's own noted uncoverings are compared with the
    account: one missed where the window stood long, or one noted where it stood short, fails the
    run, saying so. Whether the try went as expected (the click held where it was hurried and the
    window stood long, else acted), and how it went; None in its place where the try tells nothing
    of the rule (a click that must act, made within the arming time after the program, stopped
    across the going, was let go on, where it could date the going only from then)."""
    held = hurried and stood_long
    arming = max(ARMING_AT_LEAST, run.state().get("armingTime") or 0)
    reasons = []
    for _ in range(tries):
        run.tesk.ask("presses start")
        facts = attempt()
        report = run.tesk.ask_json("presses report")
        changes = run.account.since(facts["mark"], {facts["client"], facts["frame"], facts["program"]},
                                    ("map", "unmap", "destroy", "configure"))
        if facts["come"] == "raise":
            # The first restacking of its frame or of the program's (a window manager may restack either).
            came = next((change for change in changes if change.kind == "configure" and
                         change.window in (facts["frame"], facts["program"])), None)
        elif facts.get("raised") is not None:
            # Mapped below the others and raised over the button after: it stood there from the raise.
            came = next((change for change in changes if change.kind == "configure" and change.window == facts["frame"] and
                         change.by >= facts["raised"]), None)
        else:
            came = next((change for change in changes if change.kind == "map" and change.window == facts["client"]), None)
        if facts["leave"] == "move":
            # Its frame's first change after the run began to move it that left it off the button, by
            # where the X server tells it stands: not merely the first change (under xfwm4 with its
            # compositor the program once noted the uncovering 108 ms after that one).
            went = next((change for change in changes if change.kind == "configure" and change.window == facts["frame"] and
                         change.by >= facts["moving"] and not change.covers(*facts["spot"])), None)
        elif facts["leave"] == "sink":
            # The first restacking of its frame or the program's after the run began to raise the program's.
            went = next((change for change in changes if change.kind == "configure" and
                         change.window in (facts["frame"], facts["program"]) and change.by >= facts["moving"]), None)
        else:
            # What stood over the button went with the last of the window and its frame: a window
            # manager slow to take its frame away (fluxbox under load, 53-74 ms after the window)
            # leaves the frame over the button till then, as the program rightly sees it.
            goings = {}
            for change in changes:
                if change.kind in ("unmap", "destroy") and change.window in (facts["client"], facts["frame"]) and \
                        change.by >= (came.by if came else facts["mark"]):
                    goings.setdefault(change.window, change)
            went = max(goings.values(), key=lambda change: change.by) if goings else None
        if came is None and went is not None and facts.get("raised") is not None:
            # Made the active one again, with no restacking after: it was over the button by its
            # last change before it went (its frame's map, where the first look came before it).
            came = ([change for change in changes if change.kind in ("map", "configure") and
                     change.window in (facts["client"], facts["frame"]) and change.by <= went.after] or [None])[-1]
        if came is None or went is None:
            raise HarnessError("%s: the run's account saw the other window come %r and go %r: %r" % (case, came, went, changes))
        clicks = run.account.clicks_since(facts["mark"])
        if not clicks:
            raise HarnessError("%s: the run's account saw no click after the window went (%r)" % (case, went))
        click = clicks[0]
        stood = (went.after - came.by, went.by - came.after)
        gap = (click - went.by, click - went.after)
        why = None
        if facts["over"] is False:
            why = "the window manager did not put the window over the button (or the program's over it again): under " \
                  "the pointer was 0x%x, its frame 0x%x" % (run.account.under_pointer() or 0, facts["frame"])
        elif gap[1] < 0:
            why = "the click came before the window went"
        elif came.after is None or went.late:
            # Its going must be dated closely, to be compared with the program's; its coming
            # dated loosely only makes the stand the account allows it shorter.
            why = "the run was late to date the window's going (%r, %r)" % (came, went)
        elif stood_long and stood[0] < AIMABLE + ROOM or not stood_long and stood[1] >= AIMABLE - ROOM:
            why = "the window stood %d–%d ms" % stood
        elif hurried and gap[1] >= arming - ROOM or not hurried and gap[0] < arming + ROOM:
            why = "the click came %d–%d ms after the window went" % gap
        if why is None:
            judged = next((entry for entry in report["judged"] if entry.get("press") == "click" and entry["stamp"] == click), None)
            if judged is None:
                raise HarnessError("%s: the program judged no click stamped %d; it judged %r" % (case, click, report["judged"]))
            # The program's uncoverings on the X server's clock, by the offset it read each with: read
            # by the click's, they moved as the program's offset changed between (under wmaker one
            # read 6 ms before the window went).
            noted = [entry["stamp"] for entry in report["judged"] if entry.get("arrived") == "uncovered"]
            by_the_click = [round(entry["at"] - judged["made"] + judged["stamp"]) for entry in report["judged"]
                            if entry.get("arrived") == "uncovered"]
            account = "the X server took the window away between %d and %d, %d–%d ms after it came, and the click " \
                      "came %d–%d ms after; the program noted uncoverings at %s" % (
                          went.after, went.by, stood[0], stood[1], gap[0], gap[1], [round(at) for at in noted] or "none")
            if by_the_click != [round(at) for at in noted]:
                account += " (%s by the click's offset)" % by_the_click
            # Stopped across the going, the program may date it no sooner than it was let go on
            # where the X server records nothing (no RECORD extension) and stamped nothing after the
            # going but a crossing into the program's window (twm, metacity, awesome), whose time is
            # of the last input or change it dated: it cannot tell when the window went. Where the
            # server records, it dates the going by the server's time of it.
            latest = max(went.by, facts.get("resumed") or 0) + DATED_BY
            within = [at for at in noted if went.after - 2 <= at <= latest]
            if stood_long and not within:
                raise HarnessError("%s: the program missed an uncovering: %s" % (case, account))
            if not held and facts.get("resumed") and click - facts["resumed"] < arming and \
                    not [at for at in within if at <= went.by + DATED_BY]:
                if not run.account.records:
                    # Dated from when it was let go on, the click came within the arming time
                    # after: held rightly or not, the try tells nothing of the rule.
                    print("not judged: %s: the program was let go on %d ms before the click and dated the going "
                          "from then: %s" % (case, click - facts["resumed"], account), flush=True)
                    return None, account
                account += " (dated from when it was let go on, %d ms before the click, though the X server " \
                           "records)" % (click - facts["resumed"])
            if not stood_long and [at for at in noted if came.after - 2 <= at <= went.by + DATED_BY]:
                raise HarnessError("%s: the program noted an uncovering where none was: %s" % (case, account))
            went = facts["opened"] == (not held)
            how = "%s; the click %s" % (account, "acted" if facts["opened"] else "did nothing")
            print("%s: %s: %s" % ("timed" if went else "wrong", case, how), flush=True)
            return went, how
        voided.append((case, why))
        reasons.append(why)
        print("void: %s: %s" % (case, why), flush=True)
    raise HarnessError("%s: no try was made as intended in %d tries, by the run's own account:\n    %s" %
                       (case, tries, "\n    ".join(reasons)))


def by_own_account(run, case, attempt, expected, after=None, tries=VOIDABLE):
    """A timed case judged by the run's own account of the X server: `attempt()` makes one try and
    returns its outcome, why the account holds it was not made as intended (None where it was), the
    account in words and the X server's stamp of its timed press. A try not made as intended is void
    and made again, up to `tries` times. The program's own account of the press is only told beside.
    `after(outcome, void)`, when given, follows each try once the program has told it (it may start
    the program anew). Whether the try made as intended came out as `expected`, and how it went."""
    reasons = []
    for _ in range(tries):
        run.tesk.ask("presses start")
        outcome, why, account, stamp = attempt()
        report = run.tesk.ask_json("presses report")
        judged = next((entry for entry in report["judged"] if entry.get("press") and entry.get("stamp") == stamp), None)
        if judged is not None:
            judged["madeByClock"] = made_by_clock(judged, report["origin"])
        told = "the program's own account: " + (press_judged(judged) if judged else "no press stamped %d" % stamp)
        if after:
            after(outcome, why is not None)
        if why is None:
            how = "%s; %s; %s" % (account, "it acted" if outcome else "it did nothing", told)
            print("%s: %s: %s" % ("timed" if outcome == expected else "wrong", case, how), flush=True)
            return outcome == expected, how
        why = "%s (%s)" % (why, told)
        voided.append((case, why))
        reasons.append(why)
        print("void: %s: %s" % (case, why), flush=True)
    raise HarnessError("%s: no try was made as intended in %d tries, by the run's own account:\n    %s" %
                       (case, tries, "\n    ".join(reasons)))


def covered_case(run, manager, faults, case, times, stood, after, stood_long=True, stop=None, leave="unmap", come="map",
                 target=None):
    """A covered-click case (covered_then_click) made `times` times, each try judged by the run's
    own account (by_the_account); what went otherwise is added to `faults`."""
    hurried = after < 0.4
    held = hurried and stood_long
    key = "%s: %s" % (manager, case)
    wrong = []
    for _ in range(times * TRIES):
        attempt = lambda: run.covered_then_click(stood, after, stop, not held, leave, come, target)  # noqa: E731
        if stood_long:
            went, how = by_the_account(run, key, attempt, hurried, stood_long)
        else:
            # A short stand the X server may stretch on a loaded machine: made again within a
            # bound scaled to the load; where none could be made as meant, the program was not
            # judged (told, not failed).
            try:
                went, how = by_the_account(run, key, attempt, hurried, stood_long, tries=tries_for_the_load())
            except HarnessError as error:
                if "no try was made as intended" not in str(error):
                    raise
                print("not made: %s" % error, flush=True)
                continue
        if went is None:  # not judged (by_the_account says why)
            continue
        run.count(key, went)
        if not went:
            wrong.append(how)
    tries, good = run.counts.get(key, (0, 0))
    if good != tries:
        faults.append("%s: %d of %d went as they should%s" % (key, good, tries, "".join("\n    " + why for why in wrong)))


class Confirmation:
    """The signing confirmation of one planned invisible B-B signature as the button of the
    covered-click cases: its place, and whether a click there started the card operation, as the
    session's PIN dialog stand-in tells by its own log (it runs once the card is asked). A try that
    started it leaves the confirmation behind: the program is started anew up to it for the next.
    The other window reaches only a little below the button, near the foot of the program's window:
    its frame's foot then stands inside that window too, and the parts it leaves in sight are bands
    above and below the button's (the frame's outline shaped at its corners), as over a button higher
    on the screen."""
    below = 12

    def __init__(self, run, session, document):
        self.run = run
        self.session = session
        self.document = document
        self.text = None
        self.pins = None

    def showing(self):
        """Whether the program shows the confirmation no click has confirmed yet."""
        tesk = self.run.tesk
        return self.text is not None and self.session.pin_requests() == self.pins and tesk.ask("phase") == "signing" and \
            text_of(tesk, "primary") == self.text

    def bring(self):
        self.run.tesk.kill()
        tesk = self.run.tesk = self.session.start([self.document], language=LANGUAGE)
        tesk.pictures = self.run.out
        plan_invisible(tesk, ("B-B",), LANGUAGE, 30000)
        self.pins = self.session.pin_requests()
        tesk.ask("click review-and-sign")
        tesk.ask("wait-phase signing 10000")
        self.text = next_primary(tesk, None)

    def place(self):
        """The confirmation's button, shown long enough to be pressed: its place on the screen."""
        if not self.showing():
            self.bring()
            self.run.tesk.ask("presses start")  # the try's account, begun on the program before
        self.run.wait(lambda: self.run.state().get("armed"), "the confirmation never took presses")
        focus = self.run.state().get("focus") or {}
        if focus.get("name") != "primary":
            raise HarnessError("the keyboard is not on the confirmation's button: %r" % self.run.state())
        return {side: focus[side] for side in ("x", "y", "width", "height")}

    def outcome(self, acts):
        """Whether the card was asked (watched long for a click that must act)."""
        return bool(self.run.until(lambda: self.session.pin_requests() > self.pins, BOUND if acts else WATCHED))


def confirmation_cases(manager, run, session, faults):
    """Under `manager`, another program's window over the signing confirmation's button goes while
    the program is stopped from 50 ms before (as a busy main thread would be): a click 0.1 s after
    it went, made meanwhile, starts no card operation; one 1.5 s after, once the program runs
    again, starts it. Then the empty window again, for what follows."""
    document = os.path.join(session.env["HOME"], "to-sign.pdf")
    make_document(document, pages=1, rotated=())
    target = Confirmation(run, session, document)
    held = [("close", 0.9, "closed")] + ([("unmap", 0.6, "was withdrawn")] if manager.startswith("xfwm4") else [])
    for leave, seconds, how in held:
        covered_case(run, manager, faults, "a click on the signing confirmation 100 ms after another program's window over "
                     "it %s, the program stopped from 50 ms before till %.1f s after, started no card operation" %
                     (how, seconds), 1, 1.0, 0.1, stop=("close", seconds), leave=leave, target=target)
    covered_case(run, manager, faults, "a click on the signing confirmation 1.5 s after another program's window over it "
                 "closed, the program stopped from 50 ms before till 0.9 s after, started the card operation", 1, 1.0, 1.5,
                 stop=("close", 0.9), leave="close", target=target)
    run.tesk.kill()
    run.tesk = session.start([], language=LANGUAGE)


def cases_under(manager, run, faults):
    """The cases of one window manager; what went otherwise is added to `faults`."""
    def count_as(case, times, attempt, expected, timed=False):
        """The case made `times` times; where `timed`, each try judged by the run's own account of
        the X server (by_own_account)."""
        key = "%s: %s" % (manager, case)
        if CHOSEN_CASES not in case:
            return
        wrong = []
        for _ in range(times * TRIES):
            if timed:
                went, how = by_own_account(run, key, attempt, expected)
                if not went:
                    wrong.append(how)
            else:
                went = attempt() == expected
            run.count(key, went)
        tries, good = run.counts[key]
        if good != tries:
            faults.append("%s: %d of %d went as they should%s" % (key, good, tries,
                                                                 "".join("\n    " + why for why in wrong)))

    def by_account(case, times, stood, after, stood_long=True, stop=None, leave="unmap", come="map"):
        if CHOSEN_CASES in case:
            covered_case(run, manager, faults, case, times, stood, after, stood_long, stop, leave, come)

    def keyboard_back(how):
        count_as("Space on Choose PDF… 0.7 s after the keyboard came back (%s), the program stopped from 50 ms before till "
                 "1.1 s after, opened the dialog" % how, 1, lambda: run.keyboard_back_then_space(how, 0.7, 1.1), True, timed=True)

    if manager == "openbox-follow":
        for after in (0.15, 0.3):
            count_as("a click %.2f s after the keyboard followed the pointer in opened the dialog" % after, 2,
                     lambda: run.followed_click(after), True, timed=True)
        return
    if manager not in SCALED:
        count_as("the first click into the window, 50 ms after the pointer came, opened the dialog", 3,
                 lambda: run.first_click(0.05), True, timed=True)
        # The keyboard's coming is read as the window manager names the active window.
        if run.account.active() is None:
            print("left out under %s: the keyboard given back as another window closed (it names no active window)" % manager)
        else:
            keyboard_back("closed")
    if manager in SCALED:
        # What the X server tells in its pixels, found where Qt's are half as many.
        by_account("a click 100 ms after another program's window stood over the button 1 s and went opened nothing", 1, 1.0, 0.1)
        by_account("a click 100 ms after another program's window stood over the button 30 ms opened the dialog", 1, 0.03, 0.1,
                   stood_long=False)
        return
    for control in (False, True):
        by_account("a click 100 ms after another program's window closed over the button%s opened nothing" %
                   (", a Control let go just before," if control else ""), 1, 1.0, 0.1,
                   leave="close-control" if control else "close")
    by_account("a click 100 ms after another program's window stood over the button 1 s and went opened nothing", 1, 1.0, 0.1)
    by_account("a click 1.5 s after another program's window stood over the button 1 s and went opened the dialog", 1, 1.0, 1.5)
    by_account("a click 100 ms after another program's window over the button 1 s was dragged off it opened nothing", 1, 1.0, 0.1,
               leave="move")
    by_account("a click 100 ms after another program's window raised over the button for 1 s closed opened nothing", 1, 1.0, 0.1,
               leave="close", come="raise")
    by_account("a click 100 ms after the program's window was raised over another program's window that stood over the button "
               "1 s opened nothing", 1, 1.0, 0.1, leave="sink")
    by_account("a click 100 ms after another program's window stood over the button 30 ms opened the dialog", 1, 0.03, 0.1,
               stood_long=False)
    by_account("a click 100 ms after another program's window stood over the button 1 s, the program stopped 0.9 s from "
               "just before it came, opened nothing", 1, 1.0, 0.1, stop=("map", 0.9))
    if manager in STOPPED_SHORT:
        by_account("a click 100 ms after another program's window stood over the button 30 ms, the program stopped from just "
                   "before it came till 0.6 s after, opened the dialog", 1, 0.03, 0.1, stood_long=False, stop=("both", 0.6))
    by_account("a click 450 ms after another program's window over the button closed, the program stopped 300 ms from "
               "just before it closed, opened the dialog", 1, 1.0, 0.45, stop=("close", 0.3), leave="close")
    if manager.startswith("xfwm4"):
        # xfwm4 gives the keyboard to the program's window a few milliseconds before it takes the
        # other window's frame away: the program, stopped across it, reads both and the click at once.
        for seconds in (0.6, 0.9):
            for leave, how in (("unmap", "was withdrawn"), ("close", "closed")):
                by_account("a click 100 ms after another program's window over the button %s, the program stopped from 50 ms "
                           "before till %.1f s after, opened nothing" % (how, seconds), 1, 1.0, 0.1, stop=("close", seconds),
                           leave=leave)
        by_account("a click 100 ms after another program's window stood over the button 1 s and was withdrawn, the program "
                   "stopped from just before it came till 1.5 s after, opened nothing", 1, 1.0, 0.1, stop=("both", 1.5))
    if manager in RAISE_THE_FOCUSED:
        print("left out under %s: the window over the Open dialog (the window given the keyboard, the dialog or the "
              "program's window after it, is raised above it)" % manager)
    else:
        count_as("a click 100 ms after another program's window over the button, above the Open dialog closed by Escape, "
                 "closed opened nothing", 1, lambda: run.closed_over_a_dialog(0.1), False, timed=True)
    if manager.startswith("xfwm4"):
        for typed, after in ((False, 0.1), (True, 0.25)):
            count_as("a click %.2f s after Alt+Tab back%s opened the dialog" % (after, " as a person types it" if typed else ""),
                     1, lambda: run.alt_tab_then_click(typed, after), True, timed=True)
    if manager != "openbox":
        return
    by_account("a click 1.5 s after another program's window closed over the button opened the dialog", 1, 1.0, 1.5,
               leave="close")

    def click(place):
        run.account.move_then_click(*run.spot(place), 0)
        return run.opened(True)

    count_as("a click 100 ms after Alt+Tab back opened the dialog", 1, lambda: run.switched_back(click, clicked=True), True, timed=True)

    def menu(place):
        """Alt+F typed by the run's own X client 150 ms after Alt+Tab back: whether a menu of the
        program's showed, as the X server tells (a passing window of its client leader, none
        before, mapped after F in the server's order), and the X server's time of F."""
        leader = run.account.leader(int(run.active()))
        if leader is None or run.account.popups_of(leader):
            raise HarnessError("the program's window names no client leader, or a menu of it shows already")
        time.sleep(0.05)
        mark = run.account.now()
        run.account.key("Alt_L", release=False)
        try:
            run.account.key(FILE_MENU[LANGUAGE])
            # Alt let go once the menu shows, as a person's goes up: let go before, it can reach the
            # menu bar after the menu closed and give the bar the keyboard.
            shown = run.until(lambda: run.account.popups_of(leader))
        finally:
            run.account.key("Alt_L", press=False)
        if shown:
            run.account.key("Escape")
            run.wait(lambda: not run.account.popups_of(leader), "the File menu did not close on Escape")
            # The menu bar keeps the keyboard after its menu closed: a second Escape, once the keys
            # are armed again, leaves it.
            def on_the_bar():
                state = run.state()
                return (state.get("focus") or {}).get("class") == "QMenuBar" or bool(state.get("popup"))

            # Each Escape's effect is waited for, as long as the load asks: on a busy machine the
            # program takes it late, and one more made meanwhile came after it.
            for _ in range(4):
                time.sleep(0.3)
                run.until(lambda: run.state().get("armed"), 2 * load_factor())
                if not on_the_bar():
                    break
                run.account.key("Escape")
                run.until(lambda: not on_the_bar(), 2 * load_factor())
            if on_the_bar():
                raise HarnessError("the menu bar kept the keyboard; %r" % run.state())
        pressed = [at for at, what, code in run.account.keys_with_codes_since(mark)
                   if what == "press" and code == run.account.code(FILE_MENU[LANGUAGE])]
        if not pressed:
            raise HarnessError("the run's account saw no F pressed")
        mapped = [change for change in run.account.since(mark, set(shown or ()), ("map",))
                  if change.order > run.account.order[pressed[0]]]
        return bool(mapped), pressed[0]

    count_as("Alt+F 150 ms after Alt+Tab back opened the File menu", 1, lambda: run.switched_back(menu), True, timed=True)
    keyboard_back("Alt+Tab")


def main():
    # The person's hand and the desktop ahead of the machine's load (window_session.hand_first).
    hand_first()
    build, out, driven = (os.path.abspath(argument) for argument in sys.argv[1:4])
    chosen = os.environ.get("TESK_WINDOW_MANAGERS", "")
    managers = sys.argv[4:] or (list(MANAGERS) + list(MORE_MANAGERS) if chosen == "all" else
                                [name for name in chosen.split(",") if name] or list(MANAGERS))
    missing = missing_tools() + [tool for tool in ("xdotool", "openbox", "xmessage", "xsettingsd")
                                 if shutil.which(tool) is None]
    if XAccount is None:
        missing.append("python3-xlib")
    if missing:
        print("SKIP: the press arming's run needs " + ", ".join(missing))
        return SKIPPED
    os.makedirs(out, exist_ok=True)
    faults = []
    counts = {}
    try:
        for manager in managers:
            if window_manager_command(UNDER.get(manager, manager), out) is None or (
                    manager == "openbox-picom" and shutil.which("picom") is None):
                print("left out: %s, which this machine lacks" % manager)
                continue
            with WindowSession(build, driven, window_manager=UNDER.get(manager, manager), report=out, screen=SCREEN) as session:
                if manager in SCALED:
                    session.env["QT_SCALE_FACTOR"] = str(SCALED[manager])
                if manager == "openbox-picom":
                    compositing_manager(session)
                elif manager == "xfwm4-composited" and not composited(session.env):
                    raise HarnessError("xfwm4 started no compositor")
                document = os.path.join(session.env["HOME"], "a.pdf")
                make_finding_document(document)
                run = Run(session, out, SCALED.get(manager, 1))
                cases_under(manager, run, faults)
                if manager in CONFIRMING and not CHOSEN_CASES:
                    confirmation_cases(manager, run, session, faults)
                if manager == "openbox" and not CHOSEN_CASES:
                    desktop_settings(session, run, document, faults)
                run.tesk.ask("shot " + os.path.join(out, "end-%s.png" % manager))
                counts.update(run.counts)
    except HarnessError as error:
        fail("\n  ".join(faults + [str(error)]))
    if TRIES > 1:
        for case, (tries, good) in counts.items():
            print("%3d of %3d  %s" % (good, tries, case))
    if voided_note():
        print(voided_note())
    if faults:
        fail("\n  ".join(faults))
    print("ok")
    return 0


def composited(env):
    """Whether a compositing manager runs on the display of `env`: the owner of _NET_WM_CM_S0."""
    return selection_owned(env, b"_NET_WM_CM_S0")


def selection_owned(env, selection):
    """Whether a client on the display of `env` owns the selection (a manager's, named by it)."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(env["DISPLAY"].encode())
    if not display:
        raise HarnessError("no connection to %s" % env["DISPLAY"])
    try:
        return x11.XGetSelectionOwner(display, x11.XInternAtom(display, selection, 0)) != 0
    finally:
        x11.XCloseDisplay(display)


def compositing_manager(session):
    """picom, a compositing manager of its own beside the window manager, once it composites."""
    picom, _ = start_helper(["picom", "--config", "/dev/null", "--backend", "xrender"], "picom's compositing",
                            lambda picom: composited(session.env), bound=BOUND, env=session.env)
    session.helpers.append(picom)


def made_or_told(run, case, attempt, expected, after):
    """As by_own_account, for the cases whose name is typed between the dialog's coming and the
    timed key: on a slow build (the sanitizers') beside a loaded machine the typing can outlast the
    time the case needs every try. The run's own account then says no try was made: told, not
    failed, as nothing was judged (None)."""
    try:
        return by_own_account(run, case, attempt, expected, after=after)
    except HarnessError as error:
        if "no try was made as intended" not in str(error):
            raise
        print("not made: %s" % error, flush=True)
        return None


def desktop_settings(session, run, document, faults):
    """A mnemonic whose Alt went down early, the desktop's double-click interval served once the
    program runs, and a program whose DISPLAY names another screen than Qt's."""
    case = "openbox: Alt down 0.2 s after the Open dialog showed and O at 1.3 s opened the document"

    def anew(opened, void):
        if not opened:
            run.close_open_dialog()
        # The empty window again: the program started anew.
        run.tesk.kill()
        run.tesk = session.start([], language=LANGUAGE)

    for _ in range(TRIES):
        made = made_or_told(run, case, run.mnemonic_after_alt, True, after=anew)
        if made is None:
            break
        went, how = made
        if not run.count(case, went):
            faults.append("%s: not so; %s" % (case, how))
    tries, good = run.counts.get(case, (0, 0))
    if good != tries:
        faults.append("%s: %d of %d" % (case, good, tries))
    config = session.path("xsettingsd.conf")
    with open(config, "w") as settings:
        settings.write("Net/DoubleClickTime 900\n")
    # Serving once it owns the screen's XSETTINGS selection.
    daemon, _ = start_helper(["xsettingsd", "-c", config], "xsettingsd",
                             lambda daemon: selection_owned(session.env, b"_XSETTINGS_S0"), bound=BOUND, env=session.env)
    session.helpers.append(daemon)
    run.wait(lambda: run.state().get("armingTime") == 900, "the program took no 900 ms double-click time")
    # The same owner serves another interval (its settings read again on SIGHUP): followed too.
    with open(config, "w") as settings:
        settings.write("Net/DoubleClickTime 700\n")
    daemon.send_signal(signal.SIGHUP)
    if not run.until(lambda: run.state().get("armingTime") == 700):
        faults.append("the desktop's double-click time changed to 700 ms under the same XSETTINGS owner was not followed: %r" %
                      run.state())
    with open(config, "w") as settings:
        settings.write("Net/DoubleClickTime 900\n")
    daemon.send_signal(signal.SIGHUP)
    run.wait(lambda: run.state().get("armingTime") == 900, "the program took no 900 ms double-click time again")

    def settle(opened, void):
        if not opened:
            run.close_open_dialog()
            return
        # The empty window again: the program started anew, the daemon's time read again.
        run.tesk.kill()
        run.tesk = session.start([], language=LANGUAGE)
        run.wait(lambda: run.state().get("armingTime") == 900, "the program started anew took no 900 ms")

    for after, acts in ((0.65, False), (1.3, True)):
        def attempt(after=after, acts=acts):
            """Return `after` s after the dialog showed: whether the document opened, and the run's
            own account (Return within the daemon's 900 ms after the dialog came where it must do
            nothing, past it after the last window came or went where it must act)."""
            mark = run.account.now()
            shown = run.typed_name()
            dialog = run.frame_of(run.active())
            time.sleep(max(0.0, after - (time.monotonic() - shown)))
            typed = run.account.now()
            run.account.key("Return")
            opened = bool(run.until(lambda: run.tesk.ask("phase") in ("reviewing", "planning"), WATCHED if not acts else BOUND))
            key = run.key_after(typed)
            came, last = run.dialog_came(mark, dialog, key)
            account = "the dialog came between %d and %d, Return %d ms after, %d ms after the last window came or went" % (
                came.after, came.by, key - came.by, key - last)
            if came.after is None:
                why = "the run's account had no stamp yet before the dialog came"
            elif not acts and key - came.after >= 900 - ROOM:
                why = "Return came %d ms after the dialog came" % (key - came.after)
            elif acts and key - last < 900 + ROOM:
                why = "Return came %d ms after the last window came or went" % (key - last)
            else:
                why = None
            return opened, why, account, key

        case = "Return %.2f s after the Open dialog showed, the desktop's double-click time 900 ms" % after
        for _ in range(TRIES):
            made = made_or_told(run, case, attempt, acts, after=settle)
            if made is None:
                break
            went, how = made
            if not run.count(case, went):
                faults.append("%s: %s" % (case, how))
    # Qt's screen, not the one DISPLAY names: the server has screen 0 alone.
    display = session.env["DISPLAY"]
    session.env["DISPLAY"] = display + ".3"
    try:
        other = session.start(["-display", display], language=LANGUAGE)
    finally:
        session.env["DISPLAY"] = display
    if not run.until(lambda: other.ask_json("keyboard").get("armingTime") == 900):
        faults.append("a program on -display %s with DISPLAY=%s.3 took no 900 ms double-click time: %r" %
                      (display, display, other.ask_json("keyboard")))


if __name__ == "__main__":
    sys.exit(main())
