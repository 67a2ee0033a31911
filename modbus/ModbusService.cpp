/*
 * Takes a request from its unit id to a module and on to an answer. A read or a refusal is
 * answered before serve() returns, so the caller's callback must be ready to run inside that call;
 * an accepted write is answered later, when its WriteRun says it is done.
 */
#include "ModbusService.h"

#include "ChannelEvent.h"
#include "ModbusPdus.h"
#include "ModbusWrites.h"
#include "ModuleAccess.h"
#include "RegisterMap.h"
#include "Units.h"
#include "WriteRun.h"

#include <QHostAddress>
#include <QPointer>

namespace {

using ModbusPdus::refused;
using Error = QModbusPdu::ExceptionCode;

} // namespace

ModbusService::ModbusService(Units *units, const AddressList &writeFrom, QObject *parent)
    : QObject(parent), m_units(units), m_writeFrom(writeFrom)
{
}

void ModbusService::serve(const QHostAddress &peer, quint8 unit, const QModbusRequest &request, QObject *context,
                          Answer answer)
{
    ModuleAccess *access = m_units->at(unit);
    if (!access) {
        answer(refused(request, Error::GatewayPathUnavailable));
        return;
    }
    // A request's code never carries the exception bit.
    if (request.isException()) {
        answer(refused(request, Error::IllegalFunction));
        return;
    }
    if (ModbusWrites::isWrite(request.functionCode())) {
        write(peer, unit, request, context, std::move(answer));
        return;
    }
    answer(RegisterMap::read(request, *access->link()));
}

void ModbusService::write(const QHostAddress &peer, quint8 unit, const QModbusRequest &request, QObject *context,
                          Answer answer)
{
    // Tested before the request is parsed, so a peer that may not write gets 0x01 even for a
    // malformed write.
    if (!m_writeFrom.contains(peer)) {
        answer(refused(request, Error::IllegalFunction));
        return;
    }
    const auto asked = ModbusWrites::writes(request);
    if (const Error *error = std::get_if<Error>(&asked)) {
        answer(refused(request, *error));
        return;
    }
    auto *run = new WriteRun(m_units->at(unit), std::get<QList<ModbusWrites::Switch>>(asked),
                             Requester{QStringLiteral("modbus"), AddressList::plain(peer).toString()}, this);
    // The context may be deleted while the run waits; the pointer then turns null and the answer
    // is dropped.
    QPointer<QObject> alive = context;
    connect(run, &WriteRun::done, this, [alive, request, answer](bool confirmed) {
        if (alive)
            answer(confirmed ? ModbusWrites::written(request) : refused(request, Error::ServerDeviceFailure));
    });
    // Started after done is connected, so even a run that ends at once is heard.
    run->start();
}
