"""The desktop's tray host, played on the session bus: a python-dbusmock
StatusNotifierWatcher that takes status items and says that a host shows them.

Run as a program (from a script under dbus-run-session) it starts the mock,
sets it up, prints the mock's process id and leaves it running; services.py
uses set_up on a mock of its own.
"""

import os
import subprocess
import sys
import time

from gi.repository import Gio, GLib

NAME = 'org.kde.StatusNotifierWatcher'
# No call has a time of its own: the step's deadline (headless-session.sh) bounds them.
DEADLINE = float(os.environ.get('MIRELANTA_TEST_DEADLINE') or time.time() + 1800)
PATH = '/StatusNotifierWatcher'
MOCK_ARGS = [NAME, PATH, NAME]


def left_ms():
    return max(1000, int((DEADLINE - time.time()) * 1000))


def set_up(bus):
    def mock(method, args):
        bus.call_sync(NAME, PATH, 'org.freedesktop.DBus.Mock', method, args, None,
                      Gio.DBusCallFlags.NONE, left_ms(), None)
    mock('AddMethod', GLib.Variant('(sssss)', (NAME, 'RegisterStatusNotifierItem', 's', '', '')))
    mock('AddProperty', GLib.Variant('(ssv)', (NAME, 'IsStatusNotifierHostRegistered', GLib.Variant('b', True))))
    mock('AddProperty', GLib.Variant('(ssv)', (NAME, 'ProtocolVersion', GLib.Variant('i', 0))))


def has_owner(bus, name):
    return bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                         'NameHasOwner', GLib.Variant('(s)', (name,)), GLib.VariantType('(b)'),
                         Gio.DBusCallFlags.NONE, left_ms(), None).unpack()[0]


if __name__ == '__main__':
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    watcher = subprocess.Popen([sys.executable, '-m', 'dbusmock'] + MOCK_ARGS,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not has_owner(bus, NAME):
        if time.time() > DEADLINE or watcher.poll() is not None:
            watcher.kill()
            sys.exit('tray_host: the watcher did not come on the bus')
        time.sleep(0.05)
    set_up(bus)
    print(watcher.pid)
