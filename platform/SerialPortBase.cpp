#include "SerialPortBase.h"

#include "ErrorDisplay.h"
#include "SerialDevice.h"

#include <QPointer>
#include <QSerialPort>

#include <cstdio>

namespace {

std::string format(const char *pattern, int a, int b = 0)
{
    char text[128];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

} // namespace

SerialPortBase::SerialPortBase(QObject *parent) : QObject(parent), m_port(new QSerialPort(this))
{
    // Reading is left to the owner's handler; this only notes that bytes came.
    connect(m_port, &QSerialPort::readyRead, this, &SerialPortBase::onReadyRead);
    connect(m_port, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { onPortError(error); });
}

SerialPortBase::~SerialPortBase()
{
    // Whoever listens may be half destroyed already, as its owner.
    blockSignals(true);
    close();
}

bool SerialPortBase::isOpen() const
{
    return m_port->isOpen();
}

QString SerialPortBase::devicePath(quint16 number) const
{
    if (!m_device.isEmpty())
        return m_device;
    if (m_deviceMap) {
        if (const QString mapped = m_deviceMap(number); !mapped.isEmpty())
            return mapped;
    }
    return SerialDevice::defaultPath(number);
}

void SerialPortBase::failOpen(OpenFailure failure, const char *pattern)
{
    m_lastOpenFailure = failure;
    if (m_port->isOpen())
        m_port->close();
    throw ComPortCoreError(format(pattern, m_comNumber));
}

void SerialPortBase::failInUse(const QString &path)
{
    // Asked once our own half-open port is closed: its lock file would name us.
    if (m_port->isOpen())
        m_port->close();
    m_holder = SerialDevice::holder(path);
    failOpen(OpenFailure::InUse, "Can't open device COM%d");
}

void SerialPortBase::open()
{
    if (isOpen())
        return;
    m_holder = {};
    if (m_comNumber == 0)
        failOpen(OpenFailure::InvalidNumber, "Invalid port number (COM%d)");
    openDevice(devicePath(m_comNumber));
    m_lastOpenFailure = OpenFailure::None;
}

void SerialPortBase::openDevice(const QString &path)
{
    // Refused before the serial port reports it as a lock or permission problem.
    if (SerialDevice::nameTooLong(path))
        failOpen(OpenFailure::NameTooLong, "Can't open device COM%d");
    // A folder or a regular file is not touched, not even by a lock file.
    if (!SerialDevice::mayBeDevice(path))
        failOpen(OpenFailure::SetupFailed, "Error in set-up of device COM%d");
    m_port->setPortName(path);
    m_port->setBaudRate(int(m_baudRate));
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setParity(QSerialPort::NoParity);
    m_port->setStopBits(QSerialPort::OneStop);
    m_port->setFlowControl(QSerialPort::NoFlowControl);

    if (!m_port->open(QIODevice::ReadWrite)) {
        switch (m_port->error()) {
        case QSerialPort::DeviceNotFoundError:
            failOpen(OpenFailure::NoDevice, "Invalid port number (COM%d)");
        case QSerialPort::PermissionError:
            // The serial port says "permission" both for a refused device and
            // for a lock file held by somebody else.
            if (SerialDevice::userMayOpen(path))
                failInUse(path);
            failOpen(OpenFailure::PermissionDenied, "Can't open device COM%d");
        case QSerialPort::UnsupportedOperationError:
            // Opened, but not a serial line, or the line settings were refused.
            failOpen(OpenFailure::SetupFailed, "Error in set-up of device COM%d");
        default:
            failOpen(OpenFailure::Other, "Can't open device COM%d");
        }
    }
    if (!SerialDevice::lockExclusive(m_port->handle()))
        failInUse(path);

    // A pseudo-terminal refuses the modem lines (ENOTTY); the line works without them.
    m_port->setDataTerminalReady(true);
    m_port->setRequestToSend(true);
    // USB adapters otherwise hold received bytes up to 16 ms; a port that
    // refuses (a pseudo-terminal, an on-board UART) works as it is.
    SerialDevice::requestLowLatency(m_port->handle());
    // A message's first bytes wake nobody: the rest is on its way.
    SerialDevice::wakeForBytes(m_port->handle(), m_smallestMessage);
    m_port->clearError();

    // Whatever came before the open is not an answer to anything of ours.
    m_port->clear(QSerialPort::AllDirections);
    m_lostAt = QDateTime();
    m_errorsSinceValid = 0;
    m_badData = false;
    emit linkChanged();
}

void SerialPortBase::close()
{
    // Clearing a port whose device went away fails and reports an error,
    // which would bring us back here.
    if (!m_port->isOpen() || m_closing)
        return;
    m_closing = true;
    // Closing a real port would otherwise wait for unsent output to drain.
    m_port->clear(QSerialPort::AllDirections);
    m_port->close();
    m_closing = false;
    m_badData = false;
    emit linkChanged();
}

void SerialPortBase::setBaudRate(BaudRate rate)
{
    m_baudRate = rate;
    if (isOpen())
        m_port->setBaudRate(int(rate));
}

void SerialPortBase::SetComNumber(quint16 number)
{
    if (number == m_comNumber)
        return;
    const bool wasOpen = isOpen();
    close();
    m_comNumber = number;
    if (wasOpen)
        open();
}

void SerialPortBase::onPortError(int error)
{
    switch (error) {
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
        // The device went away (adapter pulled, far end of a pseudo-terminal
        // closed). Left open, its descriptor would report readable forever.
        if (!isOpen() || m_closing)
            break;
        m_lastOpenFailure = OpenFailure::DeviceLost;
        m_lostAt = QDateTime::currentDateTime();
        close();
        break;
    default:
        break;
    }
}

void SerialPortBase::writeText(const std::string &text)
{
    if (text.empty())
        return;
    const int requested = int(text.size());
    const int free = isOpen() ? kSendBufferBytes - int(m_port->bytesToWrite()) : 0;
    if (requested > free)
        throw ComPortError(format("Write data error [requested: %d, free: %d]", requested, free));
    m_port->write(text.data(), requested);
    // Hand the bytes to the driver now rather than at the next event-loop turn.
    m_port->flush();
}

int SerialPortBase::bytesWaiting() const
{
    return isOpen() ? int(m_port->bytesAvailable()) : 0;
}

char SerialPortBase::takeByte()
{
    char byte = 0;
    if (bytesWaiting() == 0 || !m_port->getChar(&byte))
        throw ComPortError("Read data error [requested: 1, waiting: 0]");
    return byte;
}

std::string SerialPortBase::peekBytes(int count) const
{
    if (!isOpen() || count <= 0)
        return {};
    const QByteArray bytes = m_port->peek(count);
    return bytes.toStdString();
}

bool SerialPortBase::waitForData(int timeoutMs)
{
    if (!isOpen() || timeoutMs <= 0)
        return false;
    // This emits readyRead from inside the wait; that only schedules a
    // notification, which runs after the caller has returned to the loop.
    return m_port->waitForReadyRead(timeoutMs) && isOpen();
}

void SerialPortBase::takeArrivedBytes()
{
    // Each round reads one chunk the driver already has; the bound keeps a
    // flooding device from holding the caller here.
    for (int round = 0; round < 4 && isOpen() && m_port->waitForReadyRead(0); ++round) {
    }
}

void SerialPortBase::noteValidMessage()
{
    m_errorsSinceValid = 0;
    if (m_badData) {
        m_badData = false;
        emit linkChanged();
    }
}

void SerialPortBase::onReadyRead()
{
    boundReadBuffer();
    // A message's first bytes: nothing a handler could take yet. A delivery
    // refused meanwhile is owed one all the same.
    if (bytesWaiting() < m_smallestMessage && !m_deliveryRefused)
        return;
    scheduleNotification();
}

void SerialPortBase::boundReadBuffer()
{
    const qint64 excess = m_port->bytesAvailable() - kReadBufferBytes;
    if (excess > 0)
        m_droppedBytes += m_port->skip(excess);
}

void SerialPortBase::setDataReceivedHandler(DataReceivedHandler handler)
{
    m_dataReceived = std::move(handler);
    // Bytes that came while the slot was empty are still owed a notification.
    if (m_dataReceived && bytesWaiting() > 0)
        scheduleNotification();
}

void SerialPortBase::scheduleNotification()
{
    // Queued, never handled inside readyRead: the serial port sends no more
    // readyRead while a slot of it runs, and a handler may open a modal box.
    if (m_notificationPending)
        return;
    m_notificationPending = true;
    QMetaObject::invokeMethod(this, &SerialPortBase::deliverNotification, Qt::QueuedConnection);
}

void SerialPortBase::deliverNotification()
{
    m_notificationPending = false;
    if (!m_dataReceived || bytesWaiting() == 0)
        return;
    if (m_delivering) {
        // A handler is still running further up this stack; it comes back.
        m_deliveryRefused = true;
        return;
    }
    // Bounded: every round takes bytes, and no more than the buffer holds arrive meanwhile.
    for (qint64 round = 0; round <= kReadBufferBytes; ++round) {
        const int before = bytesWaiting();
        m_delivering = true;
        m_deliveryRefused = false;
        std::exception_ptr failure;
        try {
            const DataReceivedHandler handler = m_dataReceived;
            handler(this, before);
        } catch (...) {
            failure = std::current_exception();
        }
        m_delivering = false;

        // Again while the handler gets on with the waiting bytes (say, after a
        // malformed message); not when it took nothing, or it would spin on a
        // partial message until the rest arrives with its own readyRead.
        const int after = bytesWaiting();
        const bool progress = after > 0 && after < before;
        if (failure && !lineErrorWouldShow()) {
            countSuppressedError();
            // Garbage that is only counted costs no trip through the event loop each.
            if (progress && m_dataReceived && !m_deliveryRefused)
                continue;
            failure = nullptr;
        }
        if (m_deliveryRefused || progress)
            scheduleNotification();
        if (failure)
            showLineError(failure);
        return;
    }
    scheduleNotification();
}

bool SerialPortBase::lineErrorWouldShow() const
{
    // Each box is a nested event loop; a line that sends nothing but garbage
    // must neither stack them without bound nor keep the operator clicking OK.
    return m_openErrorBoxes < kMaxOpenErrorBoxes && m_errorsSinceValid < kMaxLineErrorBoxes;
}

void SerialPortBase::countSuppressedError()
{
    ++m_suppressedErrors;
    if (!m_badData) {
        m_badData = true;
        emit linkChanged();
    }
}

void SerialPortBase::showLineError(const std::exception_ptr &error)
{
    ++m_openErrorBoxes;
    ++m_errorsSinceValid;
    const QPointer<SerialPortBase> alive(this);
    ShowException(error);
    if (alive)
        --m_openErrorBoxes;
}
