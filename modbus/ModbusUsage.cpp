/*
 * Gives the --help text as one raw string literal, so line breaks and columns are printed as they
 * are typed here.
 */
#include "ModbusUsage.h"

// The text repeats values that are set elsewhere, and nothing ties the two together. The 8 and 64
// connections are constants of ModbusServer, the 60 s is kIdleMs of ModbusConnection, the default
// for Listen stands in LoadModbusSettings(), and the map follows RegisterMap and ModbusWrites. A
// change in one of those needs the same change here.
QString ModbusUsage()
{
    // Quotes and backslashes need no escape in here, but a closing parenthesis followed directly
    // by a double quote would end the text. Names such as $XDG_CONFIG_HOME are printed as they
    // stand, not filled in. As an example of the map, holding register 2 is PDU address 1, and
    // writing 50 to it turns relay 2 on for 50 x 100 ms, which is 5 s.
    return QStringLiteral(R"(Usage: kavlet-modbus [--config FILE] [--port N | --device PATH | --broker HOST[:PORT] [--module ID]]

A Modbus TCP server for Kavlet modules, for PLCs, SCADA and home automation.
On a port of this machine it holds the port and keeps the rules of
Kavlet.Ini's [Channels], as the window does, and the module is unit 1 (also
0 and 255); through a broker it is a gateway to the modules [Modbus] Units
maps, or to the one --module names, as unit 1. Runs until SIGTERM or Ctrl-C.

Options:
  --config FILE     the settings file, which must exist (default, and then
                    optional: $XDG_CONFIG_HOME/kavlet-modbus.ini)
  --port N          the module on COM N (1-255), mapped as the window maps it
  --device PATH     the module on this device
  --broker HOST[:PORT]
                    modules on this broker ([Mqtt] of Kavlet.Ini for the
                    rest; the password from $KAVLET_MQTT_PASSWORD)
  --module ID       only this module of the broker, as unit 1
  --user NAME       the broker's login
  -v, --verbose     log every frame on the serial line
  -h, --help        print this help
  -V, --version     print the version
With none of --port, --device and --broker, the module the window shows
(Kavlet.Ini [Comunications]).

Settings (INI), with defaults:
  [Modbus]
  Listen=127.0.0.1:5020  the address and port; [::] is every address
  AllowFrom=             who may connect besides this machine: addresses and
                         ranges (192.168.1.0/24, fd00::/8); needed to listen
                         beyond this machine
  WriteFrom=             who may write (default: this machine alone); others
                         are answered 0x01
  Units=                 through a broker: UNIT:MODULE, ... (1:cab-1,2:cab-2)

Map (references as mbpoll writes them; the PDU address is one less):
  coils 1-4              relays 1-4: read, write (functions 1, 5, 15)
  discrete inputs 1-4    inputs 1-4 as the window shows them (function 2)
  input registers 1-8    inputs 1-4, relays 1-4: 0 off, 1 on, 2 unknown,
                         3 the relay does not obey (function 4)
  input register 9       the module: 0 answering, 1 silent, 2 away, 3 closed
  input registers 10-13  seconds until relays 1-4 go off by themselves
  holding registers 1-4  write N (1-65535): relay n on for N x 100 ms
                         (functions 6, 16); read as 0 (function 3)
A write is answered once the module confirmed it. A coil or discrete input
that is not known is never read as off: 0x0B while the module does not
answer, else 0x04; a write not confirmed or kept off by an interlock: 0x04;
an address outside the map 0x02; another function 0x01; a unit that stands
for no module 0x0A.

Limits: 8 connections from one address, 64 in all; a connection without a
request for 60 s is closed, and so is one that sends no Modbus TCP frame.

Exit status: 0 stopped by a signal, 2 the command line or a settings file is
wrong, 3 the port, the broker or the address to listen on could not be used.
)");
}
