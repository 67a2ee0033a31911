// Whatever bytes a Modbus client sends, as a connection takes them: frames
// cut off the front, each write decoded and answered, never a read or a
// write past what arrived, and never a frame longer than Modbus allows.
#include "ModbusAdu.h"
#include "ModbusWrites.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray buffer(reinterpret_cast<const char *>(data), qsizetype(size));
    ModbusAdu adu;
    while (ModbusAdu::take(buffer, &adu) == ModbusAdu::Taken::Frame) {
        if (adu.request.data().size() > ModbusAdu::kMostLength - 2)
            std::abort();
        const auto asked = ModbusWrites::writes(adu.request);
        if (const auto *switches = std::get_if<QList<ModbusWrites::Switch>>(&asked)) {
            for (const ModbusWrites::Switch &wanted : *switches) {
                if (wanted.relay.number < 1 || wanted.relay.number > 4)
                    std::abort();
            }
            (void)adu.answer(ModbusWrites::written(adu.request));
        }
    }
    return 0;
}
