/*
 * Checks how four-byte messages of a module are parsed, and how a stream of them is sorted into
 * answers and change reports. An in-memory queue takes the place of the port: ReadAnswers takes
 * bytes from it, puts '+' messages into the caller's list and hands '#' messages back through
 * reportChange. Results are compared as short texts, "R1 " for letter R and state on, together
 * with the failure raised and the bytes left. The tests go from one message, through one call on a
 * stream, to calls repeated until no more bytes are taken.
 */
#include "DateTime.h"
#include "Exception.h"
#include "KavletMessage.h"

#include <QDateTime>
#include <QTest>

#include <algorithm>
#include <deque>

namespace {

// The module's byte stream as an in-memory queue; change reports are noted
// with the number of bytes still waiting when each was dispatched.
class ByteQueue : public TMessageSource
{
public:
    explicit ByteQueue(const std::string &bytes) : m_bytes(bytes.begin(), bytes.end()) {}

    int bytesWaiting() const override { return int(m_bytes.size()); }
    char takeByte() override
    {
        // An empty deque has no front, so the reader must ask bytesWaiting() before it takes a
        // byte.
        const char byte = m_bytes.front();
        m_bytes.pop_front();
        return byte;
    }
    std::string peekBytes(int count) const override
    {
        // Cut to what is waiting: asking for more gives a shorter text, not an error. The bytes
        // stay in the queue.
        return {m_bytes.begin(), m_bytes.begin() + std::min<ptrdiff_t>(count, ptrdiff_t(m_bytes.size()))};
    }
    void reportChange(const TIOAnswerRec &change) override
    {
        changes += describe(change);
        // Noted during the call itself, so it shows whether later messages had been taken before
        // this report went out.
        waitingAtChange.push_back(bytesWaiting());
    }

    std::string rest() const { return {m_bytes.begin(), m_bytes.end()}; }

    static std::string describe(const TIOAnswerRec &record)
    {
        // The braces list three characters, so 'R' with the state on gives "R1 ". The blank at the
        // end separates the records when several are joined.
        return {record.Input, record.Status ? '1' : '0', ' '};
    }

    std::string changes;
    std::vector<int> waitingAtChange;

private:
    std::deque<char> m_bytes;
};

std::string describe(const TIOAnswer &answers)
{
    // No answers give an empty text, which is what the tables hold where nothing is expected.
    std::string text;
    for (const TIOAnswerRec &answer : answers)
        text += ByteQueue::describe(answer);
    return text;
}

} // namespace

class TestMessage : public QObject
{
    Q_OBJECT

private slots:
    void parseMessage_data();
    void parseMessage();
    void parseMessageStampsLocalTime();
    void readAnswers_data();
    void readAnswers();
    void strayBytesNeverCostAMessage_data();
    void strayBytesNeverCostAMessage();
    void changeReportFiresBeforeLaterMessagesAreTaken();
    void commands();
};

// An empty error means the text must parse, and then the record is compared; otherwise the record
// is left empty and not looked at.
void TestMessage::parseMessage_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("record"); // letter and state

    QTest::newRow("answer on") << QByteArray("+R1\r") << "" << "R1";
    QTest::newRow("report off") << QByteArray("#A0\r") << "" << "A0";
    QTest::newRow("only 1 means on") << QByteArray("+A2\r") << "" << "A0";
    QTest::newRow("head not looked at") << QByteArray("XR1\r") << "" << "R1";
    // The letter E is refused only behind a '+'. Behind a '#' it is an ordinary letter, and its
    // state is off because 'r' is not '1'.
    QTest::newRow("report of E is no refusal") << QByteArray("#Er\r") << "" << "E0";
    QTest::newRow("empty") << QByteArray("") << kErrWrongLength << "";
    QTest::newRow("three bytes") << QByteArray("+R1") << kErrWrongLength << "";
    // A good message with one byte too many: the parser wants exactly four bytes and does not
    // search for the start.
    QTest::newRow("stray byte ahead") << QByteArray("\n+R1\r") << kErrWrongLength << "";
    QTest::newRow("no CR") << QByteArray("+A1X") << kErrNoCR << "";
    // Four bytes with a CR in the second place get an error of their own, apart from a text that
    // has no CR at all.
    QTest::newRow("CR not last") << QByteArray("+\rA1") << kErrWrongContents << "";
    QTest::newRow("refusal") << QByteArray("+Er\r") << kErrNotUnderstood << "";
    // Five bytes and no CR: both rules are broken, and the length is the one reported.
    QTest::newRow("length checked before CR") << QByteArray("+A1X+") << kErrWrongLength << "";
}

