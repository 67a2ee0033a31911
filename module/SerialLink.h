#pragma once

#include "ModuleLink.h"

#include <array>

class QTimer;

// A module on a serial port of this machine, through a TKavlet that the
// owner opens and closes. Every call is an exchange with the module.
class SerialLink : public ModuleLink
{
    Q_OBJECT

public:
    explicit SerialLink(TKavlet *kavlet, QObject *parent = nullptr);

    TKavlet *kavlet() const { return m_kavlet; }

    QString title() const override;
    LinkState linkState() const override { return m_kavlet->linkState(); }
    bool isReady() const override { return true; }
    void read(const QList<Channel> &channels) override;
    std::optional<bool> state(const Channel &channel) override;
    std::optional<bool> knownState(const Channel &channel) const override;
    void switchRelay(const Channel &relay, bool on) override;
    void pulseRelay(const Channel &relay, qint64 ms) override;
    void endPulse() override;

private:
    // Switches and says how it went; an unconfirmed switch is read back.
    bool switchNow(const Channel &relay, bool on);
    void pulseOff();

    TKavlet *m_kavlet;
    std::array<std::optional<bool>, 8> m_known{};
    QTimer *m_pulseTimer;
    std::optional<Channel> m_pulsed;
};
