"""The set-up's first start as a screen reader meets it, with accessibility on before it starts.

Run on a desktop of its own (tests/support/with_desktop.sh); the argument is sekora-settings.
Reads the dialog through AT-SPI from outside, as Orca does, while the keyboard drives it: the
recipients start empty; the found server is said once, after the form has changed, and the
change raises no description events on fields nobody can reach; a list reports its value when
Tab reaches it; the empty password field gives no selection event before its focus (Orca then
says "Text unselected" instead of its name).
"""
import os
import subprocess
import sys

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from atspi_checks import application, check, find, pump, summary, wait_for  # noqa: E402


AUTOCONFIG = """<?xml version="1.0"?>
<clientConfig version="1.1"><emailProvider id="example.test"><outgoingServer type="smtp">
<hostname>mail.example.test</hostname><port>32073</port><socketType>SSL</socketType>
<authentication>password-cleartext</authentication><username>%EMAILADDRESS%</username>
</outgoingServer></emailProvider></clientConfig>
"""
FOUND = "example.test のメール サーバー mail.example.test が見つかりました。"

def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def key(*names):
    for name in names:
        subprocess.run(["xdotool", "key", name], check=True)
        pump(0.5)


def main():
    program = sys.argv[1]
    isp = os.path.join(os.environ["XDG_CONFIG_DIRS"], "sekora", "isp")
    os.makedirs(isp, exist_ok=True)
    with open(os.path.join(isp, "example.test.xml"), "w", encoding="utf-8") as f:
        f.write(AUTOCONFIG)

    events = []

    focus = []

    def record(event):
        source = event.source
        if event.type == "object:state-changed:focused" and event.detail1:
            focus[:] = [source]
        try:
            showing = source.getState().contains(pyatspi.STATE_SHOWING)
            events.append((event.type, source.getRoleName(), source.name, event.detail1, showing))
        except Exception:  # an object gone meanwhile
            pass

    pyatspi.Registry.registerEventListener(
        record, "object:state-changed:focused", "object:state-changed:showing",
        "object:property-change:accessible-description", "object:property-change:accessible-name",
        "object:text-selection-changed")
    app_process = subprocess.Popen([program], env=dict(os.environ, LANG="ja_JP.UTF-8"))
    try:
        check(wait_for(lambda: application(pyatspi.Registry, "sekora") is not None),
              "the set-up reaches the AT-SPI bus")
        app = application(pyatspi.Registry, "sekora")
        check(wait_for(lambda: find(app, "text", "差出人アドレス") is not None),
              "the address field is there")
        for name in ("宛先 1 (部長)", "宛先 2 (課長)"):
            node = find(app, "text", name)
            check(node is not None and text_of(node) == "", f"{name} starts empty")
        pump(1.0)

        # The address typed, then Tab: the look-up runs and finds the administrator's server.
        subprocess.run(["xdotool", "type", "--delay", "20", "uketsuke@example.test"], check=True)
        pump(0.5)
        events.clear()
        key("Tab")
        check(wait_for(lambda: any(e[1] == "notification" and e[2].startswith(FOUND)
                                   and e[0].endswith("showing") and e[3] for e in events)),
              "the found server is said")
        pump(1.0)
        said = [e for e in events if e[1] == "notification" and e[0].endswith("showing") and e[3]]
        check(len(said) == 1, f"said once ({len(said)})")
        descriptions = [e for e in events if e[0].endswith("accessible-description")]
        hidden = [e for e in descriptions if not e[4]]
        check(not hidden, f"no hidden field changes its description ({hidden})")
        check(len(descriptions) <= 3, f"few description changes ({len(descriptions)})")
        # The scroll area fits itself once more after any change; that is no change of the form.
        last_change = max(i for i, e in enumerate(events)
                          if e[1] not in ("notification", "scroll bar", "filler"))
        first_said = min(i for i, e in enumerate(events) if e[1] == "notification")
        check(first_said > last_change, "said after the form has changed")

        # Tab to ログイン方法: the list tells its value as it takes the focus.
        events.clear()
        key("Tab", "Tab")
        auth = [e for e in events if e[0].endswith("focused") and e[3]]
        check(auth and auth[-1][1] == "combo box", f"Tab reaches a list ({auth})")
        # Qt names a list by its value; Orca takes the name from the label, and the value from
        # the description.
        combo = focus[0]
        labels = [target.name for relation in combo.getRelationSet()
                  if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
                  for target in (relation.getTarget(i) for i in range(relation.getNTargets()))]
        check(labels == ["ログイン方法"], f"the list is ログイン方法 ({labels})")
        check(combo.description.startswith("パスワード"),
              f"ログイン方法 tells its value ({combo.description!r})")

        # On to the empty password field: its focus comes with no selection event of its own.
        events.clear()
        key("Tab", "Tab")
        focused = [e for e in events if e[0].endswith("focused") and e[3]]
        check(focused and focused[-1][1:3] == ("password text", "パスワード"),
              f"Tab reaches パスワード ({focused})")
        selected = [e for e in events
                    if e[0] == "object:text-selection-changed" and e[1] == "password text"]
        check(not selected, f"no selection event from the empty password field ({selected})")
    finally:
        app_process.terminate()
        app_process.wait(10)
    return summary()


sys.exit(main())
