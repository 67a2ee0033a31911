#pragma once

#include <QString>

#include <functional>

// What strangers' traffic makes kavlet-modbus say, bounded: a line a
// second at most, the lines left out counted in the next one said.
class BoundedLog
{
public:
    explicit BoundedLog(std::function<qint64()> steadyMs) : m_steadyMs(std::move(steadyMs)) {}

    void warn(const QString &text);

private:
    std::function<qint64()> m_steadyMs;
    qint64 m_lastMs = 0;
    bool m_said = false;
    int m_left = 0;
};
