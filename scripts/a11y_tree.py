#!/usr/bin/python3
"""Starts Kelvane and checks, over AT-SPI, what assistive technology sees of its main window:
every control has an accessible name, the picture buttons are buttons named by their captions,
the result list is a table whose rows carry the listed paths, the keyboard focus order, that the
menu items can be found and run, and that a listed row is marked and unmarked from the keyboard
(Space on the current row). With --held-program (the test build kelvane_held_window), also that the
status and count labels are read while a search runs, held at a defined point, and after it. Runs
inside an X server and a private D-Bus session (scripts/check_accessibility.sh provides both).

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

# The eight mask check boxes in table order, which is also their focus order.
CHECK_BOXES = [" *.BAK", " *.OLD", " *.TMP", " *.~~*", " *.CHK", "*._MP", "*.??~", "*.----"]
# Picture buttons by caption, with the hint each shows (None: no hint).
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
GROUP_BOXES = [" Искать на  диске ", " Типы файлов "]
# Roles whose objects a screen reader announces by name: each must have one.
NAMED_ROLES = {
    "push button", "toggle button", "check box", "radio button", "combo box", "menu item",
    "check menu item", "menu", "label", "image", "page tab", "spin button", "link", "dialog",
}
TABLE_ROLES = {"table", "tree table", "list", "list box", "tree"}
# Children of these are items of one control (cells, drop-down entries), checked with it.
ITEM_CONTAINERS = TABLE_ROLES | {"combo box"}

failures = []


def fail(msg):
    failures.append(msg)
    print(f"FAIL: {msg}", file=sys.stderr)


def info(msg):
    print(msg, flush=True)


def wait_for(predicate, timeout=10.0, step=0.1):
    """Polls predicate until it returns a true value or the timeout passes; returns the last value."""
    end = time.monotonic() + timeout
    while True:
        try:
            value = predicate()
        except GLib.Error:
            value = None
        if value or time.monotonic() >= end:
            return value
        time.sleep(step)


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


def do_action(obj, wanted=None, blocking=True):
    """Runs the object's action (the named one, else the first). A non-blocking call is for actions
    that open a modal window: the toolkit answers the call only when that window closes."""
    a = obj.queryAction()
    names = [a.getName(i) for i in range(a.nActions)]
    index = names.index(wanted) if wanted in names else 0
    if blocking:
        return a.doAction(index)
    Atspi.set_timeout(1500, -1)
    try:
        a.doAction(index)
    except GLib.Error:
        pass
    finally:
        Atspi.set_timeout(25000, -1)


def extents(obj, origin=None):
    try:
        x, y, w, h = obj.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    except (NotImplementedError, GLib.Error):
        return None
    if origin:
        x, y = x - origin[0], y - origin[1]
    return x, y, w, h


def describe(obj, origin=None):
    e = extents(obj, origin)
    where = f" at {e[0]},{e[1]} ({e[2]}x{e[3]})" if e else ""
    n = name(obj)
    return f"{role(obj)} {n!r}{where}" if n else f"{role(obj)}{where}"


def find(root, pred, into_items=False):
    return [o for o in walk(root, into_items) if pred(o)]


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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--work", required=True, help="an empty scratch folder")
    ap.add_argument("--dump", action="store_true", help="print the main window's tree first")
    ap.add_argument("--held-program", help="the test build kelvane_held_window: check the labels of a held search")
    args = ap.parse_args()
    work = os.path.abspath(args.work)
    # Tells the calling script that the X server and the D-Bus session came up.
    open(os.path.join(work, "started"), "w").close()

    if not a11y_bus_available():
        skip("the AT-SPI bus cannot be started in this session")

    world = make_world(work)
    found = os.path.join(world["drive"], "a.bak")
    open(found, "w").close()
    # The desktop's recent documents: one entry to clear, one hidden file to keep.
    recent = os.path.join(world["home"], ".local/share/RecentDocuments")
    os.makedirs(recent, exist_ok=True)
    for n in ("report.odt.desktop", ".directory"):
        open(os.path.join(recent, n), "w").close()

    log_path = os.path.join(work, "program.log")
    with open(log_path, "w") as log:
        proc = subprocess.Popen([args.program], env=world["env"], cwd=world["drive"], stdout=log, stderr=subprocess.STDOUT)
        try:
            run_checks(proc, world["prefix"], found, world["opened"], recent, args.dump)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    show_log_on_failure(log_path, 0)
    if args.held_program:
        held_failures = len(failures)
        held_log = os.path.join(work, "held.log")
        check_held_search(args.held_program, os.path.join(work, "held"), held_log)
        show_log_on_failure(held_log, held_failures)
    if failures:
        print(f"{len(failures)} accessibility check(s) failed", file=sys.stderr)
        return 1
    info("accessibility checks passed")
    return 0


def make_world(base):
    """A hermetic world in base: home, prefix and drive C:, and a recording stand-in for the
    desktop's opener. Returns its paths and the program's environment."""
    home = os.path.join(base, "home")
    prefix = os.path.join(base, "prefix")
    drive = os.path.join(base, "drive-c")
    bindir = os.path.join(base, "bin")
    opened = os.path.join(base, "opened")
    for d in (home, prefix, drive, bindir, os.path.join(home, ".config"), os.path.join(home, ".local/share"),
              os.path.join(home, ".cache")):
        os.makedirs(d, exist_ok=True)
    os.chmod(home, 0o700)
    with open(os.path.join(bindir, "xdg-open"), "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >>"{opened}"\n')
    os.chmod(os.path.join(bindir, "xdg-open"), 0o755)
    env = dict(os.environ)
    env.update({
        "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local/share"), "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_RUNTIME_DIR": home, "KELVANE_PREFIX": prefix, "KELVANE_DRIVES": f"C={drive}",
        "PATH": bindir + os.pathsep + env.get("PATH", "/usr/bin:/bin"),
        "LC_ALL": "C.UTF-8", "LANG": "C.UTF-8",
        "QT_QPA_PLATFORM": "xcb", "QT_ACCESSIBILITY": "1", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
    })
    for var in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "BROWSER"):
        env.pop(var, None)
    return {"home": home, "prefix": prefix, "drive": drive, "opened": opened, "env": env}


def show_log_on_failure(path, failures_before):
    """Prints a program's output when a check of it failed."""
    if len(failures) == failures_before:
        return
    with open(path) as f:
        text = f.read().strip()
    if text:
        print(f"--- output of the program ({os.path.basename(path)}) ---\n" + text, file=sys.stderr)


