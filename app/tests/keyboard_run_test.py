#!/usr/bin/python3
"""A whole signing done on the keyboard alone, typed from outside the program, once in English and
once in Czech (the language chosen in the preferences):

    keyboard_run_test.py BUILD_DIR OUT_DIR DRIVEN_PROGRAM [LANGUAGE...]

(LANGUAGE: en or cs; both when none is named.)

The installed program runs on the stage of the window's runs (window_session.py) under a window
manager (openbox), and every step a person takes is a key typed with xdotool through the X server
into the window that has the keyboard, as a keyboard-only person types it: Tab and Shift+Tab to
move, Space on a focused button, the arrows in a list and on the page. It opens a 12-page PDF,
plans three signatures (an invisible B-B, an invisible B-T, and a visible B-B whose box is placed on
page 2 by Return on the page and then moved with the arrow keys and resized with Shift), reviews
and confirms each, goes on between them, meets the time-stamp authority failing for the B-T one
(the authority hangs; the error sheet, then the recovery screen asks the authority again once it
answers), saves with the suggested name and quits. Each main step is taken with Return: the
review's confirmation, "Prepare signature N of 3", "Ask the time-stamp authority again", the
result's Save (held 1.5 s with the keyboard on the list of the signatures made, where the button
drawn as the default takes its first press and the save dialog none of its repeats) and the save
dialog. Each signing screen opens with the keyboard on its main button; in the plan, the
certificate chooser opens with it on the card's certificate, a choice hands it to "Review and
sign…" and Ctrl+N to the new row's Choose…, no Tab needed. In row 2's chooser Return presses the
button the keyboard is on, not the default "Use this certificate": "Look again" looks again, the
certificate's "Details" opens its details, and "Cancel" closes the chooser with nothing chosen. The saved file holds three valid
signatures, the visible one drawn on page 2 alone.

On the way the person is in a hurry, as a person is: Return twice 20 ms apart on "Review and
sign…" and 80 ms apart on "Prepare signature 2 of 3", Return held 1.5 s on "Prepare signature 3
of 3", a double-click with the mouse on it, and Tab typed while it is prepared (the program held
up meanwhile, so that the keys wait in the X server and the Tab lands while the work runs). None of
them confirms the review it brings: the card is asked for no PIN until a Return on a review that
has been read (shown past the time its confirmation is armed), the keyboard stays on "Cancel this
signature" where the Tab put it, and Return there declines the review; no file is written before
the save asked for. Return twice 80 ms apart on the result's Save, and Return then Space, open the
save dialog and leave it standing with the name it offered, and so does a double-click on Save; Return twice in the save dialog saves
and presses no "Show in Folder". Before each run, a document whose review finds something to check
is opened from the Open dialog: one click on the empty window's "Choose PDF…" while another
program's window (xmessage) is the active one opens the dialog, its name, "~/a b.pdf", typed at once
as the dialog shows arrives whole, and Return twice 80 ms apart opens it (the review stands); Return held on
the review goes on to the plan, where its repeats open no certificate chooser. Return twice 80 ms
apart on "Leave this plan?" (Ctrl+W, the keyboard on Cancel) leaves the plan as it was, also with
the window manager stopped as the question closes (the X server then sends the second Return to the
plan under the pointer, which the keyboard has not been given back), and on the
leaving question's "Save…" (Ctrl+Q, the signatures unsaved) leaves the save dialog standing, the
program there and nothing written. A double-click on row 1's Choose… leaves the keyboard with the chooser it opens, though its second
click lands on the window beside it. A Return made as a review shows, taken 0.8 s later (the
program held up meanwhile), confirms nothing: a press is timed when it was made. A key meant to press
waits, as a person does, until the screen it goes to has been on screen its arming time.

Then every step that turns the screen is taken once by each press a person makes, a Return, a Space
and a Return held 120 ms, and the screen it brings takes nothing of it: "Plan signatures…" on the
review of the document with a finding and on that of a document without findings (the plan shows
alone, the keyboard on its Choose…, no chooser over it), "Review and sign…" (its review stands
unconfirmed), the leaving question's Cancel (the plan stands), each review's confirmation (the
screen after it stands, one PIN asked), the result's Save and the quitting question's Save… (the
save dialog stands with the name it offered, nothing written).

The program's test window driver (WindowDriver.hpp) is only read: which screen shows ("step"),
which widget has the keyboard and which button is drawn as the default ("keyboard"); and it takes
a picture of each step into OUT_DIR/<language>/NN-<step>.png.

Where a key does nothing though the screen promised it, the run notes the screen, the key, where
the keyboard was and what the screen drew as its default, keeps a picture, and goes on as the
person would (Tab to the button, Space); it fails at the end with every such step of both runs.
Exits 77 (skipped) when the machine lacks what the stage needs, xdotool, openbox or xmessage.
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from window_run_test import (CARD_SIGNER, der_items, make_document, rendered, signer_parts, text_of,  # noqa: E402
                             write_pdf)
from window_session import (UNMADE, HarnessError, WindowSession, failure_note, hand_first, key, load_factor,  # noqa: E402
                            made_by_clock, missing_tools, press_judged, sha256, timed_case, voided, voided_note)

SKIPPED = 77
SIGNATURES = 3
BOX_PAGE = 2
# How long a key may take to show its effect before the run holds that it did nothing: far
# longer than the program needs, so that a busy machine is not taken for a fault; a key that
# works ends the wait at once.
KEY_BOUND = 10
# How long the keyboard may take to settle on a screen just shown.
SETTLE_BOUND = 5
# How long a person reads a review before confirming it: past the time the confirmation is armed
# (the double-click interval, 400 ms by default, at least).
READING = 0.7
# The keys that press what holds the keyboard.
PRESSING = ("Return", "space", "KP_Enter")


def acts(name):
    """Whether the key acts on the screen, and so waits for it to be seen: Return, Enter, Space,
    Escape, a shortcut or a mnemonic (a key with Control or Alt)."""
    return name in PRESSING or name == "Escape" or name.split("+")[0] in ("ctrl", "alt")
# How long a review is watched, once it shows, for a confirmation nobody gave.
WATCHED = 1.2


def fail(message):
    print("FAIL: " + message + failure_note())
    sys.exit(1)


def steps_of(path):
    """The (name, ordinal) of each step of a driver's name path; ordinal 0 where none is given."""
    result = []
    for step in path.split("/") if path else []:
        name, _, ordinal = step.partition(":")
        result.append((name, int(ordinal) if ordinal else 0))
    return result


def last_name(path):
    """The last object name of a name path."""
    steps = steps_of(path)
    return steps[-1][0] if steps else None


def leaf(focus):
    """The object name of the focused widget ("" without one, None for no focus)."""
    return focus["name"] if focus else None


def in_row(focus, row, name):
    """Whether the focus is on the widget of that name in the plan's row (1 for the first)."""
    if leaf(focus) != name:
        return False
    rows = [ordinal for step, ordinal in steps_of(focus["path"]) if step == "plan-row"]
    return bool(rows) and rows[0] in ((row,) if row > 1 else (0, 1))


