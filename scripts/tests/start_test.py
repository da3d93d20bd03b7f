#!/usr/bin/python3
"""scripts/setup and scripts/run with stand-ins for dpkg, apt-get, locale and cmake on PATH:
setup installs exactly the packages dpkg does not report installed, asking dpkg once, through
sudo only for a user other than root, and says it needs root where that user has no sudo; run
configures a build folder once, builds with TESK_JOBS jobs and starts the program with the
arguments given, in the folder it was called from (or only builds, with --build-only).

    start_test.py SCRIPTS
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def write_tool(folder, name, body):
    path = os.path.join(folder, name)
    with open(path, "w") as out:
        out.write("#!/bin/sh\n" + body)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


def calls(log):
    if not os.path.exists(log):
        return []
    with open(log) as lines:
        return [line.split() for line in lines]


def check_setup(scripts, temp):
    tools = os.path.join(temp, "setup-tools")
    os.makedirs(tools)
    log = os.path.join(temp, "setup.log")
    # dpkg reports every package it is asked about as installed, except those named in MISSING
    # (unknown to it) and REMOVED (left with its configuration files).
    write_tool(tools, "dpkg-query", f"""echo "dpkg-query $*" >>{log}
shift 2
for pkg in "$@"; do
    case " $MISSING " in *" $pkg "*) echo "dpkg-query: no packages found matching $pkg" >&2; continue ;; esac
    case " $REMOVED " in *" $pkg "*) echo "$pkg deinstall ok config-files"; continue ;; esac
    echo "$pkg install ok installed"
done
""")
    write_tool(tools, "apt-get", f'echo "apt-get $*" >>{log}\n')
    write_tool(tools, "sudo", f'echo "sudo $*" >>{log}\n"$@"\n')
    write_tool(tools, "locale", "echo C.utf8; echo cs_CZ.utf8\n")
    write_tool(tools, "locale-gen", f'echo "locale-gen $*" >>{log}\n')

    cases = [  # missing, removed, packages apt-get must install
        ("", "", []),
        ("ccache", "", ["ccache"]),
        ("", "gettext", ["gettext"]),
        ("ninja-build", "python3", ["ninja-build", "python3"]),
    ]
    for missing, removed, expected in cases:
        if os.path.exists(log):
            os.remove(log)
        env = dict(os.environ, PATH=tools + ":" + os.environ["PATH"], MISSING=missing, REMOVED=removed)
        result = subprocess.run([os.path.join(scripts, "setup")], env=env, capture_output=True, text=True)
        if result.returncode != 0:
            fail(f"setup with {missing!r} missing, {removed!r} removed: {result.returncode} {result.stderr}")
        made = calls(log)
        queries = [call for call in made if call[0] == "dpkg-query"]
        if len(queries) != 1:
            fail(f"setup asked dpkg {len(queries)} times, not once")
        installs = [call for call in made if call[0] == "apt-get" and "install" in call]
        if not expected:
            if any(call[0] == "apt-get" for call in made):
                fail(f"setup ran apt-get with every package installed: {made}")
            continue
        if len(installs) != 1 or sorted(set(installs[0][installs[0].index("--no-install-recommends") + 1:])) != expected:
            fail(f"setup with {missing!r} missing, {removed!r} removed installed {installs}, not {expected}")
        if not any(call[0] == "apt-get" and "update" in call for call in made[:made.index(installs[0])]):
            fail(f"setup installed without updating the package lists first: {made}")
        if any(call[0] == "locale-gen" for call in made):
            fail(f"setup generated a locale that is there: {made}")
        if any(call[0] == "sudo" for call in made):
            fail(f"setup run as root went through sudo: {made}")
    check_setup_without_root(scripts, temp, tools, log)


def check_setup_without_root(scripts, temp, tools, log):
    """Run as another user, setup installs through sudo; without sudo it installs nothing and says
    it needs root."""
    if os.getuid() != 0:
        print("setup as another user: not tried, this test is not run as root")
        return
    # The other user reaches the stand-ins and the log; else it would meet the machine's own tools.
    for folder in (temp, tools):
        os.chmod(folder, 0o755)
    for name in os.listdir(tools):
        os.chmod(os.path.join(tools, name), 0o755)
    as_nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    if subprocess.run(as_nobody + ["test", "-x", os.path.join(tools, "dpkg-query")]).returncode != 0:
        print("setup as another user: not tried, that user cannot reach " + tools)
        return
    without_sudo = os.path.join(temp, "setup-tools-without-sudo")
    shutil.copytree(tools, without_sudo)
    os.remove(os.path.join(without_sudo, "sudo"))
    for folder, through_sudo in ((tools, True), (without_sudo, False)):
        path = folder + ":" + os.environ["PATH"]
        if not through_sudo and shutil.which("sudo", path=os.environ["PATH"]):
            print("setup as another user without sudo: not tried, this machine has sudo")
            continue
        with open(log, "w"):
            pass
        os.chmod(log, 0o666)
        env = dict(os.environ, PATH=path, MISSING="ccache", REMOVED="")
        result = subprocess.run(as_nobody + [os.path.join(scripts, "setup")], env=env, capture_output=True, text=True)
        made = calls(log)
        installs = [call for call in made if "install" in call]
        if through_sudo and (result.returncode != 0 or not installs or installs[0][:2] != ["sudo", "apt-get"]):
            fail(f"setup as another user did not install through sudo: {result.returncode} {made} {result.stderr}")
        if not through_sudo and (result.returncode == 0 or installs or "needs root" not in result.stderr):
            fail(f"setup as another user without sudo: {result.returncode} {made} {result.stderr!r}")


def check_run(scripts, temp):
    root = os.path.join(temp, "clone")
    os.makedirs(os.path.join(root, "scripts"))
    shutil.copy(os.path.join(scripts, "run"), os.path.join(root, "scripts", "run"))
    log = os.path.join(temp, "run.log")
    write_tool(os.path.join(root, "scripts"), "setup", f'echo "setup" >>{log}\n')
    tools = os.path.join(temp, "run-tools")
    os.makedirs(tools)
    # cmake configures by writing build.ninja, and builds by writing the program.
    write_tool(tools, "cmake", f"""echo "cmake $*" >>{log}
