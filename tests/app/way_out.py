#!/usr/bin/python3
"""Every way the program ends, tried on the program itself as its user meets
it: each case a fresh start with a settings store of its own, driven over the
accessibility bus by the names on screen, in an X server, a session bus and
an accessibility bus of this run's own. A case reaches its state (a menu
open, a dialog, a box, a tag write waiting for its file), waiting for it in
the accessibility tree, then ends the program (a signal, Mode > Exit, the
main window's close) and checks that it ends within the bound with exit code
0, that its standard error holds no sanitizer report, that nothing new opens
on the way out and that the settings and the file it wrote are whole.

    way_out.py --program kelvane --setup kelvane-setup [--group GROUP ...] [--only NAME ...]

Exits 0 when every case passed; prints one line a case.
"""
import argparse
import fcntl
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# How long the program may take to end once asked: far past a second or two
# (the sanitizers, a loaded two-core machine), far short of the test's limit.
END_BOUND_S = 30.0
# How long a state may take to come: a start under the sanitizers included.
STATE_BOUND_S = 90.0

SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "SUMMARY: AddressSanitizer",
                   "SUMMARY: UndefinedBehaviorSanitizer", "ThreadSanitizer")


class CaseFailed(Exception):
    pass


class CaseSkipped(Exception):
    """What a case needs of the machine is not there (said, not failed)."""


# --- the desktop this run owns ---

