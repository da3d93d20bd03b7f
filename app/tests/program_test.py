#!/usr/bin/env python3
"""Starts the tesk program as a person or the desktop would, offscreen, and checks what it does.

  program_test.py shows-and-quits TESK         shows its window, finds the build tree's resources
  program_test.py sigterm TESK                 SIGTERM runs the same shut-down as Quit, also where
                                               SIGHUP (nohup) or SIGINT (a background job) was found
                                               ignored at the start, which then stays ignored
  program_test.py modes TESK                   --m0-diagnostics opens the diagnostics window, which
                                               records this build's capabilities; --help and
                                               --version print and end without a window
  program_test.py installed BUILD_DIR          installs into a fresh prefix and starts it there
  program_test.py workspace TESK               the private work folder: swept at start, gone at the end
                                               (also after SIGTERM during an open), none without a
                                               usable application folder
  program_test.py language TESK                the stored language choice holds from the start
  program_test.py shut-down TESK_WINDOW_DRIVEN TOKEN_FIXTURE PINENTRY WRAPPER_MODULE
                                               the one shut-down as the program wires it, over a plan
                                               that Quit would ask about: the document window's
                                               close asks and then ends the program with its other
                                               windows; SIGTERM ends it at once, asking nothing,
                                               while the test card (a SoftHSM2 token behind the
                                               test wrapper module) holds its answer and a save
                                               copies into a slow folder (slow_folder.py), which
                                               then holds the whole file or nothing; SIGTERM sent
                                               to the process ends it within five seconds, its
                                               work folder and its dialogs' private folder gone,
                                               while its main thread waits on a
                                               silent folder and while a loop of its own took the
                                               signal and then waits there (the open dialog's,
                                               shown or just closed, with the configuration folder
                                               silent among them); with the
                                               document's folder silent, the save and open dialogs
                                               show and SIGTERM ends it, whatever its dialogs
                                               remember of that folder; and every file dialog
                                               (open, save, signature picture, diagnostics) shows
                                               and SIGTERM ends it with the documents folder, the
                                               pictures folder or a sidebar entry on a silent share;
                                               a path of a silent share typed into the open dialog
                                               leaves the window answering and SIGTERM ends it; and
                                               a SIGKILL with the dialog open keeps a silent sidebar
                                               entry stored
  program_test.py ending-signals TESK_WINDOW_DRIVEN TOKEN_FIXTURE PINENTRY WRAPPER_MODULE
                                               SIGTERM under a real X server ends it through its
                                               shut-down; SIGHUP, SIGINT and SIGINT twice to its
                                               group with a document open end it as SIGTERM does,
                                               nothing left; SIGKILL and SIGQUIT end its PIN dialog
                                               with it; the configuration, the home or the data
                                               folder silent from the start is named on standard
                                               error, and SIGTERM ends it within five seconds;
                                               the picture and diagnostics choosers
                                               show within two seconds with the configuration
                                               folder silent; the dialogs' private folder of a
                                               process that holds it is never swept, one no process
                                               holds is, also where another account made the name of
                                               a lock first; the dialogs' stored state is 0600 in 0700;
                                               a save whose writes stall, ended by SIGTERM, leaves
                                               nothing in the person's folder once Tesk starts again;
                                               a data folder on FUSE keeps no work folder, also
                                               after Quit or SIGTERM with a document open, and the
                                               data and configuration folders found open are made
                                               private; with no runtime folder and the temporary
                                               folder on FUSE, the dialogs' private folder is made
                                               there and goes at the end
"""
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def environment(**extra):
    env = dict(os.environ)
    env["QT_QPA_PLATFORM"] = "offscreen"
    env.update(extra)
    return env


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def start(program, lifecycle, args=(), **extra):
    return subprocess.Popen([program, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=environment(TESK_TEST_LIFECYCLE=lifecycle, **extra))


def shown_line(process, timeout=60):
    ready, _, _ = select.select([process.stdout], [], [], timeout)
    if not ready:
        process.kill()
        fail("no window was shown within %ds" % timeout)
    line = process.stdout.readline()
    if not line.startswith("shown\t"):
        process.kill()
        fail("no window was shown: %r %s" % (line, process.stderr.read()))
    _, resources, menu = line.rstrip("\n").split("\t")
    return resources, menu


def finish(process, timeout=20):
    # Not communicate(): it would miss what readline() already buffered.
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        fail("the program did not end")
    return process.returncode, process.stdout.read(), process.stderr.read()


def shows_and_quits(program, expected_resources=None, language="en", expected_menu="&File", **extra):
    process = start(program, "exit-after-show", LANGUAGE=language, **extra)
    resources, menu = shown_line(process)
    status, out, err = finish(process)
    if status != 0 or out != "shut down\n":
        fail("quitting after the first show: status %d, %r %r" % (status, out, err))
    if expected_resources is not None and os.path.realpath(resources) != os.path.realpath(expected_resources):
        fail("resources read from %r, not %r" % (resources, expected_resources))
    if menu != expected_menu:
        fail("first menu %r, expected %r (catalogue of %s)" % (menu, expected_menu, language))
    return resources


def installed(build, work):
    prefix = os.path.join(work, "prefix")
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
    program = os.path.join(prefix, "bin", "tesk")
    share = os.path.join(prefix, "share")
    for needed in ["tesk/icons/tesk.svg", "tesk/icons/symbols/warning.svg", "tesk/locale/cs/LC_MESSAGES/tesk.mo",
                   "applications/tesk.desktop", "icons/hicolor/scalable/apps/tesk.svg"]:
        if not os.path.isfile(os.path.join(share, needed)):
            fail("not installed: share/" + needed)
    # The licence goes with the program: the copyright file names it in SPDX form and the GPL's
    # full text lies beside it.
    with open(os.path.join(share, "doc/tesk/copyright"), encoding="utf-8") as copyright:
        if "SPDX-License-Identifier: GPL-3.0-or-later" not in copyright.read().splitlines():
            fail("the installed copyright file lacks the SPDX licence line")
    with open(os.path.join(share, "doc/tesk/LICENSE"), encoding="utf-8") as licence:
        text = licence.read()
    if "GNU GENERAL PUBLIC LICENSE" not in text or "Version 3, 29 June 2007" not in text:
        fail("the installed LICENSE is not the GNU GPL, version 3")
    with open(os.path.join(share, "applications/tesk.desktop"), encoding="utf-8") as entry:
        text = entry.read()
    for line in ("Exec=tesk %F", "MimeType=application/pdf;", "Icon=tesk"):
        if line not in text.splitlines():
            fail("the desktop entry lacks " + line)
    # The test window driver and the card module and time-stamp authority it may take from the
    # environment belong to the test build alone: the installed program carries none of their
    # names, in its symbol table or its texts.
    with open(program, "rb") as binary:
        contents = binary.read()
    for name in (b"WindowDriver", b"TESK_TEST_DRIVER", b"TESK_TEST_PKCS11_MODULE", b"TESK_TEST_TIMESTAMP_AUTHORITY"):
        if name in contents:
            fail("the installed program carries %s" % name.decode())
    # Copied away from the build tree, the program can only have its prefix.
    shows_and_quits(program, os.path.join(share, "tesk"))
    shows_and_quits(program, os.path.join(share, "tesk"), language="cs", expected_menu="&Soubor")
    # Without its share folder it must not fall back to the build tree's: the texts are missing
    # and it stops before showing anything.
    shutil.move(os.path.join(share, "tesk"), os.path.join(work, "moved-away"))
    process = start(program, "exit-after-show")
    status, out, err = finish(process)
    if status == 0 or out or "unable to find bundle" not in err:
        fail("with no share/tesk the installed program went on: status %d, %r %r" % (status, out, err))



def work_folders(data_home):
    work = os.path.join(data_home, "Tesk", "Work")
    return sorted(os.listdir(work)) if os.path.isdir(work) else []


def snapshot_started(data_home):
    work = os.path.join(data_home, "Tesk", "Work")
    for folder in work_folders(data_home):
        if any(name != "owner.lock" for name in os.listdir(os.path.join(work, folder))):
            return True
    return False


def workspace(program):
    with tempfile.TemporaryDirectory() as temp:
        data_home = os.path.join(temp, "data")
        work = os.path.join(data_home, "Tesk", "Work")
        os.makedirs(work)
        # A dead run's folder (its lock file is free), an old folder without a lock file, and a
        # fresh one without a lock file (its run may still be making it).
        dead, old, fresh = ("work-" + digit * 32 for digit in "abc")
        for folder in (dead, old, fresh):
            os.mkdir(os.path.join(work, folder))
        open(os.path.join(work, dead, "owner.lock"), "w").close()
        open(os.path.join(work, dead, "snapshot-" + "d" * 32 + ".pdf"), "w").close()
        an_hour_ago = time.time() - 3600
        os.utime(os.path.join(work, old), (an_hour_ago, an_hour_ago))
        process = start(program, "exit-after-show", XDG_DATA_HOME=data_home)
        shown_line(process)
        status, out, err = finish(process)
        if status != 0 or out != "shut down\n":
            fail("start and quit: status %d, %r %r" % (status, out, err))
        if work_folders(data_home) != [fresh]:
            fail("after the sweep and the close: %r" % work_folders(data_home))
        os.rmdir(os.path.join(work, fresh))

        # SIGTERM while a large document is being opened.
        document = os.path.join(temp, "large.pdf")
        with open(document, "wb") as pdf:
            pdf.write(b"%PDF-1.7\n")
            pdf.truncate(200 * 1024 * 1024)
        process = start(program, "report", [document], XDG_DATA_HOME=data_home)
        shown_line(process)
        deadline = time.time() + 20
        while not snapshot_started(data_home) and time.time() < deadline:
            time.sleep(0.005)
        if not snapshot_started(data_home):
            process.kill()
            fail("the open of the document never began")
        signalled = time.monotonic()
        process.send_signal(signal.SIGTERM)
        status, out, err = finish(process)
        if status != 0 or out != "shut down\n":
            fail("SIGTERM during an open: status %d, %r %r" % (status, out, err))
        left = work_folders(data_home)
        if left:
            # The close waits for the import's hold on the workspace, at most 2 s; on a loaded
            # machine the copy can outlast that, and the process ends without it. Its folder then
            # belongs to a dead process, and the next start's sweep must remove it.
            if time.monotonic() - signalled < 2.0:
                fail("SIGTERM during an open left %r within the close's wait" % left)
            process = start(program, "exit-after-show", XDG_DATA_HOME=data_home)
            shown_line(process)
            finish(process)
            if work_folders(data_home):
                fail("SIGTERM during an open left %r, and the next start kept it" % work_folders(data_home))

        # No usable application folder: the window still shows and quits, and nothing is made.
        blocked = os.path.join(temp, "blocked")
        os.makedirs(blocked)
        open(os.path.join(blocked, "Tesk"), "w").close()
        process = start(program, "exit-after-show", [document], XDG_DATA_HOME=blocked)
        shown_line(process)
        status, out, err = finish(process)
        if status != 0 or out != "shut down\n" or os.listdir(blocked) != ["Tesk"]:
            fail("without a workspace: status %d, %r %r %r" % (status, out, err, os.listdir(blocked)))


def card_environment(home, fixture, pinentry, wrapper):
    """A copy of the test card "Tesk A" in `home`, reached through the test wrapper module (which
    the window driver's "card hold" makes keep its answer), and the test PIN dialog on PATH as
    pinentry-qt, which answers with the card's PIN."""
    folders = dict(line.rstrip("\n").split("\t") for line in open(os.path.join(fixture, "token-folders")))
    tokens = os.path.join(home, "tokens")
    shutil.copytree(os.path.join(fixture, "tokens", folders["Tesk A"]), os.path.join(tokens, folders["Tesk A"]))
    conf = os.path.join(home, "softhsm2.conf")
    with open(conf, "w") as out:
        out.write("directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n" % tokens)
    bin_dir = os.path.join(home, "bin")
    os.makedirs(bin_dir)
    os.symlink(pinentry, os.path.join(bin_dir, "pinentry-qt"))
    # A display name only to choose the PIN dialog by; the program itself is offscreen. A Wayland
    # one: with an X display named and no session bus, D-Bus would try to start a bus on it.
    return {"SOFTHSM2_CONF": conf, "TESK_TEST_PKCS11_MODULE": wrapper, "TESK_TEST_PIN": "123456",
            "TESK_TEST_PINENTRY": "answer", "PATH": bin_dir + os.pathsep + os.environ.get("PATH", ""),
            "WAYLAND_DISPLAY": "wayland-97"}


def planned(program, document, home, card, rows=2):
    """The program with its window driver, offscreen, planning `rows` signatures of `document`: a
    plan that is the person's work, which Quit asks about before it goes."""
    from window_session import Program
    env = environment(TESK_TEST_DRIVER="stdio", LANGUAGE="en", XDG_DATA_HOME=os.path.join(home, "data"),
                      XDG_CONFIG_HOME=os.path.join(home, "config"), **card)
    tesk = Program([program, document], env, os.path.join(home, "program.stderr"))
    tesk.pictures = home
    return plan_opened(tesk, rows)


def plan_opened(tesk, rows):
    tesk.ask("wait-phase reviewing|planning 30000", timeout=40)
    if tesk.ask("phase") == "reviewing":
        tesk.ask("click plan-signatures")
    tesk.ask("wait-phase planning 30000", timeout=40)
    for row in range(2, rows + 1):
        tesk.ask("click add-signature")
        tesk.ask("wait-widget plan-row:%d 10000" % row)
    return tesk


def choose_certificates(tesk, rows):
    for row in range(1, rows + 1):
        tesk.ask("click plan-row:%d/choose-certificate" % row)
        tesk.ask("wait-widget identity-row 30000")
        tesk.ask("click identity-row Alice RSA")
        tesk.ask("click use")
        tesk.ask("choose plan-row:%d/level PAdES B-B" % row)


def sign_the_one_planned(tesk):
    """From a plan of one row: its certificate chosen, reviewed, confirmed and signed, up to the
    result."""
    from window_run_test import next_primary
    choose_certificates(tesk, 1)
    tesk.ask("click review-and-sign")
    tesk.ask("wait-phase signing 10000")
    next_primary(tesk, None)
    tesk.ask("wait-click primary 60000")
    tesk.ask("wait-phase result 60000")


def fuse_unavailable():
    """Why this machine cannot mount a FUSE folder for this user; None when it can."""
    if not os.path.exists("/dev/fuse"):
        return "the machine has no /dev/fuse"
    if os.stat("/dev/fuse").st_rdev != os.makedev(10, 229):
        return "/dev/fuse is not the FUSE device"
    if os.geteuid() != 0:
        # Only root mounts through the kernel itself; another user opens the device and mounts
        # through the set-user-ID helper (libfuse2 runs /bin/fusermount, else the one on PATH).
        if not os.access("/dev/fuse", os.R_OK | os.W_OK):
            return "/dev/fuse is not open to this user"
        if not os.access("/bin/fusermount", os.X_OK) and shutil.which("fusermount") is None:
            return "a user other than root mounts FUSE through fusermount (Debian's fuse3), which is missing"
        return None
    try:
        os.close(os.open("/dev/fuse", os.O_RDWR))
    except OSError as error:
        return "/dev/fuse cannot be opened: %s" % error.strerror
    return None


class SlowFolder:
    """A folder on a slow file system of its own (slow_folder.py), whose writes wait while held."""

    def __init__(self, home, name="slow"):
        self.backing = os.path.join(home, name + "-backing")
        self.path = os.path.join(home, name)
        self.hold_file = os.path.join(home, name + "-hold")
        os.makedirs(self.backing)
        os.makedirs(self.path)
        # 2 MiB a second: a save of a few MiB takes seconds, each 1 MiB chunk of it half a second.
        self.process = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                      "slow_folder.py"),
                                         self.backing, self.path, self.hold_file, str(2 * 1024 * 1024), "120"],
                                        stdout=subprocess.PIPE, stderr=open(self.path + ".stderr", "w"), text=True)
        # The helper says "mounted" within 20 s, or ends.
        ready, _, _ = select.select([self.process.stdout], [], [], 40)
        if not ready or self.process.stdout.readline().strip() != "mounted" or not os.path.ismount(self.path):
            self.close()
            with open(self.path + ".stderr") as err:
                fail("the slow folder could not be mounted: %s" % err.read()[-2000:])

    def hold(self):
        open(self.hold_file, "w").close()

    def wait_until_held(self, timeout=30):
        deadline = time.monotonic() + timeout
        while not os.path.exists(self.hold_file + ".held"):
            if time.monotonic() > deadline:
                return False
            time.sleep(0.01)
        return True

    def release(self):
        if os.path.exists(self.hold_file):
            os.remove(self.hold_file)

    def stop_answering(self):
        """From now on every look at a name in the folder waits, as on a share gone away."""
        open(self.hold_file + ".lookups", "w").close()

    def was_looked_into(self):
        return os.path.exists(self.hold_file + ".looked-up")

    def answer_again(self):
        if os.path.exists(self.hold_file + ".lookups"):
            os.remove(self.hold_file + ".lookups")

    def written(self):
        """What the folder holds, read from beside the slow file system."""
        return sorted(os.listdir(self.backing))

    def close(self):
        self.release()
        self.answer_again()
        if os.path.ismount(self.path):
            if os.geteuid() == 0:
                subprocess.run(["umount", "-l", self.path], check=False)
            else:
                subprocess.run(["fusermount", "-u", "-z", self.path], check=False)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def gone_from_the_screen(tesk, name):
    from window_session import HarnessError
    try:
        tesk.ask("texts " + name)
    except HarnessError:
        return True
    return False


