#!/usr/bin/python3
"""The program's Open and Save dialogs, its signature picture's chooser and its diagnostics' PDF
chooser beside Qt's own widget dialog, driven from outside with the same keys and clicks through
the X server (Xvfb) under openbox, as a person types them (xdotool, 80 ms a key):

    file_dialog_run_test.py BUILD_DIR OUT_DIR DRIVEN_PROGRAM QTS_OWN_DIALOG \
        CARD_FIXTURE PINENTRY CARD_WRAPPER

Qt's own dialog is tesk_qt_file_dialog (a bare QFileDialog with DontUseNativeDialog, the same Qt,
the same folder and filter, printing the file it gave). Each row of the table is a way people end
a file dialog; the same outcome is asked of both, and a row where they differ fails naming both
(where they differ, the row is made again as often as the load asks; a first outcome of Qt's own
that it does not repeat while Tesk's stays the same and Qt's now agrees is Qt's slip, and voids
the try):
  - a name typed and Return 0, 50, 100 and 300 ms after its last letter, in the folder the dialog
    opened in and after it went to a folder whose path was typed and Return;
  - a whole path typed and Return;
  - Shift+Tab to the list, Down to its first file and Return; a double-click on an entry;
  - a name, Tab twice to Open and Space; a name, Tab to the file types, a pause and Escape;
  - a folder and then a file taken from the completion list with Down and Return, each followed
    by Return; a file's first letters and Escape on the completion list, then Return;
  - after a typed folder, each key Qt's list takes to go elsewhere (Alt+Left, Backspace, Alt+Up,
    Alt+Right, the Back key; and the Forward key, which it does not take), then a file's first
    letter and Return; Ctrl+Up and Ctrl+Shift+H in the name's field, then a name and Return;
  - after a double-click into a folder, a click on Back, on Back and Forward, and on Parent, then
    a file's letters and Return; "Look in" opened with a click and the documents folder chosen;
  - after a typed folder, Shift+Tab to "Look in", F4, Shift+F4 (which opens nothing) or Alt+Up,
    then Down and Return, a click on the name's field, a name and Return;
  - a click on the sidebar's home folder, then double-clicks into its documents and on a file;
  - in the Save dialog of a document signed with the test card, a name over an existing file and
    Qt's question answered Yes; and the opened document's own name, which Tesk refuses on purpose
    where Qt asks whether to replace it (the row asks each for its own outcome);
  - a folder on a share that has stopped answering typed and Return: Qt's dialog looks at it on
    its main thread and stops answering the X server's ping, where Tesk's stays and answers (the
    row asks each for its own outcome; the ping is the run's own X client's);
  - in the signature picture's chooser, a name and Return, and a double-click on an entry; in the
    diagnostics' PDF chooser, a name and Return (the file the diagnostics read, as the file
    system's access times tell).
The Open and Save dialogs and the diagnostics' chooser open in the new account's documents folder
(the program is started there), the picture's chooser in its pictures folder. Qt's dialog and
Tesk's each run on an X server of their own, the same try at once. The program runs from the build
tree with its test window driver, on a new account of its own for each try. Each row is tried once;
TESK_PRESS_TRIES=N tries it N times (a by-hand run asks for 20), and TESK_FILE_DIALOG_ROWS=TEXT
keeps the rows whose name holds TEXT. Exits 77 (skipped) without Xvfb, openbox or xdotool.
"""
import concurrent.futures
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

import Xlib.protocol.event
from Xlib import X
from Xlib import display as xdisplay

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from keyboard_run_test import make_finding_document  # noqa: E402
from program_test import SlowFolder, card_environment, plan_opened, sign_the_one_planned  # noqa: E402
from window_run_test import make_document  # noqa: E402
from window_session import (HarnessError, Program, as_program, hand_first, load_factor, start_window_manager,  # noqa: E402
                            start_xvfb, stop)