class Desktop:
    """An X server on a free display, a session bus and the accessibility bus."""

    def __init__(self, work):
        self.procs = []
        self.env = dict(os.environ)
        # No desktop's name: Qt would take that desktop's platform theme
        # (GNOME's: GTK's dialogs). A case that wants one sets it.
        for name in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION",
                     "QT_QPA_PLATFORMTHEME"):
            self.env.pop(name, None)
        read, write = os.pipe()
        self.procs.append(subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            c = os.read(read, 1)
            if not c:
                raise RuntimeError("Xvfb did not start")
            number += c
        os.close(read)
        self.env["DISPLAY"] = ":" + number.decode().strip()
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env)
        self.procs.append(bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        # The accessibility bus's socket goes to a folder of this run's own.
        runtime = os.path.join(work, "a11y-runtime")
        os.makedirs(runtime, mode=0o700)
        self.procs.append(subprocess.Popen(
            ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
            env=dict(self.env, XDG_RUNTIME_DIR=runtime), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        os.environ["DISPLAY"] = self.env["DISPLAY"]
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.env["DBUS_SESSION_BUS_ADDRESS"]
        Atspi.init()
        Atspi.set_timeout(10000, 30000)

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


# --- the accessibility tree ---

# Subtrees that hold only cells: a walk does not go down them.
SKIPPED_ROLES = {"table", "tree", "tree table", "list"}


def walk(acc, depth=0):
    try:
        role = acc.get_role_name()
        name = acc.get_name() or ""
    except GLib.Error:
        return
    yield acc, role, name
    if role in SKIPPED_ROLES or depth > 40:
        return
    try:
        n = acc.get_child_count()
    except GLib.Error:
        return
    for i in range(n):
        try:
            child = acc.get_child_at_index(i)
        except GLib.Error:
            continue
        if child is not None:
            yield from walk(child, depth + 1)


def text_of(acc):
    """What a node says: its name, or the text of the labels it holds."""
    parts = []
    for node, role, name in walk(acc):
        if role == "label" and name:
            parts.append(name)
    return "\n".join(parts)


def do(acc, action):
    names = [acc.get_action_name(i) for i in range(acc.get_n_actions())]
    if action not in names:
        raise CaseFailed(f"'{acc.get_name()}' offers no {action} (it offers {names})")
    acc.do_action(names.index(action))


# --- the program ---

def default_signals():
    """As a terminal's shell starts the program: none of its signals ignored
    (a test run in the background has SIGINT ignored, which the program keeps)."""
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, signal.SIG_DFL)


class Program:
    def __init__(self, args, desktop, work, store, program_dir, read_only_store=False, extra_env=None):
        self.work = work
        self.store = store
        self.err_path = os.path.join(work, "stderr")
        env = dict(desktop.env,
                   KELVANE_REGISTRY_ROOT=store,
                   XDG_CONFIG_HOME=os.path.join(work, "config"),
                   KELVANE_PROGRAM_DIR=program_dir,
                   QT_QPA_PLATFORM="xcb",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        env.update(extra_env or {})
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1")
        command = [args.program]
        if read_only_store:
            # A read-only mount of the store in a mount namespace of the
            # program's own (a chmod'd folder stays writable for root).
            script = 'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" && exec "$@"'
            way = ["--mount"] if os.geteuid() == 0 else ["--user", "--map-root-user", "--mount"]
            command = ["unshare"] + way + ["sh", "-c", script, store] + command
        self.proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=open(self.err_path, "w"), preexec_fn=default_signals)
        self.started = time.monotonic()

    def apps(self):
        """The program's roots on the bus: a native GTK dialog has a root of
        its own, registered after Qt's (the toolkit is not asked: libatspi's
        toolkit query can crash on a root whose program is going)."""
        found = []
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            try:
                a = desktop.get_child_at_index(i)
                if a is not None and a.get_process_id() == self.proc.pid:
                    found.append(a)
            except GLib.Error:
                continue
        return found

    def app(self):
        apps = self.apps()
        return apps[0] if apps else None

    def nodes(self):
        return [node for a in self.apps() for node in walk(a)]

    def stderr(self):
        with open(self.err_path, errors="replace") as f:
            return f.read()

    def wait_for(self, what, found, wrong=None, bound=STATE_BOUND_S):
        """Polls the tree until found(nodes) gives a node; fails at once when
        the program ends or wrong(nodes) names a wrong state."""
        deadline = time.monotonic() + bound
        while True:
            if self.proc.poll() is not None:
                raise CaseFailed(f"the program ended ({self.proc.returncode}) while waiting for {what}\n"
                                 + self.stderr()[-3000:])
            nodes = self.nodes()
            hit = found(nodes) if nodes else None
            if hit is not None:
                return hit
            bad = wrong(nodes) if (wrong and nodes) else None
            if bad:
                raise CaseFailed(f"while waiting for {what}: {bad}")
            if time.monotonic() > deadline:
                raise CaseFailed(f"{what} never came")
            time.sleep(0.05)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def first(nodes, role, name=None, contains=None):
    for acc, r, n in nodes:
        if r != role:
            continue
        if name is not None and n.strip() != name:
            continue
        if contains is not None and contains not in text_of(acc):
            continue
        return acc
    return None


def boxes(nodes):
    return [(acc, text_of(acc)) for acc, r, n in nodes if r == "alert"]


def windows(nodes):
    """The dialogs and boxes open: what the user sees besides the main window."""
    return sorted(n for acc, r, n in nodes if r in ("dialog", "alert", "file chooser"))


# --- what a case does ---

def press(program, role, name, where=None):
    acc = program.wait_for(f"the {role} '{name}'", lambda ns: first(ns, role, name))
    do(acc, "Press")


def open_menu(program, button, item):
    press(program, "push button", button)
    return program.wait_for(f"the {button} menu", lambda ns: first(ns, "menu item", item))


def choose(program, button, item):
    menu_item = open_menu(program, button, item)
    do(menu_item, "Press")


def store_values(store):
    """Every stored value but the window size, which the exit stores."""
    out = {}
    for folder, _, files in os.walk(store):
        if "values.json" in files:
            with open(os.path.join(folder, "values.json")) as f:
                values = json.load(f)
            for k, v in values.items():
                if k not in ("lHeight", "lWidth"):
                    out[os.path.relpath(folder, store) + "\\" + k] = v
    return out


def set_value(store, key, name, value):
    path = os.path.join(store, "HKEY_LOCAL_MACHINE", "SOFTWARE", "Quorvex", "Kelvane", key, "values.json")
    with open(path) as f:
        values = json.load(f)
    values[name] = value
    with open(path, "w") as f:
        json.dump(values, f, indent=4)


# --- the cases ---
# Each case: how its store is set (before the start), how it reaches its
# state, the ends it can be given, and what must hold once the program has
# ended. `reach` returns what the user sees then: the dialogs and boxes open.

EXIT_QUESTION = "Are you sure you want to exit 'Kelvane 1.2' ?"


class Case:
    def __init__(self, name, reach, ends, prepare=None, check=None, read_only_store=False, group="core",
                 env=None, bound=None):
        self.name = name
        # How long the program may take to end once asked, when less than END_BOUND_S.
        self.bound = bound
        # Each group runs as a ctest of its own (--group), so that they share the cores.
        self.group = group
        self.reach = reach
        self.ends = ends
        self.prepare = prepare or (lambda ctx: None)
        self.check = check or (lambda ctx: None)
        self.read_only_store = read_only_store
        # What the program's environment has besides the test's (a platform theme).
        self.env = env


class Context:
    """What a case has: its folder, its store, its program, its files."""

    def __init__(self, work, store, program_dir):
        self.work = work
        self.store = store
        self.program_dir = program_dir
        self.program = None
        self.values_at_state = None
        self.files = {}
        self.lock = None
        # The program's environment beyond the run's own (writers, drives).
        self.env = {}


def main_window_shown(ctx):
    return ctx.program.wait_for("the main window", lambda ns: first(ns, "push button", "Tools"))


def close_main_window(ctx):
    """The main window's close box, as a window manager sends it."""
    from Xlib import X, Xatom, display, protocol
    d = display.Display(os.environ["DISPLAY"])
    try:
        pid_atom = d.intern_atom("_NET_WM_PID")
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        # The program's largest window of that title: the splash bears it too.
        shown = []
        for w in d.screen().root.query_tree().children:
            pid = w.get_full_property(pid_atom, Xatom.CARDINAL)
            if pid and pid.value[0] == ctx.program.proc.pid and w.get_wm_name() == "Kelvane 1.2" and \
                    w.get_attributes().map_state == X.IsViewable:
                g = w.get_geometry()
                shown.append((g.width * g.height, w))
        if not shown:
            raise CaseFailed("no main window to close")
        w = max(shown, key=lambda s: s[0])[1]
        event = protocol.event.ClientMessage(window=w, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        w.send_event(event, event_mask=X.NoEventMask)
        # A round trip: closed at once after a flush alone, the connection
        # now and then lost the message on a loaded machine.
        d.sync()
    finally:
        d.close()


def reach_menu(button, item):
    def reach(ctx):
        main_window_shown(ctx)
        open_menu(ctx.program, button, item)
    return reach


def reach_nothing(ctx):
    main_window_shown(ctx)


def reach_options(page_item, page_check):
    def reach(ctx):
        main_window_shown(ctx)
        choose(ctx.program, "Options", page_item)
        box = ctx.program.wait_for(f"the Options dialog on {page_item}", lambda ns: first(ns, "check box", page_check))
        # A change the user has not confirmed: the way out keeps it out of the settings.
        do(box, "Toggle")
    return reach


def reach_audio_format(ctx):
    main_window_shown(ctx)
    choose(ctx.program, "Options", "General")
    ctx.program.wait_for("the Options dialog", lambda ns: first(ns, "dialog", "Options"))
    press(ctx.program, "push button", "Edit")
    ctx.program.wait_for("the Audio Format dialog over the Options dialog", lambda ns: first(ns, "dialog", "Audio Format"))


def prepare_list_with_an_item(ctx):
    prepare_tag_file(ctx)
    lists = os.path.join(ctx.work, "lists")
    os.makedirs(lists)
    with open(os.path.join(lists, "A.flst"), "w", newline="") as f:
        f.write("<ITEM><Inc>1</Inc><Type>Audio</Type><Item Name>song.mp3</Item Name>"
                f"<COL_FILE>{ctx.files['song']}</COL_FILE></ITEM>\r\n")
    set_value(ctx.store, "General", "txtToPath", lists + "/")


def reach_item_dialog(ctx):
    main_window_shown(ctx)
    press(ctx.program, "push button", "Edit Item")
    ctx.program.wait_for("the Item Properties dialog", lambda ns: first(ns, "dialog", "Item Properties"))


def reach_editor_file_dialog(ctx):
    main_window_shown(ctx)
    press(ctx.program, "push button", "Editor")
    ctx.program.wait_for("the Editor's file dialog", lambda ns: first(ns, "dialog", "Add audio files"))


def prepare_exit_question(ctx):
    set_value(ctx.store, "General", "chkDisplayMSGWhenExit", "1")


def choose_exit(ctx):
    choose(ctx.program, "Mode", "Exit")


def reach_exit_question(ask):
    def reach(ctx):
        main_window_shown(ctx)
        ask(ctx)
        ctx.program.wait_for("the exit question", lambda ns: first(ns, "alert", contains=EXIT_QUESTION))
    return reach


def prepare_error_box(ctx):
    lists = os.path.join(ctx.work, "lists")
    os.makedirs(lists)
    set_value(ctx.store, "General", "txtToPath", lists + "/")
    ctx.files["lists"] = lists


def reach_error_box(ctx):
    main_window_shown(ctx)
    # The lists folder goes away under the program: a new list cannot be made.
    shutil.rmtree(ctx.files["lists"])
    with open(ctx.files["lists"], "w") as f:
        f.write("not a folder")
    press(ctx.program, "push button", "New Items List")
    ctx.program.wait_for("the error box", lambda ns: first(ns, "alert", contains="cannot be created"))


def reach_read_only_store_message(ctx):
    ctx.program.wait_for("the start's message on a read-only store",
                         lambda ns: first(ns, "alert", contains="The settings cannot be saved"))


def prepare_tag_file(ctx):
    path = os.path.join(ctx.work, "song.mp3")
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a",
                    "libmp3lame", "-id3v2_version", "3", "-metadata", "title=Old", "-y", path], check=True)
    ctx.files["song"] = path
    with open(path, "rb") as f:
        ctx.files["old"] = f.read()


def open_in_tags_editor(ctx, path):
    """The MP3 Tags Editor from the Tools menu, the file chosen in its open dialog."""
    program = ctx.program
    main_window_shown(ctx)
    choose(program, "Tools", "MP3 Tags Editor")
    program.wait_for("the MP3 Tags Editor", lambda ns: first(ns, "dialog", "MP3 Tags Editor"))
    press(program, "push button", "...")
    name = program.wait_for("the file dialog's file name",
                            lambda ns: first(ns, "text", "File name:"))
    name.set_text_contents(path)
    press(program, "push button", "Open")


def reach_apply_waiting(ctx):
    program = ctx.program
    open_in_tags_editor(ctx, ctx.files["song"])
    title = program.wait_for("the file's title in the editor",
                             lambda ns: next((a for a, r, n in ns if r == "text" and n == "Title"
                                              and a.get_text(0, -1) == "Old"), None))
    title.set_text_contents("New")
    # Another program holds the file: the Apply waits for it, and says so.
    ctx.lock = open(ctx.files["song"], "rb")
    fcntl.flock(ctx.lock, fcntl.LOCK_EX)
    press(program, "push button", "Apply")
    program.wait_for("the Apply waiting for the file",
                     lambda ns: next((a for a, r, n in ns
                                      if r == "label" and n.startswith("Waiting for another program that holds")), None))


def tag_and_audio(data):
    """An MP3's ID3v2 tag and what follows it, less an ID3v1 block at its end."""
    if data[:3] != b"ID3":
        return b"", data
    size = 10 + ((data[6] & 0x7F) << 21 | (data[7] & 0x7F) << 14 | (data[8] & 0x7F) << 7 | (data[9] & 0x7F))
    rest = data[size:]
    if len(rest) >= 128 and rest[-128:-125] == b"TAG":
        rest = rest[:-128]
    return data[:size], rest


def check_tag_file(ctx):
    with open(ctx.files["song"], "rb") as f:
        now = f.read()
    if now != ctx.files["old"]:
        # The write went through: whole, the audio untouched, the new title in.
        tag, audio = tag_and_audio(now)
        if audio != tag_and_audio(ctx.files["old"])[1] or b"TIT2" not in tag or b"New" not in tag:
            raise CaseFailed("the file is neither as it was nor as written")
    journals = []
    for folder, _, files in os.walk(os.path.join(ctx.work, "config", "kelvane", "tag-writes")):
        journals += [f for f in files if f.endswith(".kvtag-journal")]
    if journals:
        raise CaseFailed(f"a journal was left: {journals}")


def check_settings_kept(ctx):
    now = store_values(ctx.store)
    changed = {k: (ctx.values_at_state.get(k), v) for k, v in now.items() if ctx.values_at_state.get(k) != v}
    if changed:
        raise CaseFailed(f"settings changed on the way out: {changed}")


SIGNALS = {"SIGTERM": signal.SIGTERM, "SIGINT": signal.SIGINT, "SIGHUP": signal.SIGHUP}

# Every case ends by each termination signal (SIGTERM: a logout, a
# shutdown; SIGINT: Ctrl+C; SIGHUP: a closed terminal), and by Mode > Exit
# and the main window's close where the case can reach them (a modal window
# keeps the user from the main window).
CASES = [
    Case("nothing open", reach_nothing, list(SIGNALS) + ["Exit", "close"]),
    Case("the Items List menu", reach_menu("Items List", "Save As..."), list(SIGNALS) + ["close"]),
    Case("the Tools menu", reach_menu("Tools", "Notes"), list(SIGNALS)),
    Case("the Options menu", reach_menu("Options", "ID3 Tags"), list(SIGNALS)),
    Case("the Mode menu", reach_menu("Mode", "Transparent"), list(SIGNALS) + ["Exit"]),
    Case("the Help menu", reach_menu("Help", "About"), list(SIGNALS) + ["close"]),
    Case("the Editor's file dialog", reach_editor_file_dialog, list(SIGNALS)),
    Case("Options > General", reach_options("General", "Clear the 'Items List' on exit"), list(SIGNALS),
         check=check_settings_kept),
    Case("Options > Advanced", reach_options("Advanced", "Display a confirmation message when exiting the program"),
         list(SIGNALS), check=check_settings_kept),
    Case("the Audio Format dialog", reach_audio_format, list(SIGNALS), check=check_settings_kept),
    Case("a list dialog", reach_item_dialog, list(SIGNALS), prepare=prepare_list_with_an_item),
    Case("the exit question", reach_exit_question(choose_exit), list(SIGNALS),
         prepare=prepare_exit_question),
    Case("the exit question of the close box", reach_exit_question(close_main_window), list(SIGNALS),
         prepare=prepare_exit_question),
    Case("an error box", reach_error_box, list(SIGNALS), prepare=prepare_error_box),
    Case("the start's message on a read-only store", reach_read_only_store_message, list(SIGNALS),
         read_only_store=True),
    Case("an editor Apply waiting for its file", reach_apply_waiting, list(SIGNALS),
         prepare=prepare_tag_file, check=check_tag_file),
]

# --- native dialogs ---
# The desktop's own dialogs, which Qt shows through a platform theme: the
# GTK theme's run a GLib loop of their own (gtk_dialog_run), one that leaving
# Qt's loops does not end; the portal's are a request to another program,
# answered once the user has chosen.

GTK_THEME = {"QT_QPA_PLATFORMTHEME": "gtk3"}
PORTAL_THEME = {"QT_QPA_PLATFORMTHEME": "xdgdesktopportal"}
FAKE_PORTAL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_portal.py")
# The fake portals started; each case's goes before the next case starts.
portals = []


def showing(acc):
    try:
        return acc.get_state_set().contains(Atspi.StateType.SHOWING)
    except GLib.Error:
        return False


def native(nodes, role, name):
    """A dialog of the desktop's toolkit on screen (Qt's tree keeps a hidden
    stand-in of the same name)."""
    for acc, r, n in nodes:
        if r == role and n == name and showing(acc):
            try:
                if acc.get_toolkit_name() != "Qt":
                    return acc
            except GLib.Error:
                continue
    return None


def click(acc):
    """A click of the first mouse button in the middle of acc, as the X server has it from a mouse."""
    from Xlib import X, display
    from Xlib.ext import xtest
    e = acc.get_extents(Atspi.CoordType.SCREEN)
    d = display.Display(os.environ["DISPLAY"])
    try:
        xtest.fake_input(d, X.MotionNotify, x=e.x + e.width // 2, y=e.y + e.height // 2)
        xtest.fake_input(d, X.ButtonPress, 1)
        xtest.fake_input(d, X.ButtonRelease, 1)
        d.sync()
    finally:
        d.close()


def reach_gtk_add_files(ctx):
    main_window_shown(ctx)
    press(ctx.program, "push button", "Add File(s)")
    ctx.program.wait_for("GTK's file dialog 'Add audio files'",
                         lambda ns: native(ns, "file chooser", "Add audio files"))


def reach_gtk_folder(ctx):
    main_window_shown(ctx)
    choose(ctx.program, "Options", "Advanced")
    press(ctx.program, "push button", "...")
    ctx.program.wait_for("GTK's folder dialog", lambda ns: native(ns, "file chooser", "Select a new directory"))


def application_colour_box(nodes):
    """The box under the label 'Application Color' (a box of colour, no name)."""
    label = first(nodes, "label", "Application Color")
    if label is None or not showing(label):
        return None
    at = label.get_extents(Atspi.CoordType.SCREEN)
    below = []
    for acc, r, n in nodes:
        if r == "frame" and showing(acc):
            e = acc.get_extents(Atspi.CoordType.SCREEN)
            if e.x == at.x and e.y >= at.y + at.height:
                below.append((e.y, acc))
    return min(below, key=lambda b: b[0])[1] if below else None


def reach_gtk_colour(ctx):
    main_window_shown(ctx)
    choose(ctx.program, "Options", "View")
    click(ctx.program.wait_for("the Options dialog's application colour", application_colour_box))
    ctx.program.wait_for("GTK's colour dialog", lambda ns: native(ns, "dialog", "Select Color"))


def prepare_portal(ctx):
    while portals:
        old = portals.pop()
        if old.poll() is None:
            old.terminate()
        old.wait()
    portal = subprocess.Popen([sys.executable, FAKE_PORTAL], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    portals.append(portal)
    os.set_blocking(portal.stdout.fileno(), False)
    ctx.portal = portal
    ctx.portal_output = b""
    deadline = time.monotonic() + STATE_BOUND_S
    while not portal_said(ctx, "ready"):
        if portal.poll() is not None:
            raise CaseFailed(f"the fake portal ended ({portal.returncode}) before it held its name")
        if time.monotonic() > deadline:
            raise CaseFailed("the fake portal never held its name")
        time.sleep(0.05)


def portal_said(ctx, line):
    chunk = ctx.portal.stdout.read()
    if chunk:
        ctx.portal_output += chunk
    return line in ctx.portal_output.decode(errors="replace").splitlines() or None


def reach_portal_add_files(ctx):
    main_window_shown(ctx)
    press(ctx.program, "push button", "Add File(s)")
    # The portal has opened its request: its dialog is up, the user has not chosen.
    ctx.program.wait_for("the portal's file chooser 'Add audio files'",
                         lambda ns: portal_said(ctx, "OpenFile Add audio files"))


CASES += [
    Case("a GTK file dialog", reach_gtk_add_files, list(SIGNALS), env=GTK_THEME, check=check_settings_kept,
         group="dialogs"),
    Case("a GTK folder dialog", reach_gtk_folder, list(SIGNALS), env=GTK_THEME, check=check_settings_kept,
         group="dialogs"),
    Case("a GTK colour dialog", reach_gtk_colour, list(SIGNALS), env=GTK_THEME, check=check_settings_kept,
         group="dialogs"),
    Case("a portal file dialog", reach_portal_add_files, list(SIGNALS), env=PORTAL_THEME, prepare=prepare_portal,
         check=check_settings_kept, group="dialogs"),
]


# --- the signals group: a second signal, and a signal at the first instant ---

class TimedEnd(str):
    """An end that sends signals at set times; a str (its label), so that
    --end names it as any other end."""

    def __new__(cls, label, run):
        end = super().__new__(cls, label)
        end.run = run
        return end


TERMINATION_MASK = (1 << (signal.SIGTERM - 1)) | (1 << (signal.SIGINT - 1)) | (1 << (signal.SIGHUP - 1))


def process_status(pid):
    with open(f"/proc/{pid}/status") as f:
        return dict(line.split(":", 1) for line in f.read().splitlines() if ":" in line)


def await_first_instant(ctx, name):
    """Watches the program from its exec until it catches the termination
    signals, its first act: returns that moment. Before it, the loader maps
    the program's libraries (tens of ms under the sanitizers), and no
    program's code has run that could catch anything. A program that starts
    threads before it catches them has begun its start work first: the case
    fails, after showing what the signal did then."""
    proc = ctx.program.proc
    deadline = time.monotonic() + STATE_BOUND_S
    while True:
        try:
            status = process_status(proc.pid)
        except (FileNotFoundError, ProcessLookupError):
            status = None
        if status is None or proc.poll() is not None:
            raise CaseFailed(f"the program ended ({proc.poll()}) before it caught the termination signals")
        if int(status["SigCgt"].strip(), 16) & TERMINATION_MASK == TERMINATION_MASK:
            return time.monotonic()
        threads = int(status["Threads"])
        if threads > 1:
            proc.send_signal(SIGNALS[name])
            try:
                rc = proc.wait(END_BOUND_S)
            except subprocess.TimeoutExpired:
                rc = "still running"
            raise CaseFailed(f"the program ran {threads} threads before it caught the termination signals; "
                             f"{name} then ended it with {rc}")
        if time.monotonic() > deadline:
            raise CaseFailed("the program never caught the termination signals")
        time.sleep(0.0005)


def signal_after_start(name, ms):
    def run(ctx):
        start = await_first_instant(ctx, name)
        time.sleep(max(0.0, start + ms / 1000 - time.monotonic()))
        ctx.program.proc.send_signal(SIGNALS[name])
    return TimedEnd(f"{name} {ms} ms after the start", run)


def second_signal(first, second, ms, attempt):
    """The first signal, then the second once ms have passed. Meanwhile the
    program is watched: should it stop catching the signals while it still
    runs (its handlers given back during its teardown), the second signal
    goes at once, and the case fails with what it did then."""
    def run(ctx):
        proc = ctx.program.proc
        proc.send_signal(SIGNALS[first])
        due = time.monotonic() + ms / 1000
        while time.monotonic() < due:
            try:
                caught = int(process_status(proc.pid)["SigCgt"].strip(), 16) & TERMINATION_MASK
            except (FileNotFoundError, ProcessLookupError):
                return
            if caught != TERMINATION_MASK and proc.poll() is None:
                proc.send_signal(SIGNALS[second])
                try:
                    rc = proc.wait(END_BOUND_S)
                except subprocess.TimeoutExpired:
                    rc = "still running"
                raise CaseFailed(f"the program stopped catching the termination signals while it still ran; "
                                 f"{second} then ended it with {rc}")
            time.sleep(0.0005)
        proc.send_signal(SIGNALS[second])
    return TimedEnd(f"{first}, then {second} {ms} ms later (try {attempt})", run)


def reach_the_start(ctx):
    """Nothing: the end watches the start itself."""


# A session manager, or an impatient Ctrl+C, sends a second signal while
# the program is on its way out: each timing tried often enough that a
# fault meeting one in five would show. And a signal at the program's first
# instant, and as its start goes on.
SECOND_SIGNAL_TRIES = 5
CASES += [
    Case("a second signal", reach_nothing,
         [second_signal(first, second, ms, attempt)
          for first, second in (("SIGTERM", "SIGINT"), ("SIGTERM", "SIGTERM"))
          for ms in (30, 100, 200)
          for attempt in range(1, SECOND_SIGNAL_TRIES + 1)],
         group="signals"),
    Case("the start", reach_the_start,
         [signal_after_start(name, ms) for ms in (0, 50, 100) for name in SIGNALS],
         group="signals"),
]


# --- lists: a long list loading, a list whose file does not answer ---
# A list of 100,000 items, its files hard links to two short WMA files
# (read through the container library: a load of seconds, as a user's
# collection takes), and a share that stops answering: a file system of the
# test's own (stall_fs, its path in KELVANE_STALL_FS) on which a file named
# stall-stat-*, stall-open-* or stall-read-* never answers that request; it
# writes each request it holds to its log. Each is made once for the group
# and torn down when the test ends, however it ends (the file system also
# ends with the process that started it). Every case ends within
# LISTS_END_BOUND_S of its state and leaves the list files as they were.
import atexit  # noqa: E402
import ctypes  # noqa: E402
import hashlib  # noqa: E402
import struct  # noqa: E402

# The other cases end in 0.1-1.6 s under the sanitizers; a load that holds
# the way out takes the rest of its load (seconds) or never ends.
LISTS_END_BOUND_S = 6.0
LONG_LIST_ITEMS = 100_000
LIST_FIELDS = ["Inc", "Type", "Item Name", "COL_FILE", "COL_RANGE_ALL", "COL_RANGE_START_TIME",
               "COL_RANGE_LENGTH_TIME", "COL_TAG_ALBUM", "COL_TAG_ARTIST", "COL_TAG_COMMENT", "COL_TAG_GEN",
               "COL_TAG_YEAR", "COL_TAG_TITLE", "COL_TAG_TRACK"]
NOT_ANSWERING = "does not answer"


def list_record(name, path):
    values = {"Inc": "1", "Type": "Audio", "Item Name": name, "COL_FILE": path, "COL_RANGE_ALL": "1"}
    return "<ITEM>" + "".join(f"<{k}>{values.get(k, '')}</{k}>" for k in LIST_FIELDS) + "</ITEM>"


class ListsFixtures:
    """What the lists cases share: the folder of links, the long list's text, the share."""

    def __init__(self):
        self._root = None
        self.share = None
        self.long_text = None
        self.songs = []

    @property
    def root(self):
        if self._root is None:
            self._root = tempfile.mkdtemp(prefix="kelvane-way-out-lists-")
        return self._root

    def song(self, i):
        """The i-th short WMA file (3 s), made on first use."""
        while len(self.songs) <= i:
            path = os.path.join(self.root, f"song{len(self.songs)}.wma")
            subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                            f"sine=frequency={440 + 110 * len(self.songs)}:duration=3", "-c:a", "wmav2", "-y", path],
                           check=True)
            self.songs.append(path)
        return self.songs[i]

    def long_list(self):
        """The 100,000 items' list text, each item a file of its own (a link)."""
        if self.long_text is None:
            links = os.path.join(self.root, "links")
            os.makedirs(links)
            records = []
            for i in range(LONG_LIST_ITEMS):
                # A file takes at most 65,000 names.
                path = os.path.join(links, f"{i:06d}.wma")
                os.link(self.song(i // 50_000), path)
                records.append(list_record(f"{i:06d}", path))
            self.long_text = ("".join(records) + "\r\n").encode()
            self.links = links
        return self.long_text

    def stalling_share(self):
        if self.share is None:
            program = os.environ.get("KELVANE_STALL_FS")
            if not program:
                raise CaseFailed("KELVANE_STALL_FS names no stalling file system")
            try:
                os.close(os.open("/dev/fuse", os.O_RDWR))
            except OSError as e:
                raise CaseSkipped(f"no FUSE file system can be mounted here (/dev/fuse: {e.strerror})")
            self.share = StallingShare(program, self.root)
        return self.share

    def close(self):
        if self.share:
            self.share.close()
        if self._root:
            shutil.rmtree(self._root, ignore_errors=True)


class StallingShare:
    def __init__(self, program, root):
        self.mount = os.path.join(root, "share")
        self.log = os.path.join(root, "share.log")
        backing = os.path.join(root, "share-backing")
        os.makedirs(self.mount)
        os.makedirs(backing)
        open(self.log, "w").close()
        err = os.path.join(root, "share.stderr")
        with open(err, "w") as f:
            self.proc = subprocess.Popen([program, backing, self.log, self.mount], stdout=subprocess.DEVNULL, stderr=f)
        deadline = time.monotonic() + 10
        while not os.path.ismount(self.mount):
            if self.proc.poll() is not None:
                with open(err) as f:
                    raise CaseFailed("the stalling file system did not start: " + f.read())
            if time.monotonic() > deadline:
                raise CaseFailed("the stalling file system was not mounted")
            time.sleep(0.02)

    def held(self, what, name):
        with open(self.log) as f:
            return f"{what} /{name}\n" in f.read()

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if os.path.ismount(self.mount):
            subprocess.run(["umount", "-l", self.mount], stderr=subprocess.DEVNULL)


LISTS = ListsFixtures()
atexit.register(LISTS.close)


class FolderOpens:
    """Counts the opens of the files of a folder, as the system reports them."""
    IN_OPEN, IN_Q_OVERFLOW = 0x20, 0x4000

    def __init__(self, folder):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, folder.encode(), self.IN_OPEN) < 0:
            raise CaseFailed(f"cannot watch {folder}: {os.strerror(ctypes.get_errno())}")
        self.count = 0

    def seen(self):
        while True:
            try:
                data = os.read(self.fd, 1 << 16)
            except BlockingIOError:
                return self.count
            at = 0
            while at < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, at)
                at += 16 + length
                # Past an overflow, at least as many as the queue held.
                self.count += 16384 if mask & self.IN_Q_OVERFLOW else 1

    def close(self):
        os.close(self.fd)


def write_lists(ctx, lists):
    """The lists folder of the case, holding lists (name: bytes); the first by name shows at the start."""
    folder = os.path.join(ctx.work, "lists")
    os.makedirs(folder)
    for name, data in lists.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    set_value(ctx.store, "General", "txtToPath", folder + "/")
    ctx.files["lists"] = {os.path.join(folder, n): hashlib.sha256(d).hexdigest() for n, d in lists.items()}


def check_lists_kept(ctx):
    # Counted from the signal: the walk of the window's tree before it, which
    # a load under way answers only between its slices, is the test's own.
    took = time.monotonic() - ctx.files["asked"]
    if took > LISTS_END_BOUND_S:
        raise CaseFailed(f"ended {took:.1f} s after it was asked, past {LISTS_END_BOUND_S:.0f} s")
    for path, digest in ctx.files["lists"].items():
        with open(path, "rb") as f:
            if hashlib.sha256(f.read()).hexdigest() != digest:
                raise CaseFailed(f"the list file {os.path.basename(path)} changed on the way out")


def click_tree_item(ctx, text):
    """A click on the tree's item of that text, as the user's mouse gives it."""
    def item(nodes):
        for acc, role, name in nodes:
            if role != "tree":
                continue
            for i in range(acc.get_child_count()):
                child = acc.get_child_at_index(i)
                if child is not None and child.get_name() == text:
                    return child
        return None
    click(ctx.program.wait_for(f"the tree's item '{text}'", item))


def prepare_long_list(at_start):
    def prepare(ctx):
        # Its last item lies on the share and does not answer: the load, which
        # waits a while for such a file, is still under way when the signal
        # comes, however fast it reads the other 100,000 (a load that ended
        # first would rightly be cleared on exit).
        share = LISTS.stalling_share()
        last = os.path.join(share.mount, f"stall-open-long-{os.path.basename(ctx.work)}.wma")
        text = LISTS.long_list()[:-2] + (list_record("last", last) + "\r\n").encode()
        lists = {"A list.flst": b"", "Long list.flst": text}
        if at_start:
            lists = {"A long list.flst": text}
        write_lists(ctx, lists)
        # A list not read whole must not be cleared as if it were.
        set_value(ctx.store, "General", "chkClearOnExit", "1")
    return prepare


def wait_until(ctx, what, done):
    """Polls done() until it holds; fails at once when the program ends."""
    deadline = time.monotonic() + STATE_BOUND_S
    while not done():
        if ctx.program.proc.poll() is not None:
            raise CaseFailed(f"the program ended ({ctx.program.proc.returncode}) while waiting for {what}\n"
                             + ctx.program.stderr()[-3000:])
        if time.monotonic() > deadline:
            raise CaseFailed(f"{what} never came")
        time.sleep(0.02)


def reach_long_list_at_start(ctx):
    # Its files' opens tell: the window shows only once the load is over.
    opens = FolderOpens(LISTS.links)
    try:
        wait_until(ctx, "the start's load under way", lambda: opens.seen() >= 100)
    finally:
        opens.close()


def reach_long_list_on_click(ctx):
    main_window_shown(ctx)
    # Its files' opens tell, not the window: while a load runs the window
    # answers the accessibility bus only between its slices, so a walk of
    # its tree would come late.
    opens = FolderOpens(LISTS.links)
    try:
        click_tree_item(ctx, "Long list")
        wait_until(ctx, "the click's load under way", lambda: opens.seen() >= 100)
    finally:
        opens.close()


def prepare_share_list(kind, at_start):
    """A list of two healthy items around one on the share whose `kind` request never answers."""
    def prepare(ctx):
        share = LISTS.stalling_share()
        name = f"stall-{kind}-{os.path.basename(ctx.work)}.wma"
        ctx.files["stalled"] = (kind, name)
        text = (list_record("before", LISTS.song(0)) + list_record("on the share", os.path.join(share.mount, name))
                + list_record("after", LISTS.song(1)) + "\r\n").encode()
        write_lists(ctx, {"Share.flst": text} if at_start else {"A list.flst": b"", "Share.flst": text})
    return prepare


def stalled_request(ctx):
    kind, name = ctx.files["stalled"]
    return True if LISTS.stalling_share().held(kind, name) else None


def reach_share_list_at_start(ctx):
    wait_until(ctx, "the start's load waiting for the share", lambda: stalled_request(ctx))


def reach_share_list_on_click(ctx):
    main_window_shown(ctx)
    click_tree_item(ctx, "Share")
    wait_until(ctx, "the load waiting for the share", lambda: stalled_request(ctx))


def reach_share_list_passed_over(ctx):
    """The load went past the file that does not answer: the rows around it are in, the file named."""
    main_window_shown(ctx)
    kind, name = ctx.files["stalled"]
    ctx.program.wait_for("the note on the file that does not answer, and the two other rows",
                         lambda ns: first(ns, "label", contains=name + " " + NOT_ANSWERING)
                         and first(ns, "label", contains="2 Items, "))
    if not stalled_request(ctx):
        raise CaseFailed("the share never saw the request")


CASES += [
    Case("a 100,000-item list loading at the start", reach_long_list_at_start, list(SIGNALS),
         prepare=prepare_long_list(at_start=True), check=check_lists_kept, group="lists"),
    Case("a 100,000-item list loading on a click", reach_long_list_on_click, list(SIGNALS),
         prepare=prepare_long_list(at_start=False), check=check_lists_kept, group="lists"),
    Case("a list whose file never answers, at the start", reach_share_list_at_start, list(SIGNALS),
         prepare=prepare_share_list("read", at_start=True), check=check_lists_kept, group="lists"),
    Case("a list whose file never answers, on a click", reach_share_list_on_click, list(SIGNALS),
         prepare=prepare_share_list("stat", at_start=False), check=check_lists_kept, group="lists"),
    Case("a list whose file never answers, passed over", reach_share_list_passed_over, list(SIGNALS),
         prepare=prepare_share_list("open", at_start=True), check=check_lists_kept, group="lists"),
]


# --- lists: a lists folder on a share that stops answering ---
# The lists folder itself lies on the share: a list file whose look (stat),
# open or read never answers sits among healthy lists, or the folder itself
# never answers. The start shows the main window with the other lists, the
# status bar names what does not answer, a click of such a list is told the
# same way, and every signal still ends the program. Each case has a folder
# of its own on the share, named after its run.

def share_lists_folder(ctx, lists, folder=None):
    """The case's lists folder on the share, holding lists (name: bytes);
    `folder` names it on the share (a name that stalls holds the folder)."""
    share = LISTS.stalling_share()
    folder = folder or f"lists-{os.path.basename(ctx.work)}"
    backing = os.path.join(os.path.dirname(share.mount), "share-backing", folder)
    if lists:
        os.makedirs(backing)
    for name, data in lists.items():
        with open(os.path.join(backing, name), "wb") as f:
            f.write(data)
    seen = os.path.join(share.mount, folder)
    set_value(ctx.store, "General", "txtToPath", seen + "/")
    ctx.files["lists"] = {os.path.join(backing, n): hashlib.sha256(d).hexdigest() for n, d in lists.items()}
    ctx.files["share folder"] = folder
    return seen


def a_healthy_list():
    return (list_record("song", LISTS.song(0)) + "\r\n").encode()


def prepare_share_folder(kind, first):
    """A lists folder on the share: a healthy list and one whose `kind`
    request never answers, the stalled one first by name or not."""
    def prepare(ctx):
        stalled = f"stall-{kind}-{os.path.basename(ctx.work)}.flst"
        healthy = "z list.flst" if first else "A list.flst"
        seen = share_lists_folder(ctx, {healthy: a_healthy_list(), stalled: a_healthy_list()})
        ctx.files["stalled list"] = (kind, stalled, os.path.join(seen, stalled))
    return prepare


def prepare_share_folder_stalled(ctx):
    """A lists folder whose own look never answers."""
    folder = f"stall-stat-lists-{os.path.basename(ctx.work)}"
    seen = share_lists_folder(ctx, {}, folder)
    ctx.files["stalled list"] = ("stat", folder, seen)


def the_share_held(ctx):
    kind, name, _ = ctx.files["stalled list"]
    folder = ctx.files["share folder"]
    path = name if name == folder else f"{folder}/{name}"
    return True if LISTS.stalling_share().held(kind, path) else None


def note_on_screen(ctx, what, text):
    """The label holding text, on screen: the start is over, the main window
    shown, and no box came on the way."""
    def found(nodes):
        label = first(nodes, "label", contains=text)
        return label if label is not None and showing(label) else None
    return ctx.program.wait_for(what, found, wrong=lambda ns: f"a box opened: {windows(ns)}" if boxes(ns) else None)


def note_said(ctx, words):
    """The label that names the stalled file with these words after it."""
    path = ctx.files["stalled list"][2]
    return note_on_screen(ctx, f"the note '{path} {words}'", f"{path} {words}")


TREE_NOT_READ = "does not answer: its list is in the tree, not read."
LOAD_NOT_SHOWN = "does not answer: the list is not shown."


def reach_share_folder_start(words):
    def reach(ctx):
        main_window_shown(ctx)
        note_said(ctx, words)
        wait_until(ctx, "the share holding the look", lambda: the_share_held(ctx))
    return reach


def reach_share_folder_click(ctx):
    main_window_shown(ctx)
    _, name, _ = ctx.files["stalled list"]
    click_tree_item(ctx, name[:-len(".flst")])
    note_said(ctx, LOAD_NOT_SHOWN)
    wait_until(ctx, "the share holding the request", lambda: the_share_held(ctx))


def reach_share_folder_stalled(ctx):
    main_window_shown(ctx)
    _, _, seen = ctx.files["stalled list"]
    note_on_screen(ctx, "the note on the folder", f"The folder {seen}/ does not answer")
    wait_until(ctx, "the share holding the look", lambda: the_share_held(ctx))


def check_share_folder_kept(ctx):
    check_lists_kept(ctx)
    check_settings_kept(ctx)


CASES += [
    Case("a lists folder with a list whose look never answers, at the start",
         reach_share_folder_start(TREE_NOT_READ), list(SIGNALS),
         prepare=prepare_share_folder("stat", first=False), check=check_share_folder_kept, group="lists"),
    Case("a lists folder with a list whose open never answers, at the start",
         reach_share_folder_start(LOAD_NOT_SHOWN), list(SIGNALS),
         prepare=prepare_share_folder("open", first=True), check=check_share_folder_kept, group="lists"),
    Case("a lists folder with a list whose look never answers, on a click", reach_share_folder_click,
         list(SIGNALS), prepare=prepare_share_folder("stat", first=False), check=check_share_folder_kept,
         group="lists"),
    Case("a lists folder with a list whose read never answers, on a click", reach_share_folder_click,
         list(SIGNALS), prepare=prepare_share_folder("read", first=False), check=check_share_folder_kept,
         group="lists"),
    Case("a lists folder that never answers, at the start", reach_share_folder_stalled, list(SIGNALS),
         prepare=prepare_share_folder_stalled, check=check_share_folder_kept, group="lists"),
]


# --- jobs under way ---
# A job under way when the program is ended stops as its Abort stops it:
# the program ends within a few seconds, the window's abort path says what
# it says in the window (for a burn, the disc's state with it) on standard
# error, and nothing is left that looks finished (no written disc at the
# writer, no output file). The writers and drives are images (no hardware);
# the program is the every-tool edition. A job is held "under way" by its
# length: the case waits for the window to show the track being written (a
# conversion: its progress), and checks that the disc is not yet written
# when it sends the signal.

JOB_BOUND_S = 10.0
# Long enough that a burn is seconds from its end when the signal comes (the
# two tracks fill 50 minutes of the disc).
JOB_TRACK_SECONDS = 1500


def job_items(ctx, count=2):
    """Tones of JOB_TRACK_SECONDS as CD audio WAV files, made once for every case."""
    folder = os.path.join(os.path.dirname(ctx.work), "job-items")
    os.makedirs(folder, exist_ok=True)
    paths = []
    for n in range(1, count + 1):
        path = os.path.join(folder, f"track{n}.wav")
        if not os.path.exists(path):
            subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                            f"sine=frequency={220 * n}:duration={JOB_TRACK_SECONDS}:sample_rate=44100",
                            "-ac", "2", "-c:a", "pcm_s16le", "-f", "wav", "-y", path + ".part"], check=True)
            os.rename(path + ".part", path)
        paths.append(path)
    return paths