def ends_of_itself(tesk, what):
    """The driven program ends within a bound that it needs no part of, with status 0."""
    from window_session import HarnessError
    try:
        status = tesk.ends(timeout=20)
    except HarnessError:
        status = None
    # Read before the kill, which closes the program's error output.
    output = tesk.error_output()
    tesk.kill()
    if status is None:
        fail("%s: the program went on: %s" % (what, output))
    if status != 0:
        fail("%s: status %d: %s" % (what, status, output))


def shut_down(program, fixture, pinentry, wrapper):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from window_run_test import make_document
    with tempfile.TemporaryDirectory() as home:
        document = os.path.join(home, "Contract.pdf")
        # Large enough that its save takes seconds in the slow folder.
        make_document(document, pages=1, rotated=(), filler=4 * 1024 * 1024)
        card = card_environment(home, fixture, pinentry, wrapper)
        # The window's close button with the settings window open beside it: the question, then
        # the end of the program, the settings window with it.
        tesk = planned(program, document, home, card)
        tesk.ask("key Ctrl+,")
        tesk.ask("wait-widget tesk-settings 10000")
        tesk.ask("close-window")
        tesk.ask("wait-widget leave-plan 10000")
        tesk.send("click leave-plan/leave")
        ends_of_itself(tesk, "the document window closed over a plan")

        unavailable = fuse_unavailable()
        if unavailable:
            print("SKIP the parts in a folder on a file system of the test's own (FUSE): " + unavailable)
            return
        sigterm_during_a_slow_save(program, document, home, card)
        sigterm_where_the_main_thread_is_held(program, document, home, card)
        folder_that_does_not_answer(program, home, card)
        remembered_folder_that_does_not_answer(program, home, card)
        dialogs_beside_a_silent_share(program, home, card)
        silent_share_in_an_open_dialog(program, home, card)


