#pragma once

#include <QList>
#include <QObject>
#include <QTimer>

#include <functional>

// What a port's owner does after the exchange under way, never inside it:
// each in turn on the next turn of the event loop, and what they queue
// comes after them.
class AfterExchange : public QObject
{
public:
    explicit AfterExchange(QObject *parent = nullptr) : QObject(parent)
    {
        m_timer.setSingleShot(true);
        m_timer.setInterval(0);
        connect(&m_timer, &QTimer::timeout, this, &AfterExchange::run);
    }

    void add(std::function<void()> action)
    {
        m_actions.append(std::move(action));
        m_timer.start();
    }

private:
    void run()
    {
        const QList<std::function<void()>> actions = std::exchange(m_actions, {});
        for (const auto &action : actions)
            action();
    }

    QList<std::function<void()>> m_actions;
    QTimer m_timer;
};