def prepare_audio_writer(ctx):
    disc = os.path.join(ctx.work, "disc")
    os.makedirs(disc)
    ctx.files["disc"] = disc
    ctx.files["cue"] = os.path.join(disc, "out.cue")
    ctx.env["KELVANE_CD_WRITERS"] = ctx.files["cue"]


def prepare_list_of(ctx, paths):
    lists = os.path.join(ctx.work, "lists")
    os.makedirs(lists)
    with open(os.path.join(lists, "A.flst"), "w", newline="") as f:
        for path in paths:
            f.write(f"<ITEM><Inc>1</Inc><Type>Audio</Type><Item Name>{os.path.basename(path)}</Item Name>"
                    f"<COL_FILE>{path}</COL_FILE></ITEM>\r\n")
    set_value(ctx.store, "General", "txtToPath", lists + "/")


def prepare_audio_burn(ctx):
    prepare_audio_writer(ctx)
    prepare_list_of(ctx, job_items(ctx))


def prepare_duplicator_burn(ctx):
    prepare_audio_writer(ctx)
    # The source disc: an image of the same tracks, made once for every case.
    folder = os.path.join(os.path.dirname(ctx.work), "job-items")
    cue = os.path.join(folder, "album.cue")
    if not os.path.exists(cue):
        starts = []
        paths = job_items(ctx)
        with open(os.path.join(folder, "album.bin"), "wb") as out:
            for path in paths:
                starts.append(out.tell() // 2352)
                with open(path, "rb") as f:
                    head = f.read(4096)
                    f.seek(head.index(b"data") + 8)
                    shutil.copyfileobj(f, out, 1 << 20)
                out.write(b"\0" * (-out.tell() % 2352))
        with open(cue + ".part", "w") as f:
            f.write('FILE "album.bin" BINARY\n')
            for n, start in enumerate(starts, 1):
                f.write(f"  TRACK {n:02d} AUDIO\n"
                        f"    INDEX 01 {start // 4500:02d}:{start // 75 % 60:02d}:{start % 75:02d}\n")
        os.rename(cue + ".part", cue)
    ctx.env["KELVANE_CD_IMAGES"] = cue


def disc_not_written(ctx):
    """The burn is under way: the writer's disc is not written yet."""
    if os.path.exists(ctx.files["cue"]):
        raise CaseFailed("the burn ended before the signal: the case held nothing under way")


def writing_shown(ctx, window):
    # The disc written is the burn's end: a "Done." label may be the end of
    # the duplicator's rip, before its burn.
    ctx.program.wait_for(f"the {window} writing a track",
                         lambda ns: first(ns, "label", "Writing track..."),
                         wrong=lambda ns: "the burn ended" if os.path.exists(ctx.files["cue"]) else None)
    disc_not_written(ctx)


def reach_audio_burn(ctx):
    main_window_shown(ctx)
    choose(ctx.program, "Tools", "Audio CD Maker")
    ctx.program.wait_for("the Audio CD Burner", lambda ns: first(ns, "dialog", "Audio CD Burner"))
    ctx.program.wait_for("a blank disc in the writer", lambda ns: first(ns, "label", "OK - Ready to be burn."))
    press(ctx.program, "push button", "Burn")
    writing_shown(ctx, "Audio CD Burner")


def reach_duplicator_burn(ctx):
    main_window_shown(ctx)
    choose(ctx.program, "Tools", "Audio CD Duplicator")
    ctx.program.wait_for("the source disc read", lambda ns: first(ns, "label", "OK: 2 CDA tracks"))
    press(ctx.program, "push button", "Duplicate")
    writing_shown(ctx, "Audio CD Duplicator")


def check_burn_aborted(window):
    def check(ctx):
        err = ctx.program.stderr()
        said = f"{window}: Aborted. The disc in W: out.cue: OK - Ready to be burn."
        if said not in err:
            raise CaseFailed(f"standard error does not say '{said}':\n{err[-3000:]}")
        left = sorted(os.listdir(ctx.files["disc"]))
        if left:
            raise CaseFailed(f"the writer's folder holds {left}")
    return check


def reach_conversion(ctx):
    main_window_shown(ctx)
    ctx.files["outputs"] = os.path.join(ctx.program_dir, "Main")
    ctx.files["outputs before"] = sorted(os.listdir(ctx.files["outputs"]))
    choose(ctx.program, "Tools", "Audio Converter")
    ctx.program.wait_for("the Audio Converter", lambda ns: first(ns, "dialog", "Audio Converter"))
    press(ctx.program, "push button", "Convert")
    ctx.program.wait_for("the conversion's progress",
                         lambda ns: next((a for a, r, n in ns if r == "dialog" and n.startswith("Converting... [")), None))


def check_conversion_aborted(ctx):
    err = ctx.program.stderr()
    if "Audio Converter: Aborted." not in err:
        raise CaseFailed(f"standard error does not say 'Audio Converter: Aborted.':\n{err[-3000:]}")
    new = sorted(set(os.listdir(ctx.files["outputs"])) - set(ctx.files["outputs before"]))
    if new:
        raise CaseFailed(f"the conversion left {new}")


JOB_ENDS = list(SIGNALS)

CASES += [
    Case("an audio CD burn under way", reach_audio_burn, JOB_ENDS, prepare=prepare_audio_burn,
         check=check_burn_aborted("Audio CD Burner"), group="jobs", bound=JOB_BOUND_S),
    Case("a duplicator burn under way", reach_duplicator_burn, JOB_ENDS, prepare=prepare_duplicator_burn,
         check=check_burn_aborted("Audio CD Duplicator"), group="jobs", bound=JOB_BOUND_S),
    Case("a conversion under way", reach_conversion, JOB_ENDS, prepare=prepare_audio_burn,
         check=check_conversion_aborted, group="jobs", bound=JOB_BOUND_S),
]


# --- the quit: what it waits for, and what it leaves ---
# The tags editor reading a file on a share that stopped answering (its open,
# or its read, never returns), and the data CD maker copying a file whose
# share stops as the copy reads it, and a look at a data writer's drive that
# never answers: nothing is written, so the way out waits for none of them,
# and the program ends within QUIT_BOUND_S. And the CD makers,
# opened, or opened and closed: the way out stores none of the choices the
# user left alone. The every-tool edition, with the stalling file system of
# the lists group (its "stall-later-" names stop answering once its folder
# holds ".stalled").

QUIT_BOUND_S = 15.0
COPY_ONLY = "Do not convert the source files - Burn the files with the same format as they are."
LEFT_ALONE = ("chkOpenCDdrive", "cmbEngine")


def share_backing():
    LISTS.stalling_share()
    return os.path.join(LISTS.root, "share-backing")


def share_goes_on():
    stalled = os.path.join(share_backing(), ".stalled")
    if os.path.exists(stalled):
        os.remove(stalled)


def share_held(kind, name):
    return True if LISTS.stalling_share().held(kind, name) else None


def in_window(program, title, role, name):
    """The control of that role and name in the dialog of that title."""
    def found(nodes):
        window = first(nodes, "dialog", title)
        return first(list(walk(window)), role, name) if window is not None else None
    return program.wait_for(f"the {role} '{name}' of the {title}", found)


def tone_wav(path):
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "pcm_s16le",
                    "-y", path], check=True)
    return path


