// Arbitrary bytes from the line through ReadAnswers, with and without a
// change handler. Besides the sanitizers' checks: every failure is one of
// the five message texts, a call that ends without failure leaves at most
// three bytes, and every message taken cost at least four bytes.

#include "Exception.h"
#include "KavletMessage.h"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    run(data, size, false);
    run(data, size, true);
    return 0;
}
