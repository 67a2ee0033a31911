#pragma once

#include <QList>
#include <QString>

#include <functional>

// A serial device the system reports, with what an operator recognises it by.
struct SerialDeviceInfo
{
    // Where the device is now (/dev/ttyUSB0); its name to store is its stable
    // one (SerialDevice::stablePath), since ttyUSB numbers change with the
    // order of plugging.
    QString systemLocation;
    QString description;
    QString manufacturer;
    QString serialNumber;
    int vendorId = -1;  // USB ids, -1 when not a USB device
    int productId = -1;

    // "FT232R USB UART – FTDI – s/n A10K5ZQ4 – 0403:6001 – /dev/ttyUSB0"
    QString label() const;
    // "FT232R USB UART, s/n A10K5ZQ4": the adapter for a tooltip.
    QString adapterName() const;
};

using SerialDeviceLister = std::function<QList<SerialDeviceInfo>()>;

// The serial devices the system reports now, sorted by where they are.
QList<SerialDeviceInfo> ListSerialDevices();

// The listed device that the path leads to, when there is one.
const SerialDeviceInfo *FindListedDevice(const QList<SerialDeviceInfo> &devices, const QString &path);