def prepare_editor_stall(kind):
    """The file the editor opens lies on the share, its `kind` request never answered."""
    def prepare(ctx):
        share = LISTS.stalling_share()
        name = f"stall-{kind}-{os.path.basename(ctx.work)}.mp3"
        ctx.files["stalled"] = (kind, name)
        ctx.files["stalled path"] = os.path.join(share.mount, name)
    return prepare


def reach_editor_stall(ctx):
    open_in_tags_editor(ctx, ctx.files["stalled path"])
    kind, stalled = ctx.files["stalled"]
    wait_until(ctx, f"the editor's {kind} waiting for the share", lambda: share_held(kind, stalled))


def prepare_copy_stall(ctx):
    """A list of one file on the share, which answers until the case stops it; a blank data disc."""
    share_goes_on()
    name = f"stall-later-{os.path.basename(ctx.work)}.wav"
    tone_wav(os.path.join(share_backing(), name))
    ctx.files["stalled"] = ("read", name)
    prepare_list_of(ctx, [os.path.join(LISTS.stalling_share().mount, name)])
    disc = os.path.join(ctx.work, "disc")
    os.makedirs(disc)
    ctx.files["disc"] = disc
    ctx.env["KELVANE_DATA_WRITERS"] = os.path.join(disc, "out.iso")


