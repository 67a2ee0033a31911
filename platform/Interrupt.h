#pragma once

#include <QObject>

class QSocketNotifier;

// Turns Ctrl-C (SIGINT) and SIGTERM into a Qt signal, so that a command can
// finish what it started (switch a pulsed relay off) before it exits.
class Interrupt : public QObject
{
    Q_OBJECT

public:
    explicit Interrupt(QObject *parent = nullptr);
    ~Interrupt() override;

    // True once a signal came, also while an exchange blocked the event loop.
    static bool happened();

signals:
    void requested();

private:
    QSocketNotifier *m_notifier = nullptr;
};