void TestMessage::parseMessage()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    QFETCH(QString, record);

    try {
        const TIOAnswerRec answer = ParseMessage(text.toStdString());
        // Reached only when nothing was thrown, so a row that expects an error fails here.
        QVERIFY2(error.isEmpty(), "no exception raised");
        QCOMPARE(QString::fromLatin1(ByteQueue::describe(answer).c_str()).trimmed(), record);
    } catch (const MessageFailure &failure) {
        // The text looked up by the error's code and the text the exception carries must be the
        // same.
        QCOMPARE(QString::fromUtf8(MessageErrorText(failure.error())), error);
        QCOMPARE(QString::fromUtf8(failure.what()), error);
    }
}

void TestMessage::parseMessageStampsLocalTime()
{
    const QDateTime now = QDateTime::currentDateTime();
    // Whole days since 30 December 1899 plus the part of the day gone by: noon adds 0.5.
    const double expected = QDate(1899, 12, 30).daysTo(now.date()) + now.time().msecsSinceStartOfDay() / 86400000.0;
    const TIOAnswerRec answer = ParseMessage("+R1\r");
    // Five seconds of leeway, in days. As the value runs on across midnight, a test that straddles
    // it still passes.
    QVERIFY2(qAbs(answer.Time - expected) < 5.0 / 86400, qPrintable(QString::number(answer.Time - expected)));

    QCOMPARE(DaysSince18991230(1899, 12, 30), 0);
    QCOMPARE(DaysSince18991230(1900, 1, 1), 2);
    // 1 January 2000 is day 36526; 31 days of January and 29 of February make 36586. This holds
    // only if 2000 is a leap year and 1900 is not.
    QCOMPARE(DaysSince18991230(2000, 3, 1), 36586);
}

void TestMessage::readAnswers_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QString>("answers");
    QTest::addColumn<QString>("changes");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("rest");

    QTest::newRow("answer then report") << QByteArray("+R1\r#B1\r") << "R1 " << "B1 " << "" << QByteArray();
    // Fewer than four bytes are no failure: they stay in the queue until the rest arrives.
    QTest::newRow("three bytes wait") << QByteArray("+R1") << "" << "" << "" << QByteArray("+R1");
    QTest::newRow("partial message after a whole one")
        << QByteArray("+R1\r+S") << "R1 " << "" << "" << QByteArray("+S");
    QTest::newRow("line feed of a CR LF line end is skipped")
        << QByteArray("\n+R1\r+S1\r") << "R1 S1 " << "" << "" << QByteArray();
    // One call ends at its first failure. Only the X is taken, because the next '+' starts a new
    // message, and both good messages are left for the next call.
    QTest::newRow("stray byte fails alone, the message waits")
        << QByteArray("X+R1\r+S1\r") << "" << "" << kErrWrongLength << QByteArray("+R1\r+S1\r");
    // The stream is cut behind the CR, so "+" and CR fail as two bytes and "A1" stays. The parser
    // alone, given all four bytes, reports wrong contents instead.
    QTest::newRow("cut at the first CR") << QByteArray("+\rA1") << "" << "" << kErrWrongLength << QByteArray("A1");
    QTest::newRow("four bytes without CR, up to the next head")
        << QByteArray("+A1X+B1\r") << "" << "" << kErrNoCR << QByteArray("+B1\r");
    // ParseMessage takes any head, as its own table shows; ReadAnswers is what refuses one that is
    // neither '+' nor '#'.
    QTest::newRow("bad head") << QByteArray("XR1\r#A1\r") << "" << "" << kErrBadHead << QByteArray("#A1\r");
    QTest::newRow("refusal stops the rest")
        << QByteArray("+Er\r+R1\r") << "" << "" << kErrNotUnderstood << QByteArray("+R1\r");
    // The list is filled as the messages come, so R1 is kept although the call ends with an
    // exception.
    QTest::newRow("answers before a failure stay")
        << QByteArray("+R1\r+Er\r+S1\r") << "R1 " << "" << kErrNotUnderstood << QByteArray("+S1\r");
    QTest::newRow("report of E") << QByteArray("#Er\r") << "" << "E0 " << "" << QByteArray();
    QTest::newRow("several in order")
        << QByteArray("#A1\r+R0\r#A0\r+R1\r") << "R0 R1 " << "A1 A0 " << "" << QByteArray();
}

void TestMessage::readAnswers()
{
    QFETCH(QByteArray, stream);
    QFETCH(QString, answers);
    QFETCH(QString, changes);
    QFETCH(QString, error);
    QFETCH(QByteArray, rest);

    ByteQueue source(stream.toStdString());
    TIOAnswer collected;
    QString raised;
    try {
        ReadAnswers(source, collected);
    } catch (const MessageFailure &failure) {
        raised = QString::fromUtf8(failure.what());
        QCOMPARE(QString::fromUtf8(MessageErrorText(failure.error())), raised);
    }
    // Empty when nothing was thrown, so this catches a missing failure as well as an unexpected
    // one.
    QCOMPARE(raised, error);
    QCOMPARE(QString::fromStdString(describe(collected)), answers);
    QCOMPARE(QString::fromStdString(source.changes), changes);
    QCOMPARE(QByteArray::fromStdString(source.rest()), rest);
}

