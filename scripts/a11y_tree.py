#!/usr/bin/python3
"""Runs the whole task in Kelvane as a user who has only the keyboard and a screen reader would, over
AT-SPI, listening to what the program tells assistive technology.

First the window's tree: every control a screen reader names has a name; the picture buttons are
buttons named by their captions, described by their hints and reachable by Tab; the file types are
check boxes named without the caption's leading blank, the risky ones with a description of the
risk; the drive box is labelled by its group's caption; the status lines are one status bar
labelled "Статус"; the menus carry their shortcuts. Then, by keyboard only: Tab walks the window
in the order of the screen; Down picks the second drive; Space ticks *.BAK (a checked-state event);
Space on *.~~* brings the warning before the box is ticked, Return answers it; F5 searches (the
status bar announces the start and the end with the count, the list is a new table, its first row
has the focus); Space and Down mark three rows (a checked-state event each); Tab to Удаление and
Space delete the rest (the counts are announced, the report is a new table, the disk matches);
Документы by Tab and Return; F1; the about box by F10 and the arrows, its links and Выход by Tab
and Return; Ctrl+Q ends the program. With --held-program (the test build kelvane_held_window),
also a search held at a defined point: the status and count labels while it runs, and Escape,
which the status announces while the search stops and after it has stopped.

Runs inside an X server (best with a window manager) and a private D-Bus session
(scripts/check_accessibility.sh provides them).

Exit status: 0 all checks passed, 1 a check failed, 77 AT-SPI is not available here.
"""
import argparse
import os
import subprocess
import sys
import time

SKIP = 77


def skip(why):
    print(f"SKIP: {why}", file=sys.stderr)
    sys.exit(SKIP)


try:
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, Gio, GLib
    import pyatspi
except (ImportError, ValueError) as e:
    skip(f"the AT-SPI Python bindings are missing ({e}); scripts/deps.sh installs python3-pyatspi")

# The eight mask check boxes by name (the caption without its leading blank), in the order of the
# screen: down the left column, then down the right one. That is their focus order.
CHECK_BOXES = ["*.BAK", "*.TMP", "*.OLD", "*.~~*", "*._MP", "*.CHK", "*.??~", "*.----"]
RISKY = {"*.~~*", "*._MP", "*.??~", "*.----"}
# Picture buttons by caption, left to right (their focus order), with the hint each shows.
PICTURE_BUTTONS = {
    "Поиск": "Поиск временных файлов",
    "Удаление": "Удалить выбранные файлы",
    "Сброс": None,
    "Документы": 'Очистить меню "Документы"',
    "Помощь": None,
}
MENUS = {
    "Файл": ["Поиск временных файлов", "Удаление временных файлов", "Сброс результатов поиска", "Выход"],
    "Справка": ["Помощь", "Страница Quorvel", "О программе"],
}
# The keys shown beside the menu items.
MENU_KEYS = {"Поиск временных файлов": "F5", "Выход": "Ctrl+Q", "Помощь": "F1"}
GROUP_BOXES = [" Искать на  диске ", " Типы файлов "]
STATUS_NAME = "Статус"
KEEP_MARK = "Не удалять:"
WARNING_START = "ВНИМАНИЕ!"
# Roles whose objects a screen reader announces by name: each must have one.
NAMED_ROLES = {
    "push button", "toggle button", "check box", "radio button", "combo box", "menu item",
    "check menu item", "menu", "label", "image", "page tab", "spin button", "link", "dialog",
    "alert", "status bar", "table",
}
TABLE_ROLES = {"table", "tree table", "list", "list box", "tree"}
# Children of these are items of one control (cells, drop-down entries), checked with it.
ITEM_CONTAINERS = TABLE_ROLES | {"combo box"}

# Keys by X key symbol, so that the keyboard map does not matter.
KEY = {
    "Tab": 0xff09, "Return": 0xff0d, "Escape": 0xff1b, "space": 0x20, "Down": 0xff54, "Up": 0xff52,
    "Right": 0xff53, "F1": 0xffbe, "F5": 0xffc2, "F10": 0xffc7, "q": 0x71,
}
# Modifiers by key code of the virtual X server's standard keyboard map.
MODIFIER = {"Shift": 50, "Control": 37}

# What the checks listen to, as a screen reader does (Qt's bridge sends some events, such as the
# drive box's new name, only while a client listens to value changes).
EVENT_TYPES = [
    "object:state-changed:checked", "object:state-changed:focused", "object:announcement",
    "object:model-changed", "object:property-change:accessible-description",
    "object:property-change:accessible-name", "object:value-changed", "window:activate",
]

failures = []
WINDOW_MANAGER = True   # a window manager gives the keyboard back to the window when a box closes


def fail(msg):
    failures.append(msg)
    print(f"FAIL: {msg}", file=sys.stderr)


def info(msg):
    print(msg, flush=True)


def pump():
    """Lets the bindings deliver the events that have arrived."""
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def wait_for(predicate, timeout=10.0, step=0.05):
    """Polls predicate, delivering events meanwhile, until it returns a true value or the timeout
    passes; returns the last value."""
    end = time.monotonic() + timeout
    while True:
        pump()
        try:
            value = predicate()
        except GLib.Error:
            value = None
        if value or time.monotonic() >= end:
            return value
        time.sleep(step)


def settle(seconds=0.3):
    """Waits a moment for events that may still come (to check that one did not)."""
    wait_for(lambda: False, seconds)


