#pragma once

#include "Exception.h"
#include "SerialDevice.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <string>

class QSerialPort;

// Raised when bytes cannot be handed to an open port.
class ComPortError : public Exception
{
public:
    using Exception::Exception;
};

// Raised when a port cannot be opened or set up.
class ComPortCoreError : public Exception
{
public:
    using Exception::Exception;
};

// Why the last attempt to open a port failed, in terms an operator can act on.
enum class OpenFailure {
    None,
    InvalidNumber,    // COM0
    NoDevice,         // the device file does not exist
    PermissionDenied, // the user may not open the device
    InUse,            // another program (or another port object) holds it
    SetupFailed,      // opened, but the line settings were refused
    Other,
    NameTooLong,      // the device path, or the lock file made from it, is too long
    DeviceLost,       // was open, and the device went away or stopped answering reads
};

// A serial port named by its number, COM1 upwards, on the module's line
// settings (8 data bits, no parity, 1 stop bit, no flow control, DTR and RTS
// on). It reads received bytes on the main thread and tells its owner about
// them through the data-received handler, one notification at a time, and
// again for as long as the owner keeps making progress on waiting bytes.
class SerialPortBase : public QObject
{
    Q_OBJECT

public:
    enum class BaudRate {
        Baud1200 = 1200,
        Baud2400 = 2400,
        Baud4800 = 4800,
        Baud9600 = 9600,
        Baud19200 = 19200,
        Baud38400 = 38400,
        Baud57600 = 57600,
        Baud115200 = 115200,
    };

    using DataReceivedHandler = std::function<void(QObject *Sender, int Count)>;

    static constexpr int kSendBufferBytes = 2048;
    // Received bytes kept at most; a device that floods the line loses the
    // oldest. Plenty for four-byte messages.
    static constexpr qint64 kReadBufferBytes = 4096;
    // Line errors shown at once; more are counted until a box closes.
    static constexpr int kMaxOpenErrorBoxes = 3;
    // Line errors shown since the line last carried a valid message; after
    // that the line counts as sending bad data and errors are only counted.
    static constexpr int kMaxLineErrorBoxes = 3;

    explicit SerialPortBase(QObject *parent = nullptr);
    ~SerialPortBase() override;

    bool isOpen() const;
    // Does nothing when open. Raises ComPortCoreError and stays closed on failure.
    void open();
    // Drops received bytes and output not yet sent. Harmless when closed.
    void close();

    BaudRate baudRate() const { return m_baudRate; }
    void setBaudRate(BaudRate rate);

    quint16 ComNumber() const { return m_comNumber; }
    // A new number on an open port closes it and opens the new one.
    void SetComNumber(quint16 number);

    // Hands the bytes to the port and returns before they are on the line.
    // Raises ComPortError when closed or when the send buffer cannot take them all.
    void writeText(const std::string &text);
    int bytesWaiting() const;
    // Takes the next received byte without waiting; raises when there is none.
    char takeByte();
    // Up to count received bytes from the next one on, left waiting.
    std::string peekBytes(int count) const;

    // The device of COMn where its owner's settings name one; an empty
    // result, or no map, is the platform's n-th serial port.
    using DeviceMap = std::function<QString(quint16 number)>;
    void setDeviceMap(DeviceMap map) { m_deviceMap = std::move(map); }
    QString devicePath(quint16 number) const;
    // A device opened whatever the number, in place of the port map; an
    // empty path goes back to the map.
    void setDevice(const QString &path) { m_device = path; }
    // The device given by its path, or empty when the number's map decides.
    const QString &givenDevice() const { return m_device; }

    OpenFailure lastOpenFailure() const { return m_lastOpenFailure; }
    // Who held the device when the last open failed because it was in use.
    const SerialDevice::Holder &portHolder() const { return m_holder; }
    // When the open port's device went away; null unless lastOpenFailure() is DeviceLost.
    QDateTime lostAt() const { return m_lostAt; }
    // Line errors that were not shown because enough boxes were open.
    int suppressedErrorCount() const { return m_suppressedErrors; }
    // True from the first line error not shown until the next valid message.
    bool sendingBadData() const { return m_badData; }
    // Received bytes dropped because more came than kReadBufferBytes.
    qint64 droppedBytes() const { return m_droppedBytes; }

signals:
    // The port opened or closed, the device went away, or the line started or
    // stopped sending bad data.
    void linkChanged();

protected:
    // The data-received slot. Setting it while bytes wait delivers them soon.
    void setDataReceivedHandler(DataReceivedHandler handler);
    // Fewer bytes than this are no message yet: the slot is not told of them,
    // nor is the reader woken by the system, until the rest comes (a line at
    // 9600 baud brings a message a byte at a time).
    void setSmallestMessage(int bytes) { m_smallestMessage = bytes; }
    void clearDataReceivedHandler() { m_dataReceived = nullptr; }

    // Blocks the calling thread until more bytes have come in or timeoutMs
    // has passed; false when nothing came or the port failed meanwhile.
    bool waitForData(int timeoutMs);
    // Takes into bytesWaiting() what the driver holds already, without waiting.
    void takeArrivedBytes();
    // A valid message came: line errors are shown again.
    void noteValidMessage();

private:
    void openDevice(const QString &path);
    [[noreturn]] void failOpen(OpenFailure failure, const char *format);
    [[noreturn]] void failInUse(const QString &path);
    void onPortError(int error);
    void onReadyRead();
    void boundReadBuffer();
    void scheduleNotification();
    void deliverNotification();
    bool lineErrorWouldShow() const;
    void countSuppressedError();
    void showLineError(const std::exception_ptr &error);

    QSerialPort *m_port;
    quint16 m_comNumber = 0;
    BaudRate m_baudRate = BaudRate::Baud9600;
    DeviceMap m_deviceMap;
    QString m_device;
    OpenFailure m_lastOpenFailure = OpenFailure::None;
    SerialDevice::Holder m_holder;
    QDateTime m_lostAt;

    bool m_closing = false;

    DataReceivedHandler m_dataReceived;
    bool m_notificationPending = false;
    bool m_delivering = false;
    bool m_deliveryRefused = false;
    int m_smallestMessage = 1;
    int m_openErrorBoxes = 0;
    int m_errorsSinceValid = 0;
    int m_suppressedErrors = 0;
    bool m_badData = false;
    qint64 m_droppedBytes = 0;
};
