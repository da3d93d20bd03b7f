#!/usr/bin/env python3
"""Every gallery screen as a screen reader and a keyboard-only user meet it.

    accessibility_walk_test.py TESK_GALLERY [SCREEN...]

The gallery holds each screen open (`tesk_gallery --serve`) under Xvfb, on a private D-Bus session
with its own accessibility bus (at-spi-bus-launcher and the registry), and this program reads the
screen through AT-SPI, as Orca does:
  - every control a person can act on that is showing (buttons, fields, boxes, links, page cells)
    has a role, a name and at least one action; names are unique within the window, so no two
    buttons read alike ("Change…" three times); a combo box is read by its label, not its value;
  - Tab, typed with xdotool, walks the window's controls in reading order (rows down, items of a
    line to the right, panes to the right), reaches each exactly once and comes round; Shift+Tab
    goes back; the focused control is the one AT-SPI reports focused, and each looks different
    while it holds the focus;
  - a list of pages is one Tab stop (the arrows move within it), however many pages it shows;
  - dialogs the program opens by itself (a failure, and the question that follows it in the same
    step) open one at a time under a window manager (openbox), each the active window with the
    keyboard on its default button, so Return and Escape answer them, and the window has the
    keyboard again after the last;
  - at its smallest size the window cuts off and squeezes no control: what does not fit scrolls
    along a scroll bar that shows; and that size, with a title bar and thin edges round it, fits
    the smallest screen a window may meet, 960 × 540 (1920 × 1080 at 200 %). Every window (the
    document window's screens, the settings, the diagnostics, the manual, the dialogs) is also
    shrunk in Czech, whose texts are longer.
Exits 77 (skipped) when the machine has no Xvfb, xdotool or AT-SPI.
"""

import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

# The X server, the window manager and the typing of the window's end-to-end runs.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_session import (HarnessError, as_program, hand_first, key, ready_line, start_helper,  # noqa: E402
                            start_window_manager, start_xvfb, stop)

INTERACTIVE = {"push button", "toggle button", "check box", "radio button", "combo box", "spin button", "slider",
               "link", "page tab", "menu item", "entry", "password text", "text"}


# Sheets of parts laid out side by side for the pictures, not windows of the program.
SPECIMENS = {"widget-kit", "signing-result-cards"}

# Screens on which the program opens dialogs by itself once they are shown (the gallery's "act").
OPENED_BY_THE_PROGRAM = {"failure-then-question"}

# The smallest screen, less the frame a window manager puts round a window (the program's
# usualFrameWidth and usualFrameHeight).
SMALLEST_SCREEN = (960, 540)
FRAME = (8, 36)


# Every window, shrunk once more in the longer language.
def shrunk_in_czech(name):
    return name not in SPECIMENS


class WalkError(HarnessError):
    pass


def start_buses(env, helpers):
    bus, address = start_helper(["dbus-daemon", "--session", "--nofork", "--print-address=1"], "the session bus",
                                ready_line, stdout=subprocess.PIPE, env=env)
    helpers.append(bus)
    env["DBUS_SESSION_BUS_ADDRESS"] = address

    def answers(launcher):
        answer = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                                 "org.a11y.Bus.GetAddress"], env=env, capture_output=True, text=True)
        return answer.returncode == 0 and "unix:" in answer.stdout

    launcher, _ = start_helper(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], "the accessibility bus",
                               answers, env=env)
    helpers.append(launcher)


class Gallery:
    def __init__(self, program, env, language):
        self.process = subprocess.Popen(as_program([program, "--serve", "--language", language]), stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, env=env, text=True, start_new_session=True)
        if self.read(60) != "ready":
            raise WalkError("the gallery did not start")

    def read(self, timeout=30):
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        if not ready:
            raise WalkError("the gallery did not answer")
        return self.process.stdout.readline().strip()

    def ask(self, command, timeout=30):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        return self.read(timeout)

    def ask_json(self, command):
        return json.loads(self.ask(command))

    def close(self):
        try:
            self.process.stdin.write("quit\n")
            self.process.stdin.flush()
            self.process.wait(10)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()