def children(obj):
    out = []
    try:
        for i in range(obj.childCount):
            c = obj.getChildAtIndex(i)
            if c is not None:
                out.append(c)
    except GLib.Error:
        pass
    return out


def walk(obj, into_items=False):
    yield obj
    if not into_items and role(obj) in ITEM_CONTAINERS:
        return
    for c in children(obj):
        yield from walk(c, into_items)


def role(obj):
    try:
        return obj.getRoleName()
    except GLib.Error:
        return "?"


def name(obj):
    try:
        return obj.name or ""
    except GLib.Error:
        return ""


def current_name(obj):
    """An object's name as the program has it now, not as the bindings cached it."""
    try:
        obj.clear_cache()
    except (AttributeError, GLib.Error):
        pass
    return name(obj)


def description(obj):
    try:
        return obj.description or ""
    except GLib.Error:
        return ""


def states(obj):
    try:
        return obj.getState()
    except GLib.Error:
        return None


def has_state(obj, state):
    s = states(obj)
    return s is not None and s.contains(state)


def actions(obj):
    try:
        a = obj.queryAction()
        return [a.getName(i) for i in range(a.nActions)]
    except (NotImplementedError, GLib.Error):
        return []


def key_bindings(obj):
    try:
        a = obj.queryAction()
        return [a.getKeyBinding(i) for i in range(a.nActions)]
    except (NotImplementedError, GLib.Error):
        return []


def labelled_by(obj):
    """The names of the objects that label obj."""
    try:
        for r in obj.getRelationSet():
            if r.getRelationType() == Atspi.RelationType.LABELLED_BY:
                return [name(r.getTarget(i)) for i in range(r.getNTargets())]
    except GLib.Error:
        pass
    return []


def extents(obj, origin=None):
    try:
        x, y, w, h = obj.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    except (NotImplementedError, GLib.Error):
        return None
    if origin:
        x, y = x - origin[0], y - origin[1]
    return x, y, w, h


def describe(obj, origin=None):
    if obj is None:
        return "nothing"
    e = extents(obj, origin)
    where = f" at {e[0]},{e[1]} ({e[2]}x{e[3]})" if e else ""
    n = name(obj)
    return f"{role(obj)} {n!r}{where}" if n else f"{role(obj)}{where}"


def find(root, pred, into_items=False):
    return [o for o in walk(root, into_items) if pred(o)]


def same(a, b):
    return a is not None and b is not None and a == b


def a11y_bus_available():
    try:
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        reply = bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                              None, GLib.VariantType.new("(s)"), Gio.DBusCallFlags.NONE, 10000, None)
        return bool(reply.unpack()[0])
    except GLib.Error as e:
        print(f"note: {e.message}", file=sys.stderr)
        return False