def after_the_press(tesk, before):
    """The signing screen's next main step after a press on its main button, waited for as long as
    this run's other waits (the card's work, with the PIN dialog it starts, takes long on a loaded
    machine). Where it does not come, the run says what the program noted since the timeline
    started before the press (the press and the session's steps: a press held, a press taken and
    work that did not end), whether a press made now would act, and the default button."""
    from window_run_test import next_primary
    from window_session import HarnessError
    try:
        return next_primary(tesk, before, timeout=60)
    except HarnessError as error:
        raise HarnessError("%s; the program's timeline since before the press: %s; its keyboard: %s"
                           % (error, tesk.ask("timeline report"), tesk.ask("keyboard")))


def sigterm_during_a_slow_save(program, document, home, card):
    """SIGTERM (a logout) asks nothing, also with a signature Quit would ask about, while the card
    holds its answer to the next one and while the first is being saved: the program waits for
    neither the card nor a save that takes long, and the save leaves the whole file or nothing,
    never a part of one."""
    from window_run_test import next_primary
    slow = SlowFolder(home)
    tesk = None
    try:
        tesk = planned(program, document, home, card)
        choose_certificates(tesk, 2)
        tesk.ask("click review-and-sign")
        tesk.ask("wait-phase signing 10000")
        shown = next_primary(tesk, None)
        tesk.ask("timeline start")
        tesk.ask("wait-click primary 60000")  # the first signature
        shown = after_the_press(tesk, shown)  # "Prepare signature 2 of 2"
        slow.hold()
        tesk.ask("click stop-and-save")
        tesk.ask("wait-widget saveDocumentDialog 10000")
        tesk.ask("type " + os.path.join(slow.path, "Signed.pdf"))
        tesk.ask("key Return")
        if not slow.wait_until_held():
            fail("SIGTERM during a save: the save never began to write: %r" % slow.written())
        tesk.ask("wait-click primary 60000")  # prepare the second
        next_primary(tesk, shown)
        tesk.ask("card hold")
        tesk.ask("wait-click primary 60000")  # the card signs and keeps its answer
        tesk.ask("wait-finishing 60000")
        slow.release()
        tesk.process.send_signal(signal.SIGTERM)
        ends_of_itself(tesk, "SIGTERM while the card holds its answer and a save is under way")
        written = slow.written()
    finally:
        if tesk:
            tesk.kill()
        slow.close()
    if written not in ([], ["Signed.pdf"]):
        fail("SIGTERM during a save left %r" % written)
    if written:
        listing = subprocess.run(["pdfsig", "-nocert", os.path.join(slow.backing, "Signed.pdf")],
                                 capture_output=True, text=True).stdout
        if listing.count("Signature is Valid.") != 1:
            fail("SIGTERM during a save left a file without its signature:\n%s" % listing)
    if work_folders(os.path.join(home, "data")):
        fail("SIGTERM during a save left %r" % work_folders(os.path.join(home, "data")))


HELD_MAIN_THREAD = (
    ("look", "SIGTERM while the main thread waits on a silent folder"),
    ("loop-then-look", "SIGTERM taken by a loop of the main thread's own, which then waits on a silent folder"),
    ("dialog", "SIGTERM with the open dialog shown and the configuration folder silent"),
    ("escape", "SIGTERM after the open dialog was closed with Escape and the configuration folder silent"),
    ("save", "SIGTERM while a save copies into a slow folder and the main thread waits on a silent folder"),
)


def sigterm_where_the_main_thread_is_held(program, document, home, card, cases=HELD_MAIN_THREAD):
    """SIGTERM sent to the process (as a logout sends it) while the main thread waits in the kernel
    on a folder that does not answer, which only SIGKILL ends, and while a loop of the main
    thread's own took the signal and the thread then waits there: the driver's look and loop, and
    the open dialog's own, shown or just closed, with the configuration folder (where the dialog
    keeps its state) on a share gone silent. The program ends within five seconds with status 0,
    its work folder gone. A second SIGTERM changes nothing. With a save under way into a slow
    folder, the save has its own waits besides (twice two seconds at most), and leaves the whole
    file or nothing."""
    from window_session import HarnessError, Program
    for number, (command, what) in enumerate(cases):
        gone = SlowFolder(home, "held-%d" % number)
        slow = SlowFolder(home, "held-save-%d" % number) if command == "save" else None
        tesk = None
        try:
            os.makedirs(os.path.join(gone.backing, "Shared"))
            silent = os.path.join(gone.path, "Shared")
            config = os.path.join(gone.path, "config") if command in ("dialog", "escape") else os.path.join(home, "config")
            runtime = private_runtime(home, "runtime-held-%d" % number)
            env = environment(TESK_TEST_DRIVER="stdio", LANGUAGE="en", XDG_DATA_HOME=os.path.join(home, "data"),
                              XDG_CONFIG_HOME=config, XDG_RUNTIME_DIR=runtime, **card)
            tesk = Program([program, document], env, os.path.join(home, "program.stderr"))
            tesk.pictures = home
            tesk.ask("wait-phase reviewing|planning 30000", timeout=40)
            if not work_folders(os.path.join(home, "data")):
                fail("%s: the document was opened without a work folder" % what)
            if command in ("dialog", "escape"):
                dialog_in_time(tesk, "key Ctrl+O", "openDocumentDialog", what)
            if command == "save":
                plan_opened(tesk, 1)
                sign_the_one_planned(tesk)
                slow.hold()
                tesk.ask("click save")
                tesk.ask("wait-widget saveDocumentDialog 10000")
                tesk.ask("type " + os.path.join(slow.path, "Signed.pdf"))
                tesk.ask("key Return")
                if not slow.wait_until_held():
                    fail("%s: the save never began to write: %r" % (what, slow.written()))
            gone.stop_answering()
            if command == "loop-then-look":
                tesk.ask("loop-then-look " + silent)
            elif command != "dialog":
                tesk.send("key Escape" if command == "escape" else "look " + silent)
                deadline = time.monotonic() + 20
                while not gone.was_looked_into():
                    if time.monotonic() > deadline:
                        fail("%s: nothing looked into the folder" % what)
                    time.sleep(0.01)
            signalled = time.monotonic()
            tesk.process.send_signal(signal.SIGTERM)
            tesk.process.send_signal(signal.SIGTERM)
            if slow:
                slow.release()
            try:
                status = tesk.ends(timeout=20)
            except HarnessError:
                fail("%s: the program still runs after 20 s" % what)
            took = time.monotonic() - signalled
            if status != 0 or took > (5 + 4 if slow else 5):
                fail("%s: ended after %.1f s with status %d: %s" % (what, took, status, tesk.error_output()))
            if work_folders(os.path.join(home, "data")):
                fail("%s: the work folder is left: %r" % (what, work_folders(os.path.join(home, "data"))))
            # The watch ended it, without the main thread: the dialogs' private folder goes too.
            if own_folders_left(runtime):
                fail("%s: the dialogs' private folder is left: %r" % (what, own_folders_left(runtime)))
            if slow:
                written = slow.written()
                if written not in ([], ["Signed.pdf"]):
                    fail("%s: the save folder holds %r" % (what, written))
                if written:
                    listing = subprocess.run(["pdfsig", "-nocert", os.path.join(slow.backing, "Signed.pdf")],
                                             capture_output=True, text=True).stdout
                    if listing.count("Signature is Valid.") != 1:
                        fail("%s: the save left a file without its signature:\n%s" % (what, listing))
        finally:
            if tesk:
                tesk.kill()
            gone.close()
            if slow:
                slow.close()


def folder_that_does_not_answer(program, home, card):
    """A document opened from a folder that then stops answering (a share gone away): Save opens
    its dialog all the same, in the documents folder, saying that the document's folder does not
    answer, and offers the plain name, as that folder cannot tell which names are taken; with its
    look into the folder still waiting, Quit (Discard) and SIGTERM each end the program, and the
    signature can be saved elsewhere after the dialog was once cancelled."""
    from window_run_test import make_document, type_file_name
    from window_session import HarnessError
    gone = SlowFolder(home, "gone")
    try:
        # A folder on the share, not its mount point: even whether it can be written is a look
        # that waits.
        backing = os.path.join(gone.backing, "Contracts")
        os.makedirs(backing)
        make_document(os.path.join(backing, "Contract.pdf"), pages=1, rotated=())
        # Taken: a folder that answers would offer "Contract signed 2.pdf".
        shutil.copy(os.path.join(backing, "Contract.pdf"), os.path.join(backing, "Contract signed.pdf"))
        for end in ("Quit", "SIGTERM", "Save elsewhere"):
            what = "%s while the save folder does not answer" % end
            tesk = planned(program, os.path.join(gone.path, "Contracts", "Contract.pdf"), home, card, rows=1)
            try:
                sign_the_one_planned(tesk)
                gone.stop_answering()
                tesk.ask("click save")
                # The look into the folder waits for an answer about a second.
                tesk.ask("wait-widget saveDocumentDialog 10000")
                if not gone.was_looked_into():
                    fail("%s: the save dialog opened without a look into the folder" % what)
                fields = [item["text"] for item in tesk.ask_json("texts saveDocumentDialog") if item["kind"] == "field"]
                if "Contract signed.pdf" not in fields:
                    fail("%s: the save dialog offers none of %r, not the plain name" % (what, fields))
                try:
                    note = " ".join(item["text"] for item in tesk.ask_json("texts save-dialog-note"))
                except HarnessError:
                    note = ""
                if "does not answer" not in note or os.path.join(gone.path, "Contracts") not in note:
                    fail("%s: the save dialog says %r" % (what, note))
                if end != "SIGTERM":
                    tesk.ask("key Escape")
                    deadline = time.monotonic() + 10
                    while not gone_from_the_screen(tesk, "saveDocumentDialog"):
                        if time.monotonic() > deadline:
                            fail("%s: the save dialog stays after Escape" % what)
                        time.sleep(0.05)
                if end == "Save elsewhere":
                    # The cancelled save touches nothing in the silent folder: Save takes a
                    # press again, and the copy goes to the folder the person names.
                    try:
                        tesk.ask("wait-click save 10000")
                    except HarnessError as error:
                        fail("%s: after the dialog was cancelled: %s" % (what, error))
                    tesk.ask("wait-widget saveDocumentDialog 10000")
                    elsewhere = os.path.join(home, "Contract saved elsewhere.pdf")
                    type_file_name(tesk, elsewhere, what)
                    tesk.ask("key Return")
                    deadline = time.monotonic() + 20
                    while tesk.ask("step") != "published" or not os.path.exists(elsewhere):
                        if time.monotonic() > deadline:
                            fail("%s: nothing saved at %s" % (what, elsewhere))
                        time.sleep(0.05)
                    with open(elsewhere, "rb") as saved:
                        if not saved.read(5) == b"%PDF-":
                            fail("%s: %s is no PDF" % (what, elsewhere))
                    # Saved, it ends at once, asking nothing.
                    tesk.send("key Ctrl+Q")
                elif end == "Quit":
                    tesk.ask("key Ctrl+Q")
                    tesk.ask("wait-widget unsaved-signatures 10000")
                    tesk.send("click unsaved-signatures/discard")
                else:
                    tesk.process.send_signal(signal.SIGTERM)
                ends_of_itself(tesk, what)
            finally:
                tesk.kill()
                gone.answer_again()
            if sorted(os.listdir(backing)) != ["Contract signed.pdf", "Contract.pdf"]:
                fail("%s: the folder holds %r" % (what, sorted(os.listdir(backing))))
    finally:
        gone.close()


