#!/usr/bin/env python3
"""Start-up of the tesk program to its first shown window, under Xvfb (goal: at most 300 ms).

    bench/tesk_startup.py [BUILD_DIR] [RUNS]     (default build-release, 20 runs)

Starts one Xvfb server, then starts the program RUNS times with TESK_TEST_LIFECYCLE=exit-after-show:
each run is timed from just before the process is made until the program reports that its main
window was first exposed on the X server. The first run warms the file cache and is left out.
"""
import os
import statistics
import subprocess
import sys
import time


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build-release")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    program = os.path.join(build, "app", "main", "tesk")
    display = ":%d" % (90 + os.getpid() % 500)
    server = subprocess.Popen(["Xvfb", display, "-screen", "0", "1600x1200x24", "-nolisten", "tcp"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.5)
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", TESK_TEST_LIFECYCLE="exit-after-show")
        times = []
        for run in range(runs + 1):
            started = time.perf_counter()
            process = subprocess.Popen([program], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
            line = process.stdout.readline()
            shown = time.perf_counter()
            process.wait(timeout=20)
            if not line.startswith("shown"):
                sys.exit("the program showed no window: %r" % line)
            if run > 0:
                times.append((shown - started) * 1000)
        times.sort()
        print("tesk start-up to first shown window, %d runs: median %.0f ms, min %.0f ms, max %.0f ms (goal 300 ms)"
              % (len(times), statistics.median(times), times[0], times[-1]))
    finally:
        server.terminate()
        server.wait()


if __name__ == "__main__":
    main()