SKIPPED = 77
# How long an effect may take before the run holds that it did not come; one that comes ends the
# wait at once.
BOUND = 20
# How long a dialog that stays is watched for a late effect.
WATCHED = 1.5
TRIES = max(1, int(os.environ.get("TESK_PRESS_TRIES", "1")))
TYPING = "80"


class Stage:
    """An X server with openbox, and a new account (HOME, XDG folders, a documents folder with
    two PDFs and a folder holding a third in its home) for each try."""

    def __init__(self, out):
        self.out = out
        # A name of the run's own: the program sweeps unheld private folders of its dialogs' names.
        self.root = tempfile.mkdtemp(prefix="tesk-file-dialog-run-")
        self.helpers = []
        env = {key: value for key, value in os.environ.items()
               if key not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LANGUAGE", "LC_ALL", "LANG")}
        try:
            env["DISPLAY"] = start_xvfb("1280x900x24", self.helpers)
            self.env = env
            manager = start_window_manager(env, "openbox", self.root, proven=True)
            self.helpers.append(manager)
        except BaseException:
            # A stage that did not stand leaves nothing running: its X server goes with it.
            self.close()
            raise
        self.accounts = 0

    def account(self):
        self.accounts += 1
        home = os.path.join(self.root, "account-%d" % self.accounts)
        documents = os.path.join(home, "Documents")
        inner = os.path.join(documents, "inner")
        os.makedirs(inner)
        for path in (os.path.join(documents, "agreement.pdf"), os.path.join(documents, "taken.pdf"),
                     os.path.join(inner, "deep.pdf")):
            make_finding_document(path)
        # The document signed before a Save dialog is asked for.
        make_document(os.path.join(documents, "contract.pdf"), pages=1, rotated=())
        # Each PDF last read before it was written: the file system marks the next read (relatime).
        for path in read_times(documents):
            written = os.stat(os.path.join(documents, path)).st_mtime_ns
            os.utime(os.path.join(documents, path), ns=(written - 10 ** 12, written))
        os.makedirs(os.path.join(home, "Pictures"))
        for name, (width, height) in PICTURES.items():
            png(os.path.join(home, "Pictures", name), width, height)
        # A private runtime folder of the account's own, where the program keeps its dialogs' folder.
        runtime = os.path.join(home, ".runtime")
        os.makedirs(runtime, mode=0o700)
        env = dict(self.env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
                   XDG_RUNTIME_DIR=runtime, LANG="C.UTF-8", LANGUAGE="en")
        return env, documents

    def xdotool(self, *arguments):
        subprocess.run(["xdotool", *arguments], env=self.env, check=True, timeout=BOUND)

    def close(self):
        for helper in reversed(self.helpers):
            stop(helper)
        shutil.rmtree(self.root, ignore_errors=True)


def until(condition, bound=BOUND):
    deadline = time.monotonic() + bound
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.03)


def answers_ping(display_name, bound=3.0):
    """Whether the program of the active window answers the X server's _NET_WM_PING (sent by the
    run's own client, the reply read on the root window) within the bound: a program whose main
    thread waits answers nothing, as a window manager sees it."""
    display = xdisplay.Display(display_name)
    try:
        root = display.screen().root
        active = root.get_full_property(display.intern_atom("_NET_ACTIVE_WINDOW"), X.AnyPropertyType)
        if not active or not active.value or not active.value[0]:
            raise HarnessError("no window is active")
        window = int(active.value[0])
        protocols, ping = display.intern_atom("WM_PROTOCOLS"), display.intern_atom("_NET_WM_PING")
        # Qt sends its reply to the root with the structure mask, EWMH's substructure
        # one to others: both are taken.
        root.change_attributes(event_mask=X.SubstructureNotifyMask | X.StructureNotifyMask)
        target = display.create_resource_object("window", window)
        target.send_event(Xlib.protocol.event.ClientMessage(window=target, client_type=protocols,
                                                            data=(32, [ping, X.CurrentTime, window, 0, 0])), event_mask=0)
        display.flush()
        deadline = time.monotonic() + bound
        while time.monotonic() < deadline:
            while display.pending_events():
                event = display.next_event()
                if event.type == X.ClientMessage and event.client_type == protocols and \
                        event.data[1][0] == ping and event.data[1][2] == window:
                    return True
            select.select([display.fileno()], [], [], 0.05)
        return False
    finally:
        display.close()