if [ "$1" = -S ]; then mkdir -p build-release && : >build-release/build.ninja; exit 0; fi
mkdir -p build-release/app/main
printf '#!/bin/sh\\necho "tesk $* in $(pwd)" >>{log}\\n' >build-release/app/main/tesk
chmod +x build-release/app/main/tesk
""")
    env = dict(os.environ, PATH=tools + ":" + os.environ["PATH"])
    # One job per core this process may run on: a container's cpuset or taskset may give it fewer
    # than the machine has (nproc reads the same, and lowers it for OpenMP's limits).
    for name in ("TESK_JOBS", "OMP_NUM_THREADS", "OMP_THREAD_LIMIT"):
        env.pop(name, None)
    jobs = str(len(os.sched_getaffinity(0)))
    starts = [  # TESK_JOBS, arguments, what runs
        (None, ["a.pdf"], [["setup"], ["cmake", "-S", ".", "-B", "build-release", "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"],
                           ["cmake", "--build", "build-release", "-j", jobs, "--target", "tesk"], ["tesk", "a.pdf", "in", temp]]),
        ("3", [], [["setup"], ["cmake", "--build", "build-release", "-j", "3", "--target", "tesk"], ["tesk", "in", temp]]),
        ("3", ["--build-only"], [["setup"], ["cmake", "--build", "build-release", "-j", "3", "--target", "tesk"]]),
    ]
    for jobs_wanted, arguments, expected in starts:
        if os.path.exists(log):
            os.remove(log)
        start_env = dict(env, TESK_JOBS=jobs_wanted) if jobs_wanted else env
        result = subprocess.run([os.path.join(root, "scripts", "run")] + arguments, env=start_env, cwd=temp,
                                capture_output=True, text=True)
        if result.returncode != 0:
            fail(f"run {arguments}: {result.returncode} {result.stderr}")
        if calls(log) != expected:
            fail(f"run with TESK_JOBS={jobs_wanted} {arguments} ran {calls(log)}, not {expected}")


def main():
    scripts = os.path.abspath(sys.argv[1])
    temp = tempfile.mkdtemp(prefix="tesk-start-")
    try:
        check_setup(scripts, temp)
        check_run(scripts, temp)
    finally:
        shutil.rmtree(temp)
    print("ok")


if __name__ == "__main__":
    main()
