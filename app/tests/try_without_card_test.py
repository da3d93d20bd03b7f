#!/usr/bin/python3
"""scripts/try-without-card in a temporary HOME: it makes the software test card in the user's own
folder (and nowhere else), the card is reached through the p11-kit proxy, its certificate says it
is a test certificate and claims no qualification, its key signs, a second run keeps the card,
and the program is started with the card's configuration and the arguments given; --make-only's
hint names the program by a path that is there (or says how to build it), and its command starts
the program with the card.

    try_without_card_test.py SCRIPT TESK
"""
import glob
import os
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile

QC_STATEMENTS = "1.3.6.1.5.5.7.1.3"


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def run(command, env, **options):
    result = subprocess.run(command, env=env, capture_output=True, text=True, **options)
    if result.returncode != 0:
        fail("%s: status %d, %s %s" % (command[0], result.returncode, result.stdout, result.stderr))
    return result.stdout


def main():
    script, tesk = (os.path.abspath(argument) for argument in sys.argv[1:3])
    proxy = glob.glob("/usr/lib/*/p11-kit-proxy.so")[0]
    temp = tempfile.mkdtemp(prefix="tesk-try-")
    try:
        home = os.path.join(temp, "home")
        os.makedirs(home)
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("XDG_", "SOFTHSM2_", "TESK_", "QT_"))}
        env.update(HOME=home, LANGUAGE="en")
        hint = run([script, "--make-only"], env).splitlines()[-1]
        # The hint names the program where it is: by an absolute path, which is there or which the
        # hint says how to build (a bare `tesk` is on no PATH after scripts/run).
        named = shlex.split(hint.split(": ", 1)[-1])
        program = named[1] if len(named) > 1 else ""
        if not os.path.isabs(program) or not (os.access(program, os.X_OK) or "scripts/run --build-only" in hint):
            fail("--make-only names no program that is there: %r" % hint)

        card = os.path.join(home, ".local", "share", "tesk-test-card")
        made = sorted(os.path.relpath(os.path.join(folder, name), home)
                      for folder, folders, files in os.walk(home) for name in folders + files)
        if not made or any(not path.startswith(".local/share/tesk-test-card") and
                           path not in (".local", ".local/share") for path in made):
            fail("the script wrote outside its card folder: %r" % made)
        if stat.S_IMODE(os.stat(card).st_mode) != 0o700:
            fail("the card folder is not private")

        # The card as the program meets it: through the p11-kit proxy.
        card_env = dict(env, SOFTHSM2_CONF=os.path.join(card, "softhsm2.conf"))
        if "Tesk Test Card" not in run(["pkcs11-tool", "--module", proxy, "--list-token-slots"], card_env):
            fail("the p11-kit proxy does not reach the test card")
        with open(os.path.join(card, "pin")) as pin_file:
            pin = pin_file.read().strip()
        certificate = os.path.join(temp, "signer.der")
        token = ["pkcs11-tool", "--module", proxy, "--token-label", "Tesk Test Card"]
        run(token + ["--read-object", "--type", "cert", "--id", "01", "-o", certificate], card_env)
        text = run(["openssl", "x509", "-inform", "DER", "-in", certificate, "-noout", "-text"], env)
        if "CN = Tesk Trial Signer (Test Certificate)" not in text or "Non Repudiation" not in text:
            fail("the signing certificate: %s" % text)
        if QC_STATEMENTS in text or "qcStatements" in text:
            fail("the test certificate claims a qualified-certificate statement")
        issuer = os.path.join(card, "ca.pem")
        run(["openssl", "verify", "-CAfile", issuer, "-x509_strict",
             os.path.join(card, "signer.pem")], env)
        # Its key signs, and the signature verifies under the certificate.
        digest, signature, public = (os.path.join(temp, name) for name in ("digest", "signature", "public.pem"))
        with open(digest, "wb") as out:
            out.write(bytes(range(32)))
        run(token + ["--login", "--pin", pin, "--sign", "--id", "01", "--mechanism", "ECDSA",
                     "--signature-format", "openssl", "-i", digest, "-o", signature], card_env)
        with open(public, "w") as out:
            out.write(run(["openssl", "x509", "-inform", "DER", "-in", certificate, "-noout", "-pubkey"], env))
        run(["openssl", "pkeyutl", "-verify", "-pubin", "-inkey", public, "-in", digest, "-sigfile", signature], env)

        # The run that makes the card starts the program with the person's own umask, not the
        # card's private one: a signed file is saved as any file of theirs is.
        other_home = os.path.join(temp, "other-home")
        os.makedirs(other_home)
        umask_record = os.path.join(temp, "umask")
        recorder = os.path.join(temp, "record-umask")
        with open(recorder, "w") as out:
            out.write('#!/bin/sh\numask >"%s"\n' % umask_record)
        os.chmod(recorder, 0o755)
        output = run([script, os.path.join(temp, "missing.pdf")], dict(env, HOME=other_home, TESK_PROGRAM=recorder),
                     preexec_fn=lambda: os.umask(0o022), timeout=120)
        if "Made the test card" not in output:
            fail("the run in a new home made no card: %r" % output)
        with open(umask_record) as recorded:
            umask = recorded.read().strip()
        if umask != "0022":
            fail("the program was started with the umask %s, not the person's 0022" % umask)
        if stat.S_IMODE(os.stat(os.path.join(other_home, ".local", "share", "tesk-test-card", "pin")).st_mode) != 0o600:
            fail("the card's PIN file is not private")

        # A second run keeps the card and starts the program with it and the given file.
        with open(certificate, "rb") as first:
            before = first.read()
        record = os.path.join(temp, "started")
        stand_in = os.path.join(temp, "tesk")
        with open(stand_in, "w") as out:
            out.write('#!/bin/sh\nprintf "%%s\\n" "$SOFTHSM2_CONF" "$@" >"%s"\nexec "%s" "$@"\n' % (record, tesk))
        os.chmod(stand_in, 0o755)
        # The hint's command, run as written, starts the program asked for with the card.
        hint = run([script, "--make-only"], dict(env, TESK_PROGRAM=stand_in)).splitlines()[-1]
        run(["sh", "-c", hint.split(": ", 1)[-1]], dict(env, QT_QPA_PLATFORM="offscreen",
                                                        TESK_TEST_LIFECYCLE="exit-after-show"), timeout=60)
        started = open(record).read().splitlines() if os.path.exists(record) else None
        if started != [card_env["SOFTHSM2_CONF"]]:
            fail("the command of --make-only's hint did not start the program asked for with the card: %r" % hint)
        document = os.path.join(temp, "missing.pdf")
        output = run([script, document], dict(env, TESK_PROGRAM=stand_in, QT_QPA_PLATFORM="offscreen",
                                              TESK_TEST_LIFECYCLE="exit-after-show"), timeout=60)
        if "shown\t" not in output or "shut down" not in output or "Made the test card" in output:
            fail("the second run: %r" % output)
        with open(record) as started:
            if started.read().splitlines() != [card_env["SOFTHSM2_CONF"], document]:
                fail("the program was not started with the card and the file")
        run(token + ["--read-object", "--type", "cert", "--id", "01", "-o", certificate], card_env)
        with open(certificate, "rb") as second:
            if second.read() != before:
                fail("the second run made another card")
    finally:
        shutil.rmtree(temp, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
