#!/usr/bin/python3
"""Drives the real program in its local-control mode, offscreen, as a client would: over its
standard input and output, against SoftHSM2 cards reached through the system's p11-kit proxy.

  local_control_test.py TESK TOKEN_FIXTURE PINENTRY WRAPPER_MODULE

Every line the program writes to standard output must be a line of the protocol's grammar, also
when the card module prints on standard output (WRAPPER_MODULE, the test token wrapper, standing in
for the proxy and announcing itself there).
"""
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

GRAMMAR = [
    r"TESK_M0_CONTROL_V1 CHALLENGE [0-9a-f]{64}",
    r"ERROR bootstrap-failed",
    r"OK authorization-accepted",
    r"ERROR authorization-failed",
    r"ERROR terminated",
    r"ERROR input-bound-exceeded",
    r"ERROR session-bound-exceeded",
    r"OK terminated",
    r"ERROR command-not-allowlisted",
    r"ERROR no-scenario-prepared",
    r"ERROR scenario-in-progress",
    r"ERROR preparation-failed",
    r"ERROR unique-signing-identity-required",
    r"ERROR operation-rejected",
    r"ERROR observation-rejected",
    r"STATE none",
    r"STATE scenario=[a-z-]+ state=[A-Za-z]+ verified=\d+ outcomes=[a-zA-Z0-9,-]+ transitions=[0-9a-zA-Z:,]*",
]

TRANSITION = r"\d+:\d+:[a-zA-Z]+:[a-zA-Z]+"


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


class Program:
    def __init__(self, program, tokens, pinentry, cards, pinentry_mode="answer", extra_env=None):
        self.work = tempfile.mkdtemp(prefix="tesk-local-control-")
        token_dir = os.path.join(self.work, "tokens")
        os.makedirs(token_dir)
        folders = dict(line.rstrip("\n").split("\t") for line in open(os.path.join(tokens, "token-folders")))
        for card in cards:
            shutil.copytree(os.path.join(tokens, "tokens", folders[card]), os.path.join(token_dir, folders[card]))
        with open(os.path.join(self.work, "softhsm2.conf"), "w") as conf:
            conf.write("directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n" % token_dir)
        # The program picks the PIN dialog by what the session offers; on a display that is
        # pinentry-qt, found on PATH: here the test's own, which answers with the card's PIN.
        bin_dir = os.path.join(self.work, "bin")
        os.makedirs(bin_dir)
        os.symlink(pinentry, os.path.join(bin_dir, "pinentry-qt"))
        env = dict(os.environ)
        env.update({
            "QT_QPA_PLATFORM": "offscreen",
            "HOME": self.work,
            "XDG_CONFIG_HOME": os.path.join(self.work, "config"),
            "XDG_DATA_HOME": os.path.join(self.work, "data"),
            "SOFTHSM2_CONF": os.path.join(self.work, "softhsm2.conf"),
            "DISPLAY": ":97",
            "PATH": bin_dir + os.pathsep + env.get("PATH", ""),
            "TESK_TEST_PIN": "123456",
            "TESK_TEST_PINENTRY": pinentry_mode,
            "LANGUAGE": "en",
        })
        env.update(extra_env or {})
        env.pop("TESK_TEST_LIFECYCLE", None)
        self.process = subprocess.Popen([program, "--m0-local-control-stdio"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.pending = b""
        self.lines = []
        self.challenge = self.read()
        if not re.fullmatch(GRAMMAR[0], self.challenge) or len(self.challenge) != 93:
            self.close()
            fail("challenge line %r" % self.challenge)
        self.token = self.challenge[-64:]

    def read(self, timeout=60):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.process.stdout], [], [], max(left, 0))
            if not ready:
                self.close()
                fail("no line within %ds after %r" % (timeout, self.lines))
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                self.close()
                fail("output ended after %r; stderr %r" % (self.lines, self.stderr()))
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        text = line.decode("utf-8")
        if not any(re.fullmatch(pattern, text) for pattern in GRAMMAR):
            self.close()
            fail("a line outside the grammar: %r" % text)
        self.lines.append(text)
        return text

    def send(self, line, terminator=b"\n"):
        data = line if isinstance(line, bytes) else line.encode("utf-8")
        self.process.stdin.write(data + terminator)
        self.process.stdin.flush()

    def ask(self, line, terminator=b"\n"):
        self.send(line, terminator)
        return self.read()

    def authorize(self):
        expect(self.ask("authorize " + self.token), "OK authorization-accepted")

    def stderr(self):
        try:
            return self.process.stderr.read().decode("utf-8", "replace")[-2000:]
        except ValueError:
            return ""

    def ends(self, close_input=False, timeout=30):
        """The program ends by itself (after closing its input, if asked) and writes nothing more."""
        if close_input:
            self.process.stdin.close()
        try:
            self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.close()
            fail("the program did not end after %r" % self.lines)
        rest = self.pending + self.process.stdout.read()
        if rest:
            fail("more output after %r: %r" % (self.lines, rest))
        status = self.process.returncode
        self.close()
        return status

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.work, ignore_errors=True)


