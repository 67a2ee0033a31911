// Arbitrary bytes from the line through ReadAnswers, with and without a
// change handler. Besides the sanitizers' checks: every failure is one of
// the five message texts, a call that ends without failure leaves at most
// three bytes, and every message taken cost at least four bytes. And no
// noise costs a good message: whatever came before, a report that follows
// is delivered once the cutter has been called until it makes no progress.

#include "Exception.h"
#include "KavletMessage.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace {

class ByteQueue : public TMessageSource
{
public:
    ByteQueue(const uint8_t *data, size_t size, bool handler) : m_bytes(data, data + size), m_handler(handler) {}

    int bytesWaiting() const override { return int(m_bytes.size()); }
    char takeByte() override
    {
        if (m_bytes.empty())
            std::abort(); // taken without looking
        const char byte = char(m_bytes.front());
        m_bytes.pop_front();
        ++taken;
        return byte;
    }
    std::string peekBytes(int count) const override
    {
        const size_t size = std::min(m_bytes.size(), size_t(count < 0 ? 0 : count));
        return {m_bytes.begin(), m_bytes.begin() + ptrdiff_t(size)};
    }
    void reportChange(const TIOAnswerRec &change) override
    {
        if (!m_handler)
            return;
        ++changes;
        lastChange = change;
    }

    size_t taken = 0;
    size_t changes = 0;
    TIOAnswerRec lastChange;

private:
    std::deque<uint8_t> m_bytes;
    bool m_handler;
};

bool isKnownFailure(const char *text)
{
    for (const char *known : {kErrWrongLength, kErrNoCR, kErrWrongContents, kErrNotUnderstood, kErrBadHead}) {
        if (std::strcmp(text, known) == 0)
            return true;
    }
    return false;
}

void run(const uint8_t *data, size_t size, bool handler)
{
    ByteQueue source(data, size, handler);
    TIOAnswer answers;
    bool failed = false;
    try {
        ReadAnswers(source, answers);
    } catch (const Exception &failure) {
        if (!isKnownFailure(failure.what()))
            std::abort();
        failed = true;
    }
    if (!failed && source.bytesWaiting() > 3)
        std::abort();
    if ((answers.size() + source.changes) * 4 > source.taken)
        std::abort();
    for (const TIOAnswerRec &answer : answers) {
        if (answer.Time <= 0)
            std::abort();
    }
}

// The noise, then a report of a letter the module does not have; the cutter
// is called again after each failure, as the port delivers its notifications.
void reportAfterNoise(const uint8_t *data, size_t size)
{
    std::basic_string<uint8_t> bytes(data, size);
    for (const char byte : std::string("#Z1\r"))
        bytes += uint8_t(byte);
    ByteQueue source(bytes.data(), bytes.size(), true);
    for (int before = -1; source.bytesWaiting() != before;) {
        before = source.bytesWaiting();
        TIOAnswer answers;
        try {
            ReadAnswers(source, answers);
        } catch (const Exception &) {
        }
    }
    if (source.changes == 0 || source.lastChange.Input != 'Z' || !source.lastChange.Status || source.bytesWaiting() != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    run(data, size, false);
    run(data, size, true);
    reportAfterNoise(data, size);
    return 0;
}