def dialog_state(home):
    """Where Tesk's file dialogs keep their state, in the account's configuration folder."""
    return os.path.join(home, "config", "Tesk", "file-dialogs", "QtProject.conf")


def remember_as_last_visited(home, folder):
    """What Tesk's file dialog of an earlier start leaves: the folder it showed last."""
    os.makedirs(os.path.dirname(dialog_state(home)), exist_ok=True)
    with open(dialog_state(home), "w") as out:
        out.write("[FileDialog]\nlastVisited=file://%s\n" % folder)


def dialog_in_time(tesk, press, dialog, what):
    """After `press`, the dialog shows within the driver's bound; a window held by a folder
    answers nothing."""
    from window_session import HarnessError
    try:
        tesk.ask(press, timeout=20)
        tesk.ask("wait-widget %s 10000" % dialog, timeout=20)
    except HarnessError as error:
        fail("%s: no %s, the window does not answer: %s" % (what, dialog, error))


def note_names_the_silent_folder(tesk, note_name, folder, what):
    from window_session import HarnessError
    try:
        note = " ".join(item["text"] for item in tesk.ask_json("texts " + note_name))
    except HarnessError:
        note = ""
    if "does not answer" not in note or folder not in note:
        fail("%s: the dialog says %r" % (what, note))


WAYS_TO_REMEMBER = ("opened through the open dialog", "remembered by the settings", "the open dialog")


def remembered_folder_that_does_not_answer(program, home, card, ways=WAYS_TO_REMEMBER):
    """A file dialog goes to the folder it last showed in the process, or else to the one its
    settings remember, and would look at it on the main thread as it is made. With
    that folder silent, the save dialog (after the document was opened through the open dialog
    from that folder, or with the folder remembered from an earlier start) and the open dialog
    (the folder remembered) each show within their bound, in the documents folder, and SIGTERM
    ends the program."""
    from window_run_test import make_document
    from window_session import Program
    config = dialog_state(home)
    # A folder of its own for each way: a mount lives two minutes at most.
    for number, way in enumerate(ways):
        what = "%s, then the folder does not answer" % way
        gone = SlowFolder(home, "remembered-%d" % number)
        contracts = os.path.join(gone.path, "Contracts")
        backing = os.path.join(gone.backing, "Contracts")
        tesk = None
        try:
            os.makedirs(backing)
            make_document(os.path.join(backing, "Contract.pdf"), pages=1, rotated=())
            if os.path.exists(config):
                os.remove(config)
            if way != "opened through the open dialog":
                remember_as_last_visited(home, contracts)
            env = environment(TESK_TEST_DRIVER="stdio", LANGUAGE="en", XDG_DATA_HOME=os.path.join(home, "data"),
                              XDG_CONFIG_HOME=os.path.join(home, "config"), **card)
            arguments = [program, os.path.join(contracts, "Contract.pdf")] if way == "remembered by the settings" else [program]
            tesk = Program(arguments, env, os.path.join(home, "program.stderr"))
            tesk.pictures = home
            if way == "the open dialog":
                tesk.ask("wait-phase empty 30000", timeout=40)
                gone.stop_answering()
                dialog_in_time(tesk, "key Ctrl+O", "openDocumentDialog", what)
                note_names_the_silent_folder(tesk, "open-dialog-note", contracts, what)
            else:
                if way == "opened through the open dialog":
                    # Into the folder in the dialog, then the file, as a person goes.
                    tesk.ask("wait-phase empty 30000", timeout=40)
                    tesk.ask("key Ctrl+O")
                    tesk.ask("wait-widget openDocumentDialog 10000")
                    tesk.ask("type " + contracts)
                    tesk.ask("key Return")
                    tesk.ask("key Ctrl+A")
                    tesk.ask("type " + os.path.join(contracts, "Contract.pdf"))
                    tesk.ask("key Return")
                plan_opened(tesk, 1)
                sign_the_one_planned(tesk)
                gone.stop_answering()
                dialog_in_time(tesk, "click save", "saveDocumentDialog", what)
                note_names_the_silent_folder(tesk, "save-dialog-note", contracts, what)
            tesk.process.send_signal(signal.SIGTERM)
            ends_of_itself(tesk, "SIGTERM with the dialog open, " + what)
            if sorted(os.listdir(backing)) != ["Contract.pdf"]:
                fail("%s: the folder holds %r" % (what, sorted(os.listdir(backing))))
        finally:
            if tesk:
                tesk.kill()
            gone.close()
            if os.path.exists(config):
                os.remove(config)


# Where a place on the share is named before the program starts: the account's folders
# (user-dirs.dirs) and the sidebar of the file dialogs, in Tesk's own dialog settings and in the
# ones every Qt program of the account shares (as another program, or an earlier Tesk, left it).
SILENT_PLACES = ("the documents folder", "the pictures folder", "a sidebar entry")
DIALOGS = ("File > Open…", "Save", "Choose a PNG…", "the diagnostics' Select temporary PDF…")


def name_on_the_share(config, home, place, share):
    os.makedirs(config)
    if place == "a sidebar entry":
        # As Qt writes it: without the sidebar's width, Qt takes none of it.
        sidebar = '[FileDialog]\nshortcuts="file://%s", "file://%s"\nsidebarWidth=90\nviewMode=Detail\n' % (
            home, os.path.join(share, "Shared"))
        for folder in (os.path.join(config, "Tesk", "file-dialogs"), config):
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "QtProject.conf"), "w") as out:
                out.write(sidebar)
    else:
        key, folder = {"the documents folder": ("XDG_DOCUMENTS_DIR", "Documents"),
                       "the pictures folder": ("XDG_PICTURES_DIR", "Pictures")}[place]
        with open(os.path.join(config, "user-dirs.dirs"), "w") as out:
            out.write('%s="%s"\n' % (key, os.path.join(share, folder)))


def silent_share_case(program, home, card, number, dialog, place):
    """One dialog with one place on a share that stops answering just before the dialog is asked
    for: what went wrong, or None when the dialog showed and SIGTERM ended the program."""
    from window_session import HarnessError, Program
    gone = SlowFolder(home, "share-%d" % number)
    account = os.path.join(home, "account-%d" % number)
    tesk = None
    try:
        for folder in ("Documents", "Pictures", "Shared"):
            os.makedirs(os.path.join(gone.backing, folder))
        os.makedirs(account)
        config = os.path.join(home, "config-%d" % number)
        name_on_the_share(config, account, place, gone.path)
        env = environment(TESK_TEST_DRIVER="stdio", LANGUAGE="en", HOME=account, XDG_CONFIG_HOME=config,
                          XDG_DATA_HOME=os.path.join(home, "data"), **card)
        diagnostics = dialog.startswith("the diagnostics'")
        arguments = [program]
        if dialog == "Save":
            arguments.append(os.path.join(home, "Contract.pdf"))
        elif diagnostics:
            arguments.append("--m0-diagnostics")
        tesk = Program(arguments, env, os.path.join(home, "program.stderr"))
        tesk.pictures = home
        # Up to the press that asks for the dialog, with the share still answering.
        if diagnostics:
            tesk.ask("wait-widget select-pdf 30000", timeout=40)
            press = "click select-pdf"
        elif dialog == "Save":
            plan_opened(tesk, 1)
            sign_the_one_planned(tesk)
            press = "click save"
        else:
            tesk.ask("wait-phase empty 30000", timeout=40)
            press = "key Ctrl+O"
            if dialog == "Choose a PNG…":
                tesk.ask("key Ctrl+,")
                tesk.ask("wait-widget tesk-settings 10000")
                press = "click * Choose a PNG…"
        gone.stop_answering()
        # Qt's own dialog, whatever its name: the field of its file name. A window held by the
        # share answers nothing, so each wait is short.
        try:
            tesk.ask(press, timeout=10)
            tesk.ask("wait-widget fileNameEdit 5000", timeout=10)
        except HarnessError as error:
            return "no dialog, the window does not answer: %s" % error
        tesk.process.send_signal(signal.SIGTERM)
        try:
            status = tesk.ends(timeout=10)
        except HarnessError:
            return "the dialog showed, and SIGTERM did not end the program"
        if status != 0:
            return "SIGTERM with the dialog open: status %d: %s" % (status, tesk.error_output())
        return None
    finally:
        if tesk:
            # A look still waiting on the share ends as the program is killed, as on a hard mount.
            tesk.kill()
        gone.close()


