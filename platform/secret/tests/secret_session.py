#!/usr/bin/python3
"""Runs a command inside a private D-Bus session with its own Secret Service, then ends it all.

    secret_session.py MODE SECONDS -- COMMAND...

MODE: "keyring"  a real gnome-keyring-daemon, its login collection unlocked with an empty password;
      "none"     a bus on which nothing provides the Secret Service;
      "mock-..." mock_secret_service.py in that mode (locked, denied, failing-create).
HOME, XDG_RUNTIME_DIR (0700) and the XDG folders are fresh temporary folders; the bus starts no
service by activation. The command and every helper are killed after SECONDS.
"""
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={folder}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def wait_for_name(address, name, deadline):
    import dbus
    bus = dbus.bus.BusConnection(address)
    try:
        while time.monotonic() < deadline:
            if bus.name_has_owner(name):
                return True
            time.sleep(0.05)
        return False
    finally:
        bus.close()


def main():
    mode, seconds = sys.argv[1], float(sys.argv[2])
    command = sys.argv[sys.argv.index("--") + 1:]
    deadline = time.monotonic() + seconds
    root = tempfile.mkdtemp(prefix="tesk-secret-")
    helpers = []
    try:
        env = dict(os.environ)
        home = os.path.join(root, "home")
        runtime = os.path.join(root, "run")
        os.makedirs(home, mode=0o700)
        os.makedirs(runtime, mode=0o700)
        os.chmod(runtime, 0o700)
        env.update(HOME=home, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"), XDG_CACHE_HOME=os.path.join(home, ".cache"))
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "GNOME_KEYRING_CONTROL",
                     "SSH_AUTH_SOCK"):
            env.pop(name, None)
        config = os.path.join(root, "bus.conf")
        with open(config, "w") as out:
            out.write(BUS_CONFIG.format(folder=runtime))
        bus = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, env=env, start_new_session=True)
        helpers.append(bus)
        ready, _, _ = select.select([bus.stdout], [], [], 30)
        address = bus.stdout.readline().decode().strip() if ready else ""
        if not address:
            print("secret_session: the bus did not start", file=sys.stderr)
            return 1
        env["DBUS_SESSION_BUS_ADDRESS"] = address

        if mode == "keyring":
            keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                                       stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, env=env,
                                       start_new_session=True)
            helpers.append(keyring)
            keyring.stdin.write(b"\n")  # the empty password, one empty line
            keyring.stdin.close()
            name_ready = wait_for_name(address, "org.freedesktop.secrets", deadline)
        elif mode.startswith("mock-"):
            mock = subprocess.Popen([sys.executable, os.path.join(HERE, "mock_secret_service.py"), mode[5:]],
                                    env=env, start_new_session=True)
            helpers.append(mock)
            name_ready = wait_for_name(address, "org.freedesktop.secrets", deadline)
        else:
            name_ready = True
        if not name_ready:
            print("secret_session: no Secret Service appeared for " + mode, file=sys.stderr)
            return 1

        child = subprocess.Popen(command, env=env, start_new_session=True)
        helpers.append(child)
        try:
            return child.wait(timeout=max(1.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            print("secret_session: the command ran out of time", file=sys.stderr)
            return 1
    finally:
        for helper in reversed(helpers):
            try:
                os.killpg(helper.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for helper in reversed(helpers):
            try:
                helper.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(helper.pid, signal.SIGKILL)
                helper.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