def expect(actual, expected):
    if actual != expected:
        fail("expected %r, got %r" % (expected, actual))


def expect_state(line, scenario, state, verified, outcomes, kinds):
    match = re.fullmatch(r"STATE scenario=(\S+) state=(\S+) verified=(\d+) outcomes=(\S+) transitions=(\S*)", line)
    if not match:
        fail("not a STATE line: %r" % line)
    transitions = match.group(5).split(",")
    for transition in transitions:
        if not re.fullmatch(TRANSITION, transition):
            fail("transition %r in %r" % (transition, line))
    got = (match.group(1), match.group(2), int(match.group(3)), match.group(4), [t.split(":")[2] for t in transitions])
    want = (scenario, state, verified, outcomes, kinds)
    if got != want:
        fail("STATE %r, expected %r" % (got, want))
    sequences = [int(t.split(":")[0]) for t in transitions]
    elapsed = [int(t.split(":")[1]) for t in transitions]
    if sequences != list(range(len(transitions))) or elapsed != sorted(elapsed) or elapsed[0] != 0:
        fail("transition numbering %r" % line)


FIRST = ["prepared", "separateConfirmationAccepted", "privateKeyOperationStarted", "immediateVerificationCompleted",
         "outcomeRecorded", "localObservationRequired"]


def full_run(program, tokens, pinentry):
    # A card with one RSA-3072 signing identity (and an EC key for digital signatures only).
    p = Program(program, tokens, pinentry, ["Tesk A"])
    p.authorize()
    expect(p.ask("perform-operation-1"), "ERROR no-scenario-prepared")
    expect(p.ask("snapshot"), "STATE none")
    expect(p.ask("prepare-two-operations"),
           "STATE scenario=two-operations state=awaitingFirstConfirmation verified=0 outcomes=none "
           "transitions=0:0:prepared:awaitingFirstConfirmation")
    expect(p.ask("prepare-token-changed"), "ERROR scenario-in-progress")
    expect(p.ask("perform-operation-2"), "ERROR operation-rejected")
    expect_state(p.ask("perform-operation-1"), "two-operations", "awaitingLocalObservation", 1, "verified-operation-1", FIRST)
    expect(p.ask("confirm-card-removed-during-signing"), "ERROR observation-rejected")
    expect_state(p.ask("confirm-qpin-shown"), "two-operations", "awaitingSecondConfirmation", 1,
                 "verified-operation-1,qpin-prompt-operation-1", FIRST + ["outcomeRecorded"])
    second = FIRST + ["outcomeRecorded"] + FIRST[1:]
    expect_state(p.ask("perform-operation-2"), "two-operations", "awaitingLocalObservation", 2,
                 "verified-operation-1,qpin-prompt-operation-1,verified-operation-2", second)
    done = p.ask("confirm-no-qpin-prompt")
    expect_state(done, "two-operations", "completed", 2,
                 "verified-operation-1,qpin-prompt-operation-1,verified-operation-2,no-qpin-prompt-operation-2",
                 second + ["outcomeRecorded", "runCompleted"])
    if len(done.split("transitions=")[1].split(",")) != 14:
        fail("a two-operation run has 14 transitions: %r" % done)
    expect(p.ask("snapshot"), done)
    expect(p.ask("perform-operation-1"), "ERROR operation-rejected")
    expect(p.ask("quit"), "OK terminated")
    expect(p.ends(), 0)