def dialogs_beside_a_silent_share(program, home, card):
    """Each file dialog of the program, asked for while the documents folder, the pictures folder
    or a sidebar entry is on a share that has stopped answering (a hard mount: a look there waits,
    and only SIGKILL ends it), shows within its bound, and SIGTERM then ends the program. Every
    case runs; the failures are named together."""
    cases = [(dialog, place) for dialog in DIALOGS for place in SILENT_PLACES]
    failures = []
    for number, (dialog, place) in enumerate(cases):
        failure = silent_share_case(program, home, card, number, dialog, place)
        if failure:
            failures.append("%s with %s on a silent share: %s" % (dialog, place, failure))
    if failures:
        fail("%d of %d cases:\n  %s" % (len(failures), len(cases), "\n  ".join(failures)))


def silent_share_in_an_open_dialog(program, home, card):
    """With the open dialog shown, a share in its sidebar stops answering: a path on it typed into
    the dialog's file name leaves the window answering, the dialog says that the folder does not
    answer, and SIGTERM ends the program; and with the share silent as the dialog is made, a
    SIGKILL while it is open leaves the share's sidebar entry stored."""
    from window_session import HarnessError, Program
    for end in ("SIGTERM", "SIGKILL"):
        what = "%s with a path of a silent share typed into the open dialog" % end
        gone = SlowFolder(home, "typed-" + end)
        config = os.path.join(home, "config-typed-" + end)
        tesk = None
        try:
            os.makedirs(os.path.join(gone.backing, "Shared"))
            shared = os.path.join(gone.path, "Shared")
            os.makedirs(os.path.join(config, "Tesk", "file-dialogs"))
            stored = os.path.join(config, "Tesk", "file-dialogs", "QtProject.conf")
            with open(stored, "w") as out:
                out.write('[FileDialog]\nshortcuts="file:", "file://%s"\nsidebarWidth=120\nviewMode=Detail\n' % shared)
            env = environment(TESK_TEST_DRIVER="stdio", LANGUAGE="en", XDG_CONFIG_HOME=config,
                              XDG_DATA_HOME=os.path.join(home, "data"), **card)
            tesk = Program([program], env, os.path.join(home, "program.stderr"))
            tesk.pictures = home
            tesk.ask("wait-phase empty 30000", timeout=40)
            if end == "SIGKILL":
                gone.stop_answering()
            dialog_in_time(tesk, "key Ctrl+O", "openDocumentDialog", what)
            if end == "SIGKILL":
                tesk.kill()
                with open(stored) as kept:
                    if "file://%s" % shared not in kept.read():
                        fail("%s: the sidebar entry is no longer stored" % what)
                continue
            gone.stop_answering()
            try:
                tesk.ask("type " + os.path.join(shared, "Contract.pdf"), timeout=20)
                tesk.ask("wait-widget open-dialog-note 10000", timeout=20)
            except HarnessError as error:
                fail("%s: the window does not answer: %s" % (what, error))
            note_names_the_silent_folder(tesk, "open-dialog-note", shared, what)
            tesk.process.send_signal(signal.SIGTERM)
            ends_of_itself(tesk, what)
        finally:
            if tesk:
                tesk.kill()
            gone.close()


def own_folders_left(runtime):
    """The private folders of Tesk's file dialogs left in the runtime folder `runtime`."""
    return sorted(name for name in os.listdir(runtime)
                  if name.startswith("tesk-file-dialogs-") and name[len("tesk-file-dialogs-"):][:1].isdigit())


def private_runtime(home, name):
    runtime = os.path.join(home, name)
    os.makedirs(runtime, mode=0o700)
    os.chmod(runtime, 0o700)
    return runtime


def ended_within(process, bound, what, output=lambda: ""):
    """`process` ends within `bound` seconds of now with status 0; else the test fails. On a busy
    machine the bound is that many times longer as the window runs' waits are (load_factor): the
    end is the program's own, but its steps take their turn on the cores with everything else."""
    from window_session import load_factor
    factor = load_factor()
    started = time.monotonic()
    try:
        status = process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        fail("%s: still running 20 s after the signal: %s" % (what, output()))
    took = time.monotonic() - started
    allowed = bound * max(factor, load_factor())
    if status != 0 or took > allowed:
        fail("%s: ended after %.1f s (%.0f s allowed at this load) with status %d: %s" %
             (what, took, allowed, status, output()))


def sigterm_from_the_start(program, home):
    """Tesk started on a folder that never answered: the configuration folder, the home folder
    (which holds it) or the data folder, silent from the start. Tesk's own read of its preferences
    waits there no longer than its look at the folder, and Qt's start reads the others before any
    window exists: Tesk names the folder on standard error, and SIGTERM then ends it within five
    seconds all the same, with status 0, leaving no folder of its own."""
    for number, place in enumerate(("the configuration folder", "the home folder", "the data folder")):
        what = "SIGTERM with %s silent from the start" % place
        gone = SlowFolder(home, "start-%d" % number)
        process = None
        try:
            account = os.path.join(gone.path, "account")
            for made in (".config", "data"):
                os.makedirs(os.path.join(gone.backing, "account", made))
            runtime = private_runtime(home, "runtime-start-%d" % number)
            env = environment(LANGUAGE="en", XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=runtime,
                              TESK_TEST_LIFECYCLE="report")
            if place == "the home folder":
                env["HOME"] = account
                env.pop("XDG_CONFIG_HOME", None)
                named = os.path.join(account, ".config", "Tesk")
            elif place == "the configuration folder":
                env["XDG_CONFIG_HOME"] = os.path.join(account, ".config")
                named = os.path.join(env["XDG_CONFIG_HOME"], "Tesk")
            else:
                env["XDG_DATA_HOME"] = os.path.join(account, "data")
                env["XDG_CONFIG_HOME"] = os.path.join(home, "config-start-%d" % number)
                named = env["XDG_DATA_HOME"]
            gone.stop_answering()
            error_path = os.path.join(home, "start-%d.stderr" % number)
            with open(error_path, "w") as error_output:
                process = subprocess.Popen([program], stdout=subprocess.DEVNULL, stderr=error_output, env=env,
                                           start_new_session=True)
            said = lambda: open(error_path).read()
            deadline = time.monotonic() + 30
            while named not in said():
                if time.monotonic() > deadline or process.poll() is not None:
                    fail("%s: no word naming %s on standard error: %r" % (what, named, said()))
                time.sleep(0.05)
            process.send_signal(signal.SIGTERM)
            ended_within(process, 5, what, said)
            if own_folders_left(runtime):
                fail("%s: left %r" % (what, own_folders_left(runtime)))
        finally:
            if process and process.poll() is None:
                process.kill()
                process.wait()
            gone.close()


def hangup_and_interrupt(program, document, home, card):
    """A terminal closed (SIGHUP) and Ctrl+C in it (SIGINT, also twice), sent to the program's
    group with a document open: the program ends as on SIGTERM, with status 0 within five
    seconds, leaving no work folder and no private folder of its dialogs."""
    from window_session import Program
    data = os.path.join(home, "data")
    for number, (name, signals) in enumerate((("SIGHUP", [signal.SIGHUP]), ("SIGINT", [signal.SIGINT]),
                                              ("SIGINT twice", [signal.SIGINT, signal.SIGINT]))):
        runtime = private_runtime(home, "runtime-signal-%d" % number)
        env = environment(TESK_TEST_DRIVER="stdio", LANGUAGE="en", XDG_DATA_HOME=data,
                          XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_RUNTIME_DIR=runtime, **card)
        tesk = Program([program, document], env, os.path.join(home, "program.stderr"))
        try:
            tesk.ask("wait-phase reviewing|planning 30000", timeout=40)
            if not work_folders(data) or not own_folders_left(runtime):
                fail("%s: the document was opened without its folders" % name)
            for sent in signals:
                os.killpg(tesk.process.pid, sent)
            ended_within(tesk.process, 5, "%s to the group with a document open" % name, tesk.error_output)
            if work_folders(data) or own_folders_left(runtime):
                fail("%s: left %r %r" % (name, work_folders(data), own_folders_left(runtime)))
        finally:
            tesk.kill()


def choosers_with_a_silent_configuration_folder(program, home, card):
    """The settings' picture chooser and the diagnostics' PDF chooser read where the pictures or
    documents folder is from the configuration folder (user-dirs.dirs): with that folder silent,
    each shows within two seconds, and SIGTERM then ends the program."""
    from window_session import HarnessError, Program
    for number, chooser in enumerate(("Choose a PNG…", "Select temporary PDF…")):
        gone = SlowFolder(home, "chooser-%d" % number)
        tesk = None
        try:
            config = os.path.join(gone.path, "config")
            os.makedirs(os.path.join(gone.backing, "config"))
            env = environment(TESK_TEST_DRIVER="stdio", LANGUAGE="en", XDG_DATA_HOME=os.path.join(home, "data"),
                              XDG_CONFIG_HOME=config, **card)
            diagnostics = chooser == "Select temporary PDF…"
            tesk = Program([program] + (["--m0-diagnostics"] if diagnostics else []), env,
                           os.path.join(home, "program.stderr"))
            tesk.pictures = home
            if diagnostics:
                tesk.ask("wait-widget select-pdf 30000", timeout=40)
                press = "click select-pdf"
            else:
                tesk.ask("wait-phase empty 30000", timeout=40)
                tesk.ask("key Ctrl+,")
                tesk.ask("wait-widget tesk-settings 10000")
                press = "click * Choose a PNG…"
            gone.stop_answering()
            try:
                tesk.ask(press, timeout=5)
                tesk.ask("wait-widget fileNameEdit 2000", timeout=5)
            except HarnessError as error:
                fail("%s with the configuration folder silent: no dialog within 2 s: %s" % (chooser, error))
            tesk.process.send_signal(signal.SIGTERM)
            ended_within(tesk.process, 5, "SIGTERM with %s open" % chooser, tesk.error_output)
        finally:
            if tesk:
                tesk.kill()
            gone.close()


