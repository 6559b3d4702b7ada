#!/usr/bin/python3
# Reads a running program's window as a screen reader does, through AT-SPI: one line
# for every slider, check box and radio button of the application whose process id is
# the first argument, in the order of the accessible tree, with what a screen reader
# says of it:
#
#   role <TAB> name <TAB> description <TAB> value <TAB> states
#
# value is a slider's current value (else empty); states is a comma-separated list of
# focused, enabled, checked.  Nothing is printed, and the status is 3, while the
# application is not (yet) on the accessibility bus; 2 when pyatspi is missing.
#
# With `--hear NAME WAS COMMAND...` after the process id it prints instead what a screen
# reader hears while COMMAND runs (xdotool pressing a key, say): a line for each
# description and value the application announces as changed,
#
#   description <TAB> name <TAB> new description
#   value <TAB> name <TAB> new value
#
# until the control NAME has been heard to take a description other than WAS, or a
# minute has passed.
#
# With `--menus` it prints the menu bar's entries instead, each as its path from the bar
# ("File", "File/Load profile"), in the menus' order.  With `--press ENTRY...` it
# chooses the entry at that path ("File" "Exit") as a screen reader's user does; it
# returns when the entry's command has (once a dialog the command opens has closed).
# With `--file-dialog TITLE NAME BUTTON` it answers the file dialog titled TITLE: NAME
# goes into its name field and BUTTON is pressed; the status is 3 while no such dialog
# is up.

import subprocess
import sys
import time

try:
    import pyatspi
except ImportError:
    sys.exit(2)

ROLES = {
    pyatspi.ROLE_SLIDER: "slider",
    pyatspi.ROLE_CHECK_BOX: "check box",
    pyatspi.ROLE_RADIO_BUTTON: "radio button",
}


def application(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def controls(node, out):
    for child in node:
        if child is None:
            continue
        role = child.getRole()
        if role in ROLES:
            out.append(child)
        controls(child, out)


def line(control):
    value = ""
    if control.getRole() == pyatspi.ROLE_SLIDER:
        value = "%d" % round(control.queryValue().currentValue)
    states = control.getState()
    said = [name for state, name in ((pyatspi.STATE_FOCUSED, "focused"),
                                     (pyatspi.STATE_ENABLED, "enabled"),
                                     (pyatspi.STATE_CHECKED, "checked"))
            if states.contains(state)]
    return "\t".join([ROLES[control.getRole()], control.name, control.description, value,
                      ",".join(said)])


def hear(pid, name, was, command):
    from gi.repository import GLib

    heard = []
    start = time.monotonic()

    def on_event(event):
        try:
            source = event.source
            if source.get_process_id() != pid:
                return
            if event.type.startswith("object:property-change:accessible-description"):
                heard.append("description\t%s\t%s" % (source.name, source.description))
            elif (event.type.startswith("object:value-changed") or
                  event.type.startswith("object:property-change:accessible-value")):
                heard.append("value\t%s\t%d" % (source.name,
                                                  round(source.queryValue().currentValue)))
        except Exception:
            pass

    def run_command():
        subprocess.run(command, check=False)
        return False

    awaited = "description\t%s\t" % name

    def done():
        told = any(line.startswith(awaited) and line != awaited + was for line in heard)
        if told or time.monotonic() - start > 60:
            pyatspi.Registry.stop()
            return False
        return True

    pyatspi.Registry.registerEventListener(
        on_event, "object:property-change:accessible-description",
        "object:property-change:accessible-value", "object:value-changed")
    GLib.idle_add(run_command)
    GLib.timeout_add(100, done)
    pyatspi.Registry.start()
    print("\n".join(heard))
    return 0


def menu_entries(node, path, out):
    for child in node:
        if child is None:
            continue
        if child.getRole() == pyatspi.ROLE_MENU_ITEM:
            entry = path + [child.name]
            out.append((entry, child))
            menu_entries(child, entry, out)
        else:
            menu_entries(child, path, out)


def menus(app):
    out = []
    for child in app:
        if child is not None:
            for bar in [child] + [c for c in child if c is not None]:
                if bar.getRole() == pyatspi.ROLE_MENU_BAR:
                    menu_entries(bar, [], out)
    return out


def press(app, path):
    for entry, item in menus(app):
        if entry == path:
            action = item.queryAction()
            names = [action.getName(i) for i in range(action.nActions)]
            action.doAction(names.index("Press") if "Press" in names else 0)
            return 0
    return 3


def all_below(node, out):
    for child in node:
        if child is not None:
            out.append(child)
            all_below(child, out)
    return out


def answer_file_dialog(app, title, name, button):
    for dialog in all_below(app, []):
        if dialog.getRole() != pyatspi.ROLE_DIALOG or dialog.name != title:
            continue
        inside = all_below(dialog, [])
        # The name field is the dialog's one editable text.
        fields = [c for c in inside if c.getRole() == pyatspi.ROLE_TEXT and
                  c.getState().contains(pyatspi.STATE_EDITABLE)]
        buttons = [c for c in inside
                   if c.getRole() == pyatspi.ROLE_PUSH_BUTTON and c.name == button]
        if not fields or not buttons:
            return 3
        fields[0].queryEditableText().setTextContents(name)
        buttons[0].queryAction().doAction(0)
        return 0
    return 3


def main():
    if len(sys.argv) > 2 and sys.argv[2] in ("--menus", "--press", "--file-dialog"):
        app = application(int(sys.argv[1]))
        if app is None:
            return 3
        if sys.argv[2] == "--press":
            return press(app, sys.argv[3:])
        if sys.argv[2] == "--file-dialog" and len(sys.argv) == 6:
            return answer_file_dialog(app, *sys.argv[3:6])
        found = menus(app)
        if not found:
            return 3
        print("\n".join("/".join(entry) for entry, _ in found))
        return 0
    if len(sys.argv) > 5 and sys.argv[2] == "--hear":
        if application(int(sys.argv[1])) is None:
            return 3
        return hear(int(sys.argv[1]), sys.argv[3], sys.argv[4], sys.argv[5:])
    app = application(int(sys.argv[1]))
    if app is None:
        return 3
    found = []
    controls(app, found)
    if not found:
        return 3
    print("\n".join(line(c) for c in found))
    return 0


sys.exit(main())
