#pragma once

#include "ChannelEvent.h"
#include "ModbusWrites.h"

#include <QObject>
#include <QPointer>

class ModuleAccess;
struct SwitchResult;

// The switches of one Modbus write, asked in turn, each once the one before
// it was confirmed: done(true) when the module confirmed every one,
// done(false) at the first it did not (or that an interlock kept off), with
// the reason in the log. Deletes itself after done.
class WriteRun : public QObject
{
    Q_OBJECT

public:
    WriteRun(ModuleAccess *access, const QList<ModbusWrites::Switch> &switches, const Requester &by,
             QObject *parent = nullptr);
    void start();

signals:
    void done(bool confirmed);

private:
    void next();
    void finished(const ModbusWrites::Switch &wanted, const SwitchResult &result);
    void end(bool confirmed);

    QPointer<ModuleAccess> m_access;
    QList<ModbusWrites::Switch> m_switches;
    Requester m_by;
};
