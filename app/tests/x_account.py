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
from Xlib import X, Xatom
from Xlib import display as xdisplay
from Xlib.ext import xinput

# How often the account asks the X server for a stamp.
TICK = 0.005
# How far apart the stamps around a change may lie for the account to date it.
DATED_WITHIN = 40


class Change:
    """A change of a window as the X server ordered it: made after `after` and by `by` (its
    stamps, in milliseconds of the server's clock)."""

    def __init__(self, kind, window, after, by):
        self.kind, self.window, self.after, self.by = kind, window, after, by

    @property
    def late(self):
        return self.after is None or self.by - self.after > DATED_WITHIN

    def __repr__(self):
        return "%s of 0x%x between %s and %s" % (self.kind, self.window, self.after, self.by)


KINDS = {X.MapNotify: "map", X.UnmapNotify: "unmap", X.DestroyNotify: "destroy", X.ConfigureNotify: "configure",
         X.ReparentNotify: "reparent", X.CreateNotify: "create"}


class XAccount:
    def __init__(self, display_name):
        self.reader = xdisplay.Display(display_name)
        self.asker = xdisplay.Display(display_name)
        self.root = self.reader.screen().root
        self.asked_root = self.asker.screen().root
        self.atom = self.reader.intern_atom("_TESK_RUN_TIME")
        self.own = self._stamp_window(self.reader)
        self.asking = self._stamp_window(self.asker)
        # The root's windows and the windows followed: every change of them; and every click, with
        # the X server's time of it (XInput 2's raw events, which reach any client).
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.reader.xinput_query_version()
        self.root.xinput_select_events([(xinput.AllMasterDevices, xinput.RawButtonPressMask)])
        self.reader.flush()
        self.lock = threading.Lock()
        self.changes = []
        self.clicks = []
        self._undated = []
        self._last = None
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
        if event.type == X.PropertyNotify and event.window.id == self.own.id:
            with self.lock:
                for kind, window in self._undated:
                    self.changes.append(Change(kind, window, self._last, event.time))
            self._undated = []
            self._last = event.time
        elif event.type in KINDS:
            self._undated.append((KINDS[event.type], event.window.id))
        elif event.type == 35 and getattr(event, "evtype", None) == xinput.RawButtonPress:
            # An XInput 2 event (GenericEvent): its device, then its time.
            _, stamp = struct.unpack_from("=HI", event.data)
            with self.lock:
                self.clicks.append(stamp)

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

    def since(self, stamp, windows, kinds):
        """The changes of `kinds` of any of `windows` dated after the server's time `stamp` (by
        their later bound), in the server's order; waits a few ticks for those still undated."""
        time.sleep(4 * TICK)
        with self.lock:
            return [change for change in self.changes
                    if change.window in windows and change.kind in kinds and change.by >= stamp]