def silent_share(row, home):
    """For a row on a silent share: a folder on a file system that has stopped answering, as a
    hard-mounted share gone away (its folder "Shared" is typed), else None."""
    if not row.get("silent"):
        return None
    share = SlowFolder(home, "share")
    os.makedirs(os.path.join(share.backing, "Shared"))
    share.stop_answering()
    return share


def png(path, width, height):
    """A plain opaque picture (RGB, 8 bits) of that size."""
    import struct
    import zlib
    rows = b"".join(b"\0" + b"\x20\x30\x80" * width for _ in range(height))
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data +  # noqa: E731
                                struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                  chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


# The signature picture's chooser: its pictures, told apart by their sizes as the settings show them.
PICTURES = {"agreement.png": (120, 40), "taken.png": (150, 50)}


def keys_of(row, documents):
    """The steps of a row: ("type", text), ("key", name), ("sleep", seconds), ("double-click",
    entry), ("click", entry), ("press", widget), ("popup", None), ("settle", None) and ("listed",
    entry), a wait for the dialog to list that entry."""
    steps = []
    if row.get("folder"):
        steps += [("type", os.path.join(documents, row["folder"])), ("key", "Return"), ("listed", "deep.pdf"), ("sleep", 1.0)]
    if row.get("name"):
        steps.append(("type", row["name"]))
        if row.get("after"):
            steps.append(("sleep", row["after"] / 1000.0))
        steps.append(("key", "Return"))
    steps += row.get("keys", [])
    return steps


class Side:
    """What the run asks of one dialog as it drives it: where it shows an entry of its lists or a
    widget of that name (None while it does not), whether a popup (a completion, a list) is open
    over it, and a wait for a question over it to take keys (Tesk's wait their arming time)."""

    def __init__(self, name, entry, widget, popup, settle=lambda: time.sleep(1.0)):
        self.name, self.entry, self.widget, self.popup, self.settle = name, entry, widget, popup, settle


def drive(stage, steps, side):
    """The steps through the X server, as a person gives them: a click once the dialog shows what
    is clicked, a key into a popup once it shows."""
    for kind, value in steps:
        if kind == "settle":
            side.settle()
        elif kind == "popup":
            # A person reads the list first; where none opens, the keys go on into the dialog,
            # and the outcome tells.
            if until(side.popup):
                # Qt's lists take no release for a double-click interval after they open.
                time.sleep(0.5)
        elif kind == "type":
            stage.xdotool("type", "--delay", TYPING, value)
        elif kind == "key":
            stage.xdotool("key", value)
        elif kind in ("double-click", "click", "press"):
            where = until(lambda: (side.widget if kind == "press" else side.entry)(value))
            if not where:
                raise HarnessError("%s never showed %s" % (side.name, value))
            stage.xdotool("mousemove", str(where[0]), str(where[1]),
                          "click", "--repeat", "2" if kind == "double-click" else "1", "--delay", "80", "1")
        elif kind == "listed":
            # A person sees the folder a key went to listed before typing into it (a loaded
            # machine lists it late); where it never shows, the keys go on and the outcome tells.
            until(lambda: side.entry(value), bound=10)
        else:
            time.sleep(value)


def signed_files(folder):
    """The PDFs of the folder that hold a signature (Tesk's, written by a Save)."""
    signed = []
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if name.endswith(".pdf") and os.path.isfile(path):
            with open(path, "rb") as data:
                if b"/ByteRange" in data.read():
                    signed.append(name)
    return signed


def opens_in(row, documents):
    """The folder the row's dialog opens in: the documents, or the pictures folder for the picture's chooser."""
    return os.path.join(os.path.dirname(documents), "Pictures") if row.get("dialog") == "picture" else documents


