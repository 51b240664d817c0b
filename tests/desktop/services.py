"""The desktop half of scripts/test-desktop-services.sh.

Plays the session's services on the private bus with python-dbusmock (a
StatusNotifierWatcher standing in for the tray host, a notification service),
starts the program hidden, and checks through D-Bus what a desktop would see:
the tray item and its menu, the notices with their actions, the clicks on both,
and the autostart entry. The page's half (services_probe.js) writes what the
page sees to the probe file; the two meet through flag files.

Usage: services.py PROGRAM  (environment from headless-session.sh)
"""

import json
import os
import signal
import subprocess
import sys
import time

from gi.repository import Gio, GLib

import tray_host

PROGRAM = sys.argv[1]
T = os.environ['T']
PROBE = os.environ['MIRELANTA_TEST_PROBE']
FLAGS = PROBE + '.flags'
LIB = os.environ['LIB']
CONFIG = os.environ['XDG_CONFIG_HOME']
DATA = os.environ['MIRELANTA_HOME']
ITEM_PATH = '/org/ayatana/NotificationItem/media_tavimoro_mirelanta'
# No wait has a time of its own: one gives up after PATIENCE times the program's
# start, as the page measured it ("started MS"), and never after the step's
# deadline (seconds since the epoch); see scripts/headless-session.sh.
DEADLINE = float(os.environ.get('MIRELANTA_TEST_DEADLINE') or time.time() + 1800)
PATIENCE = float(os.environ.get('MIRELANTA_TEST_PATIENCE') or 20)

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
children = []
app = None  # the program, once started


def fail(message):
    print('test-desktop-services: FAILED: ' + message)
    for name in ('probe.txt', 'app.log'):
        path = os.path.join(T, name)
        if os.path.exists(path):
            print('--- ' + name)
            with open(path, encoding='utf-8', errors='replace') as f:
                print(''.join(f.readlines()[-40:]))
    sys.exit(1)


def left():
    """Seconds left before the step's deadline."""
    return max(1.0, DEADLINE - time.time())


def patience():
    """Seconds a wait may last."""
    for line in probe_lines():
        if line.startswith('started '):
            return min(left(), PATIENCE * int(line.split()[1]) / 1000)
    return left()


def call(name, path, iface, method, args=None, reply=None):
    result = bus.call_sync(name, path, iface, method, args,
                           GLib.VariantType(reply) if reply else None,
                           Gio.DBusCallFlags.NONE, int(patience() * 1000), None)
    return result.unpack() if result else None


def has_owner(name):
    return call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                'NameHasOwner', GLib.Variant('(s)', (name,)), '(b)')[0]


def wait(what, test):
    began = time.time()
    while True:
        value = test()
        if value:
            return value
        if app is not None and app.poll() is not None:
            fail(f'the program ended ({app.returncode}) while waiting for {what}')
        limit = patience()
        if time.time() - began >= limit:
            fail(f'no {what} within {limit:.0f} s')
        time.sleep(0.05)


def probe_lines():
    try:
        with open(PROBE, encoding='utf-8') as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def wait_line(prefix):
    def found():
        for line in probe_lines():
            if line.startswith('probe-error') or line.startswith('timeout'):
                fail('probe: ' + line)
            if line.startswith(prefix):
                return line
        return None
    return wait('probe line ' + repr(prefix), found)


def expect(cond, message):
    if not cond:
        fail(message)


def set_flag(name):
    os.makedirs(FLAGS, exist_ok=True)
    open(os.path.join(FLAGS, name), 'w').close()


