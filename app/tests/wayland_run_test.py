#!/usr/bin/python3
"""The window run on Wayland: the installed program natively on a headless Wayland compositor, as a
new user of a Wayland desktop meets it, every key and click made with a real event time:

    wayland_run_test.py BUILD_DIR OUT_DIR DRIVEN_PROGRAM INPUT_CLIENT

The compositor is Debian's sway, headless (WLR_BACKENDS=headless, the pixman renderer, one output
of 1280 × 900); it refuses to run as root, so it, the program and every helper of the stage
(window_session.py: the bus, the keyring, the file manager stand-in; the card is a folder of
theirs) run as the unprivileged user nobody. INPUT_CLIENT (app/tests/wayland/wayland_input.c) is the person's
keyboard and mouse: the compositor's virtual keyboard and pointer, each event stamped with the
CLOCK_MONOTONIC milliseconds it is made at, as libinput stamps them (a key stamped 0, as wtype
stamps it, is no key a person pressed).

On that stage, in English, the keyboard run of keyboard_run_test.py goes as under X: a document
with a finding opened from the Open dialog by one click on "Choose PDF…" while another Wayland
client's window has the keyboard, its name typed at once, Return twice and Return held on the
review; then a signing by keys alone, three signatures planned, reviewed and confirmed, with the
hurried presses on the review and the save steps acting on nothing (Return twice 20 and 80 ms
apart, held 1.5 s, a double-click, keys typed while the program is held up), the file saved and
judged by pdfsig (three valid signatures). Row 1's certificate chooser is opened with Space here,
not by a double-click: after a click beside the chooser a Wayland compositor keeps the keyboard on
the window clicked (the chooser is not the active window), which the driver's reading of the
keyboard would take for a chooser without it. What counts there is what the keys do, which the next
run checks: after a click on the document window beside the open chooser, Tab moves the chooser's
keyboard and the chooser shows it (the compositor's picture of it, read back with grim, changes),
Escape closes it and Return chooses its certificate. With sway's default of the keyboard following
the pointer, a click 0.15 s after the pointer came from another client's window onto "Choose PDF…"
opens the Open dialog. Then, with QT_QPA_PLATFORM=wayland set, as many Wayland users have
it, a signature is made through Debian's own pinentry-qt, the PIN typed into its dialog.

Exits 77 (skipped), saying why, where the machine has no sway, no Qt Wayland plugin (Qt 6's for
the program, Qt 5's for pinentry-qt), no input client (its libraries or protocols were missing at
the build) or the compositor cannot start.
"""
import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
LEAK_SUPPRESSIONS = os.path.join(HERE, "wayland", "wayland.lsan.supp")
sys.path.insert(0, HERE)

import keyboard_run_test  # noqa: E402
from keyboard_run_test import (KEY_BOUND, READING, WATCHED, KeyboardRun, describe, in_row, leaf,  # noqa: E402
                               make_finding_document)
from window_run_test import CARD_SIGNER, make_document, text_of  # noqa: E402
from window_session import (CARD_PIN, HarnessError, WindowSession, line_within, missing_tools, press_judged,  # noqa: E402
                            start_helper, timed_case)

SKIPPED = 77
NOBODY = (65534, 65534)
OUTPUT = (1280, 900)
QT_WAYLAND_PLUGIN = "/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so"
# Debian's pinentry-qt is a Qt 5 program.
QT5_WAYLAND_PLUGIN = "/usr/lib/x86_64-linux-gnu/qt5/plugins/platforms/libqwayland-generic.so"


class Unavailable(Exception):
    """The compositor cannot start here: the run is skipped, saying why."""


class InputClient:
    """The virtual keyboard and pointer, one command a line (see wayland_input.c)."""

    def __init__(self, command, env):
        self.process = subprocess.Popen(command, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, start_new_session=True)
        ready = line_within(self.process.stdout, 20, "the input client").decode().strip()
        if ready != "ready":
            raise HarnessError("the input client did not start: %s" % self.process.stderr.read1().decode())

    def ask(self, command):
        self.process.stdin.write(command.encode("utf-8") + b"\n")
        self.process.stdin.flush()
        answer = line_within(self.process.stdout, 20, "the input client's answer to %r" % command).decode().strip()
        if answer != "ok":
            raise HarnessError("the input client, %r: %s" % (command, answer or "ended"))


