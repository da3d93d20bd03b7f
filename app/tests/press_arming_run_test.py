#!/usr/bin/python3
"""Who made the window active, and the desktop's double-click interval, as the X server tells them
to the installed program under a window manager (openbox):

    press_arming_run_test.py BUILD_DIR OUT_DIR DRIVEN_PROGRAM

The program's empty window stands with "Choose PDF…" on it, and another X client's window
(xmessage) over that button is the active one. When the other window closes, the window manager
makes the program's window active by itself: a click on the button 100 ms after (aimed at the
window that was there) opens no Open dialog; a click 1.5 s after opens it. Alt+Tab from the other
window back to the program is the person's own switch: a click 100 ms after opens the dialog, and
Alt+F 150 ms after opens the File menu. Then an XSETTINGS daemon (xsettingsd) starts serving
Net/DoubleClickTime 900, and the program follows it: with a document's name typed into the Open
dialog as it shows, Return 0.65 s after the dialog showed opens nothing, and Return 1.3 s after
opens the document.

The program's test window driver (WindowDriver.hpp) is only read: the active window, the menu open,
the arming time, where the keyboard is. Exits 77 (skipped) when the machine lacks what the stage
needs, xdotool, openbox, xmessage or xsettingsd.
"""
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from keyboard_run_test import make_finding_document  # noqa: E402
from window_session import HarnessError, WindowSession, failure_note, missing_tools  # noqa: E402

SKIPPED = 77
# How long an effect may take before the run holds that it did not come: far longer than the
# program needs; an effect that comes ends the wait at once.
BOUND = 10
# How long a press that must do nothing is watched for an effect.
WATCHED = 1.2


def fail(message):
    print("FAIL: " + message + failure_note())
    sys.exit(1)


