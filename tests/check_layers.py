#!/usr/bin/env python3
"""The tree's arrows point one way: each folder includes only its own headers
and those of the layers below it; the front ends never include each other
and reach a module through access/ alone, never through the port's owner or
the broker's transport (the bridge, the broker's own front end, uses the
transport); nothing below the window knows a widget; no header includes one
that includes it back. Beyond the arrows, each folder's headers from other
layers are listed one by one: a new include across layers fails until it is
placed here on purpose, and one no longer made is taken off the list."""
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
front_ends = ("window", "ctl", "mqtt", "web", "modbus")
for front_end in front_ends:
    below[front_end] = ["access", "broker", "link", "owner", "rules", "protocol", "settings", "platform"]

# What each folder includes from the other layers, header by header.
may_include = {
    "platform": set(),
    "protocol": {
        "platform/DateTime.h", "platform/Exception.h",
    },
    "settings": {
        "platform/IniFile.h",
    },
    "owner": {
        "platform/DeviceWatcher.h", "platform/IniFile.h", "platform/SerialDevice.h", "platform/SerialPortBase.h",
        "protocol/Channel.h", "protocol/KavletMessage.h", "protocol/Timing.h", "settings/SettingsFile.h",
    },
    "rules": {
        "platform/IniFile.h", "protocol/Channel.h", "settings/KnownKeys.h", "settings/SettingsKeys.h",
    },
    "link": {
        "owner/Kavlet.h", "platform/SerialDevice.h", "platform/SerialPortBase.h", "protocol/Channel.h",
        "rules/ChannelSetup.h", "rules/Clock.h", "rules/Scheduler.h", "settings/SettingsFile.h",
    },
    "broker": {
        "link/JsonLine.h", "link/ModuleLink.h", "platform/FilePrivacy.h", "platform/IniFile.h", "platform/Log.h",
        "platform/ProcessInfo.h", "protocol/Channel.h", "protocol/StateWords.h", "protocol/Timing.h",
        "rules/ChannelSetup.h", "settings/SettingsKeys.h",
    },
    "access": {
        "broker/BridgeIdentity.h", "broker/BrokerLink.h", "broker/ModuleDirectory.h", "broker/ModuleTopics.h",
        "broker/MqttClient.h", "broker/RemoteSettings.h", "link/ChannelEvent.h", "link/EventLog.h",
        "link/LinkTexts.h", "link/ModuleLink.h", "link/SerialLink.h", "owner/Kavlet.h", "platform/IniFile.h",
        "platform/Interrupt.h", "platform/Log.h", "protocol/Channel.h", "protocol/StateWords.h",
        "rules/ChannelSetup.h", "rules/Clock.h", "settings/KnownKeys.h", "settings/SettingsFile.h",
        "settings/SettingsKeys.h",
    },
    "window": {
        "access/ClientName.h", "access/EventTexts.h", "access/ModuleAccess.h", "access/ModuleListTexts.h",
        "access/ModuleOptions.h", "access/PanelSettings.h", "access/ProgramStart.h", "access/RelayTexts.h",
        "broker/RemoteSettings.h", "link/ChannelEvent.h", "link/EventLog.h", "link/LinkReport.h",
        "link/LinkTexts.h", "link/ModuleLink.h", "link/Translation.h", "platform/Color.h", "platform/DateTime.h",
        "platform/ErrorBox.h", "platform/ErrorDisplay.h", "platform/Exception.h", "platform/IniFile.h",
        "platform/Interrupt.h", "platform/SerialDevice.h", "platform/SerialDeviceList.h", "platform/Shape.h",
        "protocol/Channel.h", "settings/SettingsKeys.h",
    },
    "ctl": {
        "access/ClientName.h", "access/CommandTexts.h", "access/ExitStatus.h", "access/ModuleAccess.h",
        "access/ModuleOptions.h", "access/PortOwner.h", "access/ProgramStart.h", "access/SwitchOutcome.h",
        "broker/ModuleTopics.h", "link/ChannelEvent.h", "link/JsonLine.h", "link/LinkTexts.h", "link/ModuleLink.h",
        "link/SwitchSource.h", "link/Translation.h", "platform/ErrorDisplay.h", "platform/IniFile.h",
        "platform/Interrupt.h", "platform/Log.h", "platform/ReaderWatch.h", "protocol/Channel.h",
        "protocol/StateWords.h", "rules/ChannelSetup.h", "rules/Limits.h", "rules/Schedule.h",
        "settings/SettingsFile.h",
    },
    "mqtt": {
        "access/CommandTexts.h", "access/ExitStatus.h", "access/ModuleAccess.h", "access/PortOwner.h",
        "access/ProgramStart.h", "access/SettingsFileCheck.h", "broker/BridgeIdentity.h", "broker/ModuleTopics.h",
        "broker/MqttClient.h", "broker/RemoteSettings.h", "broker/RetainedSubscription.h", "link/ChannelEvent.h",
        "link/LinkTexts.h", "link/ModuleLink.h", "link/Translation.h", "platform/ErrorDisplay.h",
        "platform/IniFile.h", "platform/Interrupt.h", "platform/Log.h", "protocol/Channel.h",
        "protocol/StateWords.h", "rules/ChannelSetup.h", "rules/Limits.h", "settings/KnownKeys.h",
        "settings/SettingsFile.h", "settings/SettingsKeys.h",
    },
    "web": {
        "access/ChosenModule.h", "access/ConnectionGate.h", "access/EventTexts.h", "access/ExitStatus.h",
        "access/ListenAddress.h", "access/ModuleAccess.h", "access/ModuleListTexts.h", "access/ModuleOptions.h",
        "access/ProgramStart.h", "access/RelayTexts.h", "access/SettingsFileCheck.h", "access/SwitchOutcome.h",
        "broker/ModuleTopics.h", "broker/RemoteSettings.h", "link/EventLog.h", "link/LinkTexts.h",
        "link/ModuleLink.h", "link/Translation.h", "platform/ErrorDisplay.h", "platform/Exception.h",
        "platform/FilePrivacy.h", "platform/IniFile.h", "platform/Log.h", "protocol/StateWords.h",
        "rules/ChannelSetup.h", "rules/Limits.h", "settings/KnownKeys.h",
    },
    "modbus": {
        "access/ChosenModule.h", "access/CommandTexts.h", "access/ConnectionGate.h", "access/ExitStatus.h",
        "access/ListenAddress.h", "access/ModuleAccess.h", "access/ModuleOptions.h", "access/ProgramStart.h",
        "access/SettingsFileCheck.h", "access/SwitchOutcome.h", "broker/ModuleTopics.h", "broker/RemoteSettings.h",
        "link/ChannelEvent.h", "link/ModuleLink.h", "platform/ErrorDisplay.h", "platform/IniFile.h",
        "platform/Log.h", "protocol/Channel.h", "protocol/StateWords.h", "rules/Clock.h", "settings/KnownKeys.h",
    },
}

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
used = {}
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
            if owner != folder:
                used.setdefault(folder, set()).add(f"{owner}/{included}")
                if f"{owner}/{included}" not in may_include.get(folder, set()):
                    problems.append(f"{name} includes {owner}/{included}, which is not among what {folder} may include "
                                    f"(may_include in {pathlib.Path(__file__).name})")
            if owner != folder and owner not in allowed:
                problems.append(f"{name} includes {owner}/{included}: {folder} may use only {', '.join(allowed) or 'nothing'}")
            elif folder in front_ends and (owner == "owner" or included in closed) \
                    and included not in allowed_transport.get(folder, set()):
                problems.append(f"{name} includes {owner}/{included}: a front end reaches a module through access/ alone")
        # The platform's widget stand-ins (the error box, the lamp's shape) and the window alone know widgets.
        if folder not in ("window", "platform") and widgets.search(text):
            problems.append(f"{name} uses a widget below the window")

for folder, headers in may_include.items():
    for header in sorted(headers - used.get(folder, set())):
        problems.append(f"{folder} may include {header} but no longer does: take it off may_include")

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