def role_name(accessible):
    return accessible.get_role_name()


def walk_tree(accessible, Atspi, depth=0):
    yield accessible
    if depth > 60:
        return
    for i in range(accessible.get_child_count()):
        child = accessible.get_child_at_index(i)
        if child is not None:
            yield from walk_tree(child, Atspi, depth + 1)


def action_names(accessible):
    action = accessible.get_action_iface()
    if action is None:
        return []
    return [action.get_action_name(i) for i in range(action.get_n_actions())]


def active_window(Atspi, GLib, pid, timeout=60):
    """The program's active window. The bridge registers the program anew once its last window has
    gone, so the desktop may still list an entry of it that no longer answers."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            application = desktop.get_child_at_index(i)
            try:
                if application is None or application.get_process_id() != pid:
                    continue
                for j in range(application.get_child_count()):
                    window = application.get_child_at_index(j)
                    if window is not None and window.get_state_set().contains(Atspi.StateType.ACTIVE):
                        return window
            except GLib.Error:
                continue
        # The registry's news (a program registered anew, a window shown) comes as events.
        while GLib.MainContext.default().iteration(False):
            pass
        time.sleep(0.05)
    raise WalkError("no window of the gallery is active on the accessibility bus")


def is_labelled(accessible, Atspi):
    """A combo box's name on Linux is its value; the screen reader reads its label from the
    labelled-by relation."""
    for relation in accessible.get_relation_set():
        if relation.get_relation_type() == Atspi.RelationType.LABELLED_BY:
            for i in range(relation.get_n_targets()):
                target = relation.get_target(i)
                if target is not None and (target.get_name() or "").strip():
                    return True
    return False


def read_like_a_screen_reader(Atspi, window):
    """The faults of the window's controls as AT-SPI shows them."""
    faults = []
    names = {}
    headings = 0
    for accessible in walk_tree(window, Atspi):
        states = accessible.get_state_set()
        role = role_name(accessible)
        if role == "heading":
            headings += 1
        if role not in INTERACTIVE or not states.contains(Atspi.StateType.SHOWING):
            continue
        if role in ("text", "entry") and not states.contains(Atspi.StateType.EDITABLE) \
                and not states.contains(Atspi.StateType.FOCUSABLE):
            continue  # text that is only read
        name = accessible.get_name() or ""
        what = f"{role} {name!r}"
        enabled = states.contains(Atspi.StateType.ENABLED)
        if role == "combo box":
            if not is_labelled(accessible, Atspi):
                faults.append(f"{what}: read by its value alone, without a label")
            continue
        if not name.strip():
            faults.append(f"{what}: no name")
        # A disabled control offers no action until it is enabled.
        if enabled and not action_names(accessible):
            faults.append(f"{what}: no action")
        if name.strip() and enabled and role in ("push button", "link"):
            key = (role, name, accessible.get_description() or "")
            names[key] = names.get(key, 0) + 1
    for (role, name, description), count in names.items():
        if count > 1:
            faults.append(f"{role} {name!r} {description!r}: {count} controls read alike")
    return faults, headings


def accessible_at(Atspi, window, x, y):
    """The innermost accessible at a point on the screen."""
    current = window
    for _ in range(40):
        component = current.get_component_iface()
        if component is None:
            return current
        inner = component.get_accessible_at_point(x, y, Atspi.CoordType.SCREEN)
        if inner is None or inner == current:
            return current
        current = inner
    return current


def focused_accessible(Atspi, window, x, y):
    """The accessible AT-SPI reports focused: at the point or above it, else anywhere in the window."""
    current = accessible_at(Atspi, window, x, y)
    for _ in range(12):
        if current is None:
            break
        if current.get_state_set().contains(Atspi.StateType.FOCUSED):
            return current
        current = current.get_parent()
    for accessible in walk_tree(window, Atspi):
        if accessible.get_state_set().contains(Atspi.StateType.FOCUSED):
            return accessible
    return None


