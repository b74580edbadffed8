#!/usr/bin/python3
"""A desktop portal's file chooser that never answers the user's choice, on
the session bus of DBUS_SESSION_BUS_ADDRESS: it takes an OpenFile or
SaveFile call, opens its request (as the portal does once its dialog is
shown) and sends no Response, as a user who has not chosen yet. Prints one
line a thing it saw, flushed: "ready" once it holds its name, "OpenFile
<title>", "Close <request>" when the caller closes its request. Ends when
the caller of its first request leaves the bus, or with the bus."""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
XML = """
<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SaveFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
    <signal name="Response">
      <arg type="u" name="response"/>
      <arg type="a{sv}" name="results"/>
    </signal>
  </interface>
</node>
"""

loop = GLib.MainLoop()
info = Gio.DBusNodeInfo.new_for_xml(XML)
chooser = info.lookup_interface("org.freedesktop.portal.FileChooser")
request = info.lookup_interface("org.freedesktop.portal.Request")
watches = []


def say(line):
    print(line, flush=True)


def on_request_call(connection, sender, path, interface, method, params, invocation):
    say(f"Close {path}")
    connection.unregister_object(requests.pop(path))
    invocation.return_value(None)


requests = {}


def on_chooser_call(connection, sender, path, interface, method, params, invocation):
    parent, title, options = params.unpack()
    token = options.get("handle_token", "t")
    handle = f"{PATH}/request/{sender[1:].replace('.', '_')}/{token}"
    requests[handle] = connection.register_object(handle, request, on_request_call, None, None)
    if not watches:
        watches.append(Gio.bus_watch_name_on_connection(connection, sender, Gio.BusNameWatcherFlags.NONE,
                                                       None, lambda *a: loop.quit()))
    invocation.return_value(GLib.Variant("(o)", (handle,)))
    say(f"{method} {title}")


def on_get(connection, sender, path, interface, name):
    return GLib.Variant("u", 3)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.register_object(PATH, chooser, on_chooser_call, on_get, None)
    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                                   lambda *a: say("ready"), lambda *a: (say("lost"), loop.quit()))
    bus.connect("closed", lambda *a: loop.quit())
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
