"""A session manager on the test's own D-Bus session, as far as applications see one.

It answers RegisterClient and Inhibit, and prints one line for each call it gets. A line
"query-end" on standard input asks every registered client whether the session may end.
Output lines: "ready", "registered APP_ID", "inhibit APP_ID FLAGS REASON",
"response OK REASON", "sent query-end".
"""

import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

MANAGER_XML = """
<node>
  <interface name="org.gnome.SessionManager">
    <method name="RegisterClient">
      <arg type="s" name="app_id" direction="in"/>
      <arg type="s" name="client_startup_id" direction="in"/>
      <arg type="o" name="client_id" direction="out"/>
    </method>
    <method name="Inhibit">
      <arg type="s" name="app_id" direction="in"/>
      <arg type="u" name="toplevel_xid" direction="in"/>
      <arg type="s" name="reason" direction="in"/>
      <arg type="u" name="flags" direction="in"/>
      <arg type="u" name="inhibit_cookie" direction="out"/>
    </method>
    <method name="Uninhibit">
      <arg type="u" name="inhibit_cookie" direction="in"/>
    </method>
  </interface>
</node>
"""

CLIENT_XML = """
<node>
  <interface name="org.gnome.SessionManager.ClientPrivate">
    <method name="EndSessionResponse">
      <arg type="b" name="is_ok" direction="in"/>
      <arg type="s" name="reason" direction="in"/>
    </method>
    <signal name="QueryEndSession"><arg type="u" name="flags"/></signal>
    <signal name="EndSession"><arg type="u" name="flags"/></signal>
    <signal name="CancelEndSession"/>
    <signal name="Stop"/>
  </interface>
</node>
"""


class FakeSessionManager:
    def __init__(self):
        self.connection = None
        self.clients = []
        self.manager_info = Gio.DBusNodeInfo.new_for_xml(MANAGER_XML).interfaces[0]
        self.client_info = Gio.DBusNodeInfo.new_for_xml(CLIENT_XML).interfaces[0]

    def say(self, line):
        print(line, flush=True)

    def on_bus(self, connection, _name):
        self.connection = connection
        connection.register_object("/org/gnome/SessionManager", self.manager_info, self.on_manager_call)

    def on_name(self, _connection, _name):
        self.say("ready")

    def on_manager_call(self, connection, _sender, _path, _interface, method, parameters, invocation):
        if method == "RegisterClient":
            app_id = parameters.unpack()[0]
            path = "/org/gnome/SessionManager/Client%d" % (len(self.clients) + 1)
            connection.register_object(path, self.client_info, self.on_client_call)
            self.clients.append((invocation.get_sender(), path))
            self.say("registered " + app_id)
            invocation.return_value(GLib.Variant("(o)", (path,)))
        elif method == "Inhibit":
            app_id, _xid, reason, flags = parameters.unpack()
            self.say("inhibit %s %d %s" % (app_id, flags, reason))
            invocation.return_value(GLib.Variant("(u)", (1,)))
        else:
            self.say("uninhibit")
            invocation.return_value(None)

    def on_client_call(self, _connection, _sender, _path, _interface, _method, parameters, invocation):
        is_ok, reason = parameters.unpack()
        self.say("response %s %s" % (is_ok, reason))
        invocation.return_value(None)

    def on_input(self, channel, _condition):
        line = channel.readline()
        if not line:
            GLib.MainLoop.quit(self.loop)
            return False
        if line.strip() == "query-end":
            for sender, path in self.clients:
                self.connection.emit_signal(sender, path, "org.gnome.SessionManager.ClientPrivate",
                                            "QueryEndSession", GLib.Variant("(u)", (0,)))
            self.say("sent query-end")
        return True

    def run(self):
        self.loop = GLib.MainLoop()
        Gio.bus_own_name(Gio.BusType.SESSION, "org.gnome.SessionManager", Gio.BusNameOwnerFlags.NONE,
                         self.on_bus, self.on_name, lambda *_: self.loop.quit())
        GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                          GLib.IOCondition.IN | GLib.IOCondition.HUP, self.on_input)
        self.loop.run()


if __name__ == "__main__":
    FakeSessionManager().run()
