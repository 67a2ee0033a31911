#pragma once

#include <QObject>

class QSocketNotifier;

// Turns Ctrl-C (SIGINT) and SIGTERM, and for a program with a window also
// SIGHUP (its session ends), into a Qt signal, so that a program can finish
// what it started (switch a pulsed relay off) before it exits.
class Interrupt : public QObject
{
    Q_OBJECT

public:
    enum Signals { InterruptAndTerminate, WithHangUp };

    explicit Interrupt(Signals taken = InterruptAndTerminate, QObject *parent = nullptr);
    ~Interrupt() override;

    // True once a signal came, also while an exchange blocked the event loop.
    static bool happened();

signals:
    void requested();

private:
    QSocketNotifier *m_notifier = nullptr;
    bool m_hangUp = false;
};