def dump(obj, origin, depth=0):
    try:
        desc = obj.description or ""
    except GLib.Error:
        desc = ""
    flags = [f for f, st in (("focusable", pyatspi.STATE_FOCUSABLE), ("focused", pyatspi.STATE_FOCUSED))
             if has_state(obj, st)]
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


def run_checks(proc, prefix, found, opened, recent, want_dump=False):
    app, frame = find_main_window(proc)
    if frame is None:
        return
    fe = extents(frame)
    origin = fe[:2] if fe else None
    info(f"main window: {describe(frame)}")
    if want_dump:
        dump(frame, origin)

    check_names(frame, origin)
    check_picture_buttons(frame, origin)
    check_group_boxes(frame)
    boxes = check_check_boxes(frame)
    table = check_table(frame)
    combo = find(frame, lambda o: role(o) == "combo box")
    if len(combo) != 1:
        fail(f"expected one combo box (the drive box), found {len(combo)}")
    menu_items = check_menus(frame)
    if combo and boxes and table:
        check_focus_order(frame, origin, combo[0], boxes, table)
    if proc.poll() is not None:
        fail(f"the program ended (status {proc.returncode}) during the checks")
        return
    check_commands(app, frame, proc, menu_items, boxes, table, prefix, found, opened, recent)


def check_names(frame, origin):
    """Every object a screen reader announces by name has one."""
    unnamed = [o for o in walk(frame) if role(o) in NAMED_ROLES and not name(o).strip()]
    for o in unnamed:
        fail(f"{describe(o, origin)} has no accessible name")
    # Clickable pictures drawn on a bare widget show up as unnamed fillers or panels: list any that
    # have the size of a toolbar button or the banner, to name the culprit.
    for o in walk(frame):
        if role(o) in ("filler", "panel", "unknown") and not name(o).strip():
            e = extents(o, origin)
            if e and (e[2], e[3]) in ((62, 48), (262, 47)):
                fail(f"{describe(o, origin)} looks like a picture button or the banner and has no accessible name")