class NotTried(Exception):
    """A try of Tesk's dialog not made, by the run's own account: it is made again."""


def read_times(folder):
    """When each PDF under the folder was last read, as its file system keeps it."""
    return {os.path.relpath(os.path.join(root, name), folder): os.stat(os.path.join(root, name)).st_atime_ns
            for root, _, names in os.walk(folder) for name in names if name.endswith(".pdf")}


def tesks_outcome(stage, driven, row):
    env, documents = stage.account()
    # Started in that folder, as from a terminal there: its Open dialog opens in the working folder.
    saving = row.get("dialog") == "save"
    diagnostics = row.get("dialog") == "diagnostics"
    card = card_environment(os.path.dirname(documents), *stage.card) if saving else {}
    arguments = ["contract.pdf"] if saving else ["--m0-diagnostics"] if diagnostics else []
    share = silent_share(row, os.path.dirname(documents))
    tesk = Program(["env", "-C", documents, driven] + arguments,
                   dict(env, QT_QPA_PLATFORM="xcb", TESK_TEST_DRIVER="stdio", **card),
                   os.path.join(stage.root, "tesk-%d.stderr" % stage.accounts))
    tesk.pictures = stage.root
    try:
        state = lambda: tesk.ask_json("keyboard")  # noqa: E731
        if saving:
            # The document signed with the test card, up to its result, whose Save asks where.
            try:
                plan_opened(tesk, 1)
                sign_the_one_planned(tesk)
            except HarnessError as error:
                # The window driver's own account that its click on a drop-down's entry left the
                # list open (seen beside CPU burners): no try of the row's keys.
                if "the list stays open" not in str(error):
                    raise
                raise NotTried("the window driver's choice left a drop-down list open") from error
            signed_before = signed_files(documents)
        if diagnostics:
            tesk.ask("wait-widget select-pdf 30000", timeout=40)
        window = until(lambda: state().get("armed") and state().get("window"))
        if window not in ("tesk-main", "m0-diagnostics"):
            raise HarnessError("the program's window never took the keyboard: %r" % state())
        if saving:
            tesk.ask("click save")
            shows = lambda: state().get("window") == "saveDocumentDialog"  # noqa: E731
        elif row.get("dialog") == "picture":
            tesk.ask("key Ctrl+,")
            tesk.ask("wait-widget tesk-settings 10000", timeout=20)
            tesk.ask("click * Choose a PNG…")
            shows = lambda: state().get("window") not in ("tesk-settings", "tesk-main", "")  # noqa: E731
        elif diagnostics:
            tesk.ask("click select-pdf")
            shows = lambda: state().get("window") not in (window, "")  # noqa: E731
        else:
            stage.xdotool("key", "--clearmodifiers", "ctrl+o")
            shows = lambda: state().get("window") == "openDocumentDialog"  # noqa: E731
        if not until(lambda: shows() and state().get("armed")):
            raise HarnessError("the program showed no dialog: %r" % state())
        dialog = state().get("window")
        time.sleep(0.5)
        # A dialog that fell back elsewhere, its note saying the folder did not answer (its look
        # outwaited on a loaded machine), is no try of the row's keys.
        if any("does not answer" in item["text"] for item in tesk.ask_json("texts")):
            raise NotTried("Tesk's dialog said the account's folder did not answer")
        read_before = read_times(documents)

        def located(command):
            try:
                return tuple(int(number) for number in tesk.ask(command).split())
            except HarnessError:
                return None  # not shown yet

        def settle():
            if not until(lambda: state().get("window") not in (dialog, "") and state().get("armed")):
                raise HarnessError("no question over the dialog took the keyboard: %r" % state())
        drive(stage, keys_of(row, documents), Side("Tesk's dialog", lambda entry: located("item " + entry), lambda name: located("where " + name),
                                                   lambda: "popup" in state(), settle))
        if share and not answers_ping(stage.env["DISPLAY"]):
            return "waits"
        if saving:
            # The signed document written where the dialog said.
            opened = until(lambda: next(iter(set(signed_files(documents)) - set(signed_before)), None), WATCHED + 3)
        elif row.get("dialog") == "picture":
            def chosen():
                texts = [item["text"] for item in tesk.ask_json("texts tesk-settings")]
                return next((name for name, size in PICTURES.items() if any("%d × %d" % size in text for text in texts)), None)
            opened = until(lambda: state().get("window") != dialog and chosen(), WATCHED)
        elif diagnostics:
            # The diagnostics read the file they were given: the file system tells which.
            def read():
                now = read_times(documents)
                return " and ".join(os.path.basename(name) for name in sorted(now) if now[name] != read_before.get(name))
            opened = until(lambda: state().get("window") != dialog and read(), WATCHED)
        else:
            opened = until(lambda: tesk.ask("phase") not in ("empty", "importing"), WATCHED)
            if opened:
                until(lambda: tesk.ask("phase") in ("reviewing", "planning"))
                names = [item["text"] for item in tesk.ask_json("texts") if ".pdf" in item["text"]]
                found = [name for name in ("agreement.pdf", "taken.pdf", "deep.pdf") if any(name in text for text in names)]
                opened = found[0] if found else "a document (%r)" % names
        if opened:
            return "took " + opened
        now = state().get("window")
        if now in ("tesk-main", "tesk-settings", "m0-diagnostics"):
            return "rejected"
        if now != dialog:
            # A question of Tesk's own is named; Qt's message box reads by its label's name.
            texts = tesk.ask_json("texts " + now) if now and now != "QMessageBox" else \
                [item for item in tesk.ask_json("texts") if item["path"].endswith("qt_msgbox_label")]
            asked = [item["text"] for item in texts if item["kind"] == "label"]
            return "asked %s" % (" / ".join(asked[:1][0].split("\n")) if asked else now)
        return "stays"
    finally:
        if share:
            share.answer_again()
        tesk.kill()
        if share:
            share.close()


