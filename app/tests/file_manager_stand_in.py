#!/usr/bin/python3
"""Plays the desktop's file manager on a private session bus: owns org.freedesktop.FileManager1
and appends every ShowItems call to RECORD as one JSON line ({"uris": [...], "startup": "..."}).

    file_manager_stand_in.py RECORD
"""
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.FileManager1"


class FileManager(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, "/org/freedesktop/FileManager1")
        self.record = record

    @dbus.service.method(NAME, in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup):
        with open(self.record, "a", encoding="utf-8") as out:
            out.write(json.dumps({"uris": [str(uri) for uri in uris], "startup": str(startup)}) + "\n")


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    # Held by the name object; the bus tells the test when it is owned.
    name = dbus.service.BusName(NAME, bus)
    manager = FileManager(bus, sys.argv[1])
    GLib.MainLoop().run()
    del name, manager


if __name__ == "__main__":
    main()