def reach_copy_stall(ctx):
    program = ctx.program
    main_window_shown(ctx)
    program.wait_for("the list's item", lambda ns: first(ns, "label", contains="1 Items, "))
    choose(program, "Tools", "MP3 CD Maker")
    do(in_window(program, "MP3 CD Maker", "check box", COPY_ONLY), "Toggle")
    # The share stops now, the file read, and the copy begins.
    open(os.path.join(share_backing(), ".stalled"), "w").close()
    do(in_window(program, "MP3 CD Maker", "push button", "Burn"), "Press")
    kind, name = ctx.files["stalled"]
    wait_until(ctx, "the copy reading the share that stopped", lambda: share_held(kind, name))


def check_copy_left(ctx):
    share_goes_on()
    kind, name = ctx.files["stalled"]
    left = sorted(os.listdir(ctx.files["disc"]))
    if left:
        raise CaseFailed(f"the disc's folder holds {left}")
    copy = os.path.join(ctx.program_dir, "datacdtmp", name)
    if os.path.exists(copy):
        raise CaseFailed(f"the copy was put in place: {copy}")
    check_settings_kept(ctx)


def prepare_drive_stall(ctx):
    """A data writer whose disc lies on the share and never answers a look at it."""
    share = LISTS.stalling_share()
    name = f"stall-stat-{os.path.basename(ctx.work)}.iso"
    ctx.files["stalled"] = ("stat", name)
    prepare_list_of(ctx, [tone_wav(os.path.join(ctx.work, "tone.wav"))])
    ctx.env["KELVANE_DATA_WRITERS"] = os.path.join(share.mount, name)