class Run:
    def __init__(self, session, out):
        self.session = session
        self.env = session.env
        self.out = out
        self.tesk = session.start([])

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

    def window_is(self, name):
        return self.state()["window"] == name

    def other_window_over(self, place):
        """Another program's window (xmessage) over `place` ({x, y, width, height}), made the
        active one; its process."""
        width, height = max(place["width"] + 80, 200), place["height"] + 80
        geometry = "%dx%d+%d+%d" % (width, height, place["x"] - 40, place["y"] - 40)
        other = subprocess.Popen(["xmessage", "-geometry", geometry, "Another program"], env=self.env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        window = self.xdotool("search", "--sync", "--onlyvisible", "--class", "Xmessage").split()[0]
        self.xdotool("windowactivate", "--sync", window)
        self.wait(lambda: not self.state()["window"], "another program's window never became the active one")
        return other

    def choose_pdf(self):
        """The empty window's Choose PDF…, seen long enough to be pressed: its place."""
        self.wait(lambda: self.window_is("tesk-main") and self.state().get("armed"), "the empty window")
        for _ in range(20):
            focus = self.state().get("focus")
            if focus and focus["name"] == "choose-pdf":
                return focus
            self.xdotool("key", "--clearmodifiers", "Tab")
        raise HarnessError("no Choose PDF… on the empty window; %r" % self.state())

    def point_at(self, place, below=0):
        """The pointer over the middle of `place`, or `below` pixels under it."""
        self.xdotool("mousemove", str(place["x"] + place["width"] // 2), str(place["y"] + place["height"] // 2 + below))

    def close_open_dialog(self):
        # The first Escape closes the completions shown over a name typed, if any.
        for _ in range(3):
            if self.window_is("tesk-main"):
                break
            self.xdotool("key", "--clearmodifiers", "Escape")
            self.until(lambda: self.window_is("tesk-main"), 2)
        self.wait(lambda: self.window_is("tesk-main"), "the Open dialog did not close on Escape")
        time.sleep(0.5)  # past the arming time of the window the dialog uncovers

    def closed_over_the_button(self, after):
        """The other window over Choose PDF… closes; a click on the button `after` seconds later.
        Whether it opened the Open dialog."""
        place = self.choose_pdf()
        other = self.other_window_over(place)
        self.point_at(place)
        other.kill()
        other.wait()
        closed = time.monotonic()
        time.sleep(max(0.0, after - (time.monotonic() - closed)))
        self.xdotool("click", "1")
        opened = self.until(lambda: self.window_is("openDocumentDialog"), WATCHED if after < 1 else BOUND)
        if opened:
            self.close_open_dialog()
        return bool(opened)

    def switched_back(self, keys):
        """Alt+Tab from the other window back to the program, then `keys` 100 ms after."""
        place = self.choose_pdf()
        other = self.other_window_over(place)
        try:
            self.point_at(place, below=place["height"] + 60)
            self.xdotool("key", "alt+Tab")
            self.wait(lambda: self.window_is("tesk-main"), "Alt+Tab did not make the program's window active")
            switched = time.monotonic()
            time.sleep(max(0.0, 0.1 - (time.monotonic() - switched)))
            keys(place)
        finally:
            other.kill()
            other.wait()

    def open_dialog(self):
        place = self.choose_pdf()
        self.point_at(place)
        self.xdotool("click", "1")
        self.wait(lambda: self.window_is("openDocumentDialog"), "a click on Choose PDF… opened no Open dialog")
        return time.monotonic()


def main():
    build, out, driven = (os.path.abspath(argument) for argument in sys.argv[1:4])
    missing = missing_tools() + [tool for tool in ("xdotool", "openbox", "xmessage", "xsettingsd")
                                 if shutil.which(tool) is None]
    if missing:
        print("SKIP: the press arming's run needs " + ", ".join(missing))
        return SKIPPED
    os.makedirs(out, exist_ok=True)
    faults = []
    try:
        with WindowSession(build, driven, window_manager=True, report=out) as session:
            document = os.path.join(session.env["HOME"], "a.pdf")
            make_finding_document(document)
            run = Run(session, out)
            # The window manager's own activation: held within the arming time, acting after it.
            if run.closed_over_the_button(0.1):
                faults.append("a click 100 ms after another program's window closed over Choose PDF… opened the dialog")
            if not run.closed_over_the_button(1.5):
                faults.append("a click 1.5 s after another program's window closed over Choose PDF… opened nothing")
            # The person's own switch: a click and a mnemonic act at once.
            opened = []

            def click(place):
                run.point_at(place)
                run.xdotool("click", "1")
                opened.append(run.until(lambda: run.window_is("openDocumentDialog")))

            run.switched_back(click)
            if opened[0]:
                run.close_open_dialog()
            else:
                faults.append("a click 100 ms after Alt+Tab back opened nothing")
            menus = []

            def menu(place):
                time.sleep(0.05)
                run.xdotool("key", "alt+f")
                menus.append(run.until(lambda: run.state().get("popup")))

            run.switched_back(menu)
            if menus[0]:
                run.xdotool("key", "Escape")
                run.wait(lambda: not run.state().get("popup"), "the File menu did not close on Escape")
            else:
                faults.append("Alt+F 150 ms after Alt+Tab back opened no menu")
            # The desktop's double-click interval, served once the program runs.
            config = session.path("xsettingsd.conf")
            with open(config, "w") as settings:
                settings.write("Net/DoubleClickTime 900\n")
            daemon = subprocess.Popen(["xsettingsd", "-c", config], env=session.env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL, start_new_session=True)
            session.helpers.append(daemon)
            run.wait(lambda: run.state().get("armingTime") == 900, "the program took no 900 ms double-click time")
            for after, acts in ((0.65, False), (1.3, True)):
                shown = run.open_dialog()
                run.xdotool("type", "--delay", "20", "~/a.pdf")
                time.sleep(max(0.0, after - (time.monotonic() - shown)))
                run.xdotool("key", "Return")
                opened = run.until(lambda: run.tesk.ask("phase") in ("reviewing", "planning"), WATCHED if not acts else BOUND)
                if bool(opened) != acts:
                    faults.append("Return %.2f s after the Open dialog showed, the desktop's double-click time 900 ms: "
                                  "%s" % (after, "opened the document" if opened else "opened nothing"))
                if not opened:
                    run.close_open_dialog()
            run.tesk.ask("shot " + os.path.join(out, "end.png"))
            if faults:
                fail("\n  ".join(faults))
    except HarnessError as error:
        fail("\n  ".join(faults + [str(error)]))
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
