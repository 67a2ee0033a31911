/*
 * Turns a connection's bytes into one checked request at a time. feed() hands the input to the
 * parser in steps; at the first complete head it runs checkHead(), which fills the request and
 * applies the head's rules, and then reports Head if a body is still to come or goes on to
 * Complete. A refusal leaves its status and reason in the members for the caller to answer with.
 * After a complete request, reset() must come before the next feed(), since a finished parser
 * takes nothing more.
 */
#include "RequestReader.h"

#include "HttpLimits.h"

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <optional>

namespace http = boost::beast::http;

struct RequestReader::Parser
{
    std::optional<http::request_parser<http::string_body>> parser;

    // A Beast parser reads one message only, so each request gets a new one, and the limits must
    // be set on it again.
    void start()
    {
        parser.emplace();
        parser->header_limit(HttpLimits::kMaxHeadBytes);
        parser->body_limit(HttpLimits::kMaxBodyBytes);
    }
};

namespace {

QByteArray bytes(boost::beast::string_view text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace

RequestReader::RequestReader() : m_parser(std::make_unique<Parser>())
{
    m_parser->start();
}

RequestReader::~RequestReader() = default;

void RequestReader::reset()
{
    m_parser->start();
    m_request = {};
    m_headChecked = false;
    m_taken = 0;
    m_upgrade = false;
    m_expectsContinue = false;
    m_refusal = 0;
    m_reason.clear();
}

RequestReader::Outcome RequestReader::refuse(int status, const char *reason, qsizetype consumed)
{
    m_refusal = status;
    m_reason = reason;
    return {Step::Refused, consumed};
}

RequestReader::Outcome RequestReader::feed(const char *data, qsizetype size)
{
    auto &parser = *m_parser->parser;
    qsizetype consumed = 0;
    while (!parser.is_done()) {
        boost::system::error_code error;
        // One call may stop after the head with the body's bytes still untouched; the loop then
        // offers the rest from data + consumed.
        const std::size_t taken = parser.put(boost::asio::const_buffer(data + consumed, std::size_t(size - consumed)), error);
        consumed += qsizetype(taken);
        // Not a failure: the bytes are acceptable but incomplete, and those not consumed must be
        // offered again with more behind them.
        if (error == http::error::need_more)
            break;
        if (error == http::error::header_limit) {
            // The request line is taken once it is whole: none taken, and no
            // line end within the limit, is a request line too long.
            const bool lineEnds = m_taken + consumed > 0
                                  || QByteArray::fromRawData(data, qMin<qsizetype>(size, HttpLimits::kMaxHeadBytes)).contains("\r\n");
            return lineEnds ? refuse(431, "the request's head is too large", consumed)
                            : refuse(414, "the address is too long", consumed);
        }
        if (error == http::error::body_limit)
            return refuse(413, "the request's body is too large", consumed);
        if (error)
            return refuse(400, "a malformed request", consumed);
        // m_headChecked keeps this to one pass per request, so a later feed() with body bytes goes
        // straight on.
        if (parser.is_header_done() && !m_headChecked) {
            if (!checkHead())
                return {Step::Refused, consumed};
            // A live connection's handshake is read again by its own server.
            if (m_upgrade)
                return {Step::Complete, 0};
            // A request without a body is done along with its head: it skips Head and leaves the
            // loop as Complete.
            if (!parser.is_done()) {
                m_taken += consumed;
                return {Step::Head, consumed};
            }
        }
        // No progress and no error: wait for more input rather than loop for ever.
        if (taken == 0)
            break;
    }
    m_taken += consumed;
    if (!parser.is_done())
        return {Step::NeedMore, consumed};
    m_request.body = QByteArray::fromStdString(parser.get().body());
    return {Step::Complete, consumed};
}

bool RequestReader::checkHead()
{
    m_headChecked = true;
    const auto &message = m_parser->parser->get();
    m_request.method = bytes(message.method_string());
    m_request.target = bytes(message.target());
    const qsizetype query = m_request.target.indexOf('?');
    // For "/login?next=1" the path is "/login", while the target keeps the query.
    m_request.path = query < 0 ? m_request.target : m_request.target.left(query);
    m_request.version = int(message.version());
    for (const auto &field : message)
        m_request.headers.append({bytes(field.name_string()), bytes(field.value())});
    if (m_request.headers.size() > HttpLimits::kMaxHeaders) {
        // The Outcome is dropped here and below: feed() returns its own, with the true count of
        // consumed bytes.
        refuse(431, "too many headers", 0);
        return false;
    }
    if (m_request.version != 10 && m_request.version != 11) {
        refuse(505, "HTTP/1.0 or HTTP/1.1 only", 0);
        return false;
    }
    if (m_request.count("Host") != 1) {
        refuse(400, "one Host header is required", 0);
        return false;
    }
    // Chunked is the one encoding of a request's body that is understood.
    const int encodings = m_request.count("Transfer-Encoding");
    if (encodings > 1 || (encodings == 1 && m_request.header("Transfer-Encoding").trimmed().toLower() != "chunked")) {
        refuse(400, "a Transfer-Encoding other than chunked", 0);
        return false;
    }
    if (!m_request.path.startsWith('/')) {
        refuse(400, "a path is required", 0);
        return false;
    }
    // An HTTP/1.0 connection is not kept, even if its client asks for it.
    m_request.keepAlive = m_request.version == 11 && message.keep_alive();
    // An upgrade to anything but a websocket, or one not asked for by GET, is read on as an
    // ordinary request.
    m_upgrade = m_request.is("GET") && m_parser->parser->upgrade()
                && m_request.header("Upgrade").trimmed().compare("websocket", Qt::CaseInsensitive) == 0;
    m_expectsContinue = m_request.header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0;
    return true;
}