def reach_drive_stall(ctx):
    main_window_shown(ctx)
    choose(ctx.program, "Tools", "MP3 CD Maker")
    kind, name = ctx.files["stalled"]
    wait_until(ctx, "the MP3 CD Maker's look at its drive waiting for the share", lambda: share_held(kind, name))


def prepare_cd_maker(ctx):
    prepare_list_of(ctx, [tone_wav(os.path.join(ctx.work, "tone.wav"))])
    disc = os.path.join(ctx.work, "disc")
    os.makedirs(disc)
    ctx.env["KELVANE_CD_WRITERS"] = os.path.join(disc, "out.cue")
    ctx.env["KELVANE_DATA_WRITERS"] = os.path.join(disc, "out.iso")


def reach_cd_maker(item, title, close):
    def reach(ctx):
        main_window_shown(ctx)
        choose(ctx.program, "Tools", item)
        ctx.program.wait_for(f"the {title}", lambda ns: first(ns, "dialog", title))
        if close:
            do(in_window(ctx.program, title, "push button", "Exit"), "Press")
            ctx.program.wait_for(f"the {title} closed",
                                 lambda ns: True if first(ns, "dialog", title) is None else None)
    return reach


def check_left_alone(ctx):
    stored = [k for k in store_values(ctx.store) if k.rsplit("\\", 1)[-1] in LEFT_ALONE]
    if stored:
        raise CaseFailed(f"stored though the user left them alone: {stored}")
    check_settings_kept(ctx)


