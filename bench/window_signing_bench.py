#!/usr/bin/python3
"""The window's cost over the signing core: a plan of three signatures (B-B, B-T, B-LT, all
invisible, as in signing_plan_bench) over a 50 MB PDF, signed in the installed program through its
window with the SoftHSM2 card and the loopback services, from the press of "Review and sign…" to
the saved file; beside it the same plan through the signing core alone (signing_plan_bench), and
the longest the window's main thread stalled while the jobs ran (the lateness of a 10 ms timer).

    bench/window_signing_bench.py BUILD_DIR [MEGABYTES [ROUNDS]]

The window's figure comes from its own timeline (the driver's "timeline" command, timed inside
the program): the time from the press to the saved file, less the time it waited for the presses
(the driver polls, a person reads) and the time at the card (the PIN dialog and the SoftHSM2
signature: the card's cost, which the core's software key does not pay). The core's figure is its
three jobs and the save of the completed document the window's way (signing_plan_bench's save_s).
TESK_BENCH_TIMELINE=1 prints the timeline.

Each round runs the core back to back, then the window, then the core again at the window run's
pace (the same pauses before each preparation, each signature and the save, none counted). A
person's pauses are part of the plan, and some machines charge for them: on a virtual machine
whose host takes back the guest's free memory, the first touch of fresh memory after a pause
costs one to two milliseconds per MB instead of a tenth (and every preparation copies the
document into fresh memory), which a plan run back to back mostly escapes. The figures swing
between those two costs from run to run, so the goal is judged on the medians of the rounds
(three by default), the window's against the core's at the window's pace; the back-to-back
ratio is printed beside it. The core reaches the loopback services as the window does: the
time-stamp server directly, the revocation services at the certificates' own addresses through
the loopback HTTP proxy (TESK_BENCH_ROUTE=proxy), so that neither pays a hop the other does not.

Goals: the window within 1.3 times the core; no main-thread stall over 50 ms. Not run by the tests.
"""
import json
import os
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "app", "tests"))

from window_run_test import next_primary, plan_invisible  # noqa: E402
from window_session import WindowSession, missing_tools  # noqa: E402


def make_large_document(path, megabytes):
    """One page and `megabytes` MB of unreferenced streams, the shape signing_plan_bench signs."""
    with open(path, "wb") as out:
        offsets = []

        def obj(data):
            offsets.append(out.tell())
            out.write(data)
        out.write(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
        obj(b"1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n")
        obj(b"2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n")
        obj(b"3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << >> >>\nendobj\n")
        chunk = b"x" * (1024 * 1024)
        written = 0
        while written < megabytes:
            count = min(4, megabytes - written)
            offsets.append(out.tell())
            out.write(b"%d 0 obj\n<< /Length %d >>\nstream\n" % (len(offsets), count * 1024 * 1024))
            out.write(chunk * count)
            out.write(b"\nendstream\nendobj\n")
            written += count
        xref = out.tell()
        out.write(b"xref\n0 %d\n0000000000 65535 f \n" % (len(offsets) + 1))
        out.write(b"".join(b"%010d 00000 n \n" % offset for offset in offsets))
        out.write(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(offsets) + 1, xref))


def window_seconds(build, megabytes):
    with WindowSession(build, os.path.join(build, "app", "main", "tesk_window_driven")) as session:
        folder = session.path("documents")
        os.makedirs(folder)
        document = os.path.join(folder, "Large.pdf")
        make_large_document(document, megabytes)
        opened = time.monotonic()
        tesk = session.start([document], preferences={"teskapp.settings.timestamp-authority": "netlock-qualified"})
        plan_invisible(tesk, ("B-B", "B-T", "B-LT"), "en", 120000)
        tesk.ask("stall start")
        tesk.ask("timeline start")
        started = time.monotonic()
        planning = started - opened
        tesk.ask("click review-and-sign")
        shown = None
        for job in (1, 2, 3):
            if job > 1:
                shown = next_primary(tesk, shown, timeout=300)
                tesk.ask("wait-click primary 300000", timeout=310)
            shown = next_primary(tesk, shown, timeout=300)
            tesk.ask("wait-click primary 300000", timeout=310)
        tesk.ask("wait-phase result 300000", timeout=310)
        signed = time.monotonic() - started
        signing_stall = int(tesk.ask("stall report"))
        tesk.ask("stall start")
        tesk.ask("click save")
        tesk.ask("wait-widget saveDocumentDialog 30000")
        opening_stall = int(tesk.ask("stall report"))
        tesk.ask("stall start")
        tesk.ask("key Return")
        tesk.ask("wait-widget show-in-folder 300000", timeout=310)
        seconds = time.monotonic() - started
        saving_stall = int(tesk.ask("stall report"))
        timeline = json.loads(tesk.ask("timeline report"))
        tesk.send("key Ctrl+Q")
        tesk.ends(timeout=60)
        return (seconds, signed, signing_stall, opening_stall, saving_stall, session.pin_requests(), timeline,
                planning)


