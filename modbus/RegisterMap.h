#pragma once

#include <QModbusPdu>

class ModuleLink;

// The module as Modbus addresses it (PDU addresses, 0-based; clients such
// as mbpoll write them one higher):
//   coils 0-3             relays 1-4 (written: see ModbusWrites)
//   discrete inputs 0-3   inputs 1-4, as the window shows them
//   input registers 0-7   inputs 1-4 and relays 1-4: 0 off, 1 on, 2 unknown,
//                         3 a relay that does not obey
//   input register 8      the module: 0 answering, 1 silent, 2 away, 3 closed
//   input registers 9-12  seconds until relays 1-4 go off by themselves
//   holding registers 0-3 read as 0 (written: see ModbusWrites)
// A coil or discrete input whose state is not known is never read as off:
// the read fails whole, 0x0B while the module does not answer, else 0x04.
namespace RegisterMap {

inline constexpr int kChannelRegisters = 8;
inline constexpr int kModuleRegister = 8;
inline constexpr int kTimeRegisters = 9;
inline constexpr int kInputRegisters = 13;

enum class Value : quint16 { Off = 0, On = 1, Unknown = 2, Fault = 3 };

// The answer to a read, from what the link knows now (no exchange with
// the module); an exception for anything else it cannot answer.
QModbusResponse read(const QModbusRequest &request, const ModuleLink &link);
// How the link stands, as input register 8 says it.
quint16 moduleValue(const ModuleLink &link);

} // namespace RegisterMap
