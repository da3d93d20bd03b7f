#!/usr/bin/python3
"""A person's session in the installed program, through its window under Xvfb, once in English and
once in Czech (the language chosen in the preferences):

    window_run_test.py BUILD_DIR OUT_DIR

It opens a 12-page PDF named on the command line, reads the review the window shows, goes on to
planning and chooses the card's certificate for the signature, closes the document and quits; then the original is unchanged and the work folder is
gone. The Czech run shows the same window with every text of the program translated, and no
label or button of either run cuts its text short. A picture of the screen at each step is kept in
OUT_DIR/<language>/NN-<step>.png. Exits 77 (skipped) when the machine lacks what the stage needs.

The window is driven by the test driver compiled into a test build of the program (QTest inside
its own composition) rather than from outside with xdotool or AT-SPI: the driver's key presses and
clicks go through Qt's real event handling to the real widgets, and it reads back the models' own
state and the widgets' texts, which from outside would need an accessibility bus and would only
see what the accessibility layer chooses to export.
"""
import os
import re
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from window_session import HarnessError, WindowSession, missing_tools, sha256  # noqa: E402

SKIPPED = 77
PAGES = 12
ROTATED_PAGE = 5
# The certificates on the session's card, and the one that signs.
CARD_CERTIFICATES = {"Alice RSA", "Bob EC"}
CARD_SIGNER = "Alice RSA"

# Texts that are the same in both languages by nature; everything else the program shows in
# Czech must differ from its English.
SAME_IN_CZECH = {"Tesk", "PDF", "SHA-256"}
# Widgets whose text comes from outside the program (shown as it is in every language).
OUTSIDE_TEXT = {"file-name", "fingerprint"}


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def make_document(path, pages=PAGES, rotated=(ROTATED_PAGE,)):
    """A plain PDF of numbered A4 pages, one of them turned a quarter."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None,
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    kids = []
    for number in range(1, pages + 1):
        text = ("BT /F1 36 Tf 72 720 Td (Page %d of %d) Tj ET\n"
                "BT /F1 12 Tf 72 680 Td (A document for the window's end-to-end run.) Tj ET" % (number, pages)).encode()
        objects.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(text), text))
        content = len(objects)
        rotation = b" /Rotate 90" if number in rotated else b""
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >>"
                       b" /Contents %d 0 R%s >>" % (content, rotation))
        kids.append(b"%d 0 R" % len(objects))
    objects[1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(kids), pages)
    data = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(data))
        data += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    start = len(data)
    data += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    data += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    data += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, start)
    with open(path, "wb") as out:
        out.write(data)


class Steps:
    """Takes a picture and reads back the texts of each step of one run."""

    def __init__(self, tesk, out, language):
        self.tesk = tesk
        self.folder = os.path.join(out, language)
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        self.texts = {}

    def record(self, name):
        self.tesk.ask("shot " + os.path.join(self.folder, "%02d-%s.png" % (len(self.texts) + 1, name)))
        self.texts[name] = self.tesk.ask_json("texts")
        clipped = self.tesk.ask_json("clipped")
        if clipped:
            fail("%s: text cut short in %s" % (name, ["%s %r" % (item["path"], item["text"]) for item in clipped]))


def text_of(tesk, name):
    texts = tesk.ask_json("texts " + name)
    return " ".join(item["text"] for item in texts if item["kind"] in ("label", "button"))


def run(session, document, out, language):
    """Open, review, plan, close, quit."""
    original = sha256(document)
    tesk = session.start([document], language=language)
    steps = Steps(tesk, out, language)

    # 1. The document named on the command line is imported, reviewed and shown; a clean
    # document goes on to planning by itself, and the plan editor leads back to its review.
    tesk.ask("wait-phase reviewing|planning 30000")
    if tesk.ask("phase") == "planning":
        tesk.ask("click back-to-review")
    tesk.ask("wait-phase reviewing 10000")
    tesk.ask("wait-widget review-inspector 10000")
    tesk.ask("wait-images 20000")
    if text_of(tesk, "file-name") != os.path.basename(document):
        fail("%s: the identity header names %r" % (language, text_of(tesk, "file-name")))
    if not re.search(r"\b%d\b" % PAGES, text_of(tesk, "page-count")):
        fail("%s: the page count reads %r" % (language, text_of(tesk, "page-count")))
    if len(session.work_folders()) != 1:
        fail("%s: work folders while a document is open: %r" % (language, session.work_folders()))
    steps.record("review")

    # 2. On to planning: the card's signing certificate, chosen in the chooser sheet.
    tesk.ask("click plan-signatures")
    tesk.ask("wait-phase planning 10000")
    tesk.ask("click choose-certificate")
    tesk.ask("wait-widget identity-row 30000")
    steps.record("chooser")
    tesk.ask("click identity-row " + CARD_SIGNER)
    tesk.ask("click use")
    if CARD_SIGNER not in text_of(tesk, "plan-row"):
        fail("%s: the plan's row does not show the chosen certificate: %r" % (language, text_of(tesk, "plan-row")))
    steps.record("planning")

    # 3. Close the document (the menu's shortcut) and quit.
    tesk.ask("key Ctrl+W")
    tesk.ask("wait-phase empty 10000")
    tesk.ask("wait-widget empty 10000")
    steps.record("closed")
    tesk.ask("key Ctrl+Q")
    status = tesk.ends()
    if status != 0:
        fail("%s: the program ended with %d: %s" % (language, status, tesk.error_output()))

    if sha256(document) != original:
        fail("%s: the original document changed" % language)
    if session.work_folders():
        fail("%s: work folders left after quit: %r" % (language, session.work_folders()))
    return steps.texts


def is_own_text(text):
    """Whether the text has words of the program's own (not a number, a size or a digest)."""
    if text in SAME_IN_CZECH or text in CARD_CERTIFICATES or re.fullmatch(r"[0-9a-f]{8}…[0-9a-f]{8}", text):
        return False
    return re.search(r"[A-Za-z]{3}", text) is not None


def untranslated(english, czech):
    """The program's own texts that read the same in the Czech run as in the English one, step by step."""
    found = []
    for step, texts in english.items():
        shape = [(t["path"], t["kind"]) for t in texts]
        czech_shape = [(t["path"], t["kind"]) for t in czech[step]]
        if shape != czech_shape:
            first = next(i for i, pair in enumerate(zip(shape + [None], czech_shape + [None])) if pair[0] != pair[1])
            fail("%s: the Czech window differs in its widgets from the English one from %r (English) and %r (Czech)" %
                 (step, texts[first:first + 3], czech[step][first:first + 3]))
        for en, cs in zip(texts, czech[step]):
            leaf = en["path"].split("/")[-1]
            if en["text"] == cs["text"] and is_own_text(en["text"]) and leaf not in OUTSIDE_TEXT:
                found.append("%s: %s %s %r" % (step, en["path"], en["kind"], en["text"]))
    return found


def main():
    build, out = (os.path.abspath(argument) for argument in sys.argv[1:3])
    missing = missing_tools()
    if missing:
        print("SKIP: the window's run needs " + ", ".join(missing))
        return SKIPPED
    try:
        with WindowSession(build) as session:
            folder = session.path("documents")
            os.makedirs(folder)
            document = os.path.join(folder, "Contract twelve pages.pdf")
            make_document(document)
            english = run(session, document, out, "en")
            print("ok English run")
            czech = run(session, document, out, "cs")
            print("ok Czech run")
    except HarnessError as error:
        fail(str(error))
    left = untranslated(english, czech)
    if left:
        fail("untranslated in the Czech run:\n  " + "\n  ".join(left))
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
