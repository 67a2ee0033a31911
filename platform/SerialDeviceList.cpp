/*
 * Takes a snapshot of the system's serial ports as plain values, words them for the operator, and
 * finds the entry a path leads to. Paths are compared with their links resolved, so a stable name
 * and a ttyUSB path can meet at the same device.
 */
#include "SerialDeviceList.h"

#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>

namespace {

QString usbId(int vendorId, int productId)
{
    // Four hex digits each, padded with zeros: 0x403 and 0x6001 give "0403:6001".
    return QStringLiteral("%1:%2").arg(vendorId, 4, 16, QLatin1Char('0')).arg(productId, 4, 16, QLatin1Char('0'));
}

QString canonical(const QString &path)
{
    // The resolved path is empty when nothing exists there; the path as given then still allows a
    // comparison by text.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

} // namespace

QString SerialDeviceInfo::label() const
{
    QStringList parts;
    if (!description.isEmpty())
        parts << description;
    if (!manufacturer.isEmpty() && manufacturer != description)
        parts << manufacturer;
    if (!serialNumber.isEmpty())
        parts << QStringLiteral("s/n %1").arg(serialNumber);
    if (vendorId >= 0 && productId >= 0)
        parts << usbId(vendorId, productId);
    parts << systemLocation;
    return parts.join(QStringLiteral(" – "));
}

QString SerialDeviceInfo::adapterName() const
{
    QString name = description.isEmpty() ? manufacturer : description;
    if (!serialNumber.isEmpty())
        name += (name.isEmpty() ? QString() : QStringLiteral(", ")) + QStringLiteral("s/n %1").arg(serialNumber);
    return name;
}

QList<SerialDeviceInfo> ListSerialDevices()
{
    QList<SerialDeviceInfo> devices;
    for (const QSerialPortInfo &port : QSerialPortInfo::availablePorts()) {
        SerialDeviceInfo device;
        device.systemLocation = port.systemLocation();
        device.description = port.description();
        device.manufacturer = port.manufacturer();
        device.serialNumber = port.serialNumber();
        // Without both ids the two fields stay -1, and label() leaves the pair out.
        if (port.hasVendorIdentifier() && port.hasProductIdentifier()) {
            device.vendorId = port.vendorIdentifier();
            device.productId = port.productIdentifier();
        }
        devices.append(device);
    }
    // Ordered as text, so ttyUSB10 comes before ttyUSB2.
    std::sort(devices.begin(), devices.end(),
              [](const SerialDeviceInfo &a, const SerialDeviceInfo &b) { return a.systemLocation < b.systemLocation; });
    return devices;
}

// The result points into the caller's list, so it lasts only while that list lives unchanged; null
// when nothing matches.
const SerialDeviceInfo *FindListedDevice(const QList<SerialDeviceInfo> &devices, const QString &path)
{
    const QString wanted = canonical(path);
    for (const SerialDeviceInfo &device : devices) {
        if (device.systemLocation == path || canonical(device.systemLocation) == wanted)
            return &device;
    }
    return nullptr;
}
