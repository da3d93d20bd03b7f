#!/usr/bin/python3
"""A person's session in the installed program, through its window under Xvfb, once in English and
once in Czech (the language chosen in the preferences):

    window_run_test.py BUILD_DIR OUT_DIR DRIVEN_PROGRAM

It opens a 12-page PDF named on the command line, reads the review the window shows, plans three
signatures over the card's certificate chosen in the chooser sheet (an invisible B-B, a visible B-T
with a reason and the signature picture on the rotated page, a visible B-LT with a claimed
capacity), reviews and confirms each (the card asks for its PIN once each), saves beside the
original, shows the saved file in the folder, closes the document and quits. The saved file is
judged by qpdf, pdfsig, openssl cms and ts, and pdftoppm; the original is unchanged and the work
folder is gone. The Czech run shows the same window with every text of the program (and of Qt's
dialogs) translated, and no label or button of either run cuts its text short. A picture of the
screen at each step is kept in OUT_DIR/<language>/NN-<step>.png, with the signed pages as drawn
by pdftoppm. A last run, in Czech, stops a plan after its first signature (the time-stamp authority stops
answering for the second) and quits: the program asks first, saves the verified signature and
comes back to the one that waits; kept without a time stamp, both are saved, and then it quits.
Two more quit while the card's signature is being finished (the authority holds its answer back):
by Quit, which waits for the signature and then saves it, and by SIGTERM, which ends the program at
once without a question. Two more do the same while the card itself has signed and keeps its
answer (the test card module holds it). A last one closes the document window while the settings window is
open beside it: the program asks, then ends as Quit does.
Exits 77 (skipped) when the machine lacks what the stage needs.

The window is driven by the test driver compiled into a test build of the program, DRIVEN_PROGRAM
(QTest inside its own composition), run from the installed prefix in place of the installed one rather than from outside with xdotool or AT-SPI: the driver's key presses and
clicks go through Qt's real event handling to the real widgets, and it reads back the models' own
state and the widgets' texts, which from outside would need an accessibility bus and would only
see what the accessibility layer chooses to export.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from window_session import HarnessError, WindowSession, failure_note, missing_tools, sha256, x_focus  # noqa: E402

SKIPPED = 77
PAGES = 12
ROTATED_PAGE = 5
# The certificates on the session's card, and the one that signs.
CARD_CERTIFICATES = {"Tesk Evidence Card Holder", "Tesk Evidence CA, Tesk"}
CARD_SIGNER = "Tesk Evidence Card Holder"
# The level list's entries, as each language shows them.
LEVELS = {
    "en": {"B-B": "PAdES B-B", "B-T": "PAdES B-T (timestamped)", "B-LT": "PAdES B-LT (timestamped, long-term)"},
    "cs": {"B-B": "PAdES B-B", "B-T": "PAdES B-T (s časovým razítkem)",
           "B-LT": "PAdES B-LT (s časovým razítkem, dlouhodobý)"},
}
REASON = "Approved for the tender"
CAPACITY = "Director of Example s.r.o."
# Where the visible signatures go, as fractions of the shown page: (page, x1, y1, x2, y2).
BOXES = {2: (ROTATED_PAGE, 0.10, 0.10, 0.55, 0.30), 3: (1, 0.40, 0.70, 0.90, 0.85)}

# Texts that are the same in both languages by nature; everything else the program shows in
# Czech must differ from its English.
SAME_IN_CZECH = {"Tesk", "PDF", "SHA-256", "PAdES B-B", "ecdsaWithSha256", "netlock-qualified", "NETLOCK Kft."}
# Widgets whose text comes from outside the program (shown as it is in every language).
OUTSIDE_TEXT = {"file-name", "fingerprint", "reason", "capacity"}


def fail(message):
    print("FAIL: " + message + failure_note())
    sys.exit(1)


def make_document(path, pages=PAGES, rotated=(ROTATED_PAGE,), filler=0):
    """A plain PDF of numbered A4 pages, one of them turned a quarter; with `filler`, as many bytes
    more in a stream that no page uses (a large file)."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None,
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    if filler:
        objects.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (filler, os.urandom(filler)))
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
    write_pdf(path, objects)


def write_pdf(path, objects):
    """A PDF of the objects, numbered from 1, the first the catalog, with its cross-reference table."""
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
        tesk.pictures = self.folder
        self.texts = {}

    def record(self, name):
        self.tesk.ask("shot " + os.path.join(self.folder, "%02d-%s.png" % (len(self.texts) + 1, name)))
        self.texts[name] = self.tesk.ask_json("texts")
        clipped = self.tesk.ask_json("clipped")
        if clipped:
            fail("%s: text cut short in %s" % (name, ["%s %r" % (item["path"], item["text"]) for item in clipped]))


def text_of(tesk, name):
    texts = tesk.ask_json("texts " + name)
    return " ".join(item["text"] for item in texts if item["kind"] in ("label", "button", "button-checked"))


def checked(tesk, name):
    return any(item["kind"] == "button-checked" for item in tesk.ask_json("texts " + name))