def qts_outcome(stage, qts, row):
    env, documents = stage.account()
    filters = {"picture": ["--mime", "image/png"], "diagnostics": ["PDF documents (*.pdf *.PDF)"]}.get(row.get("dialog"),
                                                                                                      ["--mime", "application/pdf"])
    mode = ["save", documents, "--name", "contract signed.pdf"] if row.get("dialog") == "save" else ["open", opens_in(row, documents)]
    share = silent_share(row, os.path.dirname(documents))
    dialog = subprocess.Popen(as_program([qts] + mode + filters), env=dict(env),
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

    def ask(line):
        dialog.stdin.write(line + "\n")
        dialog.stdin.flush()
        return dialog.stdout.readline().strip()

    def located(line):
        answer = ask(line).split()
        return (int(answer[1]), int(answer[2])) if len(answer) == 3 else None
    try:
        if dialog.stdout.readline().strip() != "shown":
            raise HarnessError("Qt's own dialog did not show")
        if not until(lambda: subprocess.run(["xdotool", "getactivewindow", "getwindowname"], env=stage.env,
                                            capture_output=True, text=True).stdout.strip() != ""):
            raise HarnessError("Qt's own dialog never took the keyboard")
        time.sleep(0.5)
        drive(stage, keys_of(row, documents), Side("Qt's own dialog", lambda entry: located("item " + entry), lambda name: located("where " + name),
                                                   lambda: ask("focus").split()[-1] != "-"))
        if share and not answers_ping(stage.env["DISPLAY"]):
            return "waits"  # asked nothing more: its main thread would not answer
        try:
            dialog.wait(WATCHED + 1)
        except subprocess.TimeoutExpired:
            asked = ask("asked")
            return asked if asked != "asked" else "stays"
        said = dialog.stdout.read().strip()
        return "took " + os.path.basename(said[len("chosen "):]) if said.startswith("chosen ") else said
    finally:
        if share:
            share.answer_again()
        if dialog.poll() is None:
            dialog.kill()
            dialog.wait()
        if share:
            share.close()


ROWS = []
for where, folder, name in (("as the dialog opens", None, "taken.pdf"), ("after a typed folder", "inner", "deep.pdf")):
    for after in (0, 50, 100, 300):
        ROWS.append(dict(what="%s, a name and Return %d ms after its last letter" % (where, after), folder=folder,
                         name=name, after=after))
ROWS += [
    dict(what="a whole path and Return", name=None, keys=[("type", "{documents}/inner/deep.pdf"), ("key", "Return")]),
    dict(what="Tab to the list, Down to its first file and Return", keys=[("key", "shift+Tab"), ("sleep", 0.3),
                                                                         ("key", "Down"), ("sleep", 0.3),
                                                                         ("key", "Return")]),
    dict(what="a double-click on an entry", keys=[("double-click", "taken.pdf")]),
    # From the name's field, Tab goes to the file types' list, then to Open.
    dict(what="a name, Tab to Open and Space", keys=[("type", "taken.pdf"), ("key", "Tab"), ("key", "Tab"), ("key", "space")]),
    # Qt's completion of the name shows only while the field holds the keyboard: Escape on the file
    # types closes the dialog.
    dict(what="a name, Tab to the file types, a pause and Escape", keys=[("type", "taken.pdf"), ("key", "Tab"),
                                                                         ("sleep", 0.5), ("key", "Escape")]),
    # The Save dialog of the signed contract.pdf: another file's name over the offered one, Return,
    # and Qt's question whether to replace it answered Yes (its Y, once the question takes keys).
    dict(what="the Save dialog: a name over an existing file, and Yes", dialog="save",
         keys=[("key", "ctrl+a"), ("type", "agreement.pdf"), ("key", "Return"), ("settle", None), ("key", "y")]),
    # Where Tesk differs on purpose: the opened document is never a destination; Tesk says so at
    # once where Qt asks whether to replace it.
    dict(what="the Save dialog: the opened document's own name, and Yes", dialog="save",
         keys=[("key", "ctrl+a"), ("type", "contract.pdf"), ("key", "Return"), ("settle", None), ("key", "y")],
         differs=("took contract.pdf", "asked The signed document needs a name of its own")),
    # A name taken from the completion Qt lists under the field as it is typed, as a person takes
    # it: the list read, Down to its entry and Return; then Return to go there or to accept.
    dict(what="a folder and then a name taken from the completer with Down and Return, each followed by Return",
         keys=[("type", "in"), ("popup", None), ("key", "Down"), ("key", "Return"), ("key", "Return"), ("sleep", 1.0),
               ("type", "de"), ("popup", None), ("key", "Down"), ("key", "Return"), ("key", "Return")]),
    # Escape closes the completion list, not the dialog; Return then takes the letters typed.
    dict(what="a file's first letters, Escape on the completer, and Return",
         keys=[("type", "ta"), ("popup", None), ("key", "Escape"), ("sleep", 0.5), ("key", "Return")]),
]
# An entry of the folder each key goes to in Qt's dialog, from the typed folder (inner) or back
# in the documents folder; the Forward key goes nowhere.
GOES_TO = {"alt+Left": "taken.pdf", "BackSpace": "taken.pdf", "alt+Up": "taken.pdf", "XF86Back": "taken.pdf",
           "alt+Right": "deep.pdf", "XF86Forward": "taken.pdf", "ctrl+Up": "taken.pdf", "ctrl+shift+h": "Documents",
           "backButton": "taken.pdf", "forwardButton": "deep.pdf", "toParentButton": "taken.pdf"}
# The keys Qt's dialog takes to go to another folder: in its list, reached with Shift+Tab, where a
# letter then finds a file; and its parent's shortcut in the name's field, where a name is typed.
for place, keys in [("in the list", keys) for keys in (["alt+Left"], ["BackSpace"], ["alt+Up"], ["alt+Left", "alt+Right"],
                                                       ["XF86Back"], ["alt+Left", "XF86Forward"])] + \
                   [("in the name's field", ["ctrl+Up"]), ("in the name's field", ["ctrl+shift+h"])]:
    # Home (Ctrl+Shift+H) holds the documents folder.
    listed = place == "in the list"
    ROWS.append(dict(what="after a typed folder, %s %s, %s and Return" % (place, ", ".join(keys), "a letter" if listed else "a name"),
                     folder="inner", keys=([("key", "shift+Tab"), ("sleep", 0.3)] if listed else []) +
                     [step for key in keys for step in (("key", key), ("listed", GOES_TO[key]), ("sleep", 1.0))] +
                     [("type", "t" if listed else "Documents/taken.pdf" if "ctrl+shift+h" in keys else "taken.pdf"),
                      ("key", "Return")]))
# The tool buttons and "Look in", after a double-click went into a folder (a folder typed and
# Return leaves Qt's completion list open, which the next click only closes). The list holds the
# keyboard: a file's first letters select it there, and Return takes it.
for buttons, name in ((["backButton"], "taken.pdf"), (["backButton", "forwardButton"], "deep.pdf"), (["toParentButton"], "taken.pdf")):
    ROWS.append(dict(what="after a double-click on a folder, a click on %s, a file's letters and Return" % " and ".join(buttons),
                     keys=[("double-click", "inner"), ("listed", "deep.pdf"), ("sleep", 1.0)] +
                     [step for button in buttons for step in (("press", button), ("listed", GOES_TO[button]), ("sleep", 1.0))] +
                     [("type", name), ("key", "Return")]))
# "Look in" from the keyboard: Shift+Tab from the name's field reaches it eighth. F4 alone and
# Alt+Up open its list, where Down and Return take the next entry (the documents folder); F4 with
# Shift opens nothing, and Down on the closed box moves nowhere.
for keys in (["F4"], ["shift+F4"], ["alt+Up"]):
    ROWS.append(dict(what='after a typed folder, Shift+Tab to "Look in", %s, a click on the name\'s field, a name and Return' % ", ".join(keys),
                     folder="inner", keys=[("key", "shift+Tab")] * 8 + [step for key in keys for step in (("key", key), ("sleep", 1.0))] +
                     [("key", "Down"), ("key", "Return"), ("listed", "taken.pdf"), ("sleep", 1.0), ("press", "fileNameEdit"),
                      ("type", "taken.pdf"), ("key", "Return")]))
ROWS += [
    dict(what='after a double-click on a folder, "Look in" opened with a click, the documents folder chosen, a double-click on a file',
         keys=[("double-click", "inner"), ("listed", "deep.pdf"), ("sleep", 1.0), ("press", "lookInCombo"), ("popup", None), ("click", "{documents}"),
               ("double-click", "taken.pdf")]),
    dict(what="a click on the sidebar's home folder, double-clicks on its documents folder and a file",
         keys=[("click", "{home}"), ("double-click", "Documents"), ("double-click", "taken.pdf")]),
    # A folder on a share that has stopped answering: Qt's dialog looks at it on its main thread
    # and the window answers nothing more; Tesk's looks off it, says so and stays.
    dict(what="a folder on a silent share typed and Return", silent=True, keys=[("type", "{silent}"), ("key", "Return")],
         differs=("waits", "stays")),
    dict(what="the diagnostics' PDF chooser: a name and Return", dialog="diagnostics", name="taken.pdf"),
    dict(what="the signature picture's chooser: a name and Return", dialog="picture", name="taken.png"),
    dict(what="the signature picture's chooser: a double-click on an entry", dialog="picture",
         keys=[("double-click", "taken.png")]),
]


def main():
    # The person's hand and the desktop ahead of the machine's load (window_session.hand_first).
    hand_first()
    if len(sys.argv) != 8:
        print(__doc__)
        return 2
    build, out, driven, qts, fixture, pinentry, wrapper = (os.path.abspath(argument) for argument in sys.argv[1:])
    missing = [tool for tool in ("Xvfb", "openbox", "xdotool") if shutil.which(tool) is None]
    if missing:
        print("SKIP: the machine lacks %s" % ", ".join(missing))
        return SKIPPED
    os.makedirs(out, exist_ok=True)
    rows = [row for row in ROWS if os.environ.get("TESK_FILE_DIALOG_ROWS", "") in row["what"]]
    # Qt's dialog and Tesk's each on an X server of its own, the same try of a row on both at once.
    stages = []
    failures = []
    tally = {}
    try:
        # Each stage is closed below once it stands, also where the second does not.
        for _ in range(2):
            stages.append(Stage(out))
        qts_stage, tesks_stage = stages
        tesks_stage.card = (fixture, pinentry, wrapper)
        with concurrent.futures.ThreadPoolExecutor(1) as beside:
            def both(row, attempt):
                qts_try = beside.submit(qts_outcome, qts_stage, qts, resolved(row, qts_stage))
                tesksays = None
                for _ in range(3):
                    try:
                        tesksays = tesks_outcome(tesks_stage, driven, resolved(row, tesks_stage))
                        break
                    except NotTried as reason:
                        why = reason
                        print("%s: %s; tried again" % (row["what"], reason))
                qtsays = qts_try.result()
                if tesksays is None:
                    raise HarnessError("%s: three tries of Tesk's were not made: %s" % (row["what"], why))
                line = "%s (try %s): Qt's own dialog: %s; Tesk's: %s" % (row["what"], attempt, qtsays, tesksays)
                if row.get("differs"):
                    line += " (on purpose: %s; %s)" % row["differs"]
                print(line, flush=True)
                # A row where Tesk differs on purpose names both outcomes it asks for.
                same = (qtsays, tesksays) == row["differs"] if row.get("differs") else qtsays == tesksays
                return qtsays, tesksays, same, line

            for row in rows:
                for attempt in range(TRIES):
                    qtsays, tesksays, same, line = both(row, attempt + 1)
                    if not same and not row.get("differs"):
                        # Qt's own dialog is the measure only where it does as it does: on a loaded
                        # machine it too can lose a race with the keys (a folder listed late). The
                        # row is made again, as often as the load asks: where Tesk's outcome stays
                        # what it was and Qt's own now agrees with it, Qt's first outcome was its
                        # own slip; Tesk's outcome changing, or a difference every time, fails.
                        for again in range(load_factor()):
                            qts_again, tesks_again, same_again, _ = both(row, "%d again" % (attempt + 1))
                            if tesks_again != tesksays:
                                break
                            if same_again:
                                print("%s: Qt's own dialog did not do as it does (%s, then %s); the try is void" %
                                      (row["what"], qtsays, qts_again), flush=True)
                                same = True
                                break
                    tally[row["what"]] = tally.get(row["what"], 0) + same
                    if not same:
                        failures.append(line)
    except HarnessError as error:
        failures.append("the run could not go on: %s" % error)
    finally:
        for stage in stages:
            stage.close()
    for row in rows:
        print("%s: the same outcome %d of %d" % (row["what"], tally.get(row["what"], 0), TRIES))
    if failures:
        print("FAIL: the dialogs differ:\n  " + "\n  ".join(failures))
        return 1
    print("PASS: %d rows, %d tries each" % (len(rows), TRIES))
    return 0


def resolved(row, stage):
    """The row with {documents} in its keys standing for the next account's documents folder, and
    {home} for its home folder's name."""
    documents = os.path.join(stage.root, "account-%d" % (stage.accounts + 1), "Documents")
    home = os.path.dirname(documents)
    keys = [(kind, value.replace("{documents}", documents).replace("{home}", os.path.basename(home))
             .replace("{silent}", os.path.join(home, "share", "Shared")) if isinstance(value, str) else value)
            for kind, value in row.get("keys", [])]
    return dict(row, keys=keys)


if __name__ == "__main__":
    sys.exit(main())
