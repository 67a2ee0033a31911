/*
 * Connects to the broker once to delete the retained topics a bridge keeps there, and returns an
 * exit status. It first waits for the bridge's retained status, then retire() either refuses
 * because that says online, or publishes the deletions. A local event loop runs until retire() is
 * done, the broker refuses, the time is up or an interrupt comes.
 */
#include "BridgeRemoval.h"

#include "Bridge.h"
#include "ExitStatus.h"
#include "Interrupt.h"
#include "Log.h"
#include "ModuleTopics.h"
#include "MqttClient.h"
#include "RetainedSubscription.h"

#include <QEventLoop>
#include <QTimer>

namespace {

// How long --remove waits for the broker.
constexpr int kRemoveWaitMs = 30000;

} // namespace

int RemoveFromBroker(const BridgeConfig &config, const QString &deviceId, bool force)
{
    MqttClient client(config.broker);
    const ModuleTopics topics(config.prefix, deviceId);
    QEventLoop loop;
    // Holds until retire() decides otherwise, so a refusal, the timeout and an interrupt all
    // return it without setting it.
    int status = kExitBroker;
    bool bridgeRuns = false;
    const auto retire = [&] {
        if (bridgeRuns && !force) {
            Log(LogLevel::Error, QStringLiteral("the bridge of %1 runs (its status is online): stop it first, "
                                                "or give --force to remove what it keeps all the same")
                                     .arg(deviceId));
            client.finish(5000);
            status = kExitNoAnswer;
            loop.quit();
            return;
        }
        const QStringList retained = Bridge::retainedTopics(config, deviceId);
        // In MQTT an empty retained payload makes the broker drop the message it keeps on that
        // topic.
        for (const QString &topic : retained)
            client.publish(topic, QByteArray(), true);
        client.finish(5000);
        Log(LogLevel::Info, QStringLiteral("removed %1 retained topics of %2").arg(retained.size()).arg(deviceId));
        status = kExitDone;
        loop.quit();
    };
    // The bridge's status as the broker keeps it, before anything is cleared.
    const RetainedSubscription statusKept(&client, {topics.status()});
    QObject::connect(&client, &MqttClient::messageReceived, &loop,
                     [&](const QString &topic, const QByteArray &payload, bool) {
                         // With no status kept on the broker nothing arrives here, bridgeRuns
                         // stays false and the removal goes ahead.
                         if (topic == topics.status())
                             bridgeRuns = payload.trimmed() == Payload::kOnline;
                     });
    // Out of the library's callback, inside which finish() cannot wait.
    QObject::connect(&statusKept, &RetainedSubscription::complete, &loop, [&] { QTimer::singleShot(0, &loop, retire); });
    // Only a refusal ends the wait early; after other failures the loop runs on until the time is
    // up.
    QObject::connect(&client, &MqttClient::connectFailed, &loop, [&] {
        if (client.failure() == MqttClient::Failure::Refused)
            loop.quit();
    });
    QTimer::singleShot(kRemoveWaitMs, &loop, [&] {
        Log(LogLevel::Error, QStringLiteral("the broker did not take the connection within %1 s").arg(kRemoveWaitMs / 1000));
        loop.quit();
    });
    const Interrupt interrupt;
    QObject::connect(&interrupt, &Interrupt::requested, &loop, &QEventLoop::quit);
    if (!client.start())
        return kExitBroker;
    // A quit() before exec() has no effect on a QEventLoop, so an interrupt that came earlier, or
    // a status already set, must be looked at here, or the loop would start and wait for nothing.
    if (status == kExitBroker && !Interrupt::happened())
        loop.exec();
    return status;
}