def spawn_mock(args, name):
    p = subprocess.Popen([sys.executable, '-m', 'dbusmock'] + args,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    children.append(p)
    wait(name + ' on the bus', lambda: has_owner(name))
    return p


def stop(p):
    p.send_signal(signal.SIGTERM)
    p.wait(patience())


def mock(name, path, method, args):
    return call(name, path, 'org.freedesktop.DBus.Mock', method, args)


def notify_calls():
    calls = mock('org.freedesktop.Notifications', '/org/freedesktop/Notifications',
                 'GetMethodCalls', GLib.Variant('(s)', ('Notify',)))
    return calls[0] if calls else []


def layout(menu_owner, menu_path):
    _, (_, _, children_) = call(menu_owner, menu_path, 'com.canonical.dbusmenu', 'GetLayout',
                                GLib.Variant('(iias)', (0, -1, [])), '(u(ia{sv}av))')
    return [(cid, props) for (cid, props, _) in children_]


def describe(entries):
    out = []
    for _, props in entries:
        if props.get('type') == 'separator':
            out.append('---')
        elif props.get('toggle-type') == 'checkmark':
            out.append('[%s] %s' % ('x' if props.get('toggle-state') == 1 else ' ', props['label']))
        else:
            out.append(props['label'])
    return out


def click(menu_owner, menu_path, entry_id):
    call(menu_owner, menu_path, 'com.canonical.dbusmenu', 'Event',
         GLib.Variant('(isvu)', (entry_id, 'clicked', GLib.Variant('s', ''), 0)))


def settings_file():
    with open(os.path.join(LIB, '.mirelanta', 'settings.json'), encoding='utf-8') as f:
        return json.load(f)


try:
    # The desktop's services.
    spawn_mock(['--template', 'notification_daemon', '-p', '{"capabilities": "actions body"}'],
               'org.freedesktop.Notifications')
    spawn_mock(tray_host.MOCK_ARGS, tray_host.NAME)
    tray_host.set_up(bus)
    watcher = (tray_host.NAME, tray_host.PATH)

    # In Ukrainian, the page relabels the tray with the texts the program starts with.
    app = subprocess.Popen([PROGRAM, '--hidden'], stdout=open(os.path.join(T, 'app.log'), 'w'),
                           stderr=subprocess.STDOUT,
                           env={**os.environ, 'LANG': 'uk_UA.UTF-8', 'LD_PRELOAD': os.environ['LATE_BUS']})
    children.append(app)
    wait_line('ready')
    expect('ready visible=false' in probe_lines(), 'a hidden start shows the window')

    # The tray item registers with the host, with its menu in order.
    def registered():
        calls = mock(*watcher, 'GetMethodCalls', GLib.Variant('(s)', ('RegisterStatusNotifierItem',)))[0]
        return calls[0][1][0] if calls else None
    expect(wait('the tray item', registered) == ITEM_PATH, 'registered under another path')
    with open(os.path.join(T, 'app.log'), errors='replace') as log:
        expect('making it again' in log.read(), 'the status library was not made to miss the host')
    names = call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                 'ListNames', None, '(as)')[0]
    owner = next(n for n in names if n.startswith(':') and call(
        'org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
        'GetConnectionUnixProcessID', GLib.Variant('(s)', (n,)), '(u)')[0] == app.pid)
    props = call(owner, ITEM_PATH, 'org.freedesktop.DBus.Properties', 'GetAll',
                 GLib.Variant('(s)', ('org.kde.StatusNotifierItem',)), '(a{sv})')[0]
    expect(props['Id'] == 'media.tavimoro.mirelanta', 'item id ' + props['Id'])
    expect(props['Title'] == 'Міреланта', 'tooltip ' + props['Title'])
    expect(props['Status'] == 'Active', 'status ' + props['Status'])
    expect(props['IconName'] == 'mirelanta-tray' and
           os.path.exists(os.path.join(props['IconThemePath'], 'mirelanta-tray.png')),
           'the icon is not the window icon: %r %r' % (props['IconName'], props['IconThemePath']))
    menu = props['Menu']
    items = wait('the menu', lambda: layout(owner, menu))
    expect(describe(items) == ['Відкрити Міреланта', 'Швидка вставка (Ctrl+Alt+V)',
                               '[ ] Пауза збирання', '---', 'Повідомити про проблему', 'Вийти'],
           'menu %r' % describe(items))
    ids = {label: cid for label, (cid, _) in zip(
        ['open', 'quick', 'pause', 'sep', 'report', 'quit'], items)}
    set_flag('labels-checked')

    # Relabelled by the page; a missing key relabels nothing, a blank text keeps its item.
    wait_line('tray-texts ')
    expect('tray-texts ok null' in probe_lines(), 'set_tray_texts did not answer null')
    partial = wait_line('tray-texts-partial ')
    expect(partial == 'tray-texts-partial error invalid args `texts` for command `set_tray_texts`: '
           'missing field `tooltip`', partial)
    want = ['Open Mirelanta', 'Quick paste', '[ ] Pause capture', '---', 'Report a problem', 'Вийти']
    wait('relabelled menu', lambda: describe(layout(owner, menu)) == want)
    title = call(owner, ITEM_PATH, 'org.freedesktop.DBus.Properties', 'Get',
                 GLib.Variant('(ss)', ('org.kde.StatusNotifierItem', 'Title')), '(v)')[0]
    expect(title == 'Mirelanta', 'tooltip not relabelled: ' + title)

    # A notice with its button; activating it shows the window and opens the view.
    expect(wait_line('notice1 ') == 'notice1 ok true', 'the first notice was not shown')
    calls = wait('the first notice', notify_calls)
    _, (app_name, _, app_icon, summary, body, actions, hints, _) = calls[-1]
    expect((summary, body) == ('Термін спливає', '3 знімки'), 'notice text %r' % ((summary, body),))
    # The desktop finds the program's name and icon through its entry; run from
    # the build tree there is no installed icon to name.
    expect(hints.get('desktop-entry') == 'media.tavimoro.mirelanta', 'hints %r' % (hints,))
    expect(app_icon == '', 'an icon name without an installed icon: %r' % app_icon)
    expect(actions == ['default', 'Міреланта', 'open', 'Переглянути'], 'actions %r' % (actions,))
    mock('org.freedesktop.Notifications', '/org/freedesktop/Notifications', 'EmitSignal',
         GLib.Variant('(sssav)', ('org.freedesktop.Notifications', 'ActionInvoked', 'us',
                                  [GLib.Variant('u', 1), GLib.Variant('s', 'open')])))
    expect(wait_line('event open-view') == 'event open-view "expiring" visible=true',
           'activation did not show the window and open the view')
    set_flag('notice1-activated')
    expect(wait_line('notice-visible ') == 'notice-visible ok false',
           'a notice while the window is visible')
    wait_line('hidden visible=false')

    # A service without actions: the notice has no button.
    stop(children[0])
    children[0] = spawn_mock(['--template', 'notification_daemon', '-p', '{"capabilities": "body"}'],
                             'org.freedesktop.Notifications')
    set_flag('no-actions')
    expect(wait_line('notice2 ') == 'notice2 ok true', 'the second notice was not shown')
    calls = wait('the second notice', notify_calls)
    expect(calls[-1][1][5] == [], 'actions offered to a service without them: %r' % (calls[-1][1][5],))

    # No service at all: false, and one log line.
    stop(children[0])
    wait('the service gone', lambda: not has_owner('org.freedesktop.Notifications'))
    set_flag('no-service')
    expect(wait_line('notice3 ') == 'notice3 ok false', 'a notice without a service')
    with open(os.path.join(DATA, 'ocr.log'), encoding='utf-8') as f:
        refused = [l for l in f if ' системне сповіщення: ' in l]
    expect(len(refused) == 1, 'log lines of the refused notice: %r' % refused)

    # Closing the window with a tray host: asked once, with the tray's text, then hidden at once.
    expect(wait_line('close1 asked') == 'close1 asked=true title=Міреланта працює біля годинника',
           'the first close did not ask with the tray text')
    expect(wait_line('close1 hidden') == 'close1 hidden=true', 'the first close did not hide')
    expect(wait_line('close2 ') == 'close2 hidden=true asked=false', 'the second close asked again')
    expect(settings_file()['tray_hint'] is True, 'tray_hint not saved')
    wait_line('done')

    # The pause item toggles capture, saves it and tells the page; the mark follows.
    before = len([l for l in probe_lines() if l.startswith('event settings-changed')])
    click(owner, menu, ids['pause'])
    wait('settings-changed', lambda: len([l for l in probe_lines()
                                          if l.startswith('event settings-changed')]) > before)
    expect('event settings-changed capture=false keys=21' in probe_lines(), 'pause did not send capture false')
    expect(settings_file()['capture'] is False, 'capture false not saved')
    # The page relabels the tray in its language on every settings change.
    wait('the pause mark', lambda: describe(layout(owner, menu))[2] == '[x] Пауза збирання')
    click(owner, menu, ids['pause'])
    wait('capture back on', lambda: 'event settings-changed capture=true keys=21' in probe_lines())
    expect(settings_file()['capture'] is True, 'capture true not saved')
    wait('the pause mark off', lambda: describe(layout(owner, menu))[2] == '[ ] Пауза збирання')

    # The report item shows the window and opens the report view.
    click(owner, menu, ids['report'])
    wait('the report view', lambda: 'event open-view "report" visible=true' in probe_lines())

    # Start with the session: the entry starts this very program, hidden.
    entry = os.path.join(CONFIG, 'autostart', 'media.tavimoro.mirelanta.desktop')
    info = Gio.DesktopAppInfo.new_from_filename(entry)
    expect(info is not None, 'no autostart entry the desktop can read')
    ok, argv = GLib.shell_parse_argv(info.get_commandline().replace('%%', '%'))
    expect(argv == [PROGRAM, '--hidden'], 'autostart runs %r' % (argv,))

    # The quit item ends the program with 0 (it may end before the menu answers).
    try:
        click(owner, menu, ids['quit'])
    except GLib.Error:
        pass
    try:
        code = app.wait(patience())
    except subprocess.TimeoutExpired:
        fail('the quit item did not end the program')
    expect(code == 0, 'the quit item ended the program with %d' % code)
    print('test-desktop-services: passed')
finally:
    for p in children:
        if p.poll() is None:
            p.kill()
