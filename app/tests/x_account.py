"""The run's own account of the X server, beside the program under test: when another program's
window mapped, went or moved, dated by the X server, and the X server's time around the run's own
presses. A run judges the program's account of what was uncovered by it, never the other way.

Each change of a window is dated between two stamps the X server gave: the last event it stamped
for this account before it and the first after it, in the order the server made them. A thread of
the account changes a property of a window of its own every few milliseconds, so the two are a
tick apart when the account is prompt; where the run itself was late (its thread not run under
load), the two lie far apart and the account says so (`Change.late`), which is the only reason a
run may void a try by it.
"""
import select
import struct
import threading
import time

import Xlib.error
import Xlib.threaded  # noqa: F401  (the connections are used from two threads)
from Xlib import X, XK, Xatom
from Xlib import display as xdisplay
from Xlib.ext import xinput, xtest

# How often the account asks the X server for a stamp.
TICK = 0.005
# How far apart the stamps around a change may lie for the account to date it.
DATED_WITHIN = 40


class Change:
    """A change of a window as the X server ordered it: made after `after` and by `by` (its
    stamps, in milliseconds of the server's clock); `order`: its place among the events the account
    took, in the server's order (a press's, `XAccount.order`, tells which came first)."""

    def __init__(self, kind, window, after, by, order, where=None):
        self.kind, self.window, self.after, self.by, self.order, self.where = kind, window, after, by, order, where

    def covers(self, x, y):
        """Whether the window stands over (`x`, `y`) after this change (a configure's alone tells)."""
        left, top, width, height = self.where
        return left <= x < left + width and top <= y < top + height

    @property
    def late(self):
        return self.after is None or self.by - self.after > DATED_WITHIN

    def __repr__(self):
        return "%s of 0x%x between %s and %s" % (self.kind, self.window, self.after, self.by)


KINDS = {X.MapNotify: "map", X.UnmapNotify: "unmap", X.DestroyNotify: "destroy", X.ConfigureNotify: "configure",
         X.ReparentNotify: "reparent", X.CreateNotify: "create"}


RAW = {xinput.RawButtonPress: "click", xinput.RawKeyPress: "press", xinput.RawKeyRelease: "release"}