def der_items(data, at=0, end=None):
    """The (tag, content start, content end) of each DER element in data[at:end]."""
    end = len(data) if end is None else end
    while at < end:
        tag, length = data[at], data[at + 1]
        at += 2
        if length & 0x80:
            count = length & 0x7F
            length = int.from_bytes(data[at:at + count], "big")
            at += count
        yield tag, at, at + length
        at += length


def signer_parts(cms):
    """The signature value and the time-stamp token (or None) of a CMS signature's one signer."""
    _, start, end = next(der_items(cms))  # ContentInfo
    _, start, end = list(der_items(cms, start, end))[1]  # [0]
    _, start, end = next(der_items(cms, start, end))  # SignedData
    signer_infos = list(der_items(cms, start, end))[-1]
    _, start, end = next(der_items(cms, signer_infos[1], signer_infos[2]))  # the one SignerInfo
    parts = list(der_items(cms, start, end))
    value = next(cms[s:e] for tag, s, e in parts if tag == 0x04)
    token = None
    for tag, s, e in parts:
        if tag == 0xA1:  # unsigned attributes
            for _, a, b in der_items(cms, s, e):
                (_, os_, oe), (_, vs, ve) = list(der_items(cms, a, b))
                if cms[os_:oe] == bytes.fromhex("2a864886f70d010910020e"):  # signature time stamp
                    token = cms[vs:ve]
    return value, token


def rendered(pdf, page, resolution=30):
    """The page as pdftoppm draws it: width, height and RGB rows."""
    data = subprocess.run(["pdftoppm", "-r", str(resolution), "-f", str(page), "-l", str(page), pdf], check=True,
                          capture_output=True).stdout
    fields = data.split(maxsplit=4)
    width, height = int(fields[1]), int(fields[2])
    pixels = fields[4][-width * height * 3:]
    return width, height, pixels