def sigterm_under_x(program, home):
    """SIGTERM to the program in a real X session, where Qt's X event thread starts before the
    window is made: the signal is blocked there too and the watch takes it, so the program ends
    through its shut-down with status 0 and its work folder gone (a thread with the signal
    unblocked would end it at once, status 143)."""
    from window_session import HarnessError, start_xvfb
    if shutil.which("Xvfb") is None:
        print("SKIP SIGTERM under X: the machine has no Xvfb")
        return
    helpers = []
    try:
        try:
            display = start_xvfb("1024x768x24", helpers)
        except HarnessError as error:
            fail("SIGTERM under X: %s" % error)
        data = os.path.join(home, "data-x")
        env = environment(DISPLAY=display, QT_QPA_PLATFORM="xcb", LANGUAGE="en", XDG_DATA_HOME=data,
                          XDG_CONFIG_HOME=os.path.join(home, "config-x"), TESK_TEST_LIFECYCLE="report")
        env.pop("WAYLAND_DISPLAY", None)
        for attempt in range(3):
            process = subprocess.Popen([program], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                       env=env, start_new_session=True)
            shown_line(process)
            process.send_signal(signal.SIGTERM)
            status, out, err = finish(process)
            if status != 0 or out != "shut down\n":
                fail("SIGTERM under X: status %d, %r %r" % (status, out, err[-2000:]))
    finally:
        for helper in helpers:
            helper.kill()
            helper.wait()