CASES += [
    Case("the MP3 Tags Editor opening a file whose open never answers", reach_editor_stall, list(SIGNALS),
         prepare=prepare_editor_stall("open"), check=check_settings_kept, group="quit", bound=QUIT_BOUND_S),
    Case("the MP3 Tags Editor opening a file whose read never answers", reach_editor_stall, list(SIGNALS),
         prepare=prepare_editor_stall("read"), check=check_settings_kept, group="quit", bound=QUIT_BOUND_S),
    Case("the MP3 CD Maker copying a file whose share stopped", reach_copy_stall, list(SIGNALS),
         prepare=prepare_copy_stall, check=check_copy_left, group="quit", bound=QUIT_BOUND_S),
    Case("the MP3 CD Maker looking at a drive that never answers", reach_drive_stall, list(SIGNALS),
         prepare=prepare_drive_stall, check=check_settings_kept, group="quit", bound=QUIT_BOUND_S),
    Case("the Audio CD Maker open", reach_cd_maker("Audio CD Maker", "Audio CD Burner", False), ["SIGTERM"],
         prepare=prepare_cd_maker, check=check_left_alone, group="quit"),
    Case("the Audio CD Maker opened and closed", reach_cd_maker("Audio CD Maker", "Audio CD Burner", True),
         ["SIGTERM", "Exit"], prepare=prepare_cd_maker, check=check_left_alone, group="quit"),
    Case("the MP3 CD Maker open", reach_cd_maker("MP3 CD Maker", "MP3 CD Maker", False), ["SIGTERM"],
         prepare=prepare_cd_maker, check=check_left_alone, group="quit"),
    Case("the MP3 CD Maker opened and closed", reach_cd_maker("MP3 CD Maker", "MP3 CD Maker", True),
         ["SIGTERM", "Exit"], prepare=prepare_cd_maker, check=check_left_alone, group="quit"),
]


# --- lists: an edit of a list whose share stops answering ---
# The list is read whole from the share (a "stall-later-" name), then the
# share stops; the user's edit (Mark/Unmark All) saves off the window's
# thread: the window answers and the status bar says the change is not saved
# yet. Every way out then ends the program without waiting for the share:
# the list file as it was, nothing half written beside it, and standard error
# saying that the list was not saved.

SAVE_NOT_ANSWERING = "does not answer: the list's last changes are not saved yet."


def prepare_share_save(ctx):
    share_goes_on()
    name = f"stall-later-{os.path.basename(ctx.work)}.flst"
    seen = share_lists_folder(ctx, {name: a_healthy_list()})
    ctx.files["saved list"] = (name, os.path.join(seen, name))


def save_held(ctx):
    """The share holds the save's file: its creation beside the list."""
    name, _ = ctx.files["saved list"]
    with open(LISTS.stalling_share().log) as f:
        return True if f"create /{ctx.files['share folder']}/{name}." in f.read() else None


def reach_share_save(ctx):
    program = ctx.program
    main_window_shown(ctx)
    program.wait_for("the list's item", lambda ns: first(ns, "label", contains="1 Items, "))
    open(os.path.join(share_backing(), ".stalled"), "w").close()
    press(program, "push button", "Mark/Unmark All")
    wait_until(ctx, "the save waiting for the share", lambda: save_held(ctx))
    _, path = ctx.files["saved list"]
    note_on_screen(ctx, "the note on the save", f"{path} {SAVE_NOT_ANSWERING}")


def check_share_save(ctx):
    share_goes_on()
    name, path = ctx.files["saved list"]
    err = ctx.program.stderr()
    said = f"The items list {path} may not hold its last changes: its file does not answer."
    if said not in err:
        raise CaseFailed(f"standard error does not say '{said}':\n{err[-3000:]}")
    backing = os.path.join(share_backing(), ctx.files["share folder"])
    left = sorted(os.listdir(backing))
    if left != [name]:
        raise CaseFailed(f"the list's folder holds {left}")
    check_lists_kept(ctx)
    check_settings_kept(ctx)


CASES += [
    Case("an edit of a list whose share stopped answering", reach_share_save, ["SIGTERM", "SIGINT", "Exit"],
         prepare=prepare_share_save, check=check_share_save, group="lists", bound=QUIT_BOUND_S),
]


# --- the CD makers on a drive, a share or a disc image that never answers ---
# The window answers while the stall lasts: each case reaches the window's
# own words for what does not answer (the program's own bounds), and where
# the window takes input, its answer to a click, before the program is ended.
# The every-tool edition over the stalling file system of the lists group.

DRIVE_SILENT = "The drive does not answer."


def label_in_window(program, title, text):
    def found(nodes):
        window = first(nodes, "dialog", title)
        return first(list(walk(window)), "label", text) if window is not None else None
    return program.wait_for(f"'{text}' in the {title}", found)


def toggled_on(ctx, title, name):
    """A click on the window's check box, and the box showing it ticked."""
    box = in_window(ctx.program, title, "check box", name)
    do(box, "Toggle")

    def ticked(nodes):
        acc = in_window(ctx.program, title, "check box", name)
        return acc if acc.get_state_set().contains(Atspi.StateType.CHECKED) else None
    ctx.program.wait_for(f"the {title}'s '{name}' ticked", ticked)


