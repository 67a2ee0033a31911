#!/usr/bin/env python3
"""The tree's arrows point one way: each folder includes only its own headers
and those of the layers below it; the front ends never include each other
and reach a module through access/ alone, never through the port's owner or
the broker's transport (the bridge, the broker's own front end, uses the
transport); nothing below the window knows a widget; no header includes one
that includes it back."""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1])

# Each layer, and what it may use, nearest first.
below = {
    "platform": [],
    "protocol": ["platform"],
    "settings": ["platform"],
    "owner": ["protocol", "settings", "platform"],
    "rules": ["protocol", "settings", "platform"],
    "link": ["owner", "rules", "protocol", "settings", "platform"],
    "broker": ["link", "owner", "rules", "protocol", "settings", "platform"],
    "access": ["broker", "link", "owner", "rules", "protocol", "settings", "platform"],
}
front_ends = ("window", "ctl", "mqtt", "web")
for front_end in front_ends:
    below[front_end] = ["access", "broker", "link", "owner", "rules", "protocol", "settings", "platform"]

# What the one way in keeps to itself: the port's owner, the links it makes,
# and the broker's transport.
transport = {"MqttClient.h", "RetainedSubscription.h", "ModuleDirectory.h"}
closed = {"SerialLink.h", "BrokerLink.h"} | transport
allowed_transport = {"mqtt": transport - {"ModuleDirectory.h"}}

widgets = re.compile(r"#include\s*<(QWidget|QMainWindow|QDialog|QLabel|QCheckBox|QMenu|QMenuBar|QAction|"
                     r"QApplication|QMessageBox|QFrame|QAccessibleWidget)>")
local = re.compile(r'#include\s*"([^"]+)"')

home = {}
for folder in below:
    if not (root / folder).is_dir():
        continue
    for header in (root / folder).glob("*.h"):
        home[header.name] = folder

problems = []
graph = {}
for folder, allowed in below.items():
    if not (root / folder).is_dir():
        continue
    for source in sorted((root / folder).glob("*.[ch]*")):
        text = source.read_text(encoding="utf-8")
        name = f"{folder}/{source.name}"
        graph[name] = []
        for included in local.findall(text):
            owner = home.get(included)
            if owner is None:
                continue
            graph[name].append(f"{owner}/{included}")
            if owner != folder and owner not in allowed:
                problems.append(f"{name} includes {owner}/{included}: {folder} may use only {', '.join(allowed) or 'nothing'}")
            elif folder in front_ends and (owner == "owner" or included in closed) \
                    and included not in allowed_transport.get(folder, set()):
                problems.append(f"{name} includes {owner}/{included}: a front end reaches a module through access/ alone")
        # The platform's widget stand-ins (the error box, the lamp's shape) and the window alone know widgets.
        if folder not in ("window", "platform") and widgets.search(text):
            problems.append(f"{name} uses a widget below the window")

# No circle among the headers.
state = {}
def visit(node, path):
    state[node] = "open"
    for nxt in graph.get(node, []):
        if state.get(nxt) == "open":
            problems.append("include circle: " + " -> ".join(path[path.index(nxt):] + [nxt]))
        elif nxt not in state:
            visit(nxt, path + [nxt])
    state[node] = "done"

for node in sorted(graph):
    if node.endswith(".h") and node not in state:
        visit(node, [node])

for problem in problems:
    print(problem)
sys.exit(1 if problems else 0)