def dialogs_own_folders(program, home):
    """The private folder of Tesk's file dialogs: one whose process still holds its lock stays,
    whatever its number says (a process of another process namespace has a number no one here
    can see), and one no process holds is swept by the next start."""
    import fcntl
    runtime = private_runtime(home, "runtime-sweep")
    held = os.path.join(runtime, "tesk-file-dialogs-%d" % (2 ** 22 + 7))
    left = os.path.join(runtime, "tesk-file-dialogs-%d" % (2 ** 22 + 9))
    for folder in (held, left):
        os.makedirs(folder, mode=0o700)
        os.chmod(folder, 0o700)
        open(os.path.join(folder, "QtProject.conf"), "w").close()
    # Not the account's own private folders: one others may read, and a link to a folder.
    shared = os.path.join(runtime, "tesk-file-dialogs-%d" % (2 ** 22 + 11))
    os.makedirs(shared)
    os.chmod(shared, 0o755)
    victim = os.path.join(home, "victim")
    os.makedirs(victim, mode=0o700)
    open(os.path.join(victim, "kept"), "w").close()
    link = os.path.join(runtime, "tesk-file-dialogs-%d" % (2 ** 22 + 13))
    os.symlink(victim, link)
    # Private folders no process holds that Tesk did not make: one whose name only begins alike (a
    # Python temporary folder of that prefix) holding what Qt's dialog would write, and ones of a
    # process's name holding more than that (a test's documents) or other plain files.
    alike = os.path.join(runtime, "tesk-file-dialogs-0hfqkur6")
    more = os.path.join(runtime, "tesk-file-dialogs-%d" % (2 ** 22 + 19))
    plain = os.path.join(runtime, "tesk-file-dialogs-%d" % (2 ** 22 + 21))
    for folder, kept in ((alike, "QtProject.conf"), (more, os.path.join("account-1", "taken.pdf")), (plain, "notes.txt")):
        os.makedirs(os.path.dirname(os.path.join(folder, kept)), mode=0o700, exist_ok=True)
        os.chmod(folder, 0o700)
        open(os.path.join(folder, kept), "w").close()
    holder = os.open(held, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(holder, fcntl.LOCK_EX)
        shows_and_quits(program, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(home, "config-sweep"),
                        XDG_DATA_HOME=os.path.join(home, "data-sweep"))
        for folder in (alike, more, plain):
            if not os.path.isdir(folder):
                fail("a start swept %s, a folder it did not make: %r" % (os.path.basename(folder), os.listdir(runtime)))
        if not os.path.isdir(held):
            fail("a start swept the dialogs' folder of a process that still holds it")
        if os.path.isdir(left):
            fail("a start kept the dialogs' folder of a process that is gone: %r" % own_folders_left(runtime))
        if not os.path.isdir(shared) or not os.path.islink(link) or not os.path.exists(os.path.join(victim, "kept")):
            fail("a start swept what is not its own private folder: %r" % os.listdir(runtime))
        if own_folders_left(runtime) != sorted(os.path.basename(folder) for folder in (held, shared, link, alike, more, plain)):
            fail("a start left %r" % own_folders_left(runtime))
    finally:
        os.close(holder)
    # In a temporary folder every account shares, another account may make any name first: a lock
    # file of the sweep's name, made first by another account, stops no sweep.
    shared = os.path.join(home, "shared-temporary")
    os.makedirs(shared)
    os.chmod(shared, 0o1777)
    foreign_lock = os.path.join(shared, "tesk-file-dialogs-sweep-%d" % os.getuid())
    open(foreign_lock, "w").close()
    os.chmod(foreign_lock, 0o644)
    os.chown(foreign_lock, 65534, 65534)
    left = os.path.join(shared, "tesk-file-dialogs-%d" % (2 ** 22 + 17))
    os.makedirs(left, mode=0o700)
    os.chmod(left, 0o700)
    shows_and_quits(program, XDG_RUNTIME_DIR=os.path.join(home, "no-runtime"), TMPDIR=shared,
                    XDG_CONFIG_HOME=os.path.join(home, "config-sweep"), XDG_DATA_HOME=os.path.join(home, "data-sweep"))
    if os.path.isdir(left):
        fail("another account's lock file in the shared temporary folder stopped the sweep: %r" % os.listdir(shared))
    if own_folders_left(shared):
        fail("a start and Quit left %r in the shared temporary folder" % own_folders_left(shared))
    # The folder is made only in a runtime folder that is the account's own and private, never
    # in one others may read nor through a link; else in the temporary folder.
    from window_session import Program
    private = private_runtime(home, "runtime-private")
    others = os.path.join(home, "runtime-others")
    os.makedirs(others)
    os.chmod(others, 0o755)
    linked = os.path.join(home, "runtime-linked")
    os.symlink(private, linked)
    temporary = private_runtime(home, "temporary")
    for runtime, expected in ((private, private), (others, temporary), (linked, temporary)):
        env = environment(TESK_TEST_DRIVER="stdio", LANGUAGE="en", XDG_DATA_HOME=os.path.join(home, "data-sweep"),
                          XDG_CONFIG_HOME=os.path.join(home, "config-sweep"), XDG_RUNTIME_DIR=runtime, TMPDIR=temporary)
        tesk = Program([program], env, os.path.join(home, "program.stderr"))
        try:
            tesk.ask("wait-phase empty 30000", timeout=40)
            mine = "tesk-file-dialogs-%d" % tesk.process.pid
            where = [folder for folder in (private, others, temporary) if os.path.isdir(os.path.join(folder, mine))]
            if where != [expected]:
                fail("with the runtime folder %s, the dialogs' folder is in %r" % (runtime, where))
            mode = os.lstat(os.path.join(expected, mine)).st_mode
            if mode & 0o777 != 0o700:
                fail("the dialogs' folder is %o" % (mode & 0o777))
            tesk.send("key Ctrl+Q")
            ends_of_itself(tesk, "Quit")
        finally:
            tesk.kill()


def stored_dialog_state_is_private(program, home):
    """What Tesk's dialogs keep (their sidebar and the history of visited folders) is the person's
    own, as Tesk's settings beside it: the file 0600 in a 0700 folder."""
    from window_session import Program
    config = os.path.join(home, "config-modes")
    env = environment(TESK_TEST_DRIVER="stdio", LANGUAGE="en", XDG_DATA_HOME=os.path.join(home, "data"),
                      XDG_CONFIG_HOME=config)
    tesk = Program([program], env, os.path.join(home, "program.stderr"))
    try:
        tesk.ask("wait-phase empty 30000", timeout=40)
        tesk.ask("key Ctrl+O")
        tesk.ask("wait-widget openDocumentDialog 10000")
        tesk.ask("key Escape")
        tesk.send("key Ctrl+Q")
        ends_of_itself(tesk, "Quit after the open dialog")
    finally:
        tesk.kill()
    folder = os.path.join(config, "Tesk", "file-dialogs")
    stored = os.path.join(folder, "QtProject.conf")
    if not os.path.isfile(stored):
        fail("the open dialog's end stored nothing")
    modes = (os.stat(folder).st_mode & 0o777, os.stat(stored).st_mode & 0o777)
    if modes != (0o700, 0o600):
        fail("the dialogs' stored state is %o in a %o folder" % (modes[1], modes[0]))


def dialog_state_written_before_the_end(program, home):
    """Quit right after a dialog's end whose state write is slow (the configuration folder's writes
    held): the program's end waits for that write, within the folders' bound, and the file then
    holds the dialog's state."""
    from window_session import Program
    slow = SlowFolder(home, "slow-config")
    tesk = None
    try:
        env = environment(TESK_TEST_DRIVER="stdio", LANGUAGE="en", XDG_DATA_HOME=os.path.join(home, "data"),
                          XDG_CONFIG_HOME=slow.path)
        tesk = Program([program], env, os.path.join(home, "program.stderr"))
        tesk.ask("wait-phase empty 30000", timeout=40)
        tesk.ask("key Ctrl+O")
        tesk.ask("wait-widget openDocumentDialog 10000")
        slow.hold()
        tesk.ask("key Escape")
        if not slow.wait_until_held():
            fail("the dialog's end wrote nothing into the configuration folder")
        tesk.send("key Ctrl+Q")
        # Released well within the bound, or once the main thread has ended without the write.
        released = time.monotonic() + 0.8
        while time.monotonic() < released and not main_thread_ended(tesk.process.pid):
            time.sleep(0.01)
        slow.release()
        ends_of_itself(tesk, "Quit while the dialogs' state was being written")
    finally:
        slow.release()
        if tesk:
            tesk.kill()
        slow.close()
    stored = os.path.join(slow.backing, "Tesk", "file-dialogs", "QtProject.conf")
    kept = open(stored).read() if os.path.isfile(stored) else ""
    if "[FileDialog]" not in kept:
        fail("the dialog's state was lost at the program's end: %r" % kept)


def main_thread_ended(pid):
    try:
        with open("/proc/%d/status" % pid) as status:
            return any(line.startswith("State:") and line.split()[1] in ("Z", "X") for line in status)
    except OSError:
        return True


def stalled_save_ended_by_sigterm(program, document, home, card):
    """SIGTERM while a save's writes into the person's folder stall: the program ends within the
    shut-down's bounds without the save. The copy's temporary name cannot go while its write waits
    (the kernel holds the file meanwhile), and the next start removes it: the person's folder is
    left with nothing of the save."""
    from window_session import Program
    slow = SlowFolder(home, "stalled")
    tesk = None
    try:
        env = environment(TESK_TEST_DRIVER="stdio", LANGUAGE="en", XDG_DATA_HOME=os.path.join(home, "data"),
                          XDG_CONFIG_HOME=os.path.join(home, "config"), **card)
        tesk = Program([program, document], env, os.path.join(home, "program.stderr"))
        tesk.pictures = home
        plan_opened(tesk, 1)
        sign_the_one_planned(tesk)
        slow.hold()
        tesk.ask("click save")
        tesk.ask("wait-widget saveDocumentDialog 10000")
        tesk.ask("type " + os.path.join(slow.path, "Signed.pdf"))
        tesk.ask("key Return")
        if not slow.wait_until_held():
            fail("a stalled save: it never began to write: %r" % slow.written())
        tesk.process.send_signal(signal.SIGTERM)
        # The process has ended once its main thread has: the thread whose write the folder holds
        # goes only once that write is answered.
        signalled = time.monotonic()
        while not main_thread_ended(tesk.process.pid):
            if time.monotonic() - signalled > 5 + 4:
                fail("SIGTERM during a stalled save: still running: %s" % tesk.error_output())
            time.sleep(0.05)
        slow.release()
        ended_within(tesk.process, 5, "SIGTERM during a stalled save", tesk.error_output)
        tesk.kill()
        # The next start.
        tesk = Program([program], env, os.path.join(home, "program.stderr"))
        tesk.ask("wait-phase empty 30000", timeout=40)
        deadline = time.monotonic() + 10
        while slow.written() and time.monotonic() < deadline:
            time.sleep(0.05)
        written = slow.written()
        tesk.send("key Ctrl+Q")
        ends_of_itself(tesk, "Quit after the start that follows a stalled save")
    finally:
        if tesk:
            tesk.kill()
        slow.close()
    if written:
        fail("SIGTERM during a stalled save left %r in the person's folder after the next start" % written)


def process_gone(pid):
    """`pid` has ended (gone, or a zombie no one has reaped yet)."""
    try:
        with open("/proc/%d/status" % pid) as status:
            return any(line.startswith("State:") and line.split()[1] in ("Z", "X") for line in status)
    except OSError:
        return True


def pin_dialog_ends_with_the_program(program, document, home, card):
    """The PIN dialog, open and waiting for its person, ends with the program however the program
    ends: killed (SIGKILL), or ended by SIGQUIT sent to it alone (not to its group, as Ctrl+\\
    sends it). A dialog left would ask for a PIN no one takes."""
    import resource
    from window_run_test import next_primary
    from window_session import Program
    # SIGQUIT writes no core file of the program anywhere.
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    for number, (name, sent) in enumerate((("SIGKILL", signal.SIGKILL), ("SIGQUIT", signal.SIGQUIT))):
        log = os.path.join(home, "pinentry-%d.log" % number)
        release = os.path.join(home, "pinentry-%d.release" % number)
        env = environment(TESK_TEST_DRIVER="stdio", LANGUAGE="en", XDG_DATA_HOME=os.path.join(home, "data"),
                          XDG_CONFIG_HOME=os.path.join(home, "config"), **dict(card, TESK_TEST_PINENTRY="wait"),
                          TESK_TEST_PINENTRY_LOG=log, TESK_TEST_PINENTRY_RELEASE=release)
        tesk = Program([program, document], env, os.path.join(home, "program.stderr"))
        dialog = None
        try:
            tesk.pictures = home
            plan_opened(tesk, 1)
            choose_certificates(tesk, 1)
            tesk.ask("click review-and-sign")
            tesk.ask("wait-phase signing 10000")
            next_primary(tesk, None)
            tesk.ask("wait-click primary 60000")
            deadline = time.monotonic() + 60
            while dialog is None:
                if time.monotonic() > deadline:
                    fail("%s: the PIN dialog never asked: %s" % (name, tesk.error_output()))
                lines = open(log).read().split("\n") if os.path.exists(log) else []
                dialog = next((int(line.split()[1]) for line in lines if line.startswith("waiting ")), None)
                time.sleep(0.05)
            tesk.process.send_signal(sent)
            tesk.process.wait(timeout=20)
            # The kernel signals the dialog as the program's last thread goes.
            deadline = time.monotonic() + 10
            while not process_gone(dialog) and time.monotonic() < deadline:
                time.sleep(0.05)
            if not process_gone(dialog):
                fail("%s to the program left its PIN dialog running" % name)
        finally:
            open(release, "w").close()
            if dialog is not None and not process_gone(dialog):
                os.kill(dialog, signal.SIGKILL)
            tesk.kill()


def own_folders_on_a_fuse_data_folder(program, document, home):
    """The data folder on a file system of its own (FUSE, which keeps a file unlinked while open
    under a hidden name beside it until it is closed), found open to everyone, and the
    configuration folder found so too: a start makes both private (0700), and no work folder is
    left, neither by a start and Quit, nor by Quit or SIGTERM with a document open (its snapshot
    read as the folder goes), nor by a start after a run killed with SIGKILL."""
    from window_session import Program
    slow = SlowFolder(home, "fuse-data")
    try:
        data = os.path.join(slow.path, "data")
        config = os.path.join(home, "config-open")
        for folder in (os.path.join(data, "Tesk"), os.path.join(config, "Tesk")):
            os.makedirs(folder)
            os.chmod(folder, 0o777)
        env = dict(XDG_DATA_HOME=data, XDG_CONFIG_HOME=config)
        shows_and_quits(program, **env)
        for folder in (os.path.join(data, "Tesk"), os.path.join(config, "Tesk")):
            if os.stat(folder).st_mode & 0o777 != 0o700:
                fail("a start left %s %o" % (folder, os.stat(folder).st_mode & 0o777))
        work = os.path.join(slow.backing, "data", "Tesk", "Work")
        if os.listdir(work):
            fail("a start and Quit left %r on a FUSE data folder" % os.listdir(work))
        for end in ("Quit", "SIGTERM"):
            tesk = Program([program, document], environment(TESK_TEST_DRIVER="stdio", LANGUAGE="en", **env),
                           os.path.join(home, "program.stderr"))
            try:
                plan_opened(tesk, 1)
                if not snapshot_started(os.path.join(slow.backing, "data")):
                    fail("the document was opened without its snapshot in the FUSE data folder")
                if end == "Quit":
                    tesk.send("key Ctrl+Q")
                    ends_of_itself(tesk, "Quit with a document open on a FUSE data folder")
                else:
                    tesk.process.send_signal(signal.SIGTERM)
                    ended_within(tesk.process, 5, "SIGTERM with a document open on a FUSE data folder", tesk.error_output)
            finally:
                tesk.kill()
            left = {folder: os.listdir(os.path.join(work, folder)) for folder in os.listdir(work)}
            if left:
                fail("%s with a document open left %r on a FUSE data folder" % (end, left))
        process = start(program, "report", **env)
        shown_line(process)
        process.kill()
        process.wait()
        if not os.listdir(work):
            fail("a run killed with SIGKILL left no work folder to sweep")
        shows_and_quits(program, **env)
        if os.listdir(work):
            fail("a start after a run killed with SIGKILL left %r on a FUSE data folder" % os.listdir(work))
    finally:
        slow.close()


def dialogs_own_folder_on_a_fuse_temporary_folder(program, home):
    """No runtime folder, and the temporary folder on a file system that refuses renameat2's
    flags (FUSE, as NFS does): the dialogs' private folder is made there all the same, 0700, and
    goes at the end; nothing of theirs goes into the configuration folder."""
    from window_session import Program
    slow = SlowFolder(home, "fuse-temporary")
    try:
        temporary = os.path.join(slow.path, "tmp")
        os.makedirs(temporary)
        os.chmod(temporary, 0o1777)
        config = os.path.join(home, "config-fuse-temporary")
        env = environment(TESK_TEST_DRIVER="stdio", LANGUAGE="en", XDG_DATA_HOME=os.path.join(home, "data-sweep"),
                          XDG_CONFIG_HOME=config, TMPDIR=temporary)
        env.pop("XDG_RUNTIME_DIR", None)
        tesk = Program([program], env, os.path.join(home, "program.stderr"))
        try:
            tesk.ask("wait-phase empty 30000", timeout=40)
            mine = os.path.join(temporary, "tesk-file-dialogs-%d" % tesk.process.pid)
            if not os.path.isdir(mine):
                fail("with the temporary folder on FUSE, no dialogs' folder there: %r, %r" %
                     (os.listdir(temporary), [os.path.join(top, name) for top, folders, files in os.walk(config)
                                              for name in folders + files]))
            if os.lstat(mine).st_mode & 0o777 != 0o700:
                fail("the dialogs' folder on FUSE is %o" % (os.lstat(mine).st_mode & 0o777))
            tesk.send("key Ctrl+Q")
            ends_of_itself(tesk, "Quit with the temporary folder on FUSE")
        finally:
            tesk.kill()
        # Qt makes its own runtime folder there (runtime-<user>), which is not Tesk's.
        left = [name for name in os.listdir(temporary) if name.startswith("tesk-file-dialogs-")]
        if left:
            fail("an end left %r in the temporary folder on FUSE" % left)
        if os.path.exists(os.path.join(config, "Tesk", "file-dialogs", "shown")):
            fail("the dialogs' copy went into the configuration folder")
    finally:
        slow.close()


def ending_signals(program, fixture, pinentry, wrapper):
    with tempfile.TemporaryDirectory() as home:
        sigterm_under_x(program, home)
        dialogs_own_folders(program, home)
        stored_dialog_state_is_private(program, home)
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        from window_run_test import make_document
        document = os.path.join(home, "Contract.pdf")
        make_document(document, pages=1, rotated=(), filler=4 * 1024 * 1024)
        card = card_environment(home, fixture, pinentry, wrapper)
        hangup_and_interrupt(program, document, home, card)
        pin_dialog_ends_with_the_program(program, document, home, card)
        unavailable = fuse_unavailable()
        if unavailable:
            print("SKIP the parts in a folder on a file system of the test's own (FUSE): " + unavailable)
            return
        own_folders_on_a_fuse_data_folder(program, document, home)
        dialogs_own_folder_on_a_fuse_temporary_folder(program, home)
        sigterm_from_the_start(program, home)
        choosers_with_a_silent_configuration_folder(program, home, card)
        dialog_state_written_before_the_end(program, home)
        stalled_save_ended_by_sigterm(program, document, home, card)


def signal_bits(pid, field):
    """The signals in `field` (SigBlk, SigIgn) of every thread of `pid`, as the kernel says them."""
    bits = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, task)) as status:
                for line in status:
                    if line.startswith(field + ":"):
                        bits |= int(line.split()[1], 16)
        except OSError:
            pass  # a thread that ended meanwhile
    return bits