void TestMessage::strayBytesNeverCostAMessage_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QString>("answers");
    QTest::addColumn<QString>("changes");
    // Each failure in order; "stray: " marks those an exchange reads past.
    QTest::addColumn<QStringList>("errors");

    const QString stray = QStringLiteral("stray: ");
    QTest::newRow("CR LF line ends") << QByteArray("+R1\r\n#B1\r\n+S0\r\n#C0\r\n") << "R1 S0 " << "B1 C0 "
                                     << QStringList();
    QTest::newRow("line feeds alone") << QByteArray("\n\n\n\n#A1\r") << "" << "A1 " << QStringList();
    QTest::newRow("stray byte before an answer") << QByteArray("X+R1\r") << "R1 " << ""
                                                 << QStringList{stray + kErrWrongLength};
    // The length is given because a literal with a NUL in it would otherwise end at the NUL.
    QTest::newRow("NUL before a report") << QByteArray("\0#C1\r", 5) << "" << "C1 " << QStringList{stray + kErrWrongLength};
    QTest::newRow("lone CR before a report") << QByteArray("\r#C1\r") << "" << "C1 " << QStringList{stray + kErrWrongLength};
    // The line holds no '+' or '#', so it goes as one piece up to its CR and raises a single
    // failure, not one for every few bytes.
    QTest::newRow("garbage line, then a report")
        << QByteArray("$GPGGA,123519,4807.038,N,01131.000,E\r\n#A1\r") << "" << "A1 "
        << QStringList{stray + kErrWrongLength};
    QTest::newRow("garbage without CR, then a report") << QByteArray("xxxxxxxxxxxxxxxx#D0\r") << "" << "D0 "
                                                       << QStringList{stray + kErrWrongLength};
    QTest::newRow("four bytes without CR, then a report") << QByteArray("+A1X#B1\r") << "" << "B1 "
                                                          << QStringList{stray + kErrNoCR};
    // The second '#' ends the first message, which then has two bytes; the whole report behind it
    // is kept.
    QTest::newRow("message cut short, then a report") << QByteArray("#A#B1\r") << "" << "B1 "
                                                      << QStringList{stray + kErrWrongLength};
    QTest::newRow("garbled message between two") << QByteArray("#A1\r+R#B0\r") << "" << "A1 B0 "
                                                 << QStringList{stray + kErrWrongLength};
    // Four bytes ending in CR have the shape of a message, so this failure comes without the stray
    // mark.
    QTest::newRow("a bad head is a message, not noise") << QByteArray("XR1\r#A1\r") << "" << "A1 "
                                                        << QStringList{kErrBadHead};
}

void TestMessage::strayBytesNeverCostAMessage()
{
    QFETCH(QByteArray, stream);
    QFETCH(QString, answers);
    QFETCH(QString, changes);
    QFETCH(QStringList, errors);

    // Called again after each failure, as the port delivers its notifications
    // while the waiting bytes keep getting fewer.
    ByteQueue source(stream.toStdString());
    TIOAnswer collected;
    QStringList raised;
    // Ends when a call takes no byte. Starting from -1 makes sure of a first call, since the
    // number waiting is never negative.
    for (int before = -1; source.bytesWaiting() != before;) {
        before = source.bytesWaiting();
        try {
            ReadAnswers(source, collected);
        } catch (const StrayBytes &failure) {
            // Handlers are tried in order, so the one for stray bytes stands before the general
            // one, which could otherwise take the failure and lose the mark.
            raised << QStringLiteral("stray: ") + QString::fromUtf8(failure.what());
        } catch (const Exception &failure) {
            raised << QString::fromUtf8(failure.what());
        }
    }
    QCOMPARE(raised, errors);
    QCOMPARE(QString::fromStdString(describe(collected)), answers);
    QCOMPARE(QString::fromStdString(source.changes), changes);
    // Up to three bytes may remain, too few for a message. More would mean that reading had
    // stopped short.
    QVERIFY(source.bytesWaiting() <= 3);
}

void TestMessage::changeReportFiresBeforeLaterMessagesAreTaken()
{
    ByteQueue source("#A1\r+R1\r#B0\r");
    TIOAnswer answers;
    ReadAnswers(source, answers);
    // Twelve bytes in all: the first report goes out when its four are taken and 8 still wait, the
    // second after the last message, with 0.
    QCOMPARE(source.waitingAtChange, (std::vector<int>{8, 0}));
}

void TestMessage::commands()
{
    QCOMPARE(SwitchCommand('R', true), std::string("*R1"));
    QCOMPARE(SwitchCommand('U', false), std::string("*U0"));
    // A query puts Q before the letter, where a switch puts the state after it. Neither text has a
    // line end.
    QCOMPARE(QueryCommand('C'), std::string("*QC"));
}

QTEST_APPLESS_MAIN(TestMessage)
#include "tst_message.moc"