def check_picture_buttons(frame, origin):
    for caption, hint in PICTURE_BUTTONS.items():
        hits = find(frame, lambda o, c=caption: name(o) == c and role(o) not in ("menu item", "menu"))
        if not hits:
            fail(f"no control named {caption!r} (the picture button with that caption)")
            continue
        b = hits[0]
        problems = []
        if role(b) != "push button":
            problems.append(f"is exposed as {role(b)!r}, not as a push button")
        if not actions(b):
            problems.append("offers no action to press it")
        if problems:
            fail(f"the picture button {caption!r} " + " and ".join(problems))
        if has_state(b, pyatspi.STATE_FOCUSABLE):
            fail(f"the picture button {caption!r} is focusable; picture buttons take no focus")
        if hint is not None:
            try:
                desc = b.description or ""
            except GLib.Error:
                desc = ""
            if desc != hint:
                fail(f"the picture button {caption!r} describes itself as {desc!r}, not by its hint {hint!r}")


def check_group_boxes(frame):
    names = {name(o).strip() for o in walk(frame) if role(o) in ("panel", "grouping")}
    for g in GROUP_BOXES:
        if g.strip() not in names:
            fail(f"no group named {g!r}")


def check_check_boxes(frame):
    boxes = find(frame, lambda o: role(o) == "check box")
    by_name = {name(o).strip(): o for o in boxes}
    ordered = []
    for caption in CHECK_BOXES:
        o = by_name.get(caption.strip())
        if o is None:
            fail(f"no check box named {caption!r}")
            return None
        if not has_state(o, pyatspi.STATE_FOCUSABLE):
            fail(f"the check box {caption!r} is not focusable")
        ordered.append(o)
    if len(boxes) != len(CHECK_BOXES):
        fail(f"expected {len(CHECK_BOXES)} check boxes, found {len(boxes)}: {[name(o) for o in boxes]}")
    return ordered


def table_of(obj):
    try:
        return obj.queryTable()
    except (NotImplementedError, GLib.Error):
        return None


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
    if t.nRows < 1:
        fail("the result list exposes no rows at start")
    if not has_state(tables[0], pyatspi.STATE_FOCUSABLE):
        fail("the result list is not focusable")
    return tables[0]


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
            items[w] = item
    return items


def focused_object(frame):
    for o in walk(frame):
        if has_state(o, pyatspi.STATE_FOCUSED):
            return o
    # A table manages its cells: a focused cell stands for the table.
    for t in find(frame, lambda o: role(o) in TABLE_ROLES):
        for c in children(t):
            if has_state(c, pyatspi.STATE_FOCUSED):
                return t
    return None


def same(a, b):
    return a is not None and b is not None and a == b


# Key codes of the virtual X server's standard keyboard map.
KEY_TAB = 23
KEY_SHIFT = 50
KEY_CONTROL = 37
KEY_HOME = 110
KEY_SPACE = 65
KEEP_MARK = "Не удалять:"


def press_tab(backwards=False):
    reg = pyatspi.Registry
    if backwards:
        reg.generateKeyboardEvent(KEY_SHIFT, None, pyatspi.KEY_PRESS)
    reg.generateKeyboardEvent(KEY_TAB, None, pyatspi.KEY_PRESSRELEASE)
    if backwards:
        reg.generateKeyboardEvent(KEY_SHIFT, None, pyatspi.KEY_RELEASE)


def press_key(code, with_control=False):
    reg = pyatspi.Registry
    if with_control:
        reg.generateKeyboardEvent(KEY_CONTROL, None, pyatspi.KEY_PRESS)
    reg.generateKeyboardEvent(code, None, pyatspi.KEY_PRESSRELEASE)
    if with_control:
        reg.generateKeyboardEvent(KEY_CONTROL, None, pyatspi.KEY_RELEASE)