def find_app(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in children(desktop):
        try:
            if app.get_process_id() == pid:
                return app
        except GLib.Error:
            continue
    return None


def press(key, modifier=None):
    """Presses and lets go of a key (by name), with a modifier held if given."""
    reg = pyatspi.Registry
    if modifier:
        reg.generateKeyboardEvent(MODIFIER[modifier], None, pyatspi.KEY_PRESS)
    reg.generateKeyboardEvent(KEY[key], None, pyatspi.KEY_SYM)
    if modifier:
        reg.generateKeyboardEvent(MODIFIER[modifier], None, pyatspi.KEY_RELEASE)


class Event:
    def __init__(self, e):
        self.type = e.type
        self.source = e.source
        self.role = role(e.source)
        self.name = name(e.source)
        self.detail1 = e.detail1
        try:
            self.data = e.any_data if isinstance(e.any_data, str) else ""
        except (GLib.Error, TypeError):
            self.data = ""

    def __repr__(self):
        return f"{self.type} on {self.role} {self.name!r} ({self.detail1}, {self.data!r})"


class EventLog:
    """What the program tells assistive technology, in order, while the run lasts."""

    def __init__(self):
        self.events = []
        self._listener = lambda e: self.events.append(Event(e))
        for t in EVENT_TYPES:
            pyatspi.Registry.registerEventListener(self._listener, t)

    def mark(self):
        pump()
        return len(self.events)

    def since(self, mark, kind=None, role_=None):
        return [e for e in self.events[mark:]
                if (kind is None or e.type == kind) and (role_ is None or e.role == role_)]

    def wait(self, mark, kind, role_=None, test=lambda e: True, timeout=10):
        """The first event of a kind (and role) since mark that passes test, waiting for it."""
        return wait_for(lambda: next((e for e in self.since(mark, kind, role_) if test(e)), None), timeout)

    def announcements(self, mark):
        return [e.data for e in self.since(mark, "object:announcement", "status bar")]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--work", required=True, help="an empty scratch folder")
    ap.add_argument("--dump", action="store_true", help="print the main window's tree first")
    ap.add_argument("--held-program", help="the test build kelvane_held_window: check a held search")
    ap.add_argument("--no-window-manager", action="store_true",
                    help="no window manager runs: the script gives the window the keyboard by a click")
    args = ap.parse_args()
    global WINDOW_MANAGER
    WINDOW_MANAGER = not args.no_window_manager
    work = os.path.abspath(args.work)
    # Tells the calling script that the X server and the D-Bus session came up.
    open(os.path.join(work, "started"), "w").close()

    if not a11y_bus_available():
        skip("the AT-SPI bus cannot be started in this session")

    world = make_world(work)
    for n in FILES:
        open(os.path.join(world["second"], n), "w").close()
    log_path = os.path.join(work, "program.log")
    events = EventLog()
    with open(log_path, "w") as log:
        proc = subprocess.Popen([args.program], env=world["env"], cwd=world["drive"], stdout=log, stderr=subprocess.STDOUT)
        try:
            run_whole_task(proc, world, events, args.dump)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    show_log_on_failure(log_path, 0)
    if args.held_program:
        held_failures = len(failures)
        held_log = os.path.join(work, "held.log")
        check_held_search(args.held_program, os.path.join(work, "held"), held_log, events)
        show_log_on_failure(held_log, held_failures)
    if failures:
        print(f"{len(failures)} accessibility check(s) failed", file=sys.stderr)
        return 1
    info("accessibility checks passed")
    return 0


# The files of drive D:, where the search runs: five matches of *.bak and one of *.~~*, and a file
# that matches nothing. The list is sorted by type, *.bak first.
FILES = ["a.bak", "b.bak", "c.bak", "d.bak", "e.bak", "f.~~1", "keep.txt"]


def make_world(base):
    """A hermetic world in base: home, prefix, drives C: and D:, the desktop's recent documents,
    and a recording stand-in for the desktop's opener. Returns its paths and the program's
    environment."""
    home = os.path.join(base, "home")
    prefix = os.path.join(base, "prefix")
    drive = os.path.join(base, "drive-c")
    second = os.path.join(base, "drive-d")
    bindir = os.path.join(base, "bin")
    opened = os.path.join(base, "opened")
    for d in (home, prefix, drive, second, bindir, os.path.join(home, ".config"), os.path.join(home, ".local/share"),
              os.path.join(home, ".cache")):
        os.makedirs(d, exist_ok=True)
    os.chmod(home, 0o700)
    with open(os.path.join(bindir, "xdg-open"), "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >>"{opened}"\n')
    os.chmod(os.path.join(bindir, "xdg-open"), 0o755)
    recent = os.path.join(home, ".local/share/RecentDocuments")
    os.makedirs(recent, exist_ok=True)
    # One entry to clear, one hidden file to keep.
    for n in ("report.odt.desktop", ".directory"):
        open(os.path.join(recent, n), "w").close()
    env = dict(os.environ)
    env.update({
        "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local/share"), "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_RUNTIME_DIR": home, "KELVANE_PREFIX": prefix, "KELVANE_DRIVES": f"C={drive};D={second}",
        "PATH": bindir + os.pathsep + env.get("PATH", "/usr/bin:/bin"),
        "LC_ALL": "C.UTF-8", "LANG": "C.UTF-8",
        "QT_QPA_PLATFORM": "xcb", "QT_ACCESSIBILITY": "1", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
    })
    for var in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "BROWSER"):
        env.pop(var, None)
    return {"home": home, "prefix": prefix, "drive": drive, "second": second, "opened": opened,
            "recent": recent, "env": env}


def show_log_on_failure(path, failures_before):
    """Prints a program's output when a check of it failed."""
    if len(failures) == failures_before:
        return
    with open(path) as f:
        text = f.read().strip()
    if text:
        print(f"--- output of the program ({os.path.basename(path)}) ---\n" + text, file=sys.stderr)


def dump(obj, origin, depth=0):
    flags = [f for f, st in (("focusable", pyatspi.STATE_FOCUSABLE), ("focused", pyatspi.STATE_FOCUSED))
             if has_state(obj, st)]
    desc = description(obj)
    info("  " * depth + describe(obj, origin) + (f" desc={desc!r}" if desc else "") +
         (f" actions={actions(obj)}" if actions(obj) else "") + (f" [{' '.join(flags)}]" if flags else ""))
    if role(obj) in ITEM_CONTAINERS:
        return
    for c in children(obj):
        dump(c, origin, depth + 1)


def find_main_window(proc):
    """The program's accessible application and its showing main window; (None, None) after a
    failure."""
    app = wait_for(lambda: (lambda a: a if a is not None and children(a) else None)(find_app(proc.pid)), 30)
    if app is None:
        if proc.poll() is not None:
            fail(f"the program ended (status {proc.returncode}) before it showed its window")
        else:
            fail("the program does not show up on the AT-SPI bus")
        return None, None
    frame = wait_for(lambda: next((c for c in children(app) if role(c) == "frame" and name(c) == "Kelvane"
                                   and has_state(c, pyatspi.STATE_SHOWING)), None), 15)
    if frame is None:
        fail("no showing frame named 'Kelvane': the main window is " +
             ", ".join(describe(c) for c in children(app)))
        return app, None
    return app, frame


