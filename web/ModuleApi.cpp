/*
 * Turns web requests for one module into JSON replies. The state and a refresh are answered within
 * the call, a switch later: switchRelay checks the relay's digit and the body, starts the wait
 * through awaitOutcome and then asks the module's access. When the outcome is there, switchReply
 * makes it an HTTP status and an object, its words in the language of the request. A bad request
 * is answered at once, before anything is logged or asked of the module.
 */
#include "ModuleApi.h"

#include "HttpRequest.h"
#include "JsonKeys.h"
#include "LinkTexts.h"
#include "Limits.h"
#include "Log.h"
#include "ModuleAccess.h"
#include "ModuleLink.h"
#include "ModuleSite.h"
#include "PanelState.h"
#include "StateWords.h"
#include "SwitchOutcome.h"

#include <QJsonDocument>
#include <QPointer>

#include <variant>

namespace {

// state is what is known of the relay at the end and may be unknown, asked what the request
// wanted; both go out, so a script can compare them.
QJsonObject switchAnswer(const ModuleLink &link, const Channel &relay, bool asked, std::optional<bool> state,
                         bool confirmed)
{
    QJsonObject object{{"channel", relay.name()}};
    // A relay without a name has no "name" key at all, rather than an empty one.
    if (const QString name = link.setup().name(relay); !name.isEmpty())
        object.insert("name", name);
    object.insert("kind", relay.kindName());
    object.insert("number", relay.number);
    object.insert("letter", QString(QChar::fromLatin1(relay.letter())));
    object.insert("state", StateName(state));
    object.insert("asked", StateName(asked));
    object.insert("confirmed", confirmed);
    return object;
}

struct Command
{
    // True for a pulse as well, since the relay is asked to go on first; a set pulseMs is what
    // tells a pulse from a plain ON.
    bool on = false;
    std::optional<qint64> pulseMs;
};

// The command of a request's body, or why there is none.
std::variant<Command, HttpReply> commandOf(const HttpRequest &request)
{
    // Parameters are cut off and case is ignored, so "Application/JSON; charset=utf-8" passes.
    const QByteArray type = request.header("Content-Type").split(';').first().trimmed().toLower();
    if (type != "application/json")
        return HttpReply::error(415, QStringLiteral("send application/json"));
    std::optional<QStringList> keys = JsonObjectKeys(request.body);
    if (!keys)
        return HttpReply::error(400, QStringLiteral("the body is no JSON object"));
    // Repeated keys are looked for in the raw body, because a QJsonObject holds each key once and
    // a second "state" would vanish unseen in the parse below.
    if (keys->removeDuplicates() > 0)
        return HttpReply::error(400, QStringLiteral("a key given twice"));
    const QJsonObject command = QJsonDocument::fromJson(request.body).object();
    // When both keys are given, pulse_ms decides and state is not looked at.
    if (command.contains("pulse_ms")) {
        // Anything but a number becomes -1 and fails the range. The range is tested before the
        // cast, since a double too large for qint64 has no defined result; the cast then finds
        // fractions: 500.5 becomes 500, differs and is refused.
        const double ms = command.value("pulse_ms").toDouble(-1);
        if (ms < 1 || ms > double(kMaxPulseMs) || ms != double(qint64(ms)))
            return HttpReply::error(400, QStringLiteral("pulse_ms: whole milliseconds, 1 to %1").arg(kMaxPulseMs));
        return Command{true, qint64(ms)};
    }
    if (const std::optional<bool> on = ParseOnOff(command.value("state").toString()))
        return Command{*on, std::nullopt};
    return HttpReply::error(400, QStringLiteral("give {\"state\":\"ON\"}, {\"state\":\"OFF\"} or {\"pulse_ms\":500}"));
}

} // namespace

ModuleApi::ModuleApi(PageLanguage &language, QObject *parent) : QObject(parent), m_language(language) {}