def ignored_signals_stay_ignored(program):
    """SIGHUP under `nohup` and SIGINT in a background job (a shell starts one with SIGINT ignored)
    are found ignored at the start: they stay ignored, in every thread, and neither ends the program
    when it comes; SIGTERM then ends it through its shut-down as ever. A program that blocked such a
    signal for its own watch would have the kernel queue it, and end on it."""
    for name, sent, launcher in (("SIGHUP under nohup", signal.SIGHUP, ["nohup"]),
                                 ("SIGINT in a background job", signal.SIGINT,
                                  [sys.executable, "-c", "import os, signal, sys; signal.signal(signal.SIGINT, "
                                                         "signal.SIG_IGN); os.execvp(sys.argv[1], sys.argv[1:])"])):
        process = subprocess.Popen(launcher + [program], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   env=environment(TESK_TEST_LIFECYCLE="report"), start_new_session=True)
        try:
            shown_line(process)
            bit = 1 << (sent - 1)
            if not signal_bits(process.pid, "SigIgn") & bit:
                fail("%s: the signal is not ignored" % name)
            if signal_bits(process.pid, "SigBlk") & bit:
                fail("%s: the signal found ignored is blocked, and so queued for the program" % name)
            process.send_signal(sent)
            # An end on it comes within milliseconds; a loaded machine may only make it pass.
            try:
                process.wait(timeout=1)
                fail("%s: the program ended on it: %r" % (name, process.stdout.read()))
            except subprocess.TimeoutExpired:
                pass
            process.send_signal(signal.SIGTERM)
            status, out, err = finish(process)
            if status != 0 or out != "shut down\n":
                fail("%s, then SIGTERM: status %d, %r %r" % (name, status, out, err))
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
    # SIGTERM found ignored (a launcher that ignored it for itself) still ends the program through its
    # shut-down: a logout's end would otherwise leave it running.
    process = subprocess.Popen([sys.executable, "-c", "import os, signal, sys; signal.signal(signal.SIGTERM, signal.SIG_IGN); "
                                                      "os.execvp(sys.argv[1], sys.argv[1:])", program],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env=environment(TESK_TEST_LIFECYCLE="report"), start_new_session=True)
    try:
        shown_line(process)
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            fail("SIGTERM found ignored at the start: the program still runs 20 s after it")
        status, out, err = process.returncode, process.stdout.read(), process.stderr.read()
        if status != 0 or out != "shut down\n":
            fail("SIGTERM found ignored at the start: status %d, %r %r" % (status, out, err))
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def main():
    command = sys.argv[1]
    if command == "shows-and-quits":
        resources = shows_and_quits(sys.argv[2])
        if not resources.endswith("share/tesk"):
            fail("unexpected resource folder %r" % resources)
        shows_and_quits(sys.argv[2], language="cs", expected_menu="&Soubor")
    elif command == "sigterm":
        process = start(sys.argv[2], "report")
        shown_line(process)
        process.send_signal(signal.SIGTERM)
        status, out, err = finish(process)
        if status != 0 or out != "shut down\n":
            fail("SIGTERM: status %d, %r %r" % (status, out, err))
        ignored_signals_stay_ignored(sys.argv[2])
    elif command == "modes":
        work = tempfile.mkdtemp(prefix="tesk-modes-")
        try:
            process = start(sys.argv[2], "exit-after-show", ["--m0-diagnostics"], XDG_CONFIG_HOME=work, LANGUAGE="en")
            _, title = shown_line(process)
            status, out, err = finish(process)
            if status != 0 or out != "shut down\n" or title != "Tesk Diagnostics":
                fail("--m0-diagnostics: status %d, title %r, %r %r" % (status, title, out, err))
            with open(os.path.join(work, "Tesk", "teskapp.Tesk.json")) as stored:
                record = json.load(stored)
            expected = {"diagnostics.appSandbox": False, "diagnostics.smartCard": True,
                        "diagnostics.userSelectedReadWrite": True, "diagnostics.outboundNetwork": True}
            if {key: record.get(key) for key in expected} != expected:
                fail("capability record: %r" % record)
        finally:
            shutil.rmtree(work)
        # --help and --version print and end, as command-line programs do: no display is needed.
        bare = {key: value for key, value in os.environ.items()
                if key not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "TESK_TEST_LIFECYCLE")}
        for args, language, expected in [(["--help"], "en", r"Usage: tesk \[FILE\.pdf\]\n(.*\n)*  --version .*\n\Z"),
                                         (["a.pdf", "-h"], "cs", r"Použití: tesk \[SOUBOR\.pdf\]\n"),
                                         (["--version"], "en", r"Tesk \d+\.\d+\.\d+\n\Z")]:
            config = tempfile.mkdtemp(prefix="tesk-help-")
            try:
                done = subprocess.run([sys.argv[2], *args], capture_output=True, text=True, timeout=20,
                                      env=dict(bare, LANGUAGE=language, XDG_CONFIG_HOME=config))
            except subprocess.TimeoutExpired:
                fail("%s did not end" % args)
            finally:
                shutil.rmtree(config)
            if done.returncode != 0 or not re.match(expected, done.stdout) or done.stderr:
                fail("%s: status %d, %r %r" % (args, done.returncode, done.stdout, done.stderr))
        # Anything else is the document window, even a mode argument beside another one.
        process = start(sys.argv[2], "exit-after-show", ["--m0-diagnostics", "extra"])
        shown_line(process)
        if finish(process)[0] != 0:
            fail("two arguments did not open the document window")
    elif command == "workspace":
        workspace(sys.argv[2])
    elif command == "shut-down":
        shut_down(*sys.argv[2:6])
    elif command == "ending-signals":
        ending_signals(*sys.argv[2:6])
    elif command == "language":
        # The settings file of a fresh user: the choice beats the environment's language, and
        # the store is written atomically into a private folder.
        work = tempfile.mkdtemp(prefix="tesk-language-")
        try:
            config = os.path.join(work, "config")
            folder = os.path.join(config, "Tesk")
            shows_and_quits(sys.argv[2], XDG_CONFIG_HOME=config)
            with open(os.path.join(folder, "teskapp.Tesk.json"), encoding="utf-8") as stored:
                if json.load(stored) != {"teskapp.settings.schema-version": 2}:
                    fail("the first start did not write the schema version")
            if os.stat(folder).st_mode & 0o777 != 0o700 or \
                    os.stat(os.path.join(folder, "teskapp.Tesk.json")).st_mode & 0o777 != 0o600:
                fail("the settings are not private")
            with open(os.path.join(folder, "teskapp.Tesk.json"), "w", encoding="utf-8") as stored:
                json.dump({"teskapp.settings.schema-version": 2, "AppleLanguages": ["cs"]}, stored)
            shows_and_quits(sys.argv[2], language="en", expected_menu="&Soubor", XDG_CONFIG_HOME=config)
            with open(os.path.join(folder, "teskapp.Tesk.json"), "w", encoding="utf-8") as stored:
                stored.write("{ not json")
            shows_and_quits(sys.argv[2], language="cs", expected_menu="&Soubor", XDG_CONFIG_HOME=config)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    elif command == "installed":
        build = sys.argv[2]
        # Outside the build tree: a program inside it may use the build tree's resources.
        work = tempfile.mkdtemp(prefix="tesk-install-")
        try:
            installed(build, work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    else:
        fail("unknown command " + command)
    print("ok")


if __name__ == "__main__":
    main()