def make_active(frame):
    """The keyboard goes to the main window: a window manager gives it the focus when it opens
    and when a box over it closes; without one, a click on a place that does nothing (the caption
    "Статус:") does."""
    if WINDOW_MANAGER and wait_for(lambda: has_state(frame, pyatspi.STATE_ACTIVE), 5):
        return True
    labels = [o for o in walk(frame) if role(o) == "label" and name(o).strip() == "Статус:"]
    e = extents(labels[0] if labels else frame)
    if e:
        pyatspi.Registry.generateMouseEvent(e[0] + e[2] // 2, e[1] + e[3] // 2, "b1c")
    if not wait_for(lambda: has_state(frame, pyatspi.STATE_ACTIVE), 5):
        fail("the main window cannot be made active, so nothing can be typed into it")
        return False
    return True


def focused_object(window):
    for o in walk(window):
        if has_state(o, pyatspi.STATE_FOCUSED):
            return o
    # A table manages its cells: a focused cell stands for the table.
    for t in find(window, lambda o: role(o) in TABLE_ROLES):
        for c in children(t):
            if has_state(c, pyatspi.STATE_FOCUSED):
                return t
    return None


def focus_after(window, key, modifier=None):
    """Presses a key and returns the object that then has the focus, once it has moved."""
    before = focused_object(window)
    press(key, modifier)
    return wait_for(lambda: (lambda f: f if f is not None and not same(f, before) else None)(focused_object(window)), 3)


def run_whole_task(proc, world, events, want_dump=False):
    app, frame = find_main_window(proc)
    if frame is None:
        return
    fe = extents(frame)
    origin = fe[:2] if fe else None
    info(f"main window: {describe(frame)}")
    if want_dump:
        dump(frame, origin)

    check_names(frame, origin, "in the main window")
    buttons = check_picture_buttons(frame)
    check_group_boxes(frame)
    boxes = check_check_boxes(frame)
    table = check_table(frame)
    combo = check_drive_box(frame)
    status = check_status_region(frame)
    menu_items = check_menus(frame)
    if not (buttons and boxes and table and combo and status) or not make_active(frame):
        return
    if not check_focus_order(frame, origin, buttons, combo, boxes, table):
        return
    steps = [
        lambda: pick_drive(frame, combo, world, events),
        lambda: tick_plain_box(frame, boxes, world, events),
        lambda: tick_risky_box(app, frame, boxes, world, events),
        lambda: search(frame, table, status, events),
        lambda: mark_three_rows(frame, table, events),
        lambda: delete_the_rest(frame, buttons, table, world, events),
        lambda: clear_documents(frame, buttons, world),
        lambda: open_help(world),
        lambda: about_box(app, frame, world, events),
        lambda: quit_program(proc),
    ]
    for step in steps:
        if proc.poll() is not None:
            fail(f"the program ended (status {proc.returncode}) during the run")
            return
        if not step():
            return


# ---- The window's tree

def check_names(window, origin, where):
    """Every object a screen reader announces by name has one."""
    for o in walk(window):
        if role(o) in NAMED_ROLES and not name(o).strip():
            fail(f"{where}, {describe(o, origin)} has no accessible name")
    # Clickable pictures drawn on a bare widget show up as unnamed fillers or panels: list any that
    # have the size of a toolbar button or the banner, to name the culprit.
    for o in walk(window):
        if role(o) in ("filler", "panel", "unknown") and not name(o).strip():
            e = extents(o, origin)
            if e and (e[2], e[3]) in ((62, 48), (262, 47)):
                fail(f"{where}, {describe(o, origin)} looks like a picture button or the banner and has no name")


def check_picture_buttons(frame):
    """The five picture buttons in order, or None."""
    found = []
    for caption, hint in PICTURE_BUTTONS.items():
        hits = find(frame, lambda o, c=caption: name(o) == c and role(o) == "push button")
        if not hits:
            fail(f"no push button named {caption!r} (the picture button with that caption)")
            return None
        b = hits[0]
        if not actions(b):
            fail(f"the picture button {caption!r} offers no action to press it")
        if not has_state(b, pyatspi.STATE_FOCUSABLE):
            fail(f"the picture button {caption!r} cannot take the focus, so Tab never reaches it")
        if hint is not None and description(b) != hint:
            fail(f"the picture button {caption!r} describes itself as {description(b)!r}, not by its hint {hint!r}")
        found.append(b)
    return found


def check_group_boxes(frame):
    names = {name(o).strip() for o in walk(frame) if role(o) in ("panel", "grouping")}
    for g in GROUP_BOXES:
        if g.strip() not in names:
            fail(f"no group named {g!r}")


def check_check_boxes(frame):
    """The mask boxes in focus order, or None."""
    boxes = find(frame, lambda o: role(o) == "check box")
    by_name = {name(o): o for o in boxes}
    ordered = []
    for caption in CHECK_BOXES:
        o = by_name.get(caption)
        if o is None:
            fail(f"no check box named {caption!r} (the caption without its leading blank): "
                 f"there are {sorted(by_name)}")
            return None
        if not has_state(o, pyatspi.STATE_FOCUSABLE):
            fail(f"the check box {caption!r} is not focusable")
        if labelled_by(o) != [" Типы файлов "]:
            fail(f"the check box {caption!r} is labelled by {labelled_by(o)}, not by its group ' Типы файлов '")
        if (caption in RISKY) != bool(description(o)):
            fail(f"the check box {caption!r} has the description {description(o)!r}: only the risky ones "
                 "describe their risk")
        ordered.append(o)
    if len(boxes) != len(CHECK_BOXES):
        fail(f"expected {len(CHECK_BOXES)} check boxes, found {len(boxes)}: {[name(o) for o in boxes]}")
    return ordered


def table_of(obj):
    try:
        return obj.queryTable()
    except (NotImplementedError, GLib.Error):
        return None


def cell(table, row):
    t = table_of(table)
    return t.getAccessibleAt(row, 0) if t is not None and row < t.nRows else None


def cell_texts(table):
    t = table_of(table)
    if t is None:
        return []
    out = []
    for r in range(t.nRows):
        c = t.getAccessibleAt(r, 0)
        out.append(name(c) if c is not None else "")
    return out


def check_table(frame):
    tables = find(frame, lambda o: role(o) in TABLE_ROLES)
    if len(tables) != 1:
        fail(f"expected one result list (a table), found {[describe(o) for o in tables]}")
        return None
    t = table_of(tables[0])
    if t is None:
        fail(f"the result list ({role(tables[0])}) does not expose its rows as a table")
        return None
    if t.nColumns != 1:
        fail(f"the result list has {t.nColumns} columns, not one")
    if not has_state(tables[0], pyatspi.STATE_FOCUSABLE):
        fail("the result list is not focusable")
    return tables[0]


def check_drive_box(frame):
    combos = find(frame, lambda o: role(o) == "combo box")
    if len(combos) != 1:
        fail(f"expected one combo box (the drive box), found {len(combos)}")
        return None
    combo = combos[0]
    if not name(combo).startswith("C:"):
        fail(f"the drive box is named {name(combo)!r}, not by its chosen drive C:")
    if labelled_by(combo) != [GROUP_BOXES[0]]:
        fail(f"the drive box is labelled by {labelled_by(combo)}, not by its caption {GROUP_BOXES[0]!r}")
    return combo


def check_status_region(frame):
    bars = find(frame, lambda o: role(o) == "status bar")
    if len(bars) != 1:
        fail(f"expected one status bar (the status and count lines), found {[describe(o) for o in bars]}")
        return None
    bar = bars[0]
    if name(bar) != STATUS_NAME:
        fail(f"the status bar is named {name(bar)!r}, not {STATUS_NAME!r}")
    if labelled_by(bar) != ["Статус:"]:
        fail(f"the status bar is labelled by {labelled_by(bar)}, not by its caption 'Статус:'")
    inside = sorted(name(o).strip() for o in walk(bar) if role(o) == "label")
    if inside != sorted(["Статус:", "стоп", "Найдено файлов:", "0"]):
        fail(f"the status bar holds the labels {inside}, not the status and count lines")
    return bar


def check_menus(frame):
    """Returns the menu items by caption."""
    bars = find(frame, lambda o: role(o) == "menu bar")
    if len(bars) != 1:
        fail(f"expected one menu bar, found {len(bars)}")
        return {}
    items = {}
    for menu_name, wanted in MENUS.items():
        menus = [o for o in children(bars[0]) if name(o) == menu_name]
        if not menus:
            fail(f"the menu bar has no menu {menu_name!r}: it has {[name(o) for o in children(bars[0])]}")
            continue
        entries = [o for o in walk(menus[0]) if o is not menus[0] and role(o) in ("menu item", "check menu item")]
        names = [name(o) for o in entries]
        for w in wanted:
            if w not in names:
                fail(f"the menu {menu_name!r} has no item {w!r}: it has {names}")
                continue
            item = entries[names.index(w)]
            if not actions(item):
                fail(f"the menu item {w!r} offers no action")
            if w in MENU_KEYS and MENU_KEYS[w] not in key_bindings(item):
                fail(f"the menu item {w!r} shows the keys {key_bindings(item)}, not {MENU_KEYS[w]}")
            items[w] = item
    return items


def check_focus_order(frame, origin, buttons, combo, boxes, table):
    """The window opens with the focus on the drive box; Tab then walks the file types down the
    left column and down the right one, the list, the toolbar from the left, and back."""
    if not wait_for(lambda: same(focused_object(frame), combo), 5):
        fail(f"when the window opens the focus is on {describe(focused_object(frame), origin)}, not the drive box")
        return False
    expected = boxes + [table] + buttons + [combo]
    labels_of = [f"check box {c!r}" for c in CHECK_BOXES] + ["the result list"] + \
        [f"push button {c!r}" for c in PICTURE_BUTTONS] + ["the drive box"]
    seen = ["the drive box"]
    for want, label in zip(expected, labels_of):
        now = focus_after(frame, "Tab")
        seen.append(describe(now, origin))
        if not same(now, want):
            fail(f"focus order: after {', '.join(seen[:-1])} Tab went to {seen[-1]}, not to {label}")
            return False
    info("focus order: drive box, " + ", ".join(CHECK_BOXES) + ", result list, " + ", ".join(PICTURE_BUTTONS) +
         ", drive box")
    return True


# ---- The task by keyboard

def stored(world, line):
    try:
        with open(os.path.join(world["prefix"], "system.reg"), encoding="utf-8", errors="replace") as f:
            return line in f.read()
    except FileNotFoundError:
        return False


def pick_drive(frame, combo, world, events):
    """Down in the drive box picks D:, and its name says so."""
    mark = events.mark()
    press("Down")
    changed = events.wait(mark, "object:property-change:accessible-name", "combo box",
                          lambda e: current_name(combo).startswith("D:"))
    if not changed:
        fail(f"Down in the drive box: its name is {current_name(combo)!r}, and no name change to the drive D: "
             f"was told: {events.since(mark)}")
        return False
    info(f"drive box: Down picked {current_name(combo)!r}")
    return True


def tick_plain_box(frame, boxes, world, events):
    """Tab to *.BAK and Space tick it: a checked-state event, the choice stored."""
    bak = boxes[0]
    if not same(focus_after(frame, "Tab"), bak):
        fail(f"Tab from the drive box went to {describe(focused_object(frame))}, not to '*.BAK'")
        return False
    mark = events.mark()
    press("space")
    if not events.wait(mark, "object:state-changed:checked", "check box", lambda e: e.name == "*.BAK" and e.detail1 == 1):
        fail("Space on '*.BAK' told no checked-state change")
        return False
    if not wait_for(lambda: stored(world, '"bak"=dword:00000001'), 5):
        fail("ticking '*.BAK' by Space did not store the choice in system.reg")
        return False
    info("'*.BAK' ticked by Space: checked-state event, stored")
    return True


def tick_risky_box(app, frame, boxes, world, events):
    """Tab to *.~~* and Space: the warning comes first, with the box still unticked; Return answers
    it, and then the box is ticked and the choice stored."""
    risky = boxes[3]
    for _ in range(3):
        focus_after(frame, "Tab")
    if not same(focused_object(frame), risky):
        fail(f"three Tabs from '*.BAK' went to {describe(focused_object(frame))}, not to '*.~~*'")
        return False
    mark = events.mark()
    press("space")
    warning = wait_for(lambda: next((c for c in children(app) if c != frame and role(c) in ("alert", "dialog")
                                     and has_state(c, pyatspi.STATE_SHOWING)), None), 10)
    if warning is None:
        fail("Space on the unticked risky box '*.~~*' showed no warning")
        return False
    text = " ".join(name(o) for o in walk(warning) if role(o) == "label")
    if WARNING_START not in text:
        fail(f"the warning reads {text!r}, not the risk warning")
    check_names(warning, None, "in the risk warning")
    if has_state(risky, pyatspi.STATE_CHECKED) or events.since(mark, "object:state-changed:checked", "check box"):
        fail("the risky box was ticked before the warning was answered")
    if stored(world, '"~~*"=dword:00000001'):
        fail("the risky box's choice was stored before the warning was answered")
    press("Return")
    if not wait_for(lambda: not has_state(warning, pyatspi.STATE_SHOWING), 5):
        fail("Return did not answer the warning")
        return False
    if not events.wait(mark, "object:state-changed:checked", "check box", lambda e: e.name == "*.~~*" and e.detail1 == 1):
        fail("after the warning '*.~~*' told no checked-state change")
        return False
    if not wait_for(lambda: stored(world, '"~~*"=dword:00000001'), 5):
        fail("after the warning, the tick of '*.~~*' was not stored")
        return False
    if not WINDOW_MANAGER and not make_active(frame):
        return False
    info("'*.~~*' by Space: the warning first, answered by Return, then ticked and stored")
    return True


def search(frame, table, status, events):
    """F5 searches: the status bar announces the start and the end with the count, the list is a
    new table, and the focus is on its first row."""
    mark = events.mark()
    press("F5")
    found = len([n for n in FILES if n.endswith(".bak") or ".~~" in n])
    end = f"поиск окончен. Найдено файлов: {found}"
    if not wait_for(lambda: end in events.announcements(mark), 20):
        fail(f"after F5 the status bar announced {events.announcements(mark)}, not {end!r}")
        return False
    said = events.announcements(mark)
    if not said or said[0] != "идет поиск":
        fail(f"the search's start was not announced: the status bar announced {said}")
    if not [e for e in events.since(mark, "object:property-change:accessible-description", "status bar")]:
        fail("the status bar's description did not change with the announcement")
    if description(status) != end:
        fail(f"the status bar describes itself as {description(status)!r} after the search, not {end!r}")
    if not events.since(mark, "object:model-changed", "table"):
        fail("the search's new list was told as no model change of the table")
    first = cell(table, 0)
    if not wait_for(lambda: has_state(cell(table, 0), pyatspi.STATE_FOCUSED), 5):
        fail(f"after the search the first row is not focused: the focus is on {describe(focused_object(frame))}")
        return False
    rows = [r for r in cell_texts(table) if r]
    if len(rows) != found or name(first).startswith(KEEP_MARK):
        fail(f"after the search the list reads {rows}")
        return False
    info(f"search by F5: announced {said}, {found} rows, the first focused and unmarked")
    return True


def mark_three_rows(frame, table, events):
    """Space, Down, Space, Down, Space: three rows marked, each told as its cell's checked state."""
    mark = events.mark()
    for key in ("space", "Down", "space", "Down", "space"):
        press(key)
        settle(0.1)
    checked = wait_for(lambda: (lambda c: c if len(c) >= 3 else None)(
        [e for e in events.since(mark, "object:state-changed:checked", "table cell") if e.detail1 == 1]), 10)
    if not checked:
        fail(f"marking three rows told {events.since(mark, 'object:state-changed:checked')}, not three checked cells")
        return False
    rows = cell_texts(table)
    marked = [r for r in rows[:3] if r.startswith(KEEP_MARK)]
    if len(marked) != 3:
        fail(f"after Space on three rows the list reads {rows[:6]}")
        return False
    for r in range(3):
        if not has_state(cell(table, r), pyatspi.STATE_CHECKED):
            fail(f"the marked row {r} is not checked for assistive technology")
    info(f"three rows marked by Space: {marked}")
    return True


def delete_the_rest(frame, buttons, table, world, events):
    """Tab to Удаление, Space: the counts are announced, the report is a new table, the marked
    files stay and the rest are gone."""
    if not same(focus_after(frame, "Tab"), buttons[0]) or not same(focus_after(frame, "Tab"), buttons[1]):
        fail(f"two Tabs from the list went to {describe(focused_object(frame))}, not to 'Удаление'")
        return False
    marked = [r[len(KEEP_MARK):] for r in cell_texts(table) if r.startswith(KEEP_MARK)]
    listed = [r for r in cell_texts(table) if r]
    mark = events.mark()
    press("space")
    deleted = len(listed) - len(marked)
    end = f"удаление окончено. Файлов удалено - {deleted}. Файлов не удалялось - {len(marked)}."
    if not wait_for(lambda: end in events.announcements(mark), 20):
        fail(f"after Space on 'Удаление' the status bar announced {events.announcements(mark)}, not {end!r}")
        return False
    if not wait_for(lambda: events.since(mark, "object:model-changed", "table"), 5):
        fail("the report replaced the list without a model change of the table")
    report = [r for r in cell_texts(table)]
    expected = ["Отчет Kelvane", " ", f"Файлов найдено - {len(listed)}", f"Файлов удалено - {deleted}",
                f"Файлов не удалялось - {len(marked)}"]
    if report != expected:
        fail(f"the report reads {report}, not {expected}")
    kept = sorted("D:\\" + n for n in FILES if os.path.exists(os.path.join(world["second"], n)))
    if kept != sorted(marked + ["D:\\keep.txt"]):
        fail(f"after the deletion the drive holds {kept}, not the marked files {marked} and keep.txt")
        return False
    info(f"deletion by Space on 'Удаление': announced {end!r}; the report: {report}")
    return True


def clear_documents(frame, buttons, world):
    """Tab to Документы, Return: the recent document goes, the hidden file stays."""
    if not same(focus_after(frame, "Tab"), buttons[2]) or not same(focus_after(frame, "Tab"), buttons[3]):
        fail(f"two Tabs from 'Удаление' went to {describe(focused_object(frame))}, not to 'Документы'")
        return False
    press("Return")
    doc = os.path.join(world["recent"], "report.odt.desktop")
    if not wait_for(lambda: not os.path.exists(doc), 10):
        fail("Return on 'Документы' left the recent document in place")
        return False
    if not os.path.exists(os.path.join(world["recent"], ".directory")):
        fail("Return on 'Документы' deleted a hidden file of the recent documents folder")
    info("Документы by Return: the recent documents folder is emptied")
    return True


def opened_lines(path):
    try:
        with open(path) as f:
            return [line.strip() for line in f if line.strip()]
    except FileNotFoundError:
        return []


def open_help(world):
    count = len(opened_lines(world["opened"]))
    press("F1")
    if not wait_for(lambda: len(opened_lines(world["opened"])) > count, 10):
        fail("F1 opened nothing")
        return False
    if "help.html" not in opened_lines(world["opened"])[-1]:
        fail(f"F1 opened {opened_lines(world['opened'])[-1]!r}, not the help page")
    info(f"F1: opened {opened_lines(world['opened'])[-1]}")
    return True


def about_box(app, frame, world, events):
    """F10 opens the menu, Right and Up reach О программе, Return shows the about box; there Tab
    reaches the home-page link (Return opens it), the mail link and Выход (Return closes the box)."""
    mark = events.mark()
    for key in ("F10", "Right", "Up"):
        press(key)
        settle(0.3)
    if not events.wait(mark, "object:state-changed:focused", "menu item",
                       lambda e: e.name == "О программе" and e.detail1 == 1, 5):
        reached = [e.name for e in events.since(mark, "object:state-changed:focused") if e.detail1 == 1]
        fail(f"F10, Right and Up moved the focus to {reached}, not to the menu item 'О программе'")
        press("Escape")
        press("Escape")
        return False
    press("Return")
    dialog = wait_for(lambda: next((c for c in children(app) if c != frame and role(c) == "dialog"
                                    and has_state(c, pyatspi.STATE_SHOWING)), None), 10)
    if dialog is None:
        fail("Return on 'О программе' showed no dialog")
        return False
    wait_for(lambda: has_state(dialog, pyatspi.STATE_ACTIVE), 5)
    # Its logo is decoration: only what can be read or pressed needs a name.
    for o in walk(dialog):
        if role(o) in NAMED_ROLES - {"image"} and not name(o).strip():
            fail(f"in the about box, {describe(o)} has no accessible name")
    home = focus_after(dialog, "Tab")
    if role(home) != "link" or "quorvel.example" not in name(home):
        fail(f"Tab in the about box went to {describe(home)}, not to the home-page link")
        return False
    count = len(opened_lines(world["opened"]))
    press("Return")
    if not wait_for(lambda: len(opened_lines(world["opened"])) > count, 10) or \
            "quorvel.example" not in opened_lines(world["opened"])[-1]:
        fail("Return on the home-page link opened nothing")
    mail = focus_after(dialog, "Tab")
    close = focus_after(dialog, "Tab")
    if role(mail) != "link" or role(close) != "push button" or name(close) != "Выход":
        fail(f"Tab in the about box went on to {describe(mail)} and {describe(close)}, not the mail link and Выход")
        return False
    press("Return")
    if not wait_for(lambda: not has_state(dialog, pyatspi.STATE_SHOWING), 5):
        fail("Return on Выход did not close the about box")
        return False
    if not WINDOW_MANAGER and not make_active(frame):
        return False
    info("about box by F10, Right, Up, Return: Tab reaches both links and Выход, Return opens and closes")
    return True


def quit_program(proc):
    wait_for(lambda: False, 0.5)   # the main window is active again
    press("q", "Control")
    try:
        rc = proc.wait(10)
    except subprocess.TimeoutExpired:
        fail("Ctrl+Q did not end the program")
        return False
    if rc != 0:
        fail(f"the program ended with status {rc} after Ctrl+Q")
        return False
    info("Ctrl+Q: the program ended")
    return True


# ---- A search held under way (kelvane_held_window)

# The held search's drive: one match in each folder below the root and none in the root, so that
# the count while the walk is held after HOLD_AFTER folders is exact in any order of the folders.
HELD_MATCHES = ["a1/x.bak", "a2/x.bak", "a3/x.bak", "a4/x.bak", "a1/b1/x.bak", "a2/b2/x.bak"]
HOLD_AFTER = 4   # folders read before the hold: the root and three with one match each
SEARCHING = "идет поиск"
STOPPING = "остановка"
STOPPED = "поиск прерван"


def check_held_search(program, base, log_path, events):
    """Runs the test build kelvane_held_window, whose search stops after HOLD_AFTER folders until
    a release file appears: reads the status and count labels while it is held, presses Escape,
    and hears the status say that the search is stopping and then that it was stopped."""
    world = make_world(base)
    world["env"]["KELVANE_DRIVES"] = f"C={world['drive']}"
    for rel in HELD_MATCHES:
        path = os.path.join(world["drive"], *rel.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, "w").close()
    open(os.path.join(world["drive"], "readme.txt"), "w").close()
    release = os.path.join(base, "release")
    reached = os.path.join(base, "reached")
    env = dict(world["env"], KELVANE_HOLD_RELEASE=release, KELVANE_HOLD_REACHED=reached,
               KELVANE_HOLD_AFTER=str(HOLD_AFTER))
    with open(log_path, "w") as log:
        proc = subprocess.Popen([program], env=env, cwd=world["drive"], stdout=log, stderr=subprocess.STDOUT)
        try:
            run_held_checks(proc, release, reached, events)
        finally:
            # Closing a window whose search is held would wait for the release.
            open(release, "w").close()
            if proc.poll() is None:
                proc.kill()
                proc.wait()


def run_held_checks(proc, release, reached, events):
    _, frame = find_main_window(proc)
    if frame is None or not make_active(frame):
        return
    # The status and count labels, told apart by what the window's creation puts in them.
    status = find(frame, lambda o: role(o) == "label" and name(o).strip() == "стоп")
    count = find(frame, lambda o: role(o) == "label" and name(o).strip() == "0")
    if len(status) != 1 or len(count) != 1:
        fail(f"held search: expected one status label reading 'стоп' and one count label reading '0', found "
             f"{[describe(o) for o in status]} and {[describe(o) for o in count]}")
        return
    status, count = status[0], count[0]
    bak = find(frame, lambda o: role(o) == "check box" and name(o) == "*.BAK")
    button = find(frame, lambda o: role(o) == "push button" and name(o) == "Поиск")
    if not bak or not button:
        fail("held search: no check box '*.BAK' or no push button 'Поиск'")
        return
    # Through the accessible actions this time: a screen reader's way to press.
    bak[0].queryAction().doAction(0)
    if not wait_for(lambda: has_state(bak[0], pyatspi.STATE_CHECKED), 3):
        fail("held search: the check box '*.BAK' does not become ticked through its accessible action")
        return
    mark = events.mark()
    try:
        button[0].queryAction().doAction(0)
    except GLib.Error as e:
        fail(f"pressing 'Поиск' through its action got no answer ({e.message}): the window stops answering "
             "while the search runs")
        return
    if not wait_for(lambda: os.path.exists(reached), 30):
        fail(f"held search: the search never reached its hold; the status reads {current_name(status)!r}, "
             f"the count {current_name(count)!r}")
        return
    # The walk waits now; only the window's event loop answers.
    total = len(HELD_MATCHES)
    held_count = str(HOLD_AFTER - 1)
    text = current_name(status)
    if text.strip() != SEARCHING:
        fail(f"while the search runs the status label reads {text!r}, not '   {SEARCHING}'")
    if not wait_for(lambda: current_name(count) == held_count, 10):
        fail(f"while the search runs (held after {HOLD_AFTER - 1} of {total} matches) the count label reads "
             f"{current_name(count)!r}, not {held_count}")
    if SEARCHING not in events.announcements(mark):
        fail(f"the held search's start was not announced: {events.announcements(mark)}")
    # The search button shows that it now stops the search.
    if current_name(button[0]) != "Стоп" or "Esc" not in description(button[0]):
        fail(f"while the search runs the search button reads {current_name(button[0])!r} "
             f"({description(button[0])!r}), not 'Стоп' with Esc in its hint")
    info(f"held search: the status reads {text!r}, the count {held_count} of {total}, the button 'Стоп'")
    if proc.poll() is not None:
        fail(f"held search: the program ended (status {proc.returncode}) during the search")
        return

    mark = events.mark()
    press("Escape")
    if not wait_for(lambda: STOPPING in events.announcements(mark), 10):
        fail(f"Escape during the search: the status bar announced {events.announcements(mark)}, not {STOPPING!r}")
    if current_name(status).strip() != STOPPING:
        fail(f"after Escape, while the search stops, the status label reads {current_name(status)!r}")
    open(release, "w").close()
    stopped = f"{STOPPED}. Найдено файлов: {held_count}"
    if not wait_for(lambda: stopped in events.announcements(mark), 30):
        fail(f"after the held search stopped the status bar announced {events.announcements(mark)}, not {stopped!r}")
        return
    if current_name(status).strip() != STOPPED or current_name(count) != held_count:
        fail(f"after the search stopped the labels read {current_name(status)!r} and {current_name(count)!r}")
    if current_name(button[0]) != "Поиск":
        fail(f"after the search the search button reads {current_name(button[0])!r}, not 'Поиск'")
    info(f"held search: Escape announced {events.announcements(mark)}")


if __name__ == "__main__":
    sys.exit(main())
