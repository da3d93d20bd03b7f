#!/usr/bin/python3
"""A small Secret Service on the session bus, for the keyring faults a real daemon does not show.

    mock_secret_service.py MODE

It holds one collection (the default alias) with one item of the time-stamp credential service,
account "tsa.example", secret "olduser\\nold password". MODE:
  locked          the collection and its item are locked; an unlock prompt fails (no prompter)
  denied          the same, but the user dismisses the unlock prompt
  silent          the same, but nobody ever answers the unlock prompt
  failing-create  everything is unlocked; creating an item fails
Plain sessions only. Ends by itself after five minutes.
"""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.freedesktop.secrets"
ROOT = "/org/freedesktop/secrets"
COLLECTION = ROOT + "/collection/login"
SERVICE_IFACE = "org.freedesktop.Secret.Service"
COLLECTION_IFACE = "org.freedesktop.Secret.Collection"
ITEM_IFACE = "org.freedesktop.Secret.Item"
PROMPT_IFACE = "org.freedesktop.Secret.Prompt"
PROPS_IFACE = "org.freedesktop.DBus.Properties"
SERVICE = "teskapp.Tesk.timestamp-credential"


class Failed(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.Failed"


class NotSupported(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.NotSupported"


class IsLocked(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.Secret.Error.IsLocked"


class NoSuchObject(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.Secret.Error.NoSuchObject"


class WithProperties(dbus.service.Object):
    interface = ""

    def properties(self):
        return {}

    @dbus.service.method(PROPS_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties()[name]

    @dbus.service.method(PROPS_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties() if interface in ("", self.interface) else {}

    @dbus.service.method(PROPS_IFACE, in_signature="ssv")
    def Set(self, interface, name, value):
        raise Failed("read-only")

    @dbus.service.signal(PROPS_IFACE, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass


class Item(WithProperties):
    interface = ITEM_IFACE

    def __init__(self, store, path, attributes, secret, locked):
        super().__init__(store.bus, path)
        self.store, self.path, self.attributes, self.secret, self.locked = store, path, attributes, secret, locked

    def properties(self):
        return {"Locked": dbus.Boolean(self.locked), "Attributes": dbus.Dictionary(self.attributes, signature="ss"),
                "Label": dbus.String("item"), "Created": dbus.UInt64(0), "Modified": dbus.UInt64(0)}

    @dbus.service.method(ITEM_IFACE, in_signature="", out_signature="o")
    def Delete(self):
        if self.locked:
            raise IsLocked("locked")
        self.store.items.remove(self)
        self.remove_from_connection()
        return dbus.ObjectPath("/")

    @dbus.service.method(ITEM_IFACE, in_signature="o", out_signature="(oayays)")
    def GetSecret(self, session):
        if self.locked:
            raise IsLocked("locked")
        return (session, dbus.ByteArray(b""), dbus.ByteArray(self.secret), "text/plain")


class Prompt(WithProperties):
    interface = PROMPT_IFACE

    def __init__(self, store, path):
        super().__init__(store.bus, path)
        self.store = store

    @dbus.service.method(PROMPT_IFACE, in_signature="s")
    def Prompt(self, window_id):
        if self.store.mode == "denied":
            GLib.idle_add(lambda: self.Completed(True, dbus.Array([], signature="o", variant_level=1)) and False)
            return
        if self.store.mode == "silent":
            return
        raise Failed("no prompter to ask the user")

    @dbus.service.method(PROMPT_IFACE, in_signature="")
    def Dismiss(self):
        self.Completed(True, dbus.Array([], signature="o", variant_level=1))

    @dbus.service.signal(PROMPT_IFACE, signature="bv")
    def Completed(self, dismissed, result):
        pass


class Collection(WithProperties):
    interface = COLLECTION_IFACE

    def __init__(self, store):
        super().__init__(store.bus, COLLECTION)
        self.store = store

    def properties(self):
        return {"Items": dbus.Array([i.path for i in self.store.items], signature="o"),
                "Label": dbus.String("Login"), "Locked": dbus.Boolean(self.store.locked),
                "Created": dbus.UInt64(0), "Modified": dbus.UInt64(0)}

    @dbus.service.method(COLLECTION_IFACE, in_signature="a{sv}(oayays)b", out_signature="oo")
    def CreateItem(self, properties, secret, replace):
        if self.store.mode == "failing-create":
            raise Failed("the keyring could not write the item")
        if self.store.locked:
            raise IsLocked("locked")
        attributes = dict(properties.get(ITEM_IFACE + ".Attributes", {}))
        for item in list(self.store.items):
            if replace and item.attributes == attributes:
                item.secret = bytes(secret[2])
                return (dbus.ObjectPath(item.path), dbus.ObjectPath("/"))
        item = self.store.add(attributes, bytes(secret[2]))
        return (dbus.ObjectPath(item.path), dbus.ObjectPath("/"))

    @dbus.service.method(COLLECTION_IFACE, in_signature="a{ss}", out_signature="ao")
    def SearchItems(self, attributes):
        return dbus.Array([i.path for i in self.store.matching(attributes)], signature="o")


class Service(WithProperties):
    interface = SERVICE_IFACE

    def __init__(self, bus, mode):
        self.bus, self.mode = bus, mode
        super().__init__(bus, ROOT)
        self.locked = mode in ("locked", "denied", "silent")
        self.items, self.counter, self.sessions = [], 0, 0
        self.collection = Collection(self)
        self.add({"service": SERVICE, "account": "tsa.example"}, b"olduser\nold password")

    def add(self, attributes, secret):
        self.counter += 1
        item = Item(self, "%s/%d" % (COLLECTION, self.counter), attributes, secret, self.locked)
        self.items.append(item)
        return item

    def matching(self, attributes):
        return [i for i in self.items if all(i.attributes.get(k) == v for k, v in attributes.items())]

    def properties(self):
        return {"Collections": dbus.Array([COLLECTION], signature="o")}

    @dbus.service.method(SERVICE_IFACE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, data):
        if algorithm != "plain":
            raise NotSupported("plain sessions only")
        self.sessions += 1
        return (dbus.String("", variant_level=1), dbus.ObjectPath("%s/session/s%d" % (ROOT, self.sessions)))

    @dbus.service.method(SERVICE_IFACE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, attributes):
        found = self.matching(attributes)
        return (dbus.Array([i.path for i in found if not i.locked], signature="o"),
                dbus.Array([i.path for i in found if i.locked], signature="o"))

    @dbus.service.method(SERVICE_IFACE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        if not self.locked:
            return (dbus.Array(objects, signature="o"), dbus.ObjectPath("/"))
        self.counter += 1
        prompt = Prompt(self, "%s/prompt/p%d" % (ROOT, self.counter))
        return (dbus.Array([], signature="o"), dbus.ObjectPath(prompt._object_path))

    @dbus.service.method(SERVICE_IFACE, in_signature="aoo", out_signature="a{o(oayays)}")
    def GetSecrets(self, items, session):
        result = {}
        for item in self.items:
            if item.path in items and not item.locked:
                result[dbus.ObjectPath(item.path)] = (session, dbus.ByteArray(b""), dbus.ByteArray(item.secret),
                                                      "text/plain")
        return dbus.Dictionary(result, signature="o(oayays)")

    @dbus.service.method(SERVICE_IFACE, in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        return dbus.ObjectPath(COLLECTION if name == "default" else "/")


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    service = Service(bus, sys.argv[1])
    name = dbus.service.BusName(BUS_NAME, bus)  # owned while referenced
    loop = GLib.MainLoop()
    GLib.timeout_add_seconds(300, loop.quit)
    loop.run()
    del service, name


if __name__ == "__main__":
    main()
