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

import sys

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


def main():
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
