#!/usr/bin/env python3
"""What docs/using.md says of the windows, read off the running program (its test build with the
window driver, offscreen, no card):

- a document whose review finds nothing goes straight on to the plan, with the keyboard on the
  first row's "Choose…"; a document with a finding stays on its review, with the keyboard on
  "Plan signatures…";
- the diagnostics window under LANGUAGE=cs: its title, headings, buttons and row names are Czech,
  but for the rows the document names as English, which read as in English, as do the notes of
  the probe and of the checklist and the values "true" and "false".

    using_claims_test.py TESK_WINDOW_DRIVEN
"""
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from keyboard_run_test import make_finding_document  # noqa: E402
from program_test import environment  # noqa: E402
from window_run_test import make_document  # noqa: E402
from window_session import HarnessError, Program  # noqa: E402

# The diagnostics' rows that stay English in every language.
ENGLISH_ROWS = ("Sandbox (Flatpak or Snap)", "Smart-card access", "Read and write chosen files", "Outbound network",
                "Readable", "Writable")
# The starts of the probe's and the checklist's notes.
ENGLISH_NOTES = ("This probe signs exactly two", "Tesk never stores a QPIN", "Run exactly one coordinated scenario",
                 "Enter the QPIN only")
# Names that read the same in Czech.
SAME_IN_CZECH = {"Tesk", "Qt", "OpenSSL"}
BOUND_MS = 30000


def start(program, home, args, language):
    env = environment(TESK_TEST_DRIVER="stdio", LANGUAGE=language, HOME=home,
                      XDG_DATA_HOME=os.path.join(home, "data"), XDG_CONFIG_HOME=os.path.join(home, "config"))
    return Program([program, *args], env, os.path.join(home, "program-%s.stderr" % language))


def focused(tesk):
    """The path of the widget that holds the keyboard."""
    return tesk.ask("focus").split(" ", 1)[1]


def wait_focus(tesk, leaf):
    """The focus path once the widget `leaf` holds the keyboard, else as it stands after a bound:
    each command is answered in a turn of the program's event loop."""
    try:
        tesk.ask("wait-widget %s %d" % (leaf, BOUND_MS), timeout=BOUND_MS // 1000 + 10)
    except HarnessError:
        pass
    for _ in range(200):
        path = focused(tesk)
        if path.split("/")[-1] == leaf:
            return path
        time.sleep(0.05)
    return focused(tesk)


def first_focus(program, home, document, leaf, phase=None):
    """The phase and the keyboard's place once the opened document's first screen shows: in
    `phase` where one is awaited, and with the keyboard on `leaf` where it comes there."""
    tesk = start(program, home, [document], "en")
    try:
        tesk.ask("wait-phase %s %d" % (phase or "reviewing|planning", BOUND_MS), timeout=BOUND_MS // 1000 + 10)
        tesk.ask("wait-images %d" % BOUND_MS, timeout=BOUND_MS // 1000 + 10)
        path = wait_focus(tesk, leaf)
        # Read after the page images settled and the keyboard came: a review that went on to the
        # plan by itself has gone by now.
        return tesk.ask("phase"), path
    except HarnessError as error:
        return "not %s (%s)" % (phase, error), focused(tesk)
    finally:
        tesk.kill()


def review_claims(program, home):
    faults = []
    clean = os.path.join(home, "clean.pdf")
    make_document(clean, pages=2, rotated=())
    phase, path = first_focus(program, home, clean, "choose-certificate", "planning")
    # A new plan has one row, named "plan-row" (":1" where a later one shares its name).
    if phase != "planning" or not path.endswith(("/plan-row/choose-certificate", "/plan-row:1/choose-certificate")):
        faults.append("a document whose review finds nothing: phase %s, keyboard on %s (using.md: straight on to "
                      "the plan, the keyboard on the first row's Choose…)" % (phase, path))
    flagged = os.path.join(home, "flagged.pdf")
    make_finding_document(flagged)
    phase, path = first_focus(program, home, flagged, "plan-signatures")
    if phase != "reviewing" or not path.endswith("plan-signatures"):
        faults.append("a document with a finding: phase %s, keyboard on %s (using.md: its review, the keyboard on "
                      "Plan signatures…)" % (phase, path))
    return faults


def diagnostics_texts(program, home, language):
    tesk = start(program, home, ["--m0-diagnostics"], language)
    try:
        tesk.ask("wait-widget m0-diagnostics %d" % BOUND_MS, timeout=BOUND_MS // 1000 + 10)
        return tesk.ask_json("texts")
    finally:
        tesk.kill()


def diagnostics_claims(program, home):
    english = diagnostics_texts(program, home, "en")
    czech = diagnostics_texts(program, home, "cs")
    shape = [(t["path"], t["kind"]) for t in english]
    if shape != [(t["path"], t["kind"]) for t in czech]:
        return ["the Czech diagnostics window has other widgets than the English one: %r against %r" %
                (shape, [(t["path"], t["kind"]) for t in czech])]
    faults = []
    seen = set()
    for en, cs in zip(english, czech):
        text, same = en["text"], en["text"] == cs["text"]
        if en["kind"] == "accessible":
            continue
        if en.get("selectable"):
            # A value as it came: the notes and the flags read as in English.
            if (text.startswith(ENGLISH_NOTES) or text in ("true", "false")) and not same:
                faults.append("the diagnostics show %r in Czech as %r (using.md: it stays English)" % (text, cs["text"]))
            continue
        if text in ENGLISH_ROWS:
            seen.add(text)
            if not same:
                faults.append("the diagnostics' row %r reads %r in Czech (using.md: it stays English)" % (text, cs["text"]))
        elif same and text not in SAME_IN_CZECH:
            faults.append("the diagnostics' %s %r (%s) reads the same in Czech (using.md: it follows the language)" %
                          (en["kind"], text, en["path"]))
    for row in ENGLISH_ROWS:
        if row not in seen:
            faults.append("the diagnostics show no row %r" % row)
    notes = [t["text"] for t in english if t.get("selectable") and t["text"].startswith(ENGLISH_NOTES)]
    if len(notes) != len(ENGLISH_NOTES):
        faults.append("the diagnostics show %d of the %d notes: %r" % (len(notes), len(ENGLISH_NOTES), notes))
    return faults


def main():
    program = os.path.abspath(sys.argv[1])
    home = tempfile.mkdtemp(prefix="tesk-using-claims-")
    try:
        faults = review_claims(program, home) + diagnostics_claims(program, home)
    except HarnessError as error:
        faults = [str(error)]
    finally:
        shutil.rmtree(home, ignore_errors=True)
    for fault in faults:
        print("FAIL: " + fault)
    if faults:
        return 1
    print("ok: the review's first screen and the diagnostics' language are as docs/using.md says")
    return 0


if __name__ == "__main__":
    sys.exit(main())