def reading_order_faults(stops):
    """Consecutive stops of one pane read down, or right along one line; panes are not revisited."""
    faults = []
    panes_done = []
    for before, after in zip(stops, stops[1:]):
        if before["pane"] != after["pane"]:
            if after["pane"] in panes_done:
                faults.append(f"{label(after)} returns to a pane read before")
            panes_done.append(before["pane"])
            continue
        if before["scrolledIn"] != after["scrolledIn"]:
            continue  # into or out of scrolled content: its places are not the window's
        same_line = after["readingY"] < before["readingY"] + before["height"] and \
            before["readingY"] < after["readingY"] + after["height"]
        if same_line:
            if after["readingX"] < before["readingX"]:
                faults.append(f"{label(after)} comes after {label(before)} but lies left of it on its line")
        elif after["readingY"] < before["readingY"]:
            faults.append(f"{label(after)} comes after {label(before)} but lies above it")
    return faults


def label(entry):
    return f"{entry['class']} {entry.get('object') or ''} {entry.get('name') or entry.get('text') or ''}".strip()


def same(a, b):
    return a.get("id") == b.get("id")


def moved_focus(gallery, previous, expected):
    """The focus after a key, once the program has taken the key (the X server passes it on
    apart from this program's questions): waited for while it is still where it was and the key
    should move it, in a bound that a loaded machine does not reach."""
    focused = gallery.ask_json("focus")
    deadline = time.monotonic() + 60
    while (previous and focused and same(focused, previous) and not (expected and same(expected, previous))
           and time.monotonic() < deadline):
        time.sleep(0.02)
        focused = gallery.ask_json("focus")
    return focused


def list_faults(stops):
    """A list of like items a person moves through with the arrows is one stop, not one per item."""
    pages = [stop for stop in stops if stop["object"] == "page-thumbnail"]
    return [f"the page rail takes {len(pages)} Tab stops, not one"] if len(pages) > 1 else []


