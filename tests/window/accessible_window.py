"""The note window as a screen reader meets it, with accessibility on before the window exists.

Run on a desktop of its own (tests/support/with_desktop.sh); the argument is the sekora program.
Reads the window through AT-SPI from outside, as Orca does: the two frames are named groups,
each option and check box carries its name and state, a changed state is announced, and after
notes were sent 備考 still takes the focus.
"""
import os
import subprocess
import sys

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from atspi_checks import application, check, find, pump, summary, wait_for  # noqa: E402


def states(node):
    return {pyatspi.stateToString(s) for s in node.getState().getStates()}


def press(node):
    action = node.queryAction()
    action.doAction(0)


def main():
    program = sys.argv[1]
    config = os.path.join(os.environ["XDG_CONFIG_HOME"], "sekora")
    outbox = os.path.join(os.environ["HOME"], "outbox")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "sekora.conf"), "w", encoding="utf-8") as f:
        f.write("[recipients]\nfirst=bucho@example.co.jp\nsecond=kacho@example.co.jp\n"
                "[mail]\ntransport=maildir\nfrom=uketsuke@example.co.jp\n"
                f"maildir={outbox}\n")

    events = []
    pyatspi.Registry.registerEventListener(
        lambda e: events.append((e.type, e.source.name, e.detail1)), "object:state-changed")
    app_process = subprocess.Popen([program], env=dict(os.environ, LANG="ja_JP.UTF-8"))
    try:
        check(wait_for(lambda: application(pyatspi.Registry, "sekora") is not None),
              "the window reaches the AT-SPI bus")
        app = application(pyatspi.Registry, "sekora")
        wait_for(lambda: find(app, "push button", "送信") is not None)

        groups = {
            "連絡の種類": [("radio button", "電話あり", True), ("radio button", "来室", False)],
            "依頼": [("check box", "電話します", True), ("check box", "電話下さい", False),
                     ("check box", "来室したい", False)],
        }
        for group, members in groups.items():
            node = find(app, "panel", group)
            check(node is not None, f"{group} is a group (panel), not a frame")
            for role, name, checked in members:
                member = find(node, role, name) if node else None
                check(member is not None, f"{name} is a {role} inside {group}")
                if member:
                    check(("checked" in states(member)) == checked,
                          f"{name} reports checked={checked}")

        # A change of state is announced, as Orca speaks it.
        events.clear()
        press(find(app, "check box", "電話下さい"))
        check(wait_for(lambda: ("object:state-changed:checked", "電話下さい", 1) in events),
              "ticking 電話下さい is announced")
        events.clear()
        press(find(app, "radio button", "来室"))
        check(wait_for(lambda: ("object:state-changed:checked", "来室", 1) in events),
              "choosing 来室 is announced")

        # Notes sent one after another: 備考 keeps taking the focus, and the options start anew.
        remarks = find(app, "text", "備考")
        for n in range(1, 3):
            pump(1.0)  # a second press at once counts as a double click and is dropped
            press(find(app, "push button", "送信"))
            check(wait_for(lambda: len(os.listdir(os.path.join(outbox, "new"))) == n
                           if os.path.isdir(os.path.join(outbox, "new")) else False),
                  f"note {n} is sent")
            wait_for(lambda: "checked" in states(find(app, "radio button", "電話あり")))
            check("focusable" in states(remarks), f"備考 is focusable after note {n}")
            remarks.queryComponent().grabFocus()
            check(wait_for(lambda: "focused" in states(remarks)),
                  f"備考 takes the focus after note {n}")
            check(find(app, "panel", "連絡の種類") is not None,
                  f"連絡の種類 is still a group after note {n}")
    finally:
        app_process.terminate()
        app_process.wait(10)
    return summary()


sys.exit(main())