class HeldLook:
    """Looks at a name on the share, again and again, from a process of the
    test's own until the share holds one: from then on, the system asks the
    share (which holds the look) for that name, and answers no look from what
    it remembered of it."""

    def __init__(self, path):
        self.proc = subprocess.Popen([sys.executable, "-c", "import os, sys\nwhile True: os.stat(sys.argv[1])", path],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def prepare_size_stall(ctx):
    """A list of one file on the share whose looks stop answering once the case stops the share; a blank data disc."""
    share_goes_on()
    name = f"stall-later-stat-{os.path.basename(ctx.work)}.wav"
    tone_wav(os.path.join(share_backing(), name))
    path = os.path.join(LISTS.stalling_share().mount, name)
    ctx.files["stalled"] = ("stat", name)
    ctx.files["stalled path"] = path
    prepare_list_of(ctx, [path])
    disc = os.path.join(ctx.work, "disc")
    os.makedirs(disc)
    ctx.files["disc"] = disc
    ctx.env["KELVANE_DATA_WRITERS"] = os.path.join(disc, "out.iso")


def reach_size_stall(ctx):
    program = ctx.program
    main_window_shown(ctx)
    program.wait_for("the list's item", lambda ns: first(ns, "label", contains="1 Items, "))
    choose(program, "Tools", "MP3 CD Maker")
    toggled_on(ctx, "MP3 CD Maker", COPY_ONLY)
    # The share stops, and a look of the test's own waits there.
    open(os.path.join(share_backing(), ".stalled"), "w").close()
    kind, name = ctx.files["stalled"]
    look = HeldLook(ctx.files["stalled path"])
    ctx.files["held look"] = look
    wait_until(ctx, "the share holding a look at the source", lambda: share_held(kind, name))
    do(in_window(program, "MP3 CD Maker", "push button", "Burn"), "Press")
    program.wait_for("the MP3 CD Maker naming the source that does not answer",
                     lambda ns: first(ns, "alert", contains="It does not answer."))


def check_size_left(ctx):
    ctx.files["held look"].close()
    share_goes_on()
    left = sorted(os.listdir(ctx.files["disc"]))
    if left:
        raise CaseFailed(f"the disc's folder holds {left}")
    check_settings_kept(ctx)


def prepare_writer_silent(variable, suffix):
    """A writer (or a disc image) whose file lies on the share and never answers a look at it, and a list of one tone."""
    def prepare(ctx):
        share = LISTS.stalling_share()
        name = f"stall-stat-{os.path.basename(ctx.work)}{suffix}"
        ctx.files["stalled"] = ("stat", name)
        prepare_list_of(ctx, [tone_wav(os.path.join(ctx.work, "tone.wav"))])
        ctx.env[variable] = os.path.join(share.mount, name)
    return prepare


def reach_data_writer_silent(ctx):
    main_window_shown(ctx)
    choose(ctx.program, "Tools", "MP3 CD Maker")
    label_in_window(ctx.program, "MP3 CD Maker", DRIVE_SILENT)
    kind, name = ctx.files["stalled"]
    wait_until(ctx, "the share holding the look at the writer", lambda: share_held(kind, name))
    toggled_on(ctx, "MP3 CD Maker", COPY_ONLY)


def reach_audio_writer_silent(ctx):
    main_window_shown(ctx)
    choose(ctx.program, "Tools", "Audio CD Maker")
    label_in_window(ctx.program, "Audio CD Burner", DRIVE_SILENT)
    kind, name = ctx.files["stalled"]
    wait_until(ctx, "the share holding the look at the writer", lambda: share_held(kind, name))


def reach_source_image_silent(ctx):
    main_window_shown(ctx)
    choose(ctx.program, "Tools", "Audio CD Duplicator")
    label_in_window(ctx.program, "Audio CD Duplicator", "'Z:\\' does not answer.")
    kind, name = ctx.files["stalled"]
    wait_until(ctx, "the share holding the look at the image", lambda: share_held(kind, name))


def prepare_add_stall(ctx):
    """A list of one file on the share, which answers until the case stops it; a blank audio writer."""
    share_goes_on()
    name = f"stall-later-{os.path.basename(ctx.work)}.wav"
    tone_wav(os.path.join(share_backing(), name))
    ctx.files["stalled"] = ("read", name)
    prepare_list_of(ctx, [os.path.join(LISTS.stalling_share().mount, name)])
    prepare_audio_writer(ctx)


def reach_add_stall(ctx):
    program = ctx.program
    main_window_shown(ctx)
    program.wait_for("the list's item", lambda ns: first(ns, "label", contains="1 Items, "))
    choose(program, "Tools", "Audio CD Maker")
    label_in_window(program, "Audio CD Burner", "OK - Ready to be burn.")
    # The share stops, the item listed, and the burn reads it as a track.
    open(os.path.join(share_backing(), ".stalled"), "w").close()
    do(in_window(program, "Audio CD Burner", "push button", "Burn"), "Press")
    kind, name = ctx.files["stalled"]
    wait_until(ctx, "the burn reading the share that stopped", lambda: share_held(kind, name))
    program.wait_for("the Audio CD Maker left with nothing to burn",
                     lambda ns: first(ns, "alert", contains="Nothing to burn."))


def check_add_left(ctx):
    share_goes_on()
    left = sorted(os.listdir(ctx.files["disc"]))
    if left:
        raise CaseFailed(f"the writer's folder holds {left}")
    check_settings_kept(ctx)


CASES += [
    Case("the MP3 CD Maker measuring a source whose look never answers", reach_size_stall, ["SIGTERM"],
         prepare=prepare_size_stall, check=check_size_left, group="quit", bound=QUIT_BOUND_S),
    Case("the MP3 CD Maker open on a writer that never answers", reach_data_writer_silent, ["SIGTERM", "Exit"],
         prepare=prepare_writer_silent("KELVANE_DATA_WRITERS", ".iso"), check=check_settings_kept, group="quit",
         bound=QUIT_BOUND_S),
    Case("the Audio CD Maker open on a writer that never answers", reach_audio_writer_silent, ["SIGTERM"],
         prepare=prepare_writer_silent("KELVANE_CD_WRITERS", ".cue"), check=check_settings_kept, group="quit",
         bound=QUIT_BOUND_S),
    Case("the Audio CD Duplicator open on a disc image that never answers", reach_source_image_silent, ["SIGTERM"],
         prepare=prepare_writer_silent("KELVANE_CD_IMAGES", ".cue"), check=check_settings_kept, group="quit",
         bound=QUIT_BOUND_S),
    Case("the Audio CD Maker adding an item whose share stopped", reach_add_stall, ["SIGTERM"],
         prepare=prepare_add_stall, check=check_add_left, group="quit", bound=QUIT_BOUND_S),
]


# --- running a case ---

def end_program(ctx, end):
    if isinstance(end, TimedEnd):
        end.run(ctx)
    elif end in SIGNALS:
        ctx.program.proc.send_signal(SIGNALS[end])
    elif end == "Exit":
        choose_exit(ctx)
    elif end == "close":
        close_main_window(ctx)


def await_end(ctx, seen):
    """Waits for the program to end; fails at once when something new opens."""
    program = ctx.program
    deadline = time.monotonic() + END_BOUND_S
    while program.proc.poll() is None:
        if time.monotonic() > deadline:
            raise CaseFailed(f"still running {END_BOUND_S:.0f} s after it was ended; open: {windows(program.nodes())}")
        try:
            now = windows(program.nodes())
        except GLib.Error:
            now = []
        new = [w for w in now if w not in seen]
        if new:
            raise CaseFailed(f"the way out opened {new}")
        time.sleep(0.05)
    return program.proc.returncode


def run_case(args, desktop, base, pristine_store, program_dir, case, end):
    work = tempfile.mkdtemp(dir=base)
    store = os.path.join(work, "registry")
    shutil.copytree(pristine_store, store)
    ctx = Context(work, store, program_dir)
    case.prepare(ctx)
    ctx.program = Program(args, desktop, work, store, program_dir, case.read_only_store,
                          dict(case.env or {}, **ctx.env))
    try:
        case.reach(ctx)
        ctx.values_at_state = store_values(store)
        seen = windows(ctx.program.nodes())
        asked = time.monotonic()
        ctx.files["asked"] = asked
        end_program(ctx, end)
        # The other program lets the file go: the write may now win the race
        # with the way out's cancel, or lose it.
        if ctx.lock:
            ctx.lock.close()
            ctx.lock = None
        rc = await_end(ctx, seen)
        took = time.monotonic() - asked
        err = ctx.program.stderr()
        if rc != 0:
            raise CaseFailed(f"exit code {rc}\n{err[-4000:]}")
        if any(m in err for m in SANITIZER_MARKS):
            raise CaseFailed("a sanitizer report:\n" + err[-6000:])
        if case.bound is not None and took > case.bound:
            raise CaseFailed(f"ended {took:.1f} s after it was asked, past its bound of {case.bound:.0f} s")
        case.check(ctx)
        return took
    finally:
        ctx.program.kill()
        if ctx.lock:
            ctx.lock.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--setup", required=True)
    parser.add_argument("--only", action="append", default=[], help="run only the cases whose name holds this")
    parser.add_argument("--end", action="append", default=[], help="run only these ends")
    parser.add_argument("--group", action="append", default=[], help="run only the cases of these groups")
    args = parser.parse_args()

    base = tempfile.mkdtemp(prefix="kelvane-way-out-")
    failed = passed = skipped = 0
    desktop = None
    try:
        desktop = Desktop(base)
        # One program folder for every case (each case runs alone); a store to copy for each.
        program_dir = os.path.join(base, "program")
        pristine = os.path.join(base, "store")
        os.makedirs(program_dir)
        subprocess.run([args.setup, "--program-dir", program_dir],
                       env=dict(desktop.env, KELVANE_REGISTRY_ROOT=pristine, QT_QPA_PLATFORM="offscreen"),
                       check=True, stdout=subprocess.DEVNULL)
        for case in CASES:
            if args.only and not any(o in case.name for o in args.only):
                continue
            if args.group and case.group not in args.group:
                continue
            for end in case.ends:
                if args.end and end not in args.end:
                    continue
                label = f"{case.name} + {end}"
                try:
                    took = run_case(args, desktop, base, pristine, program_dir, case, end)
                    passed += 1
                    print(f"ok    {label} (ended in {took:.1f} s)", flush=True)
                except CaseFailed as e:
                    failed += 1
                    print(f"FAIL  {label}: {e}", flush=True)
                except CaseSkipped as e:
                    skipped += 1
                    print(f"skip  {label}: {e}", flush=True)
    finally:
        if desktop:
            desktop.close()
        shutil.rmtree(base, ignore_errors=True)
    print(f"{passed} passed, {failed} failed" + (f", {skipped} skipped" if skipped else ""))
    return 1 if failed or not (passed or skipped) else 0


if __name__ == "__main__":
    sys.exit(main())