class WaylandSession(WindowSession):
    platform = "wayland"

    def __init__(self, build, driven, tool, **arguments):
        super().__init__(build, driven, user=NOBODY, **arguments)
        self.tool = tool

    def _display(self):
        self.env.pop("DISPLAY", None)
        config = self.path("sway.conf")
        with open(config, "w") as out:
            # The keyboard goes where a click puts it, never where the pointer merely passes.
            out.write("xwayland disable\nfocus_follows_mouse no\nmouse_warping none\n"
                      "output * bg #3c5a78 solid_color\n")
        os.chown(config, *self.user)
        runtime = self.env["XDG_RUNTIME_DIR"]
        # What was there before a start: a start that ended may have left its own.
        before = {"start": None, "names": set(os.listdir(runtime))}

        def sockets(sway):
            # Its display's socket and its own one for commands, once both are there.
            names = set(os.listdir(runtime))
            if before["start"] is not sway:
                if before["start"] is not None:
                    before["names"] = names
                before["start"] = sway
            names -= before["names"]
            found = ([name for name in names if name.startswith("wayland-") and not name.endswith(".lock")],
                     [name for name in names if name.startswith("sway-ipc.")])
            return found if all(found) else None

        try:
            sway, (displays, ipc) = start_helper(
                self.as_user(["sway", "--config", config]), "sway", sockets,
                env=dict(self.env, WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman"))
        except HarnessError as error:
            raise Unavailable(str(error))
        self.helpers.append(sway)
        self.env.update(WAYLAND_DISPLAY=sorted(displays)[0], SWAYSOCK=os.path.join(runtime, ipc[0]))
        # Under LeakSanitizer, read where the user surely reaches it.
        suppressions = shutil.copy2(LEAK_SUPPRESSIONS, self.path("wayland.lsan.supp"))
        os.chown(suppressions, *self.user)
        self.env["LSAN_OPTIONS"] = ":".join(filter(None, [self.env.get("LSAN_OPTIONS"), "suppressions=" + suppressions]))
        self.swaymsg("output * mode %dx%d position 0 0" % OUTPUT)
        tool = shutil.copy2(self.tool, self.path("bin", "tesk_wayland_input"))  # where the user surely reaches it
        os.chown(tool, *self.user)
        self.input = InputClient(self.as_user([tool]), self.env)
        self.helpers.append(self.input.process)

    def swaymsg(self, *arguments):
        done = subprocess.run(self.as_user(["swaymsg", *arguments]), env=self.env, capture_output=True, text=True,
                              timeout=20)
        if done.returncode != 0:
            raise HarnessError("swaymsg %s: %s %s" % (" ".join(arguments), done.stdout, done.stderr))
        return done.stdout

    def windows(self):
        """The compositor's windows: (pid, floating, focused, left, top, width, height of the
        content)."""
        found = []

        def walk(node, floating):
            if node.get("pid"):
                rect, inner = node["rect"], node["window_rect"]
                found.append((node["pid"], floating, node.get("focused", False), rect["x"] + inner["x"],
                              rect["y"] + inner["y"], inner["width"], inner["height"]))
            for child in node.get("nodes", []):
                walk(child, floating)
            for child in node.get("floating_nodes", []):
                walk(child, True)

        walk(json.loads(self.swaymsg("-t", "get_tree")), False)
        return found

    def focused_pid(self):
        return next((window[0] for window in self.windows() if window[2]), None)


class WaylandRun(KeyboardRun):
    """The keyboard run with the compositor's virtual keyboard and pointer."""

    # After a click beside the chooser the compositor keeps the keyboard on the window clicked:
    # chooser_after_a_click_beside checks what the keys do there.
    chooser_by_double_click = False
    # The compositor is the display server: stopped, nothing goes on.
    window_manager_apart = False

    def __init__(self, session, *arguments, **named):
        super().__init__(session, *arguments, **named)
        os.chown(self.folder, *session.user)  # the program puts its pictures there

    def keys(self, *names):
        self.session.input.ask("key " + " ".join(names))

    def keys_apart(self, gap, *names):
        self.session.input.ask("key --gap %d %s" % (gap, " ".join(names)))

    def held(self, name, seconds):
        """The key held down for `seconds`: the program repeats it meanwhile, as Wayland has
        clients do."""
        self.seen()
        self.session.input.ask("down " + name)
        time.sleep(seconds)
        self.session.input.ask("up " + name)

    def type_text(self, text):
        for character in text:
            self.session.input.ask("type " + character)
            time.sleep(0.04)

    def document_window(self):
        """Where the compositor shows the document window (its tiled window of the program):
        (left, top, width, height) of its content; None while it shows none."""
        return next(((left, top, width, height) for pid, floating, _, left, top, width, height in self.session.windows()
                     if pid == self.tesk.process.pid and not floating), None)

    def dialog_picture(self, name):
        """The compositor's own picture of the program's dialog (a floating window), read back with
        grim, as the person sees it; its bytes."""
        place = next(((left, top, width, height) for pid, floating, _, left, top, width, height in self.session.windows()
                      if pid == self.tesk.process.pid and floating), None)
        if not place:
            raise HarnessError("%s: the compositor shows no dialog of the program" % self.language)
        self.pictures += 1
        path = os.path.join(self.folder, "%02d-%s.png" % (self.pictures, name))
        subprocess.run(self.session.as_user(["grim", "-g", "%d,%d %dx%d" % place, path]), env=self.session.env,
                       check=True, timeout=20)
        with open(path, "rb") as picture:
            return picture.read()

    def point_at(self, focus):
        """The pointer to the middle of a widget of the document window (a Wayland client knows no
        place of its own on the screen: the compositor's tree tells it)."""
        place = self.document_window()
        if not place:
            raise HarnessError("%s: the compositor shows no document window of the program" % self.language)
        left, top = place[:2]
        self.session.input.ask("move %d %d %d %d" % (left + focus["x"] + focus["width"] // 2,
                                                     top + focus["y"] + focus["height"] // 2, *OUTPUT))

    def double_click(self, focus, gap):
        self.seen()
        self.point_at(focus)
        self.session.input.ask("click 2 %d" % gap)

    def click_from_another(self, focus, effect, what, follows=None, judged=False):
        """One click on the widget while another Wayland client's window (a second Tesk, floating
        in a corner) has the keyboard: the compositor gives the program the keyboard with the
        click, which acts. With `follows` (seconds), the keyboard follows the pointer (sway's
        default): the pointer comes from the other window, and the click is made `follows` seconds
        after it came. Where `judged`, whether the click acted, for the run to judge by its stamps."""
        other = subprocess.Popen(self.session.as_user([os.path.join(self.session.prefix, "bin", "tesk")]),
                                 env=dict(self.session.env, QT_QPA_PLATFORM="wayland"),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            before = self.document_window()
            self.wait(lambda: self.session.focused_pid() == other.pid, KEY_BOUND,
                      "another client's window never took the keyboard")
            # Floating in a corner, away from the click: the document window has its place again.
            self.session.swaymsg("[pid=%d] floating enable, resize set 320 240, move position %d %d" %
                                 (other.pid, OUTPUT[0] - 330, OUTPUT[1] - 250))
            self.wait(lambda: self.document_window() == before, KEY_BOUND,
                      "the document window did not get its place back")
            self.wait(lambda: not self.state()["window"], KEY_BOUND, "the program kept an active window")
            if follows is not None:
                self.session.input.ask("move %d %d %d %d" % (OUTPUT[0] - 170, OUTPUT[1] - 130, *OUTPUT))
                self.session.swaymsg("focus_follows_mouse yes")
            self.point_at(focus)
            if follows is not None:
                came = time.monotonic()
                self.wait(lambda: self.state()["window"], KEY_BOUND, "the keyboard did not follow the pointer")
                time.sleep(max(0.0, follows - (time.monotonic() - came)))
            self.session.input.ask("click")
            acted = bool(self.until(effect, KEY_BOUND))
            if judged:
                return acted
            if not acted:
                self.picture("click-eaten")
                raise HarnessError("%s: %s did nothing; %s" % (self.language, what, describe(self.state())))
        finally:
            if follows is not None:
                self.session.swaymsg("focus_follows_mouse no")
            if other.poll() is None:
                os.killpg(other.pid, 9)
            other.wait()


def chooser_after_a_click_beside(session, document, out):
    """The certificate chooser keeps the keyboard after a click on the document window beside it,
    as under X: Tab moves its keyboard where it shows, Escape then closes it (nothing chosen), and
    Return chooses its certificate."""
    run = WaylandRun(session, document, out, "chooser")
    tesk = run.tesk
    tesk.ask("wait-phase planning 30000", timeout=40)
    run.wait(lambda: run.state()["window"] == "tesk-main", 20, "the document window has no keyboard")
    header = {"x": 16, "y": 16, "width": 0, "height": 0}  # the file's name, a click on which does nothing

    def open_and_click_beside():
        run.tab_to(lambda focus: in_row(focus, 1, "choose-certificate"), "Choose… of signature 1")
        run.seen()
        run.keys("space")
        run.wait(lambda: run.state()["window"] == "identity-chooser", KEY_BOUND, "Space on Choose… opened no chooser")
        run.until(lambda: run.keyboard_when(lambda focus: leaf(focus) == "identity-row"), KEY_BOUND)
        run.point_at(header)
        session.input.ask("click")
        time.sleep(WATCHED)  # the click's activation settles

    # Tab there moves the chooser's keyboard, and the chooser shows where it went: its focus mark
    # moves in what the compositor shows of it.
    open_and_click_beside()
    before = run.dialog_picture("chooser-beside-before-tab")
    run.keys("Tab")
    time.sleep(WATCHED)
    if run.dialog_picture("chooser-beside-after-tab") == before:
        raise HarnessError("Tab beside the certificate chooser moved its keyboard unseen: the chooser looks the same")
    run.keys("Escape")
    run.wait(lambda: not run.shows("identity-chooser"), KEY_BOUND, "Escape beside the chooser left it open")
    for key, effect, what in (
            ("Escape", lambda: not run.shows("identity-chooser") and CARD_SIGNER not in text_of(tesk, "plan-row:1"),
             "closed the chooser"),
            ("Return", lambda: not run.shows("identity-chooser") and CARD_SIGNER in text_of(tesk, "plan-row:1"),
             "chose the certificate")):
        open_and_click_beside()
        run.picture("chooser-after-a-click-beside-%s" % key)
        run.keys(key)
        if not run.until(effect, KEY_BOUND):
            run.picture("chooser-%s-lost" % key)
            raise HarnessError("%s after a click beside the certificate chooser never %s; %s" %
                               (key, what, describe(run.state())))
    tesk.kill()


def click_as_the_keyboard_follows_the_pointer(session, document, out):
    """With sway's default of the keyboard following the pointer, the pointer comes from another
    client's window to the empty window's Choose PDF…, making the window the active one, and a click
    0.15 s after it came opens the Open dialog."""
    run = WaylandRun(session, document, out, "follows", args=[])
    what = "a click 0.15 s after the pointer came, the keyboard following it"

    def attempt():
        run.wait(lambda: run.state()["window"] == "tesk-main", 20, "the empty window has no keyboard")
        run.until(lambda: run.state().get("armed"), KEY_BOUND)
        choose = run.tab_to(lambda focus: leaf(focus) == "choose-pdf", "Choose PDF…")
        return run.click_from_another(choose["focus"], lambda: run.state()["window"] == "openDocumentDialog", what,
                                      follows=0.15, judged=True)

    def anew(opened, void):
        if void:
            # The empty window again: the program started anew.
            run.tesk.kill()
            run.tesk = session.start([], language="follows",
                                     preferences={"teskapp.settings.timestamp-authority": "netlock-qualified"})

    opened, judged = timed_case(run, what, False, attempt, after=anew)
    if not opened:
        run.picture("click-eaten")
        raise HarnessError("%s did nothing; %s; %s" % (what, press_judged(judged), describe(run.state())))
    run.tesk.kill()


def pin_dialog_on_wayland(session, document, out):
    """With QT_QPA_PLATFORM=wayland in the environment, as many Wayland users have it, the card's
    PIN is asked by Debian's own pinentry-qt: its dialog shows on the compositor, the PIN typed
    into it, and the signature is made."""
    stand_in = session.path("bin")
    path = session.env["PATH"]
    session.env["PATH"] = os.pathsep.join(part for part in path.split(os.pathsep) if part != stand_in)
    try:
        run = WaylandRun(session, document, out, "pin-dialog")
    finally:
        session.env["PATH"] = path
    tesk = run.tesk
    tesk.ask("wait-phase planning 30000", timeout=40)
    run.wait(lambda: run.state()["window"] == "tesk-main", 20, "the document window has no keyboard")
    run.plan_row(1)
    run.tab_to(lambda focus: leaf(focus) == "review-and-sign", "Review and sign…", back=True)
    run.seen()
    run.keys("Return")
    run.wait(lambda: run.stage() == "signing reviewing" and run.enabled_primary(), 60, "no review")
    time.sleep(READING)
    run.until(lambda: run.state().get("armed"), KEY_BOUND)
    run.keys("Return")
    dialog = run.until(lambda: next((window[0] for window in session.windows()
                                     if window[0] != tesk.process.pid and window[2]), None), 30)
    if not dialog:
        run.picture("no-pin-dialog")
        raise HarnessError("no PIN dialog took the keyboard (step %s): %s" % (run.step(), tesk.error_output()[-600:]))
    if shutil.which("grim"):
        # The whole screen as the compositor shows it: the program's own pictures hold only its
        # windows.
        subprocess.run(session.as_user(["grim", os.path.join(run.folder, "pin-dialog.png")]), env=session.env,
                       capture_output=True, timeout=20)
    pins = session.pin_requests()
    session.input.ask("type " + CARD_PIN)
    session.input.ask("key Return")
    try:
        tesk.ask("wait-phase result 60000", timeout=70)
    except HarnessError as error:
        run.picture("pin-dialog-unsigned")
        raise HarnessError("the PIN typed into pinentry-qt made no signature (step %s): %s" % (run.step(), error))
    if session.pin_requests() != pins:
        raise HarnessError("the test's own PIN dialog was asked, not pinentry-qt")
    run.picture("signed")
    tesk.kill()


SCENARIOS = [chooser_after_a_click_beside, click_as_the_keyboard_follows_the_pointer, pin_dialog_on_wayland]


def main():
    build, out, driven = (os.path.abspath(argument) for argument in sys.argv[1:4])
    tool = sys.argv[4] if len(sys.argv) > 4 else ""
    missing = [tool for tool in missing_tools() if tool != "Xvfb"] + \
        [name for name in ("sway", "swaymsg", "setpriv") if shutil.which(name) is None]
    if not tool or not os.path.exists(tool):
        missing.append("the virtual keyboard and pointer client (built where libwayland-dev, libxkbcommon-dev and "
                       "librust-wayland-protocols-dev, which holds the virtual pointer's protocol, are installed)")
    if not os.path.exists(QT_WAYLAND_PLUGIN):
        missing.append("Qt's Wayland plugin (qt6-wayland)")
    if shutil.which("pinentry-qt") is None or not os.path.exists(QT5_WAYLAND_PLUGIN):
        missing.append("a PIN dialog that shows on Wayland (pinentry-qt, qtwayland5)")
    if missing:
        print("SKIP: the Wayland run needs " + ", ".join(missing))
        return SKIPPED
    faults = []
    try:
        with WaylandSession(build, driven, tool, report=out) as session:
            folder = session.path("documents")
            os.makedirs(folder)
            document = os.path.join(folder, "Contract twelve pages.pdf")
            make_document(document)
            finding = os.path.join(session.env["HOME"], "a b.pdf")
            make_finding_document(finding)
            # Scenarios named after the arguments run alone, for a look.
            only = [globals()[name] for name in sys.argv[5:]]
            if not only:
                keyboard_run_test.open_in_a_hurry(session, finding, os.path.join(out, "finding"), "en",
                                                  make_run=WaylandRun)
                faults += keyboard_run_test.run(session, document, out, "en", make_run=WaylandRun)
            for scenario in only or SCENARIOS:
                scenario(session, document, out)
            if faults:
                keyboard_run_test.fail("keys that did not do what the screen promised:\n  " + "\n  ".join(faults))
    except Unavailable as reason:
        print("SKIP: %s" % reason)
        return SKIPPED
    except HarnessError as error:
        keyboard_run_test.fail("\n  ".join(faults + [str(error)]))
    if keyboard_run_test.voided_note():
        print(keyboard_run_test.voided_note())
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