def tab_walk(Atspi, env, gallery, window):
    faults = []
    stops = gallery.ask_json("stops")
    faults += reading_order_faults(stops)
    faults += list_faults(stops)
    if not stops:
        return faults
    # Each Tab goes from the control holding the focus to the next stop in reading order, as the
    # window stands when it is typed (leaving a field may change what is enabled).
    previous = gallery.ask_json("focus")
    reached = []
    for _ in range(3 * len(stops) + 2):
        before = gallery.ask_json("stops")
        at = next((i for i, stop in enumerate(before) if same(stop, previous)), None)
        expected = before[0] if at is None else before[(at + 1) % len(before)]
        key(env, "Tab")
        focused = moved_focus(gallery, previous, expected)
        if not focused:
            faults.append("Tab leaves the window without focus")
            break
        if not same(focused, expected):
            faults.append(f"Tab from {label(previous) if previous else 'nothing'} reaches {label(focused)}, "
                          f"where reading order has {label(expected)}")
            break
        accessible = focused_accessible(Atspi, window, focused["x"] + focused["width"] // 2,
                                        focused["y"] + focused["height"] // 2)
        if accessible is None:
            faults.append(f"{label(focused)}: holds the focus, AT-SPI reports nothing focused")
        elif not (accessible.get_name() or "").strip():
            faults.append(f"{label(focused)}: the focused {role_name(accessible)} has no name")
        if any(same(focused, earlier) for earlier in reached):
            break  # round once
        reached.append(focused)
        previous = focused
    final = gallery.ask_json("stops")
    for stop in final:
        if not any(same(stop, got) for got in reached):
            faults.append(f"Tab never reaches {label(stop)}")
    key(env, "shift+Tab")
    back = moved_focus(gallery, reached[0] if reached else None, reached[-1] if reached else None)
    if len(reached) >= 2 and not same(back, reached[-1]):
        faults.append(f"Shift+Tab reaches {label(back)}, not {label(reached[-1])}")
    for unmarked in gallery.ask_json("marks"):
        faults.append(f"{label(unmarked)}: looks the same with the focus as without")
    return faults


def settled_dialogs(gallery):
    """The dialogs open, once the one that shows is active, or once the window is active again
    when none is open, or a minute has passed: the window manager gives the keyboard in its own
    time, on a loaded machine seconds, to a dialog that opens and back to the window when the last
    one goes."""
    def settled(state):
        # A person sees the dialog before answering it: a press made before acts on nothing.
        if not state.get("armed", True):
            return False
        return state["active"] in state["open"] if state["open"] else bool(state["active"])

    deadline = time.monotonic() + 60
    state = gallery.ask_json("dialogs")
    while time.monotonic() < deadline and not settled(state):
        time.sleep(0.05)
        state = gallery.ask_json("dialogs")
    return state


def dialogs_in_turn(Atspi, GLib, env, gallery):
    """A failure and the question after it, opened by the program: one at a time, each holding
    the keyboard on its default button; Return answers the first, Escape the second."""
    faults = []
    gallery.ask("act")
    answered = []
    for answer in ("Return", "Escape"):
        state = settled_dialogs(gallery)
        if not state["open"]:
            break
        shown = state["open"][0]
        if len(state["open"]) > 1:
            faults.append(f"{len(state['open'])} dialogs open at once: {', '.join(state['open'])}")
        elif state["active"] != shown:
            faults.append(f"{shown} opens, but the active window is {state['active'] or 'none'}")
        elif state["focus"] != state["default"]:
            faults.append(f"{shown} holds the keyboard on {state['focus'] or 'nothing'}, not on its default button "
                          f"{state['default'] or '(none)'}")
        if faults:
            return faults
        reader_faults, _ = read_like_a_screen_reader(Atspi, active_window(Atspi, GLib, gallery.process.pid))
        faults += [f"{shown}: {fault}" for fault in reader_faults]
        key(env, answer)
        answered.append(shown)
    state = settled_dialogs(gallery)
    if len(answered) != 2:
        faults.append(f"the keys answered {', '.join(answered) or 'nothing'}, not a sheet and then a question")
    if state["open"]:
        faults.append(f"still open after the answers: {', '.join(state['open'])}")
    elif not state["active"]:
        faults.append("no window has the keyboard once the dialogs are answered")
    return faults


def fit_faults(fit):
    if "size" not in fit:
        return []  # a sheet of specimens, no window
    width, height = fit["size"]["width"], fit["size"]["height"]
    faults = [f"at {width}×{height}: {label(fault)} {fault['fault']}" for fault in fit["faults"]]
    if width + FRAME[0] > SMALLEST_SCREEN[0] or height + FRAME[1] > SMALLEST_SCREEN[1]:
        faults.append(f"at its smallest, {width}×{height}, it and its frame do not fit a "
                      f"{SMALLEST_SCREEN[0]}×{SMALLEST_SCREEN[1]} screen")
    return faults


def x_focus(env):
    """What the X server and the window manager say of the keyboard, for a failure's message."""
    def run(*command):
        done = subprocess.run(command, env=env, capture_output=True, text=True)
        return (done.stdout + done.stderr).strip().replace("\n", "; ")
    return (f"focus {run('xdotool', 'getwindowfocus', 'getwindowname')}; "
            f"root {run('xprop', '-root', '_NET_ACTIVE_WINDOW', '_NET_SUPPORTING_WM_CHECK')}; "
            f"windows {run('xdotool', 'search', '--onlyvisible', '--name', '.')}")


def walk_screen(Atspi, GLib, env, gallery, name, manager=None):
    """The faults of one screen as a screen reader and the keyboard meet it."""
    answer = gallery.ask(f"show {name}")
    if answer != "shown":
        managed = "" if manager is None else \
            "the window manager runs; " if manager.poll() is None else f"the window manager ended ({manager.poll()}); "
        return [f"{answer} ({managed}{x_focus(env)})"]
    window = active_window(Atspi, GLib, gallery.process.pid)
    faults, headings = read_like_a_screen_reader(Atspi, window)
    if name == "manual" and headings == 0:
        faults.append("the manual's headings are not read as headings")
    faults += tab_walk(Atspi, env, gallery, window)
    fit = gallery.ask_json("fit") if name not in SPECIMENS else {"faults": []}
    faults += fit_faults(fit)
    if name in OPENED_BY_THE_PROGRAM:
        faults += dialogs_in_turn(Atspi, GLib, env, gallery)
    return faults


def main():
    # The screen reader's side (the X server, the buses, the walk) ahead of the machine's load, the
    # gallery as the program under test (window_session.hand_first).
    hand_first()
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    program = os.path.abspath(sys.argv[1])
    only = sys.argv[2:]
    for tool in ("Xvfb", "xdotool", "xmessage", "dbus-daemon", "dbus-send"):
        if shutil.which(tool) is None:
            print(f"skipped: no {tool}")
            return 77
    if not os.path.exists("/usr/libexec/at-spi-bus-launcher"):
        print("skipped: no at-spi-bus-launcher")
        return 77
    folder = tempfile.mkdtemp(prefix="tesk-a11y-")
    env = {key: value for key, value in os.environ.items()
           if key not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS",
                          "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR")}
    runtime = os.path.join(folder, "runtime")
    os.mkdir(runtime, 0o700)
    env.update({"HOME": folder, "XDG_RUNTIME_DIR": runtime, "XDG_CONFIG_HOME": os.path.join(folder, "config"),
                "XDG_DATA_HOME": os.path.join(folder, "data"), "QT_QPA_PLATFORM": "xcb",
                "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "NO_AT_BRIDGE": "0", "LC_ALL": "C.UTF-8"})
    helpers = []
    gallery = None
    failures = []
    try:
        # No key is held here: a key that xdotool, starved on a loaded machine, lets go of late is
        # still one key, not the server's repeats of it.
        env["DISPLAY"] = start_xvfb("1600x1200x24", helpers, ("-ardelay", "3600000"))
        start_buses(env, helpers)
        # This process reads the accessibility bus of that session.
        os.environ["DISPLAY"] = env["DISPLAY"]
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = env["DBUS_SESSION_BUS_ADDRESS"]
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi, GLib
        Atspi.init()
        gallery = Gallery(program, env, "en")
        names = gallery.ask("list").split()
        for name in names:
            if only and name not in only:
                continue
            started = time.monotonic()
            manager = start_window_manager(env, proven=True) if name in OPENED_BY_THE_PROGRAM else None
            try:
                faults = walk_screen(Atspi, GLib, env, gallery, name, manager)
            finally:
                if manager is not None:
                    stop(manager)
            failures += [f"{name}: {fault}" for fault in faults]
            print(f"{name}: {len(faults)} faults ({time.monotonic() - started:.1f} s)", flush=True)
        gallery.close()
        gallery = Gallery(program, env, "cs")
        for name in names:
            if (only and name not in only) or not shrunk_in_czech(name):
                continue
            answer = gallery.ask(f"show {name}")
            if answer != "shown":
                failures.append(f"{name} (cs): {answer}")
                continue
            faults = fit_faults(gallery.ask_json("fit"))
            failures += [f"{name} (cs): {fault}" for fault in faults]
            print(f"{name} (cs): {len(faults)} faults at its smallest", flush=True)
    except HarnessError as error:
        failures.append(str(error))
    finally:
        if gallery is not None:
            gallery.close()
        for helper in reversed(helpers):
            stop(helper)
        shutil.rmtree(folder, ignore_errors=True)
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
