/*
 * Builds the panel's answers and writes them out as HTTP/1.1. The static makers only fill a
 * status, a type, a body and extra headers, so a caller may still append to the headers, such as a
 * cookie; bytes() then makes the wire form and adds what the answers share. Keys and values go out
 * just as they are, so they must hold no line break.
 */
#include "HttpReply.h"

#include <QJsonDocument>

const char kContentSecurityPolicy[] = "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
                                      "img-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

namespace {

// A status not listed still gets a whole status line: 418 goes out as 418 Status.
QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 421: return "Misdirected Request";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
    }
}

} // namespace

HttpReply HttpReply::json(int status, const QJsonObject &object)
{
    return {status, "application/json", QJsonDocument(object).toJson(QJsonDocument::Compact), {}};
}

HttpReply HttpReply::error(int status, const QString &text)
{
    return json(status, QJsonObject{{"error", text}});
}

HttpReply HttpReply::html(int status, const QByteArray &page)
{
    return {status, "text/html; charset=utf-8", page, {}};
}

HttpReply HttpReply::redirect(int status, const QByteArray &to)
{
    return {status, "text/plain", {}, {{"Location", to}}};
}

QByteArray HttpReply::bytes(bool https, bool head, bool close) const
{
    QByteArray text = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    const auto add = [&text](const QByteArray &key, const QByteArray &value) { text += key + ": " + value + "\r\n"; };
    if (!type.isEmpty())
        add("Content-Type", type);
    // The size of the body even for a HEAD, which leaves the body off below: the client learns
    // what a GET would send.
    add("Content-Length", QByteArray::number(body.size()));
    add("Cache-Control", "no-store");
    add("X-Content-Type-Options", "nosniff");
    // Same-origin: with none at all, a browser sends its form posts with the
    // origin "null", which the checks could not tell from a foreign one.
    add("Referrer-Policy", "same-origin");
    add("X-Frame-Options", "DENY");
    add("Content-Security-Policy", kContentSecurityPolicy);
    // Browsers heed this header only over HTTPS; 31536000 seconds are 365 days.
    if (https)
        add("Strict-Transport-Security", "max-age=31536000");
    if (close)
        add("Connection", "close");
    // Added to the common headers, not in their place: a Cache-Control put in here would go out as
    // a second one.
    for (const auto &[key, value] : headers)
        add(key, value);
    text += "\r\n";
    if (!head)
        text += body;
    return text;
}