def check_signed_file(session, original, saved, pictures, language):
    """What outside tools make of the saved file."""
    def run_tool(arguments, what):
        done = subprocess.run(arguments, capture_output=True, text=True)
        if done.returncode != 0:
            fail("%s: %s: %s %s" % (language, what, done.stdout[-2000:], done.stderr[-2000:]))
        return done.stdout
    run_tool(["qpdf", "--check", saved], "qpdf --check")
    listing = run_tool(["pdfsig", "-nocert", saved], "pdfsig")
    if listing.count("Signature is Valid.") != 3:
        fail("%s: pdfsig finds not three valid signatures:\n%s" % (language, listing))
    pki = session.pki
    data = open(saved, "rb").read()
    work = tempfile.mkdtemp(prefix="signed-", dir=session.path())
    stamped = 0
    for number, found in enumerate(re.finditer(rb"/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\]", data), 1):
        a, b, c, d = (int(value) for value in found.groups())
        cms = bytes.fromhex(data[a + b + 1:c - 1].decode())
        cms = cms[:next(der_items(cms))[2]]  # without the zeros that pad /Contents
        paths = {name: os.path.join(work, "%s-%d" % (name, number)) for name in ("cms", "covered", "token", "value")}
        open(paths["cms"], "wb").write(cms)
        open(paths["covered"], "wb").write(data[a:a + b] + data[c:c + d])
        run_tool(["openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", paths["cms"], "-content",
                  paths["covered"], "-CAfile", os.path.join(pki, "root.pem"), "-certfile", os.path.join(pki, "ca.pem"),
                  "-purpose", "any", "-out", "/dev/null"], "openssl cms -verify of signature %d" % number)
        value, token = signer_parts(cms)
        if token is not None:
            stamped += 1
            open(paths["token"], "wb").write(token)
            open(paths["value"], "wb").write(value)
            run_tool(["openssl", "ts", "-verify", "-token_in", "-in", paths["token"], "-data", paths["value"],
                      "-CAfile", os.path.join(pki, "root.pem"), "-untrusted", os.path.join(pki, "ca.pem")],
                     "openssl ts -verify of signature %d" % number)
    if stamped != 2:
        fail("%s: %d signatures carry a time stamp, not 2" % (language, stamped))
    # The visible signatures are drawn where they were placed on the page as shown, and
    # nothing else on those pages changes.
    for row, (page, *box) in BOXES.items():
        width, height, before = rendered(original, page)
        after_width, after_height, after = rendered(saved, page)
        if (width, height) != (after_width, after_height):
            fail("%s: page %d is drawn %dx%d after signing, %dx%d before" % (language, page, after_width, after_height,
                                                                           width, height))
        subprocess.run(["pdftoppm", "-png", "-r", "60", "-f", str(page), "-l", str(page), "-singlefile", saved,
                        os.path.join(pictures, "signed-page-%d" % page)], check=True)
        changed = [(i // 3 % width, i // 3 // width) for i in range(0, len(after), 3) if after[i:i + 3] != before[i:i + 3]]
        margin = 2
        left, top, right, bottom = box[0] * width - margin, box[1] * height - margin, box[2] * width + margin, \
            box[3] * height + margin
        outside = [point for point in changed if not (left <= point[0] <= right and top <= point[1] <= bottom)]
        if len(changed) < (right - left) * (bottom - top) * 0.03 or outside:
            fail("%s: signature %d on page %d: %d pixels changed, %d of them outside its box" %
                 (language, row, page, len(changed), len(outside)))
        # Upright in a wide box: the picture and the lines of text beside it run across the
        # page as shown, so what is drawn is wider than high.
        xs, ys = [point[0] for point in changed], [point[1] for point in changed]
        if max(xs) - min(xs) <= max(ys) - min(ys):
            fail("%s: signature %d on page %d is drawn taller than wide" % (language, row, page))


def type_file_name(tesk, path, what, bound=10):
    """Types `path` into the open save dialog and waits until its file name field holds it: a key
    that reached another widget (the dialog not yet holding the keyboard) would otherwise save
    under the name it offered."""
    tesk.ask("type " + path)
    deadline = time.monotonic() + bound
    while True:
        fields = [item["text"] for item in tesk.ask_json("texts saveDocumentDialog") if item["kind"] == "field"]
        if path in fields:
            return
        if time.monotonic() > deadline:
            fail("%s: the save dialog's fields hold %r, not the typed %r" % (what, fields, path))
        time.sleep(0.05)


def plan_invisible(tesk, levels, language, open_wait):
    """Goes on to planning once the document is open (within `open_wait` ms) and plans one
    invisible signature a level, each with the card's certificate."""
    tesk.ask("wait-phase reviewing|planning %d" % open_wait, timeout=open_wait // 1000 + 10)
    if tesk.ask("phase") == "reviewing":
        tesk.ask("click plan-signatures")
    tesk.ask("wait-phase planning 30000")
    for row, level in enumerate(levels, 1):
        if row > 1:
            tesk.ask("click add-signature")
            tesk.ask("wait-widget plan-row:%d 5000" % row)
        tesk.ask("click plan-row:%d/choose-certificate" % row)
        tesk.ask("wait-widget identity-row 30000")
        tesk.ask("click identity-row " + CARD_SIGNER)
        tesk.ask("click use")
        tesk.ask("choose plan-row:%d/level %s" % (row, LEVELS[language][level]))
        tesk.ask("click plan-row:%d/invisible" % row)


def key_then(tesk, key, wait):
    """Types `key` and waits as `wait` asks; where the wait fails, the message says what had the
    keyboard and which presses the program judged (a key it held, or none it met)."""
    tesk.ask("presses start")
    before = tesk.ask("keyboard")
    tesk.ask("key " + key)
    try:
        tesk.ask(wait)
    except HarnessError as error:
        raise HarnessError("%s, after %s; the keyboard before: %s, after: %s; the X server: %s; the presses the program judged: %s" %
                           (error, key, before, tesk.ask("keyboard"), x_focus(tesk.env), tesk.ask("presses report")))


def retry_button(tesk, timeout=30):
    """After the sheet of a missing card: the button that tries the signature again. Which one
    depends on when the program last looked at the readers: if it had not yet seen the card go,
    the preparation began and failed, and the recovery screen offers "retry-signature"; if it had,
    nothing began, and the screen offers to prepare the signature ("primary") as before."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            tesk.ask("wait-widget retry-signature 200")
            return "retry-signature"
        except HarnessError:
            pass
        try:
            if text_of(tesk, "primary"):
                return "primary"
        except HarnessError:
            pass
        if time.monotonic() > deadline:
            tesk.ask("shot " + os.path.join(tesk.pictures, "failed.png"))
            raise HarnessError("no way to try the signature again (phase %s)" % tesk.ask("phase"))


def retry_until_the_card_is_seen(tesk, before, button, timeout=60):
    """Tries the interrupted signature again once the card is back. The program sees the card
    at its next look at the readers (about a second, longer on a busy machine); a retry before
    that meets the empty reader again, as a hurried person's would, and is answered by the same
    sheet: the run then acknowledges it and tries again, as the person would."""
    deadline = time.monotonic() + timeout
    while True:
        tesk.ask("click " + button)
        while True:
            try:
                shown = text_of(tesk, "primary")
            except HarnessError:
                shown = None
            if shown and shown != before:
                return shown
            try:
                tesk.ask("wait-widget failure-sheet 200")
                break
            except HarnessError:
                pass
            if time.monotonic() > deadline:
                tesk.ask("shot " + os.path.join(tesk.pictures, "failed.png"))
                raise HarnessError("no next step after the card came back (phase %s)" % tesk.ask("phase"))
        if time.monotonic() > deadline:
            raise HarnessError("the card is still not seen %ds after it came back" % timeout)
        tesk.ask("click ok")
        button = retry_button(tesk)
        time.sleep(0.5)


def next_primary(tesk, before, timeout=20):
    """The text of the signing screen's main button once it offers the next step (a text other
    than `before`)."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            shown = text_of(tesk, "primary")
        except HarnessError:
            shown = None  # hidden while the card or the services work
        if shown and shown != before:
            return shown
        if tesk.ask("phase") != "signing" or time.monotonic() > deadline:
            tesk.ask("shot " + os.path.join(tesk.pictures, "failed.png"))
            raise HarnessError("the signing screen's main button stays at %r (phase %s)" % (before, tesk.ask("phase")))
        time.sleep(0.05)


def run(session, document, out, language):
    """Open, review, plan, sign, save, close, quit."""
    folder = os.path.dirname(document)
    original = sha256(document)
    # The settings a person made before: the time-stamp authority and a signature picture.
    preferences = {"teskapp.settings.timestamp-authority": "netlock-qualified",
                   "teskapp.settings.signature-image-digest": session.store_signature_picture()}
    tesk = session.start([document], language=language, preferences=preferences)
    steps = Steps(tesk, out, language)

    # 1. The document named on the command line is imported, reviewed and shown; a clean
    # document goes on to planning by itself, and the plan editor leads back to its review
    # (the untouched new plan goes without a question).
    # Planning follows the review once the stored signature picture is read, which on a busy
    # machine can come after the review is shown: wait for it rather than glance at the phase.
    tesk.ask("wait-phase planning 30000")
    tesk.ask("click back-to-review")  # the new plan, as it was made, is nobody's work: no question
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

    # 2. On to planning: three signatures, each over the card's certificate chosen in the
    # chooser sheet: an invisible B-B, a visible B-T with a reason and the signature picture on
    # the rotated page, a visible B-LT with a claimed capacity.
    tesk.ask("click plan-signatures")
    tesk.ask("wait-phase planning 10000")
    for row in (1, 2, 3):
        if row > 1:
            tesk.ask("click add-signature")
            tesk.ask("wait-widget plan-row:%d 5000" % row)
        prefix = "plan-row:%d/" % row
        tesk.ask("click %schoose-certificate" % prefix)
        tesk.ask("wait-widget identity-row 30000")
        if row == 1:
            steps.record("chooser")
        tesk.ask("click identity-row " + CARD_SIGNER)
        tesk.ask("click use")
        if CARD_SIGNER not in text_of(tesk, "plan-row:%d" % row):
            fail("%s: row %d does not show the chosen certificate: %r" % (language, row, text_of(tesk, "plan-row:%d" % row)))
        tesk.ask("choose %slevel %s" % (prefix, LEVELS[language][("B-B", "B-T", "B-LT")[row - 1]]))
        tesk.ask("click %s%s" % (prefix, "invisible" if row == 1 else "visible"))
        if row == 2:
            if not checked(tesk, prefix + "picture"):
                tesk.ask("click %spicture" % prefix)
            if not checked(tesk, prefix + "picture"):
                fail("%s: the signature picture cannot be chosen" % language)
            tesk.ask("click %sreason" % prefix)
            tesk.ask("type " + REASON)
        if row == 3:
            tesk.ask("click %scapacity" % prefix)
            tesk.ask("type " + CAPACITY)
            shown = [item["text"] for item in tesk.ask_json("texts %scapacity" % prefix) if item["kind"] == "field"]
            if shown != [CAPACITY]:
                fail("%s: the capacity field of row 3 holds %r" % (language, shown))
        if row in BOXES:
            page, *box = BOXES[row]
            tesk.ask("click page-thumbnail:%d" % page)
            tesk.ask("wait-images 20000")
            tesk.ask("drag placement-overlay %s" % " ".join("%.2f" % value for value in box))
        steps.record("planned-%d" % row)

    # One certificate under different claimed capacities: each signature is acknowledged.
    for row in (1, 2, 3):
        tesk.ask("click plan-row:%d/acknowledge-conflict" % row)
        if not checked(tesk, "plan-row:%d/acknowledge-conflict" % row):
            fail("%s: the conflict of row %d is not acknowledged" % (language, row))
    steps.record("acknowledged")

    # 3. Review and confirm each signature; the card is asked once for each.
    pins = session.pin_requests()
    tesk.ask("click review-and-sign")
    tesk.ask("wait-phase signing 10000")
    # The first signature is prepared by itself; each next one when asked for.
    shown = None
    for job in (1, 2, 3):
        if job > 1:
            shown = next_primary(tesk, shown)  # "Prepare signature 2 of 3"
            tesk.ask("wait-click primary 60000")
        shown = next_primary(tesk, shown)  # the confirmation, below the review of this signature
        steps.record("review-%d" % job)
        if job == 3 and not any(item["text"] == CAPACITY for item in steps.texts["review-3"]):
            fail("%s: the review of signature 3 does not show its claimed capacity" % language)
        tesk.ask("wait-click primary 60000")
    tesk.ask("wait-phase result 120000")
    if session.pin_requests() - pins != 3:
        fail("%s: the card was asked for its PIN %d times" % (language, session.pin_requests() - pins))
    steps.record("result")

    # 4. Save with the suggested name beside the original, and show it in the folder.
    tesk.ask("click save")
    tesk.ask("wait-widget saveDocumentDialog 10000")
    steps.record("save-dialog")
    tesk.ask("key Return")
    tesk.ask("wait-widget show-in-folder 30000")
    saved = [os.path.join(folder, name) for name in os.listdir(folder) if name != os.path.basename(document)]
    if len(saved) != 1:
        fail("%s: beside the original after the save: %r" % (language, os.listdir(folder)))
    tesk.ask("click show-in-folder")
    steps.record("saved")
    deadline = time.monotonic() + 10
    shown = "file://" + urllib.parse.quote(os.path.realpath(saved[0]))
    while not any(shown in item["uris"] for item in session.shown_items()):
        if time.monotonic() > deadline:
            fail("%s: the file manager was not asked to show %s: %r" % (language, saved[0], session.shown_items()))
        time.sleep(0.05)

    # 5. Close the document (the menu's shortcut) and quit.
    key_then(tesk, "Ctrl+W", "wait-phase empty 10000")
    tesk.ask("wait-widget empty 10000")
    steps.record("closed")
    tesk.send("key Ctrl+Q")
    status = tesk.ends()
    if status != 0:
        fail("%s: the program ended with %d: %s" % (language, status, tesk.error_output()))
    if "pinentry:" in tesk.error_output():
        fail("%s: the PIN dialog's own lines reached the program's standard error: %s" % (language, tesk.error_output()))

    if sha256(document) != original:
        fail("%s: the original document changed" % language)
    if session.work_folders():
        fail("%s: work folders left after quit: %r" % (language, session.work_folders()))
    check_signed_file(session, document, saved[0], steps.folder, language)
    os.remove(saved[0])
    return steps.texts


def is_own_text(text):
    """Whether the text has words of the program's own (not a number, a size or a digest)."""
    if text in SAME_IN_CZECH or text in CARD_CERTIFICATES or text in (REASON, CAPACITY) or text.endswith(".pdf") or \
            re.fullmatch(r"[0-9a-f]{8}…[0-9a-f]{8}", text):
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


def english_catalogue():
    """The program's English texts whose Czech differs, from the Czech catalogue."""
    texts, msgid, msgstr, field = set(), None, None, None
    for line in open(os.path.join(HERE, "..", "locale", "cs.po"), encoding="utf-8").read().splitlines() + [""]:
        if line.startswith(("msgid ", "msgstr ")):
            field, value = line.split(" ", 1)
            if field == "msgid":
                msgid = ""
            else:
                msgstr = ""
            line = value
        if line.startswith('"') and field:
            part = line[1:-1].replace('\\"', '"').replace("\\n", "\n")
            if field == "msgid":
                msgid += part
            else:
                msgstr += part
        elif not line.strip():
            if msgid and msgstr and msgid != msgstr:
                texts.add(msgid)
            msgid, msgstr, field = None, None, None
    return texts


def start_in_czech(session, document, out, run, **start):
    """The program in Czech over the document, with the time-stamp authority chosen, and the
    recording of its steps under OUT_DIR/<run>, which also fails on any English text left."""
    preferences = {"teskapp.settings.timestamp-authority": "netlock-qualified"}
    tesk = session.start([document], language="cs", preferences=preferences, **start)
    steps = Steps(tesk, out, run)
    english = english_catalogue()

    def record(name):
        steps.record(name)
        left = [item for item in steps.texts[name] if item["text"] in english]
        if left:
            fail("%s %s: English texts: %r" % (run, name, left))

    return tesk, record


def sign_first_and_prepare_second(tesk):
    """From the planned document: signing begins, the first signature is made and the second
    prepared, up to its card signature."""
    tesk.ask("click review-and-sign")
    tesk.ask("wait-phase signing 10000")
    shown = next_primary(tesk, None)
    tesk.ask("wait-click primary 60000")  # signature 1, B-B
    shown = next_primary(tesk, shown)
    tesk.ask("wait-click primary 60000")  # prepare signature 2
    next_primary(tesk, shown)


def run_with_faults(session, document, out):
    """In Czech: the time-stamp authority stops answering during the B-T signature (the recovery
    screen; the signature is kept at B-B), the card is taken out before the third signature (the
    interruption; it signs once the card is back), and the first destination is a folder that
    cannot be written (the error sheet; a second save beside the original succeeds)."""
    folder = os.path.dirname(document)
    tesk, record = start_in_czech(session, document, out, "cs-faults", removable_card=True)
    plan_invisible(tesk, ("B-B", "B-T", "B-B"), "cs", 30000)
    sign_first_and_prepare_second(tesk)

    # The authority hangs: its requests wait unanswered until the transport gives up.
    stamps = len(session.peers["timestamps"].requests())
    session.peers["timestamps"].hang()
    started = time.monotonic()
    tesk.ask("wait-click primary 60000")  # the card signs signature 2, then the time stamp waits
    tesk.ask("wait-widget failure-sheet 90000")
    waited = time.monotonic() - started
    record("timestamp-stopped")
    tesk.ask("click ok")
    tesk.ask("wait-widget keep-without-timestamp 10000")
    record("recovery")
    session.peers["timestamps"].resume()
    tesk.ask("click no-trusted-time")
    tesk.ask("click keep-without-timestamp")
    shown = next_primary(tesk, None)  # "Prepare signature 3 of 3"
    record("kept-at-b-b")

    # The card is taken out before the third signature, and put back.
    pins = session.pin_requests()
    tesk.ask("card hide " + session.card)
    tesk.ask("wait-click primary 60000")
    tesk.ask("wait-widget failure-sheet 60000")
    record("card-pulled")
    tesk.ask("click ok")
    button = retry_button(tesk)
    record("card-recovery")
    tesk.ask("card show " + session.card)
    shown = retry_until_the_card_is_seen(tesk, shown, button)
    record("card-back")
    tesk.ask("wait-click primary 60000")
    tesk.ask("wait-phase result 60000")
    if session.pin_requests() - pins != 1:
        fail("cs-faults: the card was asked for its PIN %d times for the third signature" % (session.pin_requests() - pins))
    if len(session.peers["timestamps"].requests()) - stamps > 2:
        fail("cs-faults: the hung authority was asked %d times" % (len(session.peers["timestamps"].requests()) - stamps))

    # A folder nobody may write into, root included.
    locked = os.path.join(session.path(), "locked")
    os.makedirs(locked)
    how = session.lock_folder(locked)
    try:
        tesk.ask("click save")
        tesk.ask("wait-widget saveDocumentDialog 10000")
        type_file_name(tesk, os.path.join(locked, "Signed.pdf"), "cs-faults")
        tesk.ask("key Return")
        tesk.ask("wait-widget failure-sheet 30000")
        record("save-refused")
        tesk.ask("click ok")
    finally:
        session.unlock_folder(locked, how)
    if os.listdir(locked):
        fail("cs-faults: written into the locked folder: %r" % os.listdir(locked))
    tesk.ask("click save")
    tesk.ask("wait-widget saveDocumentDialog 10000")
    tesk.ask("key Return")
    tesk.ask("wait-widget show-in-folder 30000")
    record("saved")
    saved = [os.path.join(folder, name) for name in os.listdir(folder) if name != os.path.basename(document)]
    if len(saved) != 1:
        fail("cs-faults: beside the original after the save: %r" % os.listdir(folder))
    listing = subprocess.run(["pdfsig", "-nocert", saved[0]], capture_output=True, text=True).stdout
    if listing.count("Signature is Valid.") != 3:
        fail("cs-faults: pdfsig finds not three valid signatures:\n%s" % listing)
    os.remove(saved[0])
    key_then(tesk, "Ctrl+W", "wait-phase empty 10000")
    tesk.send("key Ctrl+Q")
    if tesk.ends() != 0:
        fail("cs-faults: the program ended badly: %s" % tesk.error_output())
    return waited


def run_stopped_and_saved_on_quit(session, document, out):
    """The first signature is made; the time-stamp authority then stops answering for the
    second, whose card signature waits on the recovery screen. The person quits: the program
    asks about the signatures that are in no file yet; Save… saves the verified one beside the
    original and, instead of ending and losing the one that waits, comes back to it. Kept without
    a time stamp, it is saved with the first, and quitting then asks nothing."""
    folder = os.path.dirname(document)
    tesk, record = start_in_czech(session, document, out, "cs-stopped")
    plan_invisible(tesk, ("B-B", "B-T"), "cs", 30000)
    sign_first_and_prepare_second(tesk)
    session.peers["timestamps"].hang()
    tesk.ask("wait-click primary 60000")  # the card signs signature 2; its time stamp never comes
    tesk.ask("wait-widget failure-sheet 90000")
    tesk.ask("click ok")
    tesk.ask("wait-widget keep-without-timestamp 10000")
    session.peers["timestamps"].resume()
    record("stopped")

    # Quitting asks first, and Cancel keeps the window as it was.
    key_then(tesk, "Ctrl+Q", "wait-widget unsaved-signatures 10000")
    record("asked")
    tesk.ask("click cancel")
    tesk.ask("wait-widget keep-without-timestamp 10000")
    if tesk.ask("phase") != "signing":
        fail("cs-stopped: after Cancel the window is in phase %s" % tesk.ask("phase"))

    # Save… saves what is verified, then the window comes back to the signature that waits.
    key_then(tesk, "Ctrl+Q", "wait-widget unsaved-signatures 10000")
    tesk.ask("click save")
    tesk.ask("wait-widget saveDocumentDialog 10000")
    tesk.ask("key Return")
    tesk.ask("wait-widget saved-as 30000")
    tesk.ask("wait-widget keep-without-timestamp 10000")
    record("saved-and-back")
    if tesk.ask("phase") != "signing":
        fail("cs-stopped: after Save… the window is in phase %s" % tesk.ask("phase"))
    saved = [os.path.join(folder, name) for name in os.listdir(folder) if name != os.path.basename(document)]
    if len(saved) != 1:
        fail("cs-stopped: beside the original after Save…: %r" % os.listdir(folder))
    listing = subprocess.run(["pdfsig", "-nocert", saved[0]], capture_output=True, text=True).stdout
    if listing.count("Signature is Valid.") != 1:
        fail("cs-stopped: pdfsig finds not the one verified signature:\n%s" % listing)

    # The waiting signature, kept without a time stamp, is saved with the first; then quitting
    # asks nothing.
    tesk.ask("click no-trusted-time")
    tesk.ask("click keep-without-timestamp")
    tesk.ask("wait-phase result 60000")
    both = os.path.join(folder, "Both signatures.pdf")
    tesk.ask("click save")
    tesk.ask("wait-widget saveDocumentDialog 10000")
    type_file_name(tesk, both, "cs-stopped")
    tesk.ask("key Return")
    tesk.ask("wait-widget show-in-folder 30000")
    record("both-saved")
    if not os.path.exists(both):
        fail("cs-stopped: saved, but not as %r: beside the original %r" % (both, os.listdir(folder)))
    tesk.send("key Ctrl+Q")
    status = tesk.ends()
    if status != 0:
        fail("cs-stopped: the program ended with %d: %s" % (status, tesk.error_output()))
    checked = subprocess.run(["pdfsig", "-nocert", both], capture_output=True, text=True)
    if checked.stdout.count("Signature is Valid.") != 2:
        fail("cs-stopped: pdfsig finds not both signatures:\n%s%s" % (checked.stdout, checked.stderr))
    os.remove(saved[0])
    os.remove(both)
    if session.work_folders():
        fail("cs-stopped: work folders left after quit: %r" % session.work_folders())


def run_review_kept_through_a_cancelled_save(session, document, out):
    """In Czech: the first signature is made and the second one's review is shown. Quitting asks;
    its Save partial file… opens the save dialog, which the person cancels: the review is still
    there, and the card signs it. Quitting then asks about both, and their save ends the program."""
    folder = os.path.dirname(document)
    tesk, record = start_in_czech(session, document, out, "cs-review-kept")
    plan_invisible(tesk, ("B-B", "B-B"), "cs", 30000)
    sign_first_and_prepare_second(tesk)
    confirm = text_of(tesk, "primary")
    key_then(tesk, "Ctrl+Q", "wait-widget unsaved-signatures 10000")
    record("asked")
    tesk.ask("click unsaved-signatures/save")
    tesk.ask("wait-widget saveDocumentDialog 10000")
    tesk.ask("key Escape")
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:  # until the dialog is gone
        try:
            tesk.ask("texts saveDocumentDialog")
        except HarnessError:
            break
        time.sleep(0.05)
    if tesk.ask("phase") != "signing" or text_of(tesk, "primary") != confirm:
        fail("cs-review-kept: after the cancelled save the review is gone (phase %s)" % tesk.ask("phase"))
    record("review-kept")
    tesk.ask("click primary")  # the card signs the review that stayed
    tesk.ask("wait-phase result 60000")
    key_then(tesk, "Ctrl+Q", "wait-widget unsaved-signatures 10000")
    tesk.ask("click unsaved-signatures/save")
    tesk.ask("wait-widget saveDocumentDialog 10000")
    tesk.ask("key Return")
    status = tesk.ends()
    if status != 0:
        fail("cs-review-kept: the program ended with %d: %s" % (status, tesk.error_output()))
    saved = [os.path.join(folder, name) for name in os.listdir(folder) if name != os.path.basename(document)]
    if len(saved) != 1:
        fail("cs-review-kept: beside the original after the save: %r" % os.listdir(folder))
    listing = subprocess.run(["pdfsig", "-nocert", saved[0]], capture_output=True, text=True).stdout
    if listing.count("Signature is Valid.") != 2:
        fail("cs-review-kept: pdfsig finds not both signatures:\n%s" % listing)
    os.remove(saved[0])


def sign_while_the_authority_waits(session, tesk):
    """From the planned B-T signature: the card signs it, and the time-stamp authority holds its
    answer back; returns once the program is finishing the card's signature."""
    tesk.ask("click review-and-sign")
    tesk.ask("wait-phase signing 10000")
    next_primary(tesk, None)
    session.peers["timestamps"].hang()
    tesk.ask("wait-click primary 60000")
    tesk.ask("wait-finishing 60000")


def sign_while_the_card_holds_its_answer(tesk):
    """From the planned B-B signature: the card is asked, its PIN is given, and the card signs but
    keeps its answer (the test card module holds it); returns once the program counts the
    signature as being finished."""
    tesk.ask("click review-and-sign")
    tesk.ask("wait-phase signing 10000")
    next_primary(tesk, None)
    tesk.ask("card hold")
    tesk.ask("wait-click primary 60000")
    tesk.ask("wait-finishing 60000")


def run_quit_while_finishing(session, document, out, runs, level, sign, release, **start):
    """In Czech: quitting while the card's signature is being finished (`sign` brings the program
    there from the planned signature of `level`, `release` lets the work go on) waits for it, then
    asks; Save… saves the signature, and only then does the program end. Then the same moment once
    more, with the question open, ended by SIGTERM: the program ends at once without asking,
    though the work has not ended, saves nothing and removes its work folder."""
    folder = os.path.dirname(document)
    tesk, record = start_in_czech(session, document, out, runs[0], **start)
    plan_invisible(tesk, (level,), "cs", 30000)
    sign(tesk)
    key_then(tesk, "Ctrl+Q", "wait-widget finishing-signature 10000")
    record("finishing")
    if tesk.ask("phase") != "signing":
        fail("%s: quitting did not wait for the signature" % runs[0])
    release(tesk)
    tesk.ask("wait-widget unsaved-signatures 60000")
    record("finished")
    tesk.ask("click unsaved-signatures/save")  # the result screen behind it has a Save of its own
    tesk.ask("wait-widget saveDocumentDialog 10000")
    tesk.send("key Return")
    status = tesk.ends()
    if status != 0:
        fail("%s: the program ended with %d: %s" % (runs[0], status, tesk.error_output()))
    saved = [os.path.join(folder, name) for name in os.listdir(folder) if name != os.path.basename(document)]
    if len(saved) != 1:
        fail("%s: beside the original after quitting: %r" % (runs[0], os.listdir(folder)))
    listing = subprocess.run(["pdfsig", "-nocert", saved[0]], capture_output=True, text=True).stdout
    if listing.count("Signature is Valid.") != 1:
        fail("%s: pdfsig finds not the one signature made:\n%s" % (runs[0], listing))
    os.remove(saved[0])

    tesk, record = start_in_czech(session, document, out, runs[1], **start)
    plan_invisible(tesk, (level,), "cs", 30000)
    sign(tesk)
    key_then(tesk, "Ctrl+Q", "wait-widget finishing-signature 10000")
    pins = session.pin_requests()
    tesk.process.send_signal(signal.SIGTERM)
    try:
        # Far more than the program needs; what it waits for would hold it for much longer.
        status = tesk.ends(timeout=10)
    finally:
        session.peers["timestamps"].resume()
    if status != 0:
        fail("%s: the program ended with %d: %s" % (runs[1], status, tesk.error_output()))
    if session.pin_requests() != pins:
        fail("%s: the card was asked again after SIGTERM" % runs[1])
    if os.listdir(folder) != [os.path.basename(document)]:
        fail("%s: beside the original after SIGTERM: %r" % (runs[1], os.listdir(folder)))
    if session.work_folders():
        fail("%s: work folders left after SIGTERM: %r" % (runs[1], session.work_folders()))


def run_window_closed_beside_settings(session, document):
    """In English: the document window is closed by its close button while the settings window is
    open beside it. The program asks about the plan first (Cancel keeps everything), and once the
    person leaves the plan it ends as Quit does: the settings window goes too and the work folder
    is removed."""
    tesk = session.start([document], language="en")
    plan_invisible(tesk, ("B-B",), "en", 30000)
    key_then(tesk, "Ctrl+,", "wait-widget tesk-settings 10000")
    tesk.ask("close-window")
    tesk.ask("wait-widget leave-plan 10000")
    tesk.ask("click leave-plan/cancel")
    tesk.ask("wait-phase planning 10000")
    tesk.ask("close-window")
    tesk.ask("wait-widget leave-plan 10000")
    tesk.send("click leave-plan/leave")
    status = tesk.ends()
    if status != 0:
        fail("closed beside the settings: the program ended with %d: %s" % (status, tesk.error_output()))
    if session.work_folders():
        fail("closed beside the settings: work folders left: %r" % session.work_folders())


def main():
    build, out, driven = (os.path.abspath(argument) for argument in sys.argv[1:4])
    missing = missing_tools()
    if missing:
        print("SKIP: the window's run needs " + ", ".join(missing))
        return SKIPPED
    try:
        with WindowSession(build, driven, report=out) as session:
            folder = session.path("documents")
            os.makedirs(folder)
            document = os.path.join(folder, "Contract twelve pages.pdf")
            make_document(document)
            english = run(session, document, out, "en")
            print("ok English run")
            czech = run(session, document, out, "cs")
            print("ok Czech run")
            waited = run_with_faults(session, document, out)
            print("ok Czech run with faults (the hung time-stamp authority held the signature %.1f s)" % waited)
            run_stopped_and_saved_on_quit(session, document, out)
            print("ok Czech run of a stopped plan: quitting saves the verified signature and keeps the waiting one")
            run_review_kept_through_a_cancelled_save(session, document, out)
            print("ok Czech run of a save cancelled on the way out: the next signature's review stays")
            run_quit_while_finishing(session, document, out, ("cs-finishing", "cs-sigterm"), "B-T",
                                     lambda tesk: sign_while_the_authority_waits(session, tesk),
                                     lambda tesk: session.peers["timestamps"].resume())
            print("ok Czech runs of quitting while the card's signature is finished, and of SIGTERM then")
            run_quit_while_finishing(session, document, out, ("cs-card-signs", "cs-card-sigterm"), "B-B",
                                     sign_while_the_card_holds_its_answer, lambda tesk: tesk.ask("card answer"),
                                     removable_card=True)
            print("ok Czech runs of quitting while the card signs and keeps its answer, and of SIGTERM then")
            run_window_closed_beside_settings(session, document)
            print("ok the document window closed beside the settings window ends the program")
    except HarnessError as error:
        fail(str(error))
    left = untranslated(english, czech)
    if left:
        fail("untranslated in the Czech run:\n  " + "\n  ".join(left))
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