class XAccount:
    def __init__(self, display_name):
        self.reader = xdisplay.Display(display_name)
        self.asker = xdisplay.Display(display_name)
        self.root = self.reader.screen().root
        self.asked_root = self.asker.screen().root
        self.atom = self.reader.intern_atom("_TESK_RUN_TIME")
        self.active_atom = self.reader.intern_atom("_NET_ACTIVE_WINDOW")
        # Whether the X server records what it sends its clients, with its time (its RECORD
        # extension): the program can then date a window's going by the server's time of it however
        # late it reads it.
        self.records = self.reader.has_extension("RECORD")
        self.own = self._stamp_window(self.reader)
        self.asking = self._stamp_window(self.asker)
        # The root's windows and the windows followed: every change of them; the window manager's
        # naming of the active window (a property of the root, its change stamped); and every click
        # and key, with the X server's time of it (XInput 2's raw events, which reach any client).
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask | X.PropertyChangeMask)
        # XInput 2.2: its raw events reach this client also while another holds a grab (a menu's,
        # a window manager's switcher's), which those of 2.0 do not.
        xinput.XIQueryVersion(display=self.reader.display, opcode=self.reader.display.get_extension_major(xinput.extname),
                              major_version=2, minor_version=2)
        self.root.xinput_select_events([(xinput.AllMasterDevices, xinput.RawButtonPressMask | xinput.RawKeyPressMask |
                                         xinput.RawKeyReleaseMask)])
        self.reader.flush()
        self.lock = threading.Lock()
        self.changes = []
        self.clicks = []
        # (time, "press" or "release", key code), and the times the active window was named anew.
        self.keys = []
        self.activations = []
        self._undated = []
        self._last = None
        # How many events the account took, and each press's place among them (by its stamp).
        self._taken = 0
        self.order = {}
        self._stopping = False
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _stamp_window(self, display):
        window = display.screen().root.create_window(-1, -1, 1, 1, 0, X.CopyFromParent, X.InputOnly, X.CopyFromParent,
                                                     override_redirect=True, event_mask=X.PropertyChangeMask)
        display.flush()
        return window

    def close(self):
        self._stopping = True
        self._thread.join(5)
        self.reader.close()
        self.asker.close()

    def _read(self):
        try:
            self._ticks()
        except Xlib.error.ConnectionClosedError:
            pass  # the X server ended with its session

    def _ticks(self):
        while not self._stopping:
            self.own.change_property(self.atom, Xatom.STRING, 8, b"", X.PropModeAppend)
            self.reader.flush()
            deadline = time.monotonic() + TICK
            while True:
                while self.reader.pending_events():
                    self._take(self.reader.next_event())
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                select.select([self.reader.fileno()], [], [], left)

    def _take(self, event):
        self._taken += 1
        if event.type == X.PropertyNotify and event.window.id == self.own.id:
            with self.lock:
                for kind, window, order, where in self._undated:
                    self.changes.append(Change(kind, window, self._last, event.time, order, where))
            self._undated = []
            self._last = event.time
        elif event.type == X.PropertyNotify and event.window.id == self.root.id and event.atom == self.active_atom:
            with self.lock:
                self.activations.append(event.time)
        elif event.type in KINDS:
            # A configure tells where the window stands now (its border included).
            where = (event.x, event.y, event.width + 2 * event.border_width, event.height + 2 * event.border_width) \
                if event.type == X.ConfigureNotify else None
            self._undated.append((KINDS[event.type], event.window.id, self._taken, where))
        elif event.type == 35 and getattr(event, "evtype", None) in RAW:
            # An XInput 2 event (GenericEvent): its device, its time, then its button or key.
            _, stamp, detail = struct.unpack_from("=HII", event.data)
            with self.lock:
                self.order.setdefault(stamp, self._taken)
                if event.evtype == xinput.RawButtonPress:
                    self.clicks.append(stamp)
                else:
                    self.keys.append((stamp, RAW[event.evtype], detail))

    def follow(self, window):
        """The changes of `window` itself (a client's window inside a frame) too."""
        self.reader.create_resource_object("window", window).change_attributes(event_mask=X.StructureNotifyMask)
        self.reader.flush()

    def now(self):
        """The X server's time now, as it orders this request after what came before it."""
        self.asking.change_property(self.atom, Xatom.STRING, 8, b"", X.PropModeAppend)
        self.asker.flush()
        while True:
            event = self.asker.next_event()
            if event.type == X.PropertyNotify and event.window.id == self.asking.id:
                return event.time

    def under_pointer(self):
        """The root's child the pointer is over now, as the X server tells it (None for none)."""
        child = self.asked_root.query_pointer().child
        return child.id if child else None

    def click(self):
        """A click where the pointer is, made by this account itself (XTEST): at once, where a
        program started for it (xdotool) may start late on a loaded machine."""
        xtest.fake_input(self.asker, X.ButtonPress, 1)
        xtest.fake_input(self.asker, X.ButtonRelease, 1)
        self.asker.flush()

    def map(self, window):
        """`window` mapped by this account itself, at once (a program started for it may start late)."""
        self.asker.create_resource_object("window", window).map()
        self.asker.flush()

    def unmap(self, window):
        """`window` unmapped by this account itself, at once."""
        self.asker.create_resource_object("window", window).unmap()
        self.asker.flush()

    def code(self, name):
        """The key code of the keysym `name` ("Alt_L", "o")."""
        return self.asker.keysym_to_keycode(XK.string_to_keysym(name))

    def key(self, name, press=True, release=True):
        """The key of the keysym `name` ("Alt_L", "o") pressed and let go, made by this account itself
        (XTEST)."""
        code = self.asker.keysym_to_keycode(XK.string_to_keysym(name))
        if press:
            xtest.fake_input(self.asker, X.KeyPress, code)
        if release:
            xtest.fake_input(self.asker, X.KeyRelease, code)
        self.asker.flush()

    def type(self, text, gap=0.015):
        """`text` typed by this account itself (XTEST), a key every `gap` seconds, Shift held for a
        character that is the second of its key."""
        names = {"~": "asciitilde", "/": "slash", ".": "period", "-": "minus", "_": "underscore", " ": "space"}
        shift = self.asker.keysym_to_keycode(XK.string_to_keysym("Shift_L"))
        for character in text:
            keysym = XK.string_to_keysym(names.get(character, character))
            code = self.asker.keysym_to_keycode(keysym)
            shifted = self.asker.keycode_to_keysym(code, 0) != keysym
            if shifted:
                xtest.fake_input(self.asker, X.KeyPress, shift)
            xtest.fake_input(self.asker, X.KeyPress, code)
            xtest.fake_input(self.asker, X.KeyRelease, code)
            if shifted:
                xtest.fake_input(self.asker, X.KeyRelease, shift)
            self.asker.flush()
            time.sleep(gap)

    def move_then_click(self, x, y, after):
        """The pointer moved to (`x`, `y`) and a click `after` seconds later, made by this account
        itself (XTEST): no program started between them. The X server's time by which the pointer
        had come."""
        xtest.fake_input(self.asker, X.MotionNotify, x=x, y=y)
        moved = self.now()
        time.sleep(after)
        self.click()
        return moved

    def at(self, x, y):
        """The root's child that shows at (`x`, `y`) now (where a click there goes), as the X server
        tells it (None for none)."""
        child = self.asked_root.translate_coords(self.asked_root, x, y).child
        return child.id if child else None

    def active(self):
        """The window the window manager names the active one now (EWMH), or None."""
        value = self.asked_root.get_full_property(self.asker.intern_atom("_NET_ACTIVE_WINDOW"), X.AnyPropertyType)
        return value.value[0] if value and len(value.value) else None

    def leader(self, window):
        """The client leader `window` names (WM_CLIENT_LEADER, which Qt sets on every window of a
        program), or None."""
        try:
            value = self.asker.create_resource_object("window", window).get_full_property(
                self.asker.intern_atom("WM_CLIENT_LEADER"), Xatom.WINDOW)
        except Xlib.error.XError:  # gone meanwhile
            return None
        return value.value[0] if value and len(value.value) else None

    def popups_of(self, leader):
        """The program's passing windows shown now (a menu, a list): the root's children the X
        server holds viewable that no window manager manages (override-redirect) and whose client
        leader is `leader`. (Qt 6.4 names a menu's type only the first time it makes its window.)"""
        found = []
        for child in self.asked_root.query_tree().children:
            try:
                attributes = child.get_attributes()
            except Xlib.error.XError:  # gone meanwhile
                continue
            if attributes.map_state == X.IsViewable and attributes.override_redirect and self.leader(child.id) == leader:
                found.append(child.id)
        return found

    def stacked_above(self, upper, lower):
        """Whether the root's child `upper` stands above `lower` now."""
        children = [child.id for child in self.asked_root.query_tree().children]
        return upper in children and lower in children and children.index(upper) > children.index(lower)

    def top_level(self, window):
        """The root's child that holds `window` (its frame), or None when it is gone."""
        try:
            while True:
                tree = self.asker.create_resource_object("window", window).query_tree()
                if tree.parent.id == self.root.id:
                    return window
                window = tree.parent.id
        except Exception:  # noqa: BLE001  (gone meanwhile: python-xlib's BadWindow)
            return None

    def clicks_since(self, stamp):
        """The X server's times of the clicks made after its time `stamp`."""
        time.sleep(4 * TICK)
        with self.lock:
            return [click for click in self.clicks if click >= stamp]

    def keys_since(self, stamp, kind="press"):
        """The X server's times of the keys pressed (or let go: `kind` "release") after its time
        `stamp`."""
        time.sleep(4 * TICK)
        with self.lock:
            return [at for at, what, _ in self.keys if what == kind and at >= stamp]

    def keys_with_codes_since(self, stamp):
        """(time, "press" or "release", key code) of the keys after the X server's time `stamp`."""
        time.sleep(4 * TICK)
        with self.lock:
            return [key for key in self.keys if key[0] >= stamp]

    def activations_since(self, stamp):
        """The X server's times the window manager named an active window after its time `stamp`."""
        time.sleep(4 * TICK)
        with self.lock:
            return [at for at in self.activations if at >= stamp]

    def since(self, stamp, windows, kinds):
        """The changes of `kinds` of any of `windows` (of every window: None) dated after the server's time `stamp` (by
        their later bound), in the server's order; waits a few ticks for those still undated."""
        time.sleep(4 * TICK)
        with self.lock:
            return [change for change in self.changes
                    if (windows is None or change.window in windows) and change.kind in kinds and change.by >= stamp]