def describe(state):
    """Where a key typed in this state goes, in words: the widget with the keyboard and the
    buttons drawn as the window's default."""
    focus = state.get("focus")
    if focus and focus["name"]:
        where = "the keyboard on %r (%s %s)" % (focus["text"], focus["class"], focus["path"])
    elif focus:
        where = "the keyboard on a %s without a name%s at %d,%d %dx%d, in %s" % (
            focus["class"], " reading %r" % focus["text"] if focus["text"] else " or text", focus["x"], focus["y"],
            focus["width"], focus["height"], focus["path"] or "the window")
    else:
        where = "the keyboard on no widget"
    defaults = ["%r (%s%s)" % (button["text"], button["path"], "" if button["enabled"] else ", disabled")
                for button in state.get("defaults", [])]
    return "%s of window %s; drawn as the default: %s" % (where, state.get("window") or "none",
                                                          ", ".join(defaults) or "nothing")


class Stop(Exception):
    """A key did nothing and no other key goes on from there."""


class RunAgain(HarnessError):
    """A try the run could not make as meant, whose outcome (right for the try as it was made)
    left no way to make it again in the same run: the whole run is made anew."""


class KeyboardRun:
    """One run of the program driven by keys typed from outside, and what it met."""

    # Row 1's certificate chooser is opened by a double-click whose second click lands beside it.
    chooser_by_double_click = True
    # A window manager of its own, which may be stopped while the X server goes on.
    window_manager_apart = True

    def __init__(self, session, document, out, language, args=None):
        self.session = session
        self.language = language
        self.folder = os.path.join(out, language)
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        self.pictures = 0
        self.faults = []
        self.pins = session.pin_requests()
        preferences = {"teskapp.settings.timestamp-authority": "netlock-qualified"}
        self.document = document
        self.tesk = session.start([document] if args is None else args, language=language, preferences=preferences)
        self.tesk.pictures = self.folder  # named in a failure's message

    # ---- reading the window ----

    def state(self):
        return self.tesk.ask_json("keyboard")

    def step(self):
        return self.tesk.ask("step")

    def stage(self):
        """The window's phase and the signing session's stage ("signing reviewing")."""
        return " ".join(self.step().split()[:2])

    def shows(self, name):
        try:
            self.tesk.ask("texts " + name)
            return True
        except HarnessError:
            return False

    def enabled_primary(self):
        """The text of the signing screen's main button while it shows and takes a press."""
        state = self.state()
        for button in state.get("defaults", []):
            if last_name(button["path"]) == "primary" and button["enabled"]:
                return button["text"]
        return None

    def keyboard_when(self, matches):
        """The state of the keyboard when its focus matches, else None."""
        state = self.state()
        return state if matches(state.get("focus")) else None

    def picture(self, name):
        self.pictures += 1
        self.tesk.ask("shot " + os.path.join(self.folder, "%02d-%s.png" % (self.pictures, name)))

    @staticmethod
    def until(condition, bound, every=0.05):
        """The condition's first true value within `bound` seconds (looked at `every` seconds), else
        None."""
        deadline = time.monotonic() + bound
        while True:
            value = condition()
            if value or time.monotonic() > deadline:
                return value or None
            time.sleep(every)

    def wait(self, condition, bound, what, every=0.05):
        value = self.until(condition, bound, every)
        if not value:
            self.picture("stuck")
            raise HarnessError("%s: %s within %ds (step %s; %s)" % (self.language, what, bound, self.step(),
                                                                    describe(self.state())))
        return value

    # ---- typing ----

    def keys(self, *names):
        key(self.session.env, *names)

    def seen(self):
        """Waits, as a person does, until the screen has been on screen its arming time: the first
        press of a hurried person is meant for it, only the ones after come too early. The
        program's judging is followed from before the wait (judging()), so that an
        arrival after the run saw the screen armed shows too."""
        self.tesk.ask("presses start")
        self.until(lambda: self.state().get("armed"), SETTLE_BOUND)
        self.seen_at = time.monotonic() * 1000

    def judging(self, sent=None):
        """The arrivals and presses the program judged since the screen was last seen, in order;
        with `sent`, the monotonic clock's time the run made its key, on the press clock."""
        report = self.tesk.ask_json("presses report")
        told = []
        for entry in report["judged"]:
            if "press" in entry:
                entry["madeByClock"] = made_by_clock(entry, report["origin"])
                told.append(press_judged(entry))
            else:
                told.append("%s arrived at %d ms" % (entry["arrived"], entry["at"]))
        if sent is not None:
            told.append("the run saw the screen armed by %d ms and made its key at %d ms" %
                        (self.seen_at - report["origin"], sent - report["origin"]))
        return "; ".join(told) or "nothing"

    def taken(self):
        """What the program took and did since its timeline started, each with its milliseconds."""
        return ", ".join("%d ms %s" % (at, event) for at, event in json.loads(self.tesk.ask("timeline report"))) or "nothing"

    def twice(self, name, gap):
        """The key typed twice, `gap` milliseconds from one press to the next."""
        self.seen()
        self.keys_apart(gap, name, name)

    def keys_apart(self, gap, *names):
        """The keys typed `gap` milliseconds from one press to the next."""
        subprocess.run(["xdotool", "key", "--clearmodifiers", "--delay", str(gap), *names], env=self.session.env,
                       check=True)

    def held(self, name, seconds):
        """The key held down for `seconds`: the X server repeats it meanwhile."""
        self.seen()
        subprocess.run(["xdotool", "keydown", "--clearmodifiers", name], env=self.session.env, check=True)
        time.sleep(seconds)
        subprocess.run(["xdotool", "keyup", name], env=self.session.env, check=True)

    def leave_plan_question_unmanaged(self):
        """Return twice 80 ms apart on "Leave this plan?" with the window manager busy as the question
        closes: until it gives the plan the keyboard back, the X server sends the keys to the window
        under the pointer, the plan's. The plan stays."""
        self.pointer_on_the_window()
        self.keys("ctrl+w")
        self.wait(lambda: self.state()["window"] == "leave-plan", KEY_BOUND, "Ctrl+W on the plan asked nothing")
        pins = self.session.pin_requests()
        with self.session.manager_stopped(1.0):
            self.twice("Return", 80)
        self.wait(lambda: self.state()["window"] == "tesk-main", KEY_BOUND, "Return twice left the question open")
        time.sleep(WATCHED)
        if self.tesk.ask("phase") != "planning" or self.session.pin_requests() != pins:
            self.picture("plan-left-unmanaged")
            raise HarnessError("%s: Return twice 80 ms apart on Leave this plan?, the window manager busy, went on: "
                               "step %s" % (self.language, self.step()))
        self.until(lambda: self.keyboard_when(lambda focus: leaf(focus) == "review-and-sign"), SETTLE_BOUND)

    def pointer_on_the_window(self):
        """The pointer on the active window, near its top left corner: beside any dialog over it."""
        geometry = dict(line.split("=", 1) for line in subprocess.run(
            ["xdotool", "getactivewindow", "getwindowgeometry", "--shell"], env=self.session.env, check=True,
            capture_output=True, text=True).stdout.split())
        subprocess.run(["xdotool", "mousemove", "--sync", str(int(geometry["X"]) + 12), str(int(geometry["Y"]) + 12)],
                       env=self.session.env, check=True)

    def double_click(self, focus, gap):
        """A double-click with the mouse, `gap` milliseconds apart, in the middle of the widget."""
        self.seen()
        subprocess.run(["xdotool", "mousemove", "--sync", str(focus["x"] + focus["width"] // 2),
                        str(focus["y"] + focus["height"] // 2), "click", "--repeat", "2", "--delay", str(gap), "1"],
                       env=self.session.env, check=True)

    def type_text(self, text):
        """The text typed at a typist's 25 keys a second."""
        subprocess.run(["xdotool", "type", "--clearmodifiers", "--delay", "40", text], env=self.session.env, check=True)

    def click_from_another(self, focus, effect, what):
        """One click in the middle of the focused widget while another program's window is the
        active one: the window manager makes the program's window active for the click, which
        acts."""
        env = self.session.env
        other = subprocess.Popen(["xmessage", "-geometry", "-0-0", "Another program"], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            window = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--class", "Xmessage"], env=env,
                                    check=True, capture_output=True, text=True, timeout=KEY_BOUND).stdout.split()[0]
            subprocess.run(["xdotool", "windowactivate", "--sync", window], env=env, check=True)
            self.wait(lambda: not self.state()["window"], KEY_BOUND, "another program's window never became the active one")
            subprocess.run(["xdotool", "mousemove", "--sync", str(focus["x"] + focus["width"] // 2),
                            str(focus["y"] + focus["height"] // 2), "click", "1"], env=env, check=True)
            if not self.until(effect, KEY_BOUND):
                self.picture("click-eaten")
                raise HarnessError("%s: %s did nothing; %s" % (self.language, what, describe(self.state())))
        finally:
            other.kill()
            other.wait()

    def while_busy(self, *names):
        """The keys typed while the program is held up: they wait in the X server, and the program
        takes them one after the other, each while the work the one before started runs."""
        self.seen()
        os.kill(self.tesk.process.pid, signal.SIGSTOP)
        try:
            for name in names:
                self.keys(name)
        finally:
            os.kill(self.tesk.process.pid, signal.SIGCONT)

    def unconfirmed(self, what, pins):
        """The review that `what` brought shows, and stays unconfirmed: no PIN request."""
        def shown():
            if self.session.pin_requests() != pins:
                return "signed"
            return self.stage() == "signing reviewing" and self.enabled_primary()

        if self.wait(shown, 60, "no review after %s" % what) != "signed":
            time.sleep(WATCHED)
        if self.session.pin_requests() != pins or self.stage() != "signing reviewing":
            self.picture("confirmed-unseen")
            raise HarnessError("%s: %s confirmed a review nobody read: %d PIN requests, step %s; the program "
                               "judged: %s" % (self.language, what, self.session.pin_requests() - pins, self.step(),
                                               self.judging()))
        self.no_file_written(what)

    def no_file_written(self, what):
        if self.document_folder_holds() != [os.path.basename(self.document)]:
            raise HarnessError("%s: after %s the documents' folder holds %r" % (self.language, what,
                                                                               self.document_folder_holds()))

    def document_folder_holds(self):
        return sorted(os.listdir(os.path.dirname(self.document)))

    def decline(self, job):
        """The review declined with its Cancel, reached by Tab: "Prepare signature N" again."""
        self.tab_to(lambda focus: leaf(focus) == "cancel-signature", "Cancel this signature")
        self.must("the review of signature %d" % job, "space", lambda: self.stage() == "signing idle" and
                  self.enabled_primary())

    def press(self, screen, name, effect, picture=None):
        """Types the key and waits for its effect; notes a fault when it does nothing. A key that
        acts waits, as a person does, until the screen has been seen: a press made before its
        screen could be seen, or before the keyboard came to its window, acts on nothing."""
        if acts(name):
            self.seen()
        else:
            self.tesk.ask("presses start")
            self.seen_at = time.monotonic() * 1000
        before = self.state()
        self.tesk.ask("timeline start")
        sent = time.monotonic() * 1000
        self.keys(name)
        if self.until(effect, KEY_BOUND):
            return True
        self.faults.append("%s: %s: %s did nothing; %s; the program judged: %s; it took: %s" % (
            self.language, screen, name, describe(before), self.judging(sent), self.taken()))
        self.picture(picture or "nothing")
        return False

    def must(self, screen, name, effect):
        """A key the run cannot go on without."""
        if not self.press(screen, name, effect):
            raise Stop()

    def tab_to(self, matches, what, back=False, limit=60):
        """Tab (or Shift+Tab) until the widget with the keyboard matches; its state."""
        state = self.state()
        for _ in range(limit):
            if matches(state.get("focus")):
                return state
            before = state.get("focus")
            self.keys("shift+Tab" if back else "Tab")
            state = self.until(lambda: self.keyboard_when(lambda focus: focus != before), SETTLE_BOUND) or self.state()
        self.faults.append("%s: %s never reaches %s; %s" % (self.language, "Shift+Tab" if back else "Tab", what,
                                                           describe(state)))
        self.picture("unreached")
        raise Stop()

    def main_step(self, screen, button, effect, picture):
        """The screen's main step, `button` drawn as the default: the screen opens with the
        keyboard on it, and Return takes it. Where Return does nothing, the person tabs to the
        button and presses Space."""
        state = self.until(lambda: self.keyboard_when(lambda focus: leaf(focus) == button), SETTLE_BOUND) or self.state()
        if leaf(state.get("focus")) != button:
            self.faults.append("%s: %s opens with %s, not on its main button %s" % (self.language, screen,
                                                                                      describe(state), button))
        if not any(last_name(default["path"]) == button and default["enabled"] for default in state["defaults"]):
            self.faults.append("%s: %s draws %s, not its main button %s, as the default" %
                               (self.language, screen, describe(state), button))
        if self.press(screen, "Return", effect, picture):
            return
        self.tab_to(lambda focus: leaf(focus) == button, button)
        self.must(screen + ", with the keyboard on " + button, "space", effect)

    # ---- the run ----

    def plan(self):
        tesk = self.tesk
        # A clean document goes on to planning by itself.
        tesk.ask("wait-phase planning 30000", timeout=40)
        self.wait(lambda: self.state()["window"] == "tesk-main", 20, "the document window has no keyboard")
        self.picture("plan")
        self.plan_row(1)
        self.must("the plan", "ctrl+n", lambda: self.shows("plan-row:2"))
        self.expect_keyboard(lambda focus: in_row(focus, 2, "choose-certificate"), "Ctrl+N", "the new row's Choose…")
        self.plan_row(2)
        # B-T: one down the level list, and the authority of the preferences is offered.
        self.tab_to(lambda focus: in_row(focus, 2, "level"), "the level of signature 2")
        self.must("signature 2's level", "Down", lambda: self.shows("plan-row:2/authority"))
        self.must("the plan", "ctrl+n", lambda: self.shows("plan-row:3"))
        self.expect_keyboard(lambda focus: in_row(focus, 3, "choose-certificate"), "Ctrl+N", "the new row's Choose…")
        self.plan_row(3)
        self.tab_to(lambda focus: in_row(focus, 3, "invisible"), "Invisible of signature 3")
        self.must("signature 3's appearance", "Right", lambda: in_row(self.state().get("focus"), 3, "visible"))
        self.must("signature 3's Visible", "space", lambda: any(
            item["kind"] == "button-checked" for item in tesk.ask_json("texts plan-row:3/visible")))
        self.picture("planned")
        self.place_box()

        self.tab_to(lambda focus: leaf(focus) == "review-and-sign", "Review and sign…", back=True)
        state = self.state()
        if not any(last_name(button["path"]) == "review-and-sign" and button["enabled"] for button in state["defaults"]):
            raise HarnessError("%s: the plan is not ready to sign; %s" % (self.language, describe(state)))
        # Leaving asks first, with the keyboard on Cancel: Return twice 80 ms apart answers the
        # question, and its second press nothing on the plan that has the keyboard again.
        self.seen()
        self.keys("ctrl+w")
        self.wait(lambda: self.state()["window"] == "leave-plan", KEY_BOUND, "Ctrl+W on the plan asked nothing")
        pins = self.session.pin_requests()
        self.twice("Return", 80)
        self.wait(lambda: self.state()["window"] == "tesk-main", KEY_BOUND, "Return twice left the question open")
        time.sleep(WATCHED)
        if self.tesk.ask("phase") != "planning" or self.session.pin_requests() != pins:
            self.picture("plan-left")
            raise HarnessError("%s: Return twice 80 ms apart on Leave this plan? went on: step %s" %
                               (self.language, self.step()))
        self.until(lambda: self.keyboard_when(lambda focus: leaf(focus) == "review-and-sign"), SETTLE_BOUND)
        if self.window_manager_apart:
            self.leave_plan_question_unmanaged()
        self.tab_to(lambda focus: leaf(focus) == "review-and-sign", "Review and sign…", back=True)
        # Return twice in a hurry: the second is no consent to the review the first brought.
        pins = self.session.pin_requests()
        self.twice("Return", 20)
        self.unconfirmed("Return twice 20 ms apart on Review and sign…", pins)

    def expect_keyboard(self, matches, where, what):
        """Notes a fault unless the keyboard comes to `what` by itself, with no Tab."""
        state = self.until(lambda: self.keyboard_when(matches), SETTLE_BOUND) or self.state()
        if not matches(state.get("focus")):
            self.faults.append("%s: %s leaves %s, not on %s" % (self.language, where, describe(state), what))

    def plan_row(self, row):
        """Chooses the card's certificate for the row: its Choose… by Space, the chooser's row
        by Return. The chooser opens on the certificate, and the keyboard then goes on to "Review
        and sign…", the one row without a certificate being this one."""
        choose = self.tab_to(lambda focus: in_row(focus, row, "choose-certificate"), "Choose… of signature %d" % row)
        if row == 1 and self.chooser_by_double_click:
            # A double-click with the mouse: the chooser its first click opens keeps the keyboard,
            # though the second lands on the window beside it (which a window manager then makes
            # the active one).
            self.double_click(choose["focus"], 120)
            self.wait(lambda: self.state()["window"] == "identity-chooser", KEY_BOUND,
                      "a double-click on Choose… left the chooser without the keyboard")
        else:
            self.must("signature %d's Choose…" % row, "space", lambda: self.state()["window"] == "identity-chooser")
        self.expect_keyboard(lambda focus: leaf(focus) == "identity-row", "the certificate chooser", "its certificate")
        if row == 2:
            self.chooser_buttons(row)
        self.tab_to(lambda focus: leaf(focus) == "identity-row", "the chooser's certificate")
        if row == 1:
            self.picture("chooser")
        self.must("the certificate chooser's row", "Return", lambda: self.state()["window"] == "tesk-main" and
                  CARD_SIGNER in text_of(self.tesk, "plan-row:%d" % row))
        self.expect_keyboard(lambda focus: leaf(focus) == "review-and-sign", "Use this certificate", "Review and sign…")

    def chooser_buttons(self, row):
        """Return on each of the chooser's buttons presses that button, though its certificate is
        chosen and "Use this certificate" is the default: "Look again" looks again (the chooser
        stays, nothing chosen), the certificate's "Details" opens its details (Escape closes them),
        and "Cancel", reached by Shift+Tab, closes the chooser with nothing chosen. Then Choose…
        opens it again."""
        def unchosen():
            return CARD_SIGNER not in text_of(self.tesk, "plan-row:%d" % row)

        self.tab_to(lambda focus: leaf(focus) == "look-again", "the chooser's Look again")
        self.seen()
        self.keys("Return")
        time.sleep(WATCHED)
        if self.state()["window"] != "identity-chooser" or not unchosen():
            self.picture("look-again-chose")
            raise HarnessError("%s: Return on the chooser's Look again did not look again: %s, step %s" %
                               (self.language, describe(self.state()), self.step()))
        self.tab_to(lambda focus: leaf(focus) == "identity-details", "the certificate's Details")
        self.must("the certificate's Details", "Return", lambda: self.state()["window"] == "identity-details")
        if not unchosen():
            raise HarnessError("%s: Return on the certificate's Details chose it" % self.language)
        self.must("the certificate's details", "Escape", lambda: self.state()["window"] == "identity-chooser")
        self.tab_to(lambda focus: leaf(focus) == "cancel", "the chooser's Cancel", back=True)
        self.picture("chooser-on-cancel")
        self.must("the chooser's Cancel", "Return", lambda: self.state()["window"] == "tesk-main")
        if not unchosen():
            raise HarnessError("%s: Return on the chooser's Cancel chose its certificate" % self.language)
        self.tab_to(lambda focus: in_row(focus, row, "choose-certificate"), "Choose… of signature %d" % row)
        self.must("signature %d's Choose…" % row, "space", lambda: self.state()["window"] == "identity-chooser")
        self.expect_keyboard(lambda focus: leaf(focus) == "identity-row", "the certificate chooser", "its certificate")

    def place_box(self):
        """The box of signature 3 on page 2: the page chosen in the rail with the arrows, placed by
        Return on the page, moved with the arrows and resized with Shift and the arrows."""
        self.tab_to(lambda focus: leaf(focus) == "page-thumbnail", "the page rail")
        self.must("the page rail", "Down", lambda: self.state()["focus"]["path"].endswith(
            "page-thumbnail:%d" % BOX_PAGE))
        self.tesk.ask("wait-images 20000", timeout=30)
        self.tab_to(lambda focus: leaf(focus) == "placement-overlay", "the page")
        self.must("page %d" % BOX_PAGE, "Return", lambda: leaf(self.state().get("focus")) == "placement-box")
        box = self.state()["focus"]
        if re.findall(r"\d+", box["text"]) != [str(SIGNATURES), str(BOX_PAGE)]:
            raise HarnessError("%s: the box placed by Return reads %r" % (self.language, box["text"]))
        moves = (("Up", "y", -1), ("Right", "x", 1), ("shift+Right", "width", 1), ("shift+Down", "height", 1))
        for name, side, sign in moves:
            before = self.state()["focus"]

            def changed(before=before, side=side, sign=sign):
                focus = self.state().get("focus")
                return leaf(focus) == "placement-box" and (focus[side] - before[side]) * sign > 0

            self.must("the placed box", name, changed)
        self.picture("box-placed")

    def sign(self):
        stamps = self.session.peers["timestamps"]
        for job in range(1, SIGNATURES + 1):
            if job == 2:
                self.between_hurried(job - 1)
            elif job == 3:
                self.between_held(job - 1)
            self.review(job)
            pins = self.session.pin_requests()
            if job == 2:
                # The authority stops answering: the card signs, its time stamp never comes.
                stamps.hang()
            self.main_step("the review of signature %d of %d" % (job, SIGNATURES), "primary",
                           lambda: self.stage() != "signing reviewing", "review-%d-return" % job)
            self.wait(lambda: self.session.pin_requests() > pins, 60, "the card is not asked for signature %d" % job)
            if job == 2:
                self.timestamp_failure()
        self.tesk.ask("wait-phase result 60000", timeout=70)
        if self.session.pin_requests() - self.pins != SIGNATURES:
            raise HarnessError("%s: the card was asked for its PIN %d times" %
                               (self.language, self.session.pin_requests() - self.pins))

    def review(self, job):
        self.wait(lambda: self.stage() == "signing reviewing" and self.enabled_primary(), 60,
                  "no review of signature %d" % job)
        titles = [item["text"] for item in self.tesk.ask_json("texts") if item["kind"] == "label"]
        if not any(re.findall(r"\d+", title) == [str(job), str(SIGNATURES)] for title in titles):
            raise HarnessError("%s: the review names no signature %d of %d: %r" % (self.language, job, SIGNATURES,
                                                                                   titles[:8]))
        self.picture("review-%d" % job)
        # Read before it is confirmed.
        time.sleep(READING)

    def between_hurried(self, made):
        """Return twice 80 ms apart on "Prepare signature N of 3": the signature is prepared, and
        its review waits for a Return of its own."""
        self.wait(lambda: self.stage() == "signing idle" and self.enabled_primary(), 60,
                  "no way on after signature %d" % made)
        self.picture("after-%d" % made)
        self.until(lambda: self.keyboard_when(lambda focus: leaf(focus) == "primary"), SETTLE_BOUND)
        pins = self.session.pin_requests()
        self.twice("Return", 80)
        self.unconfirmed("Return twice 80 ms apart on Prepare signature %d" % (made + 1), pins)

    def between_held(self, made):
        """Before the last signature a hurried person: Return held 1.5 s on "Prepare signature N",
        a double-click on it, Tab to "Cancel this signature" while it is prepared; none of them
        confirms a review, and Return meant for Cancel declines it. Then the main steps by Return."""
        job = made + 1
        self.wait(lambda: self.stage() == "signing idle" and self.enabled_primary(), 60,
                  "no way on after signature %d" % made)
        self.picture("after-%d" % made)
        pins = self.session.pin_requests()
        self.until(lambda: self.keyboard_when(lambda focus: leaf(focus) == "primary"), SETTLE_BOUND)
        self.held("Return", 1.5)
        self.unconfirmed("Return held 1.5 s on Prepare signature %d" % job, pins)
        self.picture("review-%d-held" % job)
        self.decline(job)

        prepare = self.until(lambda: self.keyboard_when(lambda focus: leaf(focus) == "primary"), SETTLE_BOUND)
        if not prepare:
            raise HarnessError("%s: declined, the screen is not on Prepare; %s" % (self.language, describe(self.state())))
        self.double_click(prepare["focus"], 120)
        self.unconfirmed("a double-click on Prepare signature %d" % job, pins)
        self.decline(job)

        # A Return made as soon as the review shows and taken late, the program held up 0.8 s:
        # timed when it was made, it confirms nothing. The program's stamps tell whether it was
        # made within the arming time. On a loaded machine the run may see the review only late:
        # where the program then tells it is armed, the try is void before its Return and the
        # review declined and shown again; a Return that was stamped past the arming time all the
        # same is a deliberate one, which confirms, and the whole run is made anew (RunAgain).
        what = "%s: a Return made as review %d showed, taken 0.8 s later" % (self.language, job)

        def hurried():
            self.until(lambda: self.keyboard_when(lambda focus: leaf(focus) == "primary"), SETTLE_BOUND)
            self.seen()
            self.keys("Return")
            # Looked for often: the Return is to be made as the review shows.
            if not self.until(lambda: self.stage() == "signing reviewing", KEY_BOUND, every=0.01):
                # A Return the program held as made, by its stamp, within the arming time of
                # "Prepare" is made again once the screen is armed; one held past it is the
                # program's fault, and no held Return at all is said with what it judged.
                report = self.tesk.ask_json("presses report")
                early = [entry for entry in report["judged"] if entry.get("press") == "Return" and entry["held"] and
                         entry["arrived"] is not None and entry["made"] < entry["arrived"] + entry["armingTime"]]
                if not early:
                    raise HarnessError("%s: no review after Return on Prepare; the program judged: %s" % (what, self.judging()))
                print("again: %s: the Return on Prepare was made within its arming time: %s" % (what, press_judged(early[0])),
                      flush=True)
                self.seen()
                self.keys("Return")
                self.wait(lambda: self.stage() == "signing reviewing", 60, "no review after Return on Prepare", every=0.01)
            if self.state().get("armed"):
                return UNMADE
            os.kill(self.tesk.process.pid, signal.SIGSTOP)
            try:
                self.keys("Return")
                time.sleep(0.8)
            finally:
                os.kill(self.tesk.process.pid, signal.SIGCONT)
            self.until(lambda: self.session.pin_requests() != pins or self.stage() != "signing reviewing", WATCHED)
            return self.session.pin_requests() != pins or self.stage() != "signing reviewing"

        def again(confirmed, void):
            if confirmed is True and void:
                raise RunAgain("%s: the Return was stamped past the arming time and confirmed the review, as a "
                               "deliberate one does: the case cannot be made again in this run; %s" %
                               (what, "; ".join(why for case, why in voided if case == what)))
            if confirmed is UNMADE or not confirmed:
                self.decline(job)

        confirmed, judged = timed_case(self, what, True, hurried, "Return", after=again, started=True)
        if confirmed:
            self.picture("confirmed-unseen")
            raise HarnessError("%s confirmed a review nobody read: %d PIN requests, step %s; %s" %
                               (what, self.session.pin_requests() - pins, self.step(), press_judged(judged)))
        self.no_file_written(what)

        # Return and Tab typed while the program is held up: the Tab, taken while the signature is
        # prepared, puts the keyboard on "Cancel this signature", where it stays as the review comes.
        # On a loaded machine the Tab may reach the program only once the review has come, and then
        # goes on from its main step as any Tab there does: the program's timeline tells, and the
        # review is declined and the keys typed again.
        for attempt in range(3):
            self.until(lambda: self.keyboard_when(lambda focus: leaf(focus) == "primary"), SETTLE_BOUND)
            self.tesk.ask("timeline start")
            self.while_busy("Return", "Tab")
            self.wait(lambda: self.stage() == "signing reviewing", 60, "no review after Return and Tab")
            time.sleep(READING)
            if self.taken_before_the_review("Tab"):
                break
            if attempt == 2:
                print("%s: the Tab typed as signature %d was prepared came after its review three times" %
                      (self.language, job), flush=True)
                self.tab_to(lambda focus: leaf(focus) == "cancel-signature", "Cancel this signature")
                break
            self.decline(job)
        state = self.state()
        if leaf(state.get("focus")) != "cancel-signature":
            self.faults.append("%s: the review took the keyboard from Cancel this signature; %s" %
                               (self.language, describe(state)))
            self.picture("keyboard-moved")
        else:
            self.picture("review-%d-on-cancel" % job)
        self.press("the review with the keyboard on Cancel this signature", "Return",
                   lambda: self.stage() == "signing idle" and self.enabled_primary(), "cancel-return")
        if self.session.pin_requests() != pins:
            raise HarnessError("%s: Return on Cancel this signature signed" % self.language)
        self.no_file_written("Return on Cancel this signature")
        self.main_step("the screen after signature %d of %d" % (made, SIGNATURES), "primary",
                       lambda: self.stage() != "signing idle", "after-%d-return" % made)

    def taken_before_the_review(self, key):
        """Whether the program took `key`, typed since its timeline started, before a review came."""
        for _, event in json.loads(self.tesk.ask("timeline report")):
            if event == "typed " + key:
                return True
            if event.split()[:2] == ["signing", "reviewing"]:
                return False
        raise HarnessError("%s: the program took no %s" % (self.language, key))

    def between(self, made):
        """The screen after a signature, whose main step prepares the next one."""
        self.wait(lambda: self.stage() == "signing idle" and self.enabled_primary(), 60,
                  "no way on after signature %d" % made)
        self.picture("after-%d" % made)
        self.main_step("the screen after signature %d of %d" % (made, SIGNATURES), "primary",
                       lambda: self.stage() != "signing idle", "after-%d-return" % made)

    def timestamp_failure(self):
        """The error sheet over the recovery screen, answered by Return; then the authority
        answers again and the recovery screen's main step asks it again."""
        stamps = self.session.peers["timestamps"]
        self.tesk.ask("wait-widget failure-sheet 90000", timeout=100)
        self.wait(lambda: self.state()["window"] == "failure-sheet", 10, "the error sheet has no keyboard")
        self.picture("timestamp-failed")
        self.must("the time-stamp error sheet", "Return", lambda: not self.shows("failure-sheet") and
                  self.shows("retry-timestamp"))
        self.picture("recovery")
        stamps.resume()
        stopped = self.step()
        self.main_step("the recovery screen", "retry-timestamp", lambda: self.step() != stopped, "recovery-return")
        # Once the time stamp has come, the screen leads on to the next signature.
        self.wait(lambda: self.stage() == "signing idle", 60, "the time stamp asked again does not come")

    def file_fields(self):
        return self.file_fields_of("saveDocumentDialog")

    def file_fields_of(self, dialog):
        return [item["text"] for item in self.tesk.ask_json("texts " + dialog) if item["kind"] == "field"]

    def cancel_save_dialog(self):
        """Escape in the save dialog: the result again, with the keyboard on its Save."""
        self.must("the save dialog", "Escape", lambda: self.state()["window"] == "tesk-main")
        self.until(lambda: self.keyboard_when(lambda focus: leaf(focus) == "save"), SETTLE_BOUND)

    def twice_on_save(self, names, what):
        """Two keys 80 ms apart on the result's Save, once it has been seen: the first opens the
        save dialog, the second does nothing there, and nothing is written."""
        self.until(lambda: self.state().get("armed"), SETTLE_BOUND)
        self.keys_apart(80, *names)
        self.wait(lambda: self.state()["window"] == "saveDocumentDialog" or
                  self.document_folder_holds() != [os.path.basename(self.document)], KEY_BOUND, "%s opened nothing" % what)
        time.sleep(WATCHED)
        self.no_file_written(what)
        if self.state()["window"] != "saveDocumentDialog":
            self.picture("save-dialog-gone")
            raise HarnessError("%s: %s: the save dialog did not stand; %s" % (self.language, what, describe(self.state())))

    def save_and_quit(self, document):
        tesk = self.tesk
        folder = os.path.dirname(document)
        self.picture("result")
        self.until(lambda: self.keyboard_when(lambda focus: leaf(focus) == "save"), SETTLE_BOUND)
        # Quitting asks about the signatures not saved: Return twice 80 ms apart on its Save…
        # opens the save dialog, which stands; nothing is written and the program stays.
        self.seen()
        self.keys("ctrl+q")
        self.wait(lambda: self.state()["window"] == "unsaved-signatures", KEY_BOUND,
                  "Ctrl+Q with the signatures unsaved asked nothing")
        self.twice("Return", 80)
        self.wait(lambda: self.state()["window"] == "saveDocumentDialog" or
                  self.document_folder_holds() != [os.path.basename(self.document)], KEY_BOUND,
                  "Return twice on the question's Save… opened nothing")
        time.sleep(WATCHED)
        self.no_file_written("Return twice 80 ms apart on the question's Save…")
        if tesk.process.poll() is not None or self.state()["window"] != "saveDocumentDialog":
            raise HarnessError("%s: Return twice 80 ms apart on the question's Save…: the save dialog did not stand" %
                               self.language)
        self.cancel_save_dialog()
        # Return where the keyboard is on no button: the list of the signatures made. The button
        # drawn as the default, Save, takes it.
        self.tab_to(lambda focus: leaf(focus) == "signatures-made", "the list of the signatures made")
        # Held 1.5 s: its first press opens the save dialog, its repeats answer nothing there.
        self.held("Return", 1.5)
        self.until(lambda: self.state()["window"] == "saveDocumentDialog" or
                   self.document_folder_holds() != [os.path.basename(self.document)], KEY_BOUND)
        self.no_file_written("Return held 1.5 s on the result")
        if self.state()["window"] != "saveDocumentDialog":
            self.faults.append("%s: the result, with the keyboard on the list: Return did nothing" % self.language)
            self.picture("result-return")
            raise Stop()
        self.picture("save-dialog")
        offered = self.file_fields()
        # Return twice 80 ms apart on Save: the dialog opens and stands, its Save untouched.
        self.cancel_save_dialog()
        self.twice_on_save(["Return", "Return"], "Return twice 80 ms apart on Save signed document…")
        # Return then Space: the Space meant for Save replaces no offered name.
        self.cancel_save_dialog()
        self.twice_on_save(["Return", "space"], "Return then Space on Save signed document…")
        if self.file_fields() != offered:
            self.faults.append("%s: Return then Space on Save: the dialog's name field holds %r, not the offered %r" %
                               (self.language, self.file_fields(), offered))
        # A double-click on Save: its first click opens the dialog, its second presses nothing there.
        self.cancel_save_dialog()
        save = self.tab_to(lambda focus: leaf(focus) == "save", "Save signed document…")
        if save:
            self.double_click(save["focus"], 120)
            self.wait(lambda: self.state()["window"] == "saveDocumentDialog" or
                      self.document_folder_holds() != [os.path.basename(self.document)], KEY_BOUND,
                      "a double-click on Save opened nothing")
            time.sleep(WATCHED)
            self.no_file_written("a double-click on Save signed document…")
            if self.state()["window"] != "saveDocumentDialog" or self.file_fields() != offered:
                raise HarnessError("%s: a double-click on Save: the save dialog did not stand as it opened; %s" %
                                   (self.language, describe(self.state())))
        # Return twice in the dialog: it saves, and the second press no Show in Folder of the result.
        self.until(lambda: self.state().get("armed"), SETTLE_BOUND)
        shown = len(self.session.shown_items())
        self.twice("Return", 80)
        self.wait(lambda: self.shows("show-in-folder"), KEY_BOUND, "Return twice in the save dialog saved nothing")
        time.sleep(WATCHED)
        if len(self.session.shown_items()) != shown:
            self.faults.append("%s: the second of two Returns in the save dialog pressed Show in Folder" % self.language)
        self.picture("saved")
        saved = [os.path.join(folder, name) for name in os.listdir(folder) if name != os.path.basename(document)]
        if len(saved) != 1:
            raise HarnessError("%s: beside the original after the save: %r" % (self.language, os.listdir(folder)))
        self.must("the result", "ctrl+w", lambda: self.tesk.ask("phase") == "empty")
        self.must("the empty window", "ctrl+q", lambda: tesk.process.poll() is not None)
        status = tesk.ends()
        if status != 0:
            raise HarnessError("%s: the program ended with %d: %s" % (self.language, status, tesk.error_output()))
        return saved[0]


def make_finding_document(path):
    """One page with an annotation placed outside its visible area: a document whose review finds
    something to check."""
    text = b"BT /F1 24 Tf 72 720 Td (A document with a finding) Tj ET"
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >>"
               b" /Contents 5 0 R /Annots [6 0 R] >>",
               b"<< /Length %d >>\nstream\n%s\nendstream" % (len(text), text),
               b"<< /Type /Annot /Subtype /Square /Rect [640 900 700 960] /F 4 >>"]
    write_pdf(path, objects)


def open_in_a_hurry(session, document, out, language, make_run=KeyboardRun):
    """The document with a finding opened from the Open dialog: one click on the empty window's
    Choose PDF… while another program's window is the active one opens the dialog, its name typed
    at once as the dialog shows arrives whole, and Return twice 80 ms apart opens it: the second
    Return is no press on the review that the first brought, which stands. Return held on the
    review, once it has been seen, goes on to the plan, and its repeats open no chooser there."""
    run = make_run(session, document, out, language, args=[])
    tesk = run.tesk
    run.wait(lambda: run.state()["window"] == "tesk-main", 20, "the empty window has no keyboard")
    run.until(lambda: run.state().get("armed"), SETTLE_BOUND)
    choose = run.tab_to(lambda focus: leaf(focus) == "choose-pdf", "Choose PDF…")
    run.click_from_another(choose["focus"], lambda: run.state()["window"] == "openDocumentDialog",
                           "one click on Choose PDF… while another program was active")
    # The name typed at once as the dialog shows, at a typist's 25 keys a second: its space arrives.
    typed = os.path.join("~", os.path.relpath(document, session.env["HOME"]))
    run.type_text(typed)
    fields = run.until(lambda: typed in run.file_fields_of("openDocumentDialog") and run.file_fields_of("openDocumentDialog"),
                       KEY_BOUND) or run.file_fields_of("openDocumentDialog")
    if typed not in fields:
        run.picture("name-typed")
        raise HarnessError("%s: %r typed as the Open dialog showed: its name field holds %r" % (language, typed, fields))
    run.until(lambda: run.state().get("armed"), SETTLE_BOUND)
    run.twice("Return", 80)
    tesk.ask("wait-phase reviewing|planning 30000", timeout=40)
    time.sleep(WATCHED)
    if tesk.ask("phase") != "reviewing":
        run.picture("review-skipped")
        raise HarnessError("%s: Return twice 80 ms apart in the Open dialog left the review of a document with a "
                           "finding: phase %s" % (language, tesk.ask("phase")))
    run.picture("finding-review")
    run.until(lambda: run.state().get("armed"), SETTLE_BOUND)
    run.held("Return", 1.5)
    run.wait(lambda: tesk.ask("phase") == "planning", KEY_BOUND, "Return held on the review went on to no plan")
    time.sleep(WATCHED)
    # A chooser the repeats opened would have the keyboard. On a loaded machine the program may
    # take the keyboard's coming back from the Open dialog late, and tell no window till then.
    if run.until(lambda: run.state()["window"], SETTLE_BOUND * load_factor()) != "tesk-main":
        run.picture("chooser-opened")
        raise HarnessError("%s: Return held on the review: its repeats reached the plan (%s)" %
                           (language, describe(run.state())))
    run.picture("finding-plan")
    run.seen()
    run.keys("ctrl+q")
    if tesk.ends() != 0:
        raise HarnessError("%s: the program ended with an error: %s" % (language, tesk.error_output()))


def check_saved(document, saved, language):
    """Three valid signatures, the second with the time stamp asked again; the visible one drawn
    on its page, no other page changed."""
    listing = subprocess.run(["pdfsig", "-nocert", saved], capture_output=True, text=True).stdout
    if listing.count("Signature is Valid.") != SIGNATURES:
        fail("%s: pdfsig finds not %d valid signatures:\n%s" % (language, SIGNATURES, listing))
    data = open(saved, "rb").read()
    stamped = []
    for number, found in enumerate(re.finditer(rb"/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\]", data), 1):
        a, b, c, _ = (int(value) for value in found.groups())
        cms = bytes.fromhex(data[a + b + 1:c - 1].decode())
        if signer_parts(cms[:next(der_items(cms))[2]])[1] is not None:
            stamped.append(number)
    if stamped != [2]:
        fail("%s: the signatures with a time stamp are %r, not signature 2 alone" % (language, stamped))
    for page in (1, BOX_PAGE, BOX_PAGE + 1):
        drawn = rendered(saved, page) != rendered(document, page)
        if drawn != (page == BOX_PAGE):
            fail("%s: page %d is %s after signing" % (language, page, "changed" if drawn else "unchanged"))


# One press of each kind a person makes on a screen's main step: a Return, a Space and a Return
# held 120 ms (shorter than the X server's repeat delay: one press, its release late).
ONE_PRESS = ("Return", "space", "Return held 120 ms")


class OnePress(KeyboardRun):
    """Every step that turns the screen, taken by each kind of press once the screen has been seen:
    the screen the press brings takes nothing of it (not its release, nor the default button it
    puts the keyboard on)."""

    def once(self, way):
        self.seen()
        if way == "Return held 120 ms":
            subprocess.run(["xdotool", "keydown", "--clearmodifiers", "Return"], env=self.session.env, check=True)
            time.sleep(0.12)
            subprocess.run(["xdotool", "keyup", "Return"], env=self.session.env, check=True)
        else:
            self.keys(way)

    def turns(self, what, way, arrived, stands):
        """`way` on the step `what`: the next screen arrives and stands as it came."""
        self.once(way)
        self.wait(arrived, KEY_BOUND, "%s on %s brought nothing" % (way, what))
        time.sleep(WATCHED)
        if not stands():
            self.picture("took-the-press")
            raise HarnessError("%s: %s on %s reached the screen it brought: %s; %s" % (
                self.language, way, what, self.step(), describe(self.state())))

    def plan_shown_alone(self):
        return (self.tesk.ask("phase") == "planning" and self.state()["window"] == "tesk-main" and
                leaf(self.state().get("focus")) == "choose-certificate")

    def review_to_plan(self, what):
        """Plan signatures… by each press: the plan alone, its keyboard on Choose…; Escape back."""
        for way in ONE_PRESS:
            self.wait(lambda: self.keyboard_when(lambda focus: leaf(focus) == "plan-signatures"), SETTLE_BOUND,
                      "%s: the keyboard is not on Plan signatures…" % what)
            self.turns("Plan signatures… of " + what, way, lambda: self.tesk.ask("phase") == "planning",
                       self.plan_shown_alone)
            self.seen()
            self.keys("Escape")
            self.wait(lambda: self.tesk.ask("phase") == "reviewing", KEY_BOUND, "Escape left no plan")

    def choose_certificate(self, row):
        self.must("signature %d's Choose…" % row, "space", lambda: self.state()["window"] == "identity-chooser")
        self.tab_to(lambda focus: leaf(focus) == "identity-row", "the chooser's certificate")
        self.must("the certificate chooser's row", "Return", lambda: self.state()["window"] == "tesk-main" and
                  CARD_SIGNER in text_of(self.tesk, "plan-row:%d" % row))

    def unsigned_review(self):
        return (self.stage() == "signing reviewing" and self.session.pin_requests() == self.pins and
                self.state()["window"] == "tesk-main")

    def plan_and_sign(self):
        self.plan_row_and_more()
        # Review and sign… by each press: the review stands unconfirmed; back to the plan.
        for way in ONE_PRESS:
            self.tab_to(lambda focus: leaf(focus) == "review-and-sign", "Review and sign…", back=True)
            self.turns("Review and sign…", way, lambda: self.stage() == "signing reviewing" and self.enabled_primary(),
                       self.unsigned_review)
            self.tab_to(lambda focus: leaf(focus) == "back-to-plan", "Back to plan", back=True)
            self.must("the review", "space", lambda: self.tesk.ask("phase") == "planning")
        # The leaving question's default, Cancel, by each press: the plan stands, nothing begun.
        for way in ONE_PRESS:
            self.seen()
            self.keys("ctrl+w")
            self.wait(lambda: self.state()["window"] == "leave-plan", KEY_BOUND, "Ctrl+W on the plan asked nothing")
            self.turns("Leave this plan?'s Cancel", way, lambda: self.state()["window"] == "tesk-main",
                       lambda: self.tesk.ask("phase") == "planning" and self.state()["window"] == "tesk-main")
        # Each review's confirmation by its own press: the screen after it takes nothing.
        self.tab_to(lambda focus: leaf(focus) == "review-and-sign", "Review and sign…", back=True)
        self.must("the plan", "Return", lambda: self.stage() == "signing reviewing")
        for job, way in enumerate(ONE_PRESS, 1):
            self.review(job)
            pins = self.session.pin_requests()
            last = job == SIGNATURES
            self.turns("the confirmation of signature %d" % job, way,
                       lambda: (self.tesk.ask("phase") == "result" if last else
                                self.stage() == "signing idle" and self.enabled_primary()),
                       lambda: self.session.pin_requests() == pins + 1 and (
                           self.tesk.ask("phase") == "result" and self.state()["window"] == "tesk-main" if last else
                           self.stage() == "signing idle"))
            if not last:
                self.must("the screen after signature %d" % job, "Return", lambda: self.stage() == "signing reviewing")

    def plan_row_and_more(self):
        self.tab_to(lambda focus: in_row(focus, 1, "choose-certificate"), "Choose… of signature 1")
        self.choose_certificate(1)
        for row in range(2, SIGNATURES + 1):
            self.must("the plan", "ctrl+n", lambda row=row: self.shows("plan-row:%d" % row))
            self.tab_to(lambda focus, row=row: in_row(focus, row, "choose-certificate"), "Choose… of signature %d" % row)
            self.choose_certificate(row)

    def save_steps(self):
        """The result's Save, and the quitting question's Save…, by each press: the save dialog
        stands with the name it offered, nothing written."""
        self.until(lambda: self.keyboard_when(lambda focus: leaf(focus) == "save"), SETTLE_BOUND)
        offered = None
        for way in ONE_PRESS:
            for what, ask in (("Save signed document…", None), ("the quitting question's Save…", "ctrl+q")):
                self.until(lambda: self.keyboard_when(lambda focus: leaf(focus) == "save"), SETTLE_BOUND)
                if ask:
                    self.seen()
                    self.keys(ask)
                    self.wait(lambda: self.state()["window"] == "unsaved-signatures", KEY_BOUND,
                              "Ctrl+Q with the signatures unsaved asked nothing")
                self.turns(what, way, lambda: self.state()["window"] == "saveDocumentDialog",
                           lambda: self.state()["window"] == "saveDocumentDialog" and
                           self.document_folder_holds() == [os.path.basename(self.document)] and
                           self.tesk.process.poll() is None and self.file_fields() == (offered or self.file_fields()))
                offered = offered or self.file_fields()
                self.cancel_save_dialog()


def one_press_each_turn(session, document, finding, out, language):
    """Every step that turns the screen, taken by each kind of press (see OnePress)."""
    with_finding = OnePress(session, finding, os.path.join(out, "finding"), language)
    with_finding.tesk.ask("wait-phase reviewing 30000", timeout=40)
    with_finding.review_to_plan("a document with a finding")
    with_finding.tesk.kill()
    run = OnePress(session, document, out, language)
    run.tesk.ask("wait-phase planning 30000", timeout=40)
    run.wait(lambda: run.state()["window"] == "tesk-main", 20, "the document window has no keyboard")
    run.seen()
    run.keys("Escape")
    run.wait(lambda: run.tesk.ask("phase") == "reviewing", KEY_BOUND, "Escape on a new plan left no plan")
    run.review_to_plan("a document without findings")
    try:
        run.must("the review", "Return", lambda: run.tesk.ask("phase") == "planning")
        run.plan_and_sign()
        run.save_steps()
    except Stop:
        run.faults.append("%s: one press on each step: the run cannot go on by keys" % language)
    run.tesk.kill()
    return run.faults


def run(session, document, out, language, make_run=KeyboardRun):
    """The whole signing by keys; the faults met on the way. A run that met a case it could not
    make again (RunAgain: a busy machine made a hurried key late, and the program rightly took it)
    is made anew, as often as the load asks; the faults it met before stay met."""
    original = sha256(document)
    earlier = []
    runs = 1 + load_factor()
    for made in range(1, runs + 1):
        keyboard = make_run(session, document, out, language)
        try:
            keyboard.plan()
            keyboard.sign()
            saved = keyboard.save_and_quit(document)
            break
        except RunAgain as error:
            keyboard.tesk.kill()
            session.peers["timestamps"].resume()
            earlier += keyboard.faults
            if made == runs:
                raise HarnessError("\n  ".join(earlier + ["%s (in each of %d runs)" % (error, runs)])) from error
            print("again: %s: the whole run, %d of at most %d: %s" % (language, made + 1, runs, error), flush=True)
        except HarnessError as error:
            # What went wrong before the run stopped often tells why it stopped.
            raise HarnessError("\n  ".join(earlier + keyboard.faults + [str(error)])) from error
        except Stop:
            keyboard.tesk.kill()
            session.peers["timestamps"].resume()  # were it left hanging, the next run's stamps would wait
            keyboard.faults.append("%s: the run cannot go on by keys" % language)
            return earlier + keyboard.faults
    if sha256(document) != original:
        fail("%s: the original document changed" % language)
    checked = subprocess.run(["qpdf", "--check", saved], capture_output=True, text=True)
    if checked.returncode != 0:
        fail("%s: qpdf --check finds the saved file damaged:\n%s%s" % (language, checked.stdout[-1500:], checked.stderr))
    check_saved(document, saved, language)
    os.remove(saved)
    return earlier + keyboard.faults


def main():
    # The person's hand and the desktop ahead of the machine's load (window_session.hand_first).
    hand_first()
    build, out, driven = (os.path.abspath(argument) for argument in sys.argv[1:4])
    missing = missing_tools() + [tool for tool in ("xdotool", "openbox", "xmessage") if shutil.which(tool) is None]
    if missing:
        print("SKIP: the keyboard's run needs " + ", ".join(missing))
        return SKIPPED
    # The languages to run, each in the same session one after the other; the suite runs each
    # language as a test of its own, side by side, with its failure report in its own folder.
    languages = sys.argv[4:] or ["en", "cs"]
    faults = []
    try:
        report = os.path.join(out, languages[0]) if len(languages) == 1 else out
        with WindowSession(build, driven, window_manager=True, report=report) as session:
            folder = session.path("documents")
            os.makedirs(folder)
            document = os.path.join(folder, "Contract twelve pages.pdf")
            make_document(document)
            # In the home folder, typed from there: "~/a b.pdf".
            finding = os.path.join(session.env["HOME"], "a b.pdf")
            make_finding_document(finding)
            for language in languages:
                open_in_a_hurry(session, finding, os.path.join(out, "finding"), language)
                faults += one_press_each_turn(session, document, finding, os.path.join(out, "one-press"), language)
                met = run(session, document, out, language)
                print("%s run: %s" % (language, "%d keys did nothing" % len(met) if met else "ok"), flush=True)
                faults += met
            if faults:
                fail("keys that did not do what the screen promised:\n  " + "\n  ".join(faults))
    except HarnessError as error:
        fail("\n  ".join(faults + [str(error)]))
    if voided_note():
        print(voided_note())
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