HttpReply ModuleApi::state(ModuleSite *site, const WebCaller &caller)
{
    QJsonObject state = PanelState::of(*site->link(), site->access().events());
    state.insert("user", QJsonObject{{"name", caller.user}, {"role", WebUser::roleName(caller.role)}});
    return HttpReply::json(200, state);
}

HttpReply ModuleApi::refresh(ModuleSite *site, const WebCaller &caller)
{
    if (caller.maySwitch()) {
        site->access().refresh(Requester{QStringLiteral("web"), caller.client()});
    } else {
        site->link()->readAll();
    }
    return state(site, caller);
}

void ModuleApi::switchRelay(ModuleSite *site, const WebCaller &caller, const QByteArray &number,
                            const HttpRequest &request, Answer answer)
{
    // Exactly one digit: "01", "+1" or " 1" is no relay's name.
    if (number.size() != 1 || number.at(0) < '1' || number.at(0) > '4') {
        answer(HttpReply::error(404, QStringLiteral("relays are 1 to 4")));
        return;
    }
    const auto parsed = commandOf(request);
    if (const auto *refusal = std::get_if<HttpReply>(&parsed)) {
        answer(*refusal);
        return;
    }
    const Command command = std::get<Command>(parsed);
    const Channel relay = Channel::relay(number.at(0) - '0');
    Log(LogLevel::Info, QStringLiteral("%1 %2 by %3")
                            .arg(relay.name(),
                                 command.pulseMs ? QStringLiteral("pulse %1 ms").arg(*command.pulseMs) : StateName(command.on),
                                 caller.client()));
    // The wait starts before the asking, so an outcome that comes while ask still runs is not
    // missed. The language is read now, so that the later answer does not need the request.
    awaitOutcome(site, relay, command.on, PageLanguage::english(request.header("Accept-Language")), std::move(answer));
    using Action = SwitchRequest::Action;
    site->access().ask({.relay = relay,
                        .action = command.pulseMs ? Action::Pulse : command.on ? Action::On : Action::Off,
                        .pulseMs = command.pulseMs.value_or(0),
                        .by = Requester{QStringLiteral("web"), caller.client()}});
}

void ModuleApi::awaitOutcome(ModuleSite *site, const Channel &relay, bool asked, bool english, Answer answer)
{
    // The link may be gone before the outcome comes; the QPointer is null then, and no reply is
    // built from a destroyed link.
    QPointer<ModuleLink> link = site->link();
    auto *outcome = new SwitchOutcome(link, relay, asked, this);
    // The lambda runs after this call has returned, so it holds its own copies of relay and
    // answer.
    connect(outcome, &SwitchOutcome::finished, this, [=, this](const SwitchResult &result) {
        // Not deleted directly, as it is still emitting its signal here.
        outcome->deleteLater();
        if (link)
            answer(switchReply(*link, relay, asked, result, english));
    });
}

HttpReply ModuleApi::switchReply(const ModuleLink &link, const Channel &relay, bool asked, const SwitchResult &result,
                                 bool english)
{
    QJsonObject object = switchAnswer(link, relay, asked, result.state, result.confirmed);
    // What did not go as asked, as the window's status line says it.
    for (ChannelTrouble trouble : link.report().troubles) {
        if (trouble.channel != relay || trouble.note == SwitchNote::None)
            continue;
        // trouble is a copy: clearing these two parts leaves just the note to be put into words.
        trouble.unknown = Unknown::Known;
        trouble.fault = RelayFault::None;
        const PageLanguage::Scope language(m_language, english);
        object.insert("text", LinkTexts::troubles({trouble}));
    }
    // A block goes before the confirmation: 409 with the name of what blocked it, otherwise 200
    // when confirmed and 504 when not.
    if (result.blockedBy) {
        object.insert("blocked_by", result.blockedBy->name());
        return HttpReply::json(409, object);
    }
    return HttpReply::json(result.confirmed ? 200 : 504, object);
}
