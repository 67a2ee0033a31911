#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

// The place of one of several windows that share a settings file, which
// keeps one position for all of them: the first window takes slot 0, the
// next one open at the same time slot 1, and so on, so that each opens a
// little below and right of the one before rather than on top of it. A slot
// is a lock file of this user's, let go when the window closes (or found
// stale when its process is gone).
class WindowSlot
{
public:
    static constexpr int kStepPixels = 24;
    static constexpr int kSlots = 16;

    explicit WindowSlot(const QString &settingsFile);

    int number() const { return m_number; }
    int offset() const { return m_number * kStepPixels; }

private:
    std::unique_ptr<QLockFile> m_lock;
    int m_number = 0;
};