def focus_moves(frame, backwards=False):
    """Presses Tab (or Shift+Tab) and returns the object that then has the focus, or None."""
    before = focused_object(frame)
    press_tab(backwards)
    return wait_for(lambda: (lambda f: f if f is not None and not same(f, before) else None)(focused_object(frame)), 3)


def check_focus_order(frame, origin, combo, boxes, table):
    # Make the window the active one with a click on a place that does nothing: a label.
    labels = [o for o in walk(frame) if role(o) == "label" and name(o).strip() == "Статус:"]
    target = labels[0] if labels else frame
    e = extents(target)
    if e:
        pyatspi.Registry.generateMouseEvent(e[0] + e[2] // 2, e[1] + e[3] // 2, "b1c")
    if not wait_for(lambda: has_state(frame, pyatspi.STATE_ACTIVE), 5):
        fail("the main window cannot be made active, so its focus order cannot be checked")
        return
    # The drive box offers no action to focus it; the first mask box does. Shift+Tab from there
    # must reach the drive box, and Tab from the drive box must walk the rest of the chain.
    first = boxes[0]
    if "SetFocus" not in actions(first):
        fail(f"the check box {CHECK_BOXES[0]!r} offers no action to focus it")
        return
    do_action(first, "SetFocus")
    if not wait_for(lambda: same(focused_object(frame), first), 3):
        fail(f"the check box {CHECK_BOXES[0]!r} does not take the focus")
        return
    now = focus_moves(frame, backwards=True)
    if not same(now, combo):
        fail(f"focus order: Shift+Tab from {CHECK_BOXES[0]!r} went to "
             f"{describe(now, origin) if now is not None else 'nothing new'}, not to the drive box")
        return
    expected = boxes + [table]
    labels_of = [f"check box {c!r}" for c in CHECK_BOXES] + ["the result list"]
    seen = ["the drive box"]
    for want, label in zip(expected, labels_of):
        now = focus_moves(frame)
        seen.append(describe(now, origin) if now is not None else "nothing new")
        if not same(now, want):
            fail(f"focus order: after {', '.join(seen[:-1])} Tab went to {seen[-1]}, not to {label}")
            return
    info("focus order: drive box, " + ", ".join(repr(c) for c in CHECK_BOXES) + ", result list")


def opened_lines(path):
    try:
        with open(path) as f:
            return [line.strip() for line in f if line.strip()]
    except FileNotFoundError:
        return []


def check_keyboard_mark(frame, table, path):
    """A keyboard-only user keeps a file: the search leaves the focus on the result list; Ctrl+Home
    makes the first row current, Space marks it and Space again takes the mark off, as presses do."""
    if not wait_for(lambda: same(focused_object(frame), table), 5):
        now = focused_object(frame)
        fail(f"after the search the focus is on {describe(now) if now is not None else 'nothing'}, not on the result list")
        return
    press_key(KEY_HOME, with_control=True)
    marked = KEEP_MARK + path
    press_key(KEY_SPACE)
    if not wait_for(lambda: marked in cell_texts(table), 5):
        fail(f"Space on the first row did not mark it: the rows are {cell_texts(table)[:3]}")
        return
    press_key(KEY_SPACE)
    if not wait_for(lambda: path in cell_texts(table) and marked not in cell_texts(table), 5):
        fail(f"a second Space did not take the mark off: the rows are {cell_texts(table)[:3]}")
        return
    info(f"keyboard: Space marked {path!r} as {marked!r} and a second Space took the mark off")


def check_commands(app, frame, proc, items, boxes, table, prefix, found, opened, recent):
    """Runs the commands the way a screen reader does, through the accessible actions."""
    recent_doc = os.path.join(recent, "report.odt.desktop")
    recent_hidden = os.path.join(recent, ".directory")
    # Ticking the first mask box through its action must tick it and store the choice.
    if boxes:
        bak = boxes[0]
        do_action(bak)
        if not wait_for(lambda: has_state(bak, pyatspi.STATE_CHECKED), 3):
            fail("the check box ' *.BAK' does not become ticked through its accessible action")
        reg = os.path.join(prefix, "system.reg")

        def stored():
            try:
                with open(reg, encoding="utf-8", errors="replace") as f:
                    return '"bak"=dword:00000001' in f.read()
            except FileNotFoundError:
                return False
        if not wait_for(stored, 5):
            fail("ticking ' *.BAK' through its accessible action does not store the choice in system.reg")
        else:
            info("' *.BAK' ticked through its action and stored")

    item = items.get("Поиск временных файлов")
    if item is not None and table is not None:
        do_action(item)
        path = "C:\\a.bak"
        if not wait_for(lambda: path in cell_texts(table), 10):
            fail(f"after the menu item 'Поиск временных файлов' the result list rows are {cell_texts(table)[:5]}, without {path!r}")
        else:
            info(f"search: the result list has {len(cell_texts(table))} rows, the first {cell_texts(table)[0]!r}")
        if not wait_for(lambda: find(frame, lambda o: role(o) == "label" and name(o).strip() == "поиск окончен"), 5):
            fail("after the search no label reads 'поиск окончен'")
        check_keyboard_mark(frame, table, path)

    item = items.get("Удаление временных файлов")
    if item is not None and table is not None:
        do_action(item)
        if not wait_for(lambda: not os.path.exists(found), 10):
            fail("the menu item 'Удаление временных файлов' did not delete the listed file")
        if not wait_for(lambda: "C:\\a.bak" not in cell_texts(table) and any(cell_texts(table)), 5):
            fail(f"after the deletion the result list rows are {cell_texts(table)[:6]}, not the report")
        else:
            info(f"deletion: the file is gone; the result list reads {[t for t in cell_texts(table) if t]}")

    item = items.get("Сброс результатов поиска")
    if item is not None and table is not None:
        do_action(item)
        if not wait_for(lambda: not any(cell_texts(table)), 5):
            fail(f"after 'Сброс результатов поиска' the result list still has {cell_texts(table)[:6]}")
        else:
            info("reset: the result list is empty")

    for caption, expect in (("Помощь", "help.html"), ("Страница Quorvel", "quorvel.example")):
        item = items.get(caption)
        if item is None:
            continue
        count = len(opened_lines(opened))
        do_action(item)
        if not wait_for(lambda: len(opened_lines(opened)) > count, 5):
            fail(f"the menu item {caption!r} opened nothing")
        elif expect not in opened_lines(opened)[-1]:
            fail(f"the menu item {caption!r} opened {opened_lines(opened)[-1]!r}, not {expect}")
        else:
            info(f"{caption}: opened {opened_lines(opened)[-1]}")

    # The picture buttons are pressed the same way; two with visible effects stand for the five.
    help_button = find(frame, lambda o: name(o) == "Помощь" and role(o) == "push button")
    if help_button and actions(help_button[0]):
        count = len(opened_lines(opened))
        do_action(help_button[0])
        if not wait_for(lambda: len(opened_lines(opened)) > count, 5):
            fail("pressing the picture button 'Помощь' through its action opened nothing")
        else:
            info("picture button Помощь: opened the help page")
    # "Документы" has no menu item: its action is the only way to it without a mouse.
    docs_button = find(frame, lambda o: name(o) == "Документы" and role(o) == "push button")
    if docs_button and actions(docs_button[0]):
        do_action(docs_button[0])
        if not wait_for(lambda: not os.path.exists(recent_doc), 5):
            fail("pressing the picture button 'Документы' through its action left the recent document in place")
        elif not os.path.exists(recent_hidden):
            fail("pressing the picture button 'Документы' deleted a hidden file of the recent documents folder")
        else:
            info("picture button Документы: the recent documents folder is emptied")

    item = items.get("О программе")
    if item is not None:
        do_action(item, blocking=False)
        dialog = wait_for(lambda: next((c for c in children(app) if c != frame and role(c) in ("dialog", "frame")
                                        and has_state(c, pyatspi.STATE_SHOWING)), None), 10)
        if dialog is None:
            fail("the menu item 'О программе' showed no window")
        else:
            info(f"about box: {describe(dialog)}")
            # Its logo is decoration: only what can be read or pressed needs a name.
            for o in walk(dialog):
                if role(o) in NAMED_ROLES - {"image"} and not name(o).strip():
                    fail(f"in the about box, {describe(o)} has no accessible name")
            buttons = [o for o in walk(dialog) if role(o) == "push button" and actions(o)]
            if not buttons:
                fail("the about box has no push button that closes it")
            else:
                do_action(buttons[0])
                if not wait_for(lambda: not any(c == dialog and has_state(c, pyatspi.STATE_SHOWING)
                                                for c in children(app)), 5):
                    fail("the about box's button does not close it")

    item = items.get("Выход")
    if item is not None:
        do_action(item, blocking=False)
        try:
            rc = proc.wait(10)
            if rc != 0:
                fail(f"the program ended with status {rc} after 'Выход'")
            else:
                info("Выход: the program ended")
        except subprocess.TimeoutExpired:
            fail("the menu item 'Выход' did not end the program")


# The held search's drive: one match in each folder below the root and none in the root, so that
# the count while the walk is held after HOLD_AFTER folders is exact in any order of the folders.
HELD_MATCHES = ["a1/x.bak", "a2/x.bak", "a3/x.bak", "a4/x.bak", "a1/b1/x.bak", "a2/b2/x.bak"]
HOLD_AFTER = 4   # folders read before the hold: the root and three with one match each
SEARCHING = "идет поиск"
FINISHED = "поиск окончен"


def current_name(obj):
    """An object's name as the program has it now, not as the bindings cached it."""
    try:
        obj.clear_cache()
    except (AttributeError, GLib.Error):
        pass
    return name(obj)


def check_held_search(program, base, log_path):
    """Runs the test build kelvane_held_window, whose search stops after HOLD_AFTER folders until
    a release file appears, and reads the status and count labels over AT-SPI while it is held and
    after it has ended."""
    world = make_world(base)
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
            run_held_checks(proc, release, reached)
        finally:
            # Closing a window whose search is held would wait for the release.
            open(release, "w").close()
            if proc.poll() is None:
                proc.kill()
                proc.wait()


def run_held_checks(proc, release, reached):
    _, frame = find_main_window(proc)
    if frame is None:
        return
    # The status and count labels, told apart by what the window's creation puts in them.
    status = find(frame, lambda o: role(o) == "label" and name(o).strip() == "стоп")
    count = find(frame, lambda o: role(o) == "label" and name(o).strip() == "0")
    if len(status) != 1 or len(count) != 1:
        fail(f"held search: expected one status label reading 'стоп' and one count label reading '0', found "
             f"{[describe(o) for o in status]} and {[describe(o) for o in count]}")
        return
    status, count = status[0], count[0]
    bak = find(frame, lambda o: role(o) == "check box" and name(o).strip() == "*.BAK")
    button = find(frame, lambda o: role(o) == "push button" and name(o) == "Поиск")
    if not bak or not button:
        fail("held search: no check box ' *.BAK' or no push button 'Поиск'")
        return
    do_action(bak[0])
    if not wait_for(lambda: has_state(bak[0], pyatspi.STATE_CHECKED), 3):
        fail("held search: the check box ' *.BAK' does not become ticked through its accessible action")
        return

    try:
        do_action(button[0])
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
    else:
        info(f"held search: the status reads {text!r}, the count {held_count} of {total}")
    if proc.poll() is not None:
        fail(f"held search: the program ended (status {proc.returncode}) during the search")
        return

    open(release, "w").close()
    if not wait_for(lambda: current_name(status).strip() == FINISHED, 30):
        fail(f"after the held search was let go the status label reads {current_name(status)!r}, not {FINISHED!r}")
        return
    if current_name(count) != str(total):
        fail(f"after the search the count label reads {current_name(count)!r}, not {total}")
    tables = find(frame, lambda o: role(o) in TABLE_ROLES)
    rows = cell_texts(tables[0]) if tables else []
    paths = ["C:\\" + rel.replace("/", "\\") for rel in HELD_MATCHES]
    missing = [p for p in paths if p not in rows]
    if missing:
        fail(f"after the held search the result list lacks {missing}: its rows are {[r for r in rows if r]}")
    else:
        info(f"held search: the status reads {current_name(status)!r}, the count {current_name(count)}, "
             f"{total} rows listed")


if __name__ == "__main__":
    sys.exit(main())
