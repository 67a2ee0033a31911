#pragma once

#include <QObject>
#include <QPointer>

class ModuleAccess;
class ModuleLink;

// Reads what the account of a module does not know, at the start and each
// time its link comes up: a Modbus client only ever reads the account, and
// a channel nobody read would stay unknown for as long as the server runs.
class AccountFill : public QObject
{
    Q_OBJECT

public:
    explicit AccountFill(ModuleAccess *access);

private:
    void follow(ModuleLink *link);
    void linkChanged();
    void fill();

    ModuleAccess *m_access;
    QPointer<ModuleLink> m_followed;
    bool m_wasUp = false;
    bool m_queued = false;
};