def cancelled_pin_dialog(program, tokens, pinentry):
    # The PIN dialog is cancelled at the card: the operator then says which prompt it was.
    p = Program(program, tokens, pinentry, ["Tesk A"], pinentry_mode="cancel")
    p.authorize()
    p.ask("prepare-qpin-cancellation")
    expect_state(p.ask("perform-operation-1"), "qpin-cancellation", "awaitingLocalObservation", 0, "none",
                 ["prepared", "separateConfirmationAccepted", "privateKeyOperationStarted", "localObservationRequired"])
    expect_state(p.ask("confirm-qpin-cancelled"), "qpin-cancellation", "completed", 0, "qpin-cancelled",
                 ["prepared", "separateConfirmationAccepted", "privateKeyOperationStarted", "localObservationRequired",
                  "outcomeRecorded", "runCompleted"])
    expect(p.ends(close_input=True), 0)


def elliptic_curve_card(program, tokens, pinentry):
    # The one signing identity has a P-256 key: RSASSA-PSS with SHA-512 cannot be prepared.
    p = Program(program, tokens, pinentry, ["Tesk G"])
    p.authorize()
    for command in ("prepare-two-operations", "prepare-removal-before-signing"):
        expect(p.ask(command), "ERROR preparation-failed")
    expect(p.ask("snapshot"), "STATE none")
    expect(p.ends(close_input=True), 0)
    # Two cards, two signing identities.
    p = Program(program, tokens, pinentry, ["Tesk A", "Tesk G"])
    p.authorize()
    expect(p.ask("prepare-two-operations"), "ERROR unique-signing-identity-required")
    expect(p.ends(close_input=True), 0)


def bounds(program, tokens, pinentry):
    p = Program(program, tokens, pinentry, ["Tesk A"])
    expect(p.ask("a" * 257), "ERROR input-bound-exceeded")
    expect(p.ends(), 0)

    p = Program(program, tokens, pinentry, ["Tesk A"])
    p.authorize()
    expect(p.ask("x" * 256), "ERROR command-not-allowlisted")
    expect(p.ask(b"\xe2\x82\xac" * 86), "ERROR input-bound-exceeded")
    expect(p.ends(), 0)

    p = Program(program, tokens, pinentry, ["Tesk A"])
    p.authorize()
    for _ in range(63):
        expect(p.ask("snapshot"), "STATE none")
    expect(p.ask("snapshot"), "ERROR session-bound-exceeded")
    expect(p.ends(), 0)

    for wrong in ("authorize " + "0" * 64, "snapshot", "authorize " + "f" * 62):
        p = Program(program, tokens, pinentry, ["Tesk A"])
        expect(p.ask(wrong), "ERROR authorization-failed")
        expect(p.ends(), 0)


def end_of_input(program, tokens, pinentry):
    # Before any line, after the authorization, with a scenario prepared and with an observation
    # pending: the program ends without another line.
    steps = [[], ["auth"], ["auth", "prepare-two-operations"], ["auth", "prepare-two-operations", "perform-operation-1"]]
    for step in steps:
        p = Program(program, tokens, pinentry, ["Tesk A"])
        for command in step:
            if command == "auth":
                p.authorize()
            else:
                p.ask(command)
        expect(p.ends(close_input=True), 0)
    # A last line without its line feed still counts, and a carriage return before the line feed
    # is no part of the line.
    p = Program(program, tokens, pinentry, ["Tesk A"])
    expect(p.ask("authorize " + p.token.upper(), b"\r\n"), "OK authorization-accepted")
    p.send("quit", b"")
    p.process.stdin.close()
    expect(p.read(), "OK terminated")
    expect(p.ends(), 0)