def core_seconds(build, megabytes, pace=None):
    """The same plan through the signing core: its three jobs and the save of the completed
    document the window's way (staged, proven, published); with `pace` (seconds before each
    preparation and signature and before the save), at that pace."""
    env = dict(os.environ)
    env.pop("TESK_BENCH_PACE_MS", None)
    # The revocation services reached as the window reaches them, through the loopback proxy.
    env["TESK_BENCH_ROUTE"] = "proxy"
    if pace:
        env["TESK_BENCH_PACE_MS"] = ",".join("%.0f" % (seconds * 1000) for seconds in pace)
    done = subprocess.run([os.path.join(build, "bench", "signing_plan_bench"), "--benchmark_filter=/%d/" % megabytes,
                           "--benchmark_format=json"], capture_output=True, text=True, check=True, env=env)
    jobs = [float(value) for value in re.findall(r'"job\d_s": ([0-9.e+-]+)', done.stdout)]
    save = float(re.search(r'"save_s": ([0-9.e+-]+)', done.stdout).group(1))
    return sum(jobs), save


def window_phases(timeline):
    """From the window's own timeline ([ms, event], timed in the program): the time from the press
    of "Review and sign…" to the saved file, less the time the window waited for the person (from
    its last change before a press or key to that press: here the driver's polling), and the time
    the card took (from the step that awaits the card to the next step: the PIN dialog and the
    SoftHSM2 signature, the card's cost, which the core's software key does not pay). Seconds."""
    start = next(ms for ms, event in timeline if event == "press review-and-sign")
    end = next(ms for ms, event in timeline if event == "published")
    waiting = card = 0.0
    previous = None
    card_since = None
    for ms, event in timeline:
        if ms < start or ms > end:
            continue
        acted = event.startswith("press ") or event.startswith("key ")
        if acted and previous is not None:
            waiting += ms - previous
        if card_since is not None and not acted and not event.startswith("shown "):
            card += ms - card_since
            card_since = None
        if "awaiting-card" in event:
            card_since = ms
        previous = None if acted else ms
    total = (end - start) / 1000.0
    return total, waiting / 1000.0, card / 1000.0


def window_pace(timeline, planning):
    """The pauses the window run made, in seconds, as signing_plan_bench takes them: before each
    job's preparation (the planning, then from the end of the previous job to the next press),
    before each signature (from the prepared review to the press) and before the save (from the
    completed plan to the press)."""
    pace = []
    previous_end = None
    prepared = None
    completed = None
    for ms, event in timeline:
        if event == "signing preparing":
            pace.append(planning if previous_end is None else (ms - previous_end) / 1000.0)
        elif event == "signing preparing awaiting-confirmation":
            prepared = ms
        elif event == "signing signing awaiting-confirmation" and prepared is not None:
            pace.append((ms - prepared) / 1000.0)
            prepared = None
        elif event == "signing idle" and len(pace) % 2 == 0 and pace:
            previous_end = ms
        elif event == "signing completed":
            completed = ms
        elif event == "press save" and completed is not None:
            pace.append((ms - completed) / 1000.0)
    return pace if len(pace) == 7 else None


def main():
    build = os.path.abspath(sys.argv[1])
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    if missing_tools():
        print("needs " + ", ".join(missing_tools()))
        return 1
    owns, paced, back_to_back, stalls = [], [], [], []
    for _ in range(rounds):
        back_to_back.append(sum(core_seconds(build, megabytes)))
        window, signed, signing_stall, opening_stall, saving_stall, pins, timeline, planning = window_seconds(build, megabytes)
        total, waiting, card = window_phases(timeline)
        own = total - waiting - card
        pace = window_pace(timeline, planning)
        if pace is None:
            print("the window's timeline does not show the plan's pauses")
            return 1
        core_jobs, core_save = core_seconds(build, megabytes, pace)
        owns.append(own)
        paced.append(core_jobs + core_save)
        stalls.append((signing_stall, opening_stall, saving_stall))
        if os.environ.get("TESK_BENCH_TIMELINE"):
            for ms, event in timeline:
                print("%9.1f  %s" % (ms, event))
        print("%d MB, three jobs, from the press to the saved file: window %.2f s as timed outside (%.2f s to the "
              "result screen), %.2f s inside, of which %.2f s waiting for the presses and %.2f s at the card (%d PIN "
              "dialogs): the window's own %.2f s; core at its pace (pauses %s s) %.2f s (jobs %.2f s, save %.2f s), "
              "back to back %.2f s" % (megabytes, window, signed, total, waiting, card, pins, own,
                                       "/".join("%.2f" % seconds for seconds in pace), paced[-1], core_jobs, core_save,
                                       back_to_back[-1]))
    own, core, fast = statistics.median(owns), statistics.median(paced), statistics.median(back_to_back)
    print("medians of %d rounds: the window's own %.2f s; core at the window's pace %.2f s, ratio %.2f (goal <= 1.3); "
          "core back to back %.2f s, ratio %.2f" % (rounds, own, core, own / core, fast, own / fast))
    print("longest main-thread stall: %d ms while signing, %d ms while the save dialog opens, %d ms from its "
          "answer to the saved file (goal <= 50)" % tuple(max(stall[i] for stall in stalls) for i in range(3)))
    print(os.popen("uptime").read().strip())
    return 0


if __name__ == "__main__":
    sys.exit(main())
