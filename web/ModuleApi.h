#pragma once

#include "HttpReply.h"
#include "PageLanguage.h"
#include "WebCaller.h"

#include <QObject>

#include <functional>

class ModuleLink;
class ModuleSite;
struct SwitchResult;
struct Channel;
struct HttpRequest;

// A module's interface for the page and for scripts: its state as JSON,
// a refresh, and a relay switched with the answer given once the module
// confirmed it, refused it, or did not answer in time; what did not go as
// asked is said in the window's words ("text": "nepotvrzeno",
// "odmítnuto: Rele 1", "blokováno: ...").
class ModuleApi : public QObject
{
    Q_OBJECT

public:
    using Answer = std::function<void(const HttpReply &reply)>;

    explicit ModuleApi(PageLanguage &language, QObject *parent = nullptr);

    static HttpReply state(ModuleSite *site, const WebCaller &caller);
    // An operator's refresh reads and echoes as the window's; a viewer's
    // only reads, and sends the module nothing.
    static HttpReply refresh(ModuleSite *site, const WebCaller &caller);
    // POST .../api/relay/<number>: {"state":"ON"|"OFF"} or {"pulse_ms":N},
    // as JSON and nothing else.
    void switchRelay(ModuleSite *site, const WebCaller &caller, const QByteArray &number, const HttpRequest &request,
                     Answer answer);

private:
    // english: the words of the answer in English.
    void awaitOutcome(ModuleSite *site, const Channel &relay, bool asked, bool english, Answer answer);
    HttpReply switchReply(const ModuleLink &link, const Channel &relay, bool asked, const SwitchResult &result,
                          bool english);

    PageLanguage &m_language;
};