BANNER = "Card middleware 4.2 loaded"


def banner_module(program, tokens, pinentry, wrapper):
    # The card module found first under the default module name prints a banner on standard
    # output when it is loaded: the client still reads only the protocol, each reply in its turn.
    modules = tempfile.mkdtemp(prefix="tesk-banner-module-")
    try:
        os.symlink(wrapper, os.path.join(modules, "p11-kit-proxy.so"))
        p = Program(program, tokens, pinentry, ["Tesk A"],
                    extra_env={"LD_LIBRARY_PATH": modules, "TESK_TEST_WRAPPER_BANNER": BANNER})
        p.authorize()
        expect(p.ask("prepare-two-operations"),
               "STATE scenario=two-operations state=awaitingFirstConfirmation verified=0 outcomes=none "
               "transitions=0:0:prepared:awaitingFirstConfirmation")
        expect_state(p.ask("perform-operation-1"), "two-operations", "awaitingLocalObservation", 1,
                     "verified-operation-1", FIRST)
        expect(p.ask("quit"), "OK terminated")
        expect(p.ends(), 0)
        errors = p.process.stderr.read().decode("utf-8", "replace")
        if BANNER not in errors:
            fail("the module's banner did not reach standard error: %r" % errors[-2000:])
    finally:
        shutil.rmtree(modules, ignore_errors=True)


def process_gone(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except FileNotFoundError:
        return True


def quit_while_pin_dialog_waits(program, tokens, pinentry, wrapper):
    # SIGTERM while the PIN dialog waits for the person: the program closes the dialog and ends
    # without waiting for an answer, and the card makes no signature.
    work = tempfile.mkdtemp(prefix="tesk-waiting-pin-")
    try:
        log = os.path.join(work, "pinentry.log")
        release = os.path.join(work, "release")
        p = Program(program, tokens, pinentry, ["Tesk A"], pinentry_mode="wait",
                    extra_env={"TESK_TEST_PINENTRY_LOG": log, "TESK_TEST_PINENTRY_RELEASE": release})
        p.authorize()
        p.ask("prepare-two-operations")
        p.send("perform-operation-1")
        deadline = time.monotonic() + 60
        waiting = []
        while not waiting and time.monotonic() < deadline:
            time.sleep(0.05)
            if os.path.exists(log):
                waiting = [line.split()[1] for line in open(log) if line.startswith("waiting ")]
        if not waiting:
            p.close()
            fail("the PIN dialog never asked")
        dialog = int(waiting[0])
        p.process.send_signal(signal.SIGTERM)
        try:
            # Far more than the program needs; the dialog itself would wait for minutes.
            p.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            open(release, "w").close()
            p.process.wait(timeout=60)
            rest = p.process.stdout.read().decode("utf-8", "replace")
            p.close()
            fail("SIGTERM did not end the program while the PIN dialog waited; once it answered: %r" % rest)
        open(release, "w").close()
        rest = (p.pending + p.process.stdout.read()).decode("utf-8")
        for line in rest.splitlines():
            if not any(re.fullmatch(pattern, line) for pattern in GRAMMAR) or "verified-operation" in line:
                p.close()
                fail("after SIGTERM during the PIN dialog: %r" % rest)
        status = p.process.returncode
        p.close()
        expect(status, 0)
        if not process_gone(dialog):
            os.kill(dialog, signal.SIGKILL)
            fail("the PIN dialog outlived the program")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    program, tokens, pinentry, wrapper = (os.path.abspath(argument) for argument in sys.argv[1:5])
    for test in (full_run, cancelled_pin_dialog, elliptic_curve_card, bounds, end_of_input):
        test(program, tokens, pinentry)
        print("ok " + test.__name__)
    for test in (banner_module, quit_while_pin_dialog_waits):
        test(program, tokens, pinentry, wrapper)
        print("ok " + test.__name__)


if __name__ == "__main__":
    main()
