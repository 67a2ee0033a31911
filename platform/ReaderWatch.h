#pragma once

#include <QObject>

class QSocketNotifier;

// Tells when whoever reads a pipe we write to has gone away (the "grep -m1"
// at the end of "kavletctl watch | grep -m1 ..."), without waiting for the
// next write to fail. Only pipes and sockets can tell; for a terminal or a
// file nothing is ever said.
class ReaderWatch : public QObject
{
    Q_OBJECT

public:
    explicit ReaderWatch(int descriptor, QObject *parent = nullptr);

    // Also from a write that failed, for sockets that said nothing before.
    static bool readerGone(int descriptor);

signals:
    void gone();

private:
    QSocketNotifier *m_notifier = nullptr;
};
