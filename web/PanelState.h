#pragma once

#include <QJsonObject>

class EventLog;
class ModuleLink;
struct ListedModule;

// What the page shows of a module, as JSON, from its link's account: the
// link's state and words, each channel with its state, time left and next
// switch, and the last events; words in the language installed now.
// As GET /api/module gives it and the live connection sends it:
//   {"title":"COM 2","link":{"state":"answering","up":true,"text":""},
//    "channels":[{"kind":"input","number":1,"name":"","label":"Vstup 1",
//                 "state":"on","state_text":"zapnuto","time_left":null,"time_left_text":"",
//                 "next":null,"next_text":""}, ...],
//    (a relay with "fault":"stuck-on"|"stuck-off"|null and "fault_text" too)
//    "events":[{"time":"...","kind":"relay","channel":2,"name":"","state":"on",
//               "source":"web","client":"alice@127.0.0.1","text":"..."}]}
namespace PanelState {

// How many of the last events the page shows.
constexpr int kEvents = 20;

QJsonObject of(const ModuleLink &link, const EventLog &events);
// "answering", "silent", "bad-data", "away", "closed", "connecting",
// "bridge-away", "broker-away", "login-refused".
QString linkStateName(const ModuleLink &link);
// One module of a broker's list, for GET /api/modules.
QJsonObject listed(const ListedModule &module);

} // namespace PanelState
