/*
 * Sends a prepared message through Microsoft Graph and checks its access token, turning each HTTP
 * exchange into a MailError number. exchange() builds one libcurl request with the bearer token, a
 * fresh client-request-id, the chosen proxy and the time left before the deadline. keepBody and
 * keepHeader fill an Answer with a bounded body and the request-id and Retry-After headers. A 429,
 * 503 or 504 with a usable Retry-After is waited out and asked once more. signOn() and send() take
 * any 2xx status as success; otherwise they hand the Answer to failure(), which picks the number
 * and a fault kind and writes one diagnostic line.
 */
#include "mail/roads/graph_transport.h"

#include "mail/mail_error.h"
#include "mail/roads/curl_handles.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUuid>
#include <algorithm>
#include <curl/curl.h>
#include <limits>
#include <thread>

namespace {

// Graph's answers are a few hundred bytes of JSON; anything larger is not Graph.
constexpr qsizetype kMaxAnswerBytes = 64 * 1024;

// The two response headers that failure() quotes or exchange() acts on, filled by keepHeader; each
// stays empty when the answer lacks it.
struct Headers {
    QByteArray requestId;
    QByteArray retryAfter;
};

// libcurl's write callback: appends each chunk to the QByteArray given as CURLOPT_WRITEDATA until
// the body would pass kMaxAnswerBytes. With 65,000 bytes kept, a further 1,000-byte chunk makes
// 66,000 > 65,536, so none of it is kept and the transfer stops.
size_t keepBody(char* data, size_t size, size_t count, void* userdata) {
    auto* body = static_cast<QByteArray*>(userdata);
    const size_t bytes = size * count;
    if (body->size() + qsizetype(bytes) > kMaxAnswerBytes)
        return 0; // libcurl stops with CURLE_WRITE_ERROR
    body->append(data, qsizetype(bytes));
    return bytes;
}

// libcurl's header callback, called once per header line, the status line and the closing blank
// line included; it returns the full size, since any other count makes libcurl abort the transfer.
size_t keepHeader(char* data, size_t size, size_t count, void* userdata) {
    auto* headers = static_cast<Headers*>(userdata);
    const QByteArray line(data, qsizetype(size * count));
    const qsizetype colon = line.indexOf(':');
    const QByteArray name = line.left(colon).trimmed().toLower();
    // Requiring a colon past the first byte skips the status line and the blank line; names are
    // lowered so the match ignores case, and a later line of the same name replaces an earlier
    // one.
    if (colon > 0 && name == "request-id")
        headers->requestId = line.mid(colon + 1).trimmed();
    else if (colon > 0 && name == "retry-after")
        headers->retryAfter = line.mid(colon + 1).trimmed();
    return size * count;
}

// The statuses whose Retry-After exchange() may wait out, once.
bool mayWaitAndRetry(long status) {
    return status == 429 || status == 503 || status == 504;
}

// Graph took the request: whatever came after the status line (a body too large, a connection
// lost), the note went, and sending it again would deliver it twice.
bool accepted(long status) {
    return status >= 200 && status < 300;
}

} // namespace

// Everything one attempt learned, whether or not a response arrived; each attempt builds a new
// one, so nothing of a first attempt carries into the second.
struct GraphTransport::Answer {
    CURLcode code = CURLE_OK;
    long status = 0;
    long proxyStatus = 0; // the proxy's answer to CONNECT, where one was asked
    QString proxy;        // host:port of the proxy, never its login
    QByteArray body;
    Headers headers;
    QByteArray clientRequestId;
    QString error; // libcurl's words for a transfer that failed
};

// Checks run in order, so an earlier match wins: 413 or ErrorMessageSizeExceeded gives
// TextTooLarge even with status 400 or 500, while ErrorInvalidRecipients counts only with status
// 400.
qint32 graphErrorNumber(long status, const QString& code) {
    if (status == 401 || status == 404)
        return MailError::LoginFailure;
    if (status == 403)
        return MailError::AccessDenied;
    if (status == 413 || code == u"ErrorMessageSizeExceeded")
        return MailError::TextTooLarge;
    if (status == 400 && code == u"ErrorInvalidRecipients")
        return MailError::UnknownRecipient;
    if (status == 429 || status >= 500)
        return MailError::NetworkFailure;
    return MailError::Failure;
}

GraphTransport::GraphTransport(const MailConfig& config, const QString& token)
    : m_config(config), m_token(token) {}

GraphTransport::Answer GraphTransport::exchange(const char* method, const QString& path,
                                                const QByteArray& body, Deadline end) {
    const QUrl url(m_config.url + path);
    QString unusable;
    // The proxy is chosen once for both attempts; when the configuration names one that cannot be
    // used, unusable says why and no request is made.
    const QUrl proxy = httpsProxyFor(m_config.proxy, url.host(), unusable);
    // Runs at most twice: on the second pass first is false, so its answer is returned whatever it
    // holds.
    for (bool first = true;; first = false) {
        Answer answer;
        if (!unusable.isEmpty()) {
            answer.code = CURLE_COULDNT_RESOLVE_PROXY;
            answer.error = unusable;
            return answer;
        }
        // A fresh one for every request, as Microsoft's support traces requests by it.
        answer.clientRequestId = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        // host:port for the failure line, with 1080 when the proxy URL names no port; empty when
        // no proxy is used.
        answer.proxy =
            proxy.isEmpty() ? QString() : u"%1:%2"_qs.arg(proxy.host()).arg(proxy.port(1080));
        // Milliseconds until the deadline, measured per attempt, so a second attempt gets only
        // what the wait left.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        CurlEasy easy;
        CURL* h = easy.handle();
        CurlList headers;
        const bool post = qstrcmp(method, "POST") == 0;
        // A failure to allocate the handle or any header line is reported as CURLE_OUT_OF_MEMORY
        // before anything is sent. The empty Expect: keeps libcurl from adding Expect:
        // 100-continue to the POST.
        if (!h || !headers.append("Authorization: Bearer " + m_token.toUtf8()) ||
            !headers.append("client-request-id: " + answer.clientRequestId) ||
            !headers.append("return-client-request-id: true") ||
            !headers.append("Accept: application/json") ||
            (post && !headers.append("Content-Type: text/plain")) || !headers.append("Expect:")) {
            answer.code = CURLE_OUT_OF_MEMORY;
            return answer;
        }
        // Checked before any connection is made, so a deadline already passed costs no request.
        if (left.count() <= 0) {
            answer.code = CURLE_OPERATION_TIMEDOUT;
            answer.error = u"no time left"_qs;
            return answer;
        }
        const QByteArray target = url.toEncoded();
        const QByteArray proxyText = proxy.toEncoded();
        const QByteArray caFile = m_config.caFile.toLocal8Bit();
        // libcurl writes its detailed message here during curl_easy_perform; the buffer lives to
        // the end of this pass.
        char error[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(h, CURLOPT_URL, target.constData());
        // The configuration allows http:// to this machine only (a test server).
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https,http");
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        if (post) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.constData());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
        }
        // Chosen here for both libcurl and Qt, so the environment is read one way only: an
        // empty proxy is no proxy at all, and an empty exception list has libcurl leave no_proxy
        // unread.
        curl_easy_setopt(h, CURLOPT_PROXY, proxyText.constData());
        curl_easy_setopt(h, CURLOPT_NOPROXY, "");
        if (!caFile.isEmpty())
            curl_easy_setopt(h, CURLOPT_CAINFO, caFile.constData());
        // Keeps libcurl from using signals during the transfer.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
        // One limit for the whole transfer, connection and TLS included, equal to the time left.
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(left.count()));
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keepBody);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer.body);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, keepHeader);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &answer.headers);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
        answer.code = curl_easy_perform(h);
        // status stays 0 when no HTTP answer arrived, and proxyStatus stays 0 when no CONNECT was
        // made; failure() tests these zeros.
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
        curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &answer.proxyStatus);
        // The detailed text from the error buffer when libcurl filled it, else the generic text
        // for the code.
        answer.error = QString::fromUtf8(*error ? error : curl_easy_strerror(answer.code));
        // Graph asks to come back later: once, where the wait fits in the time left.
        const std::optional<std::chrono::seconds> wait = retryAfter(answer.headers.retryAfter);
        // Returns unless every condition for a retry holds: the first attempt, a completed
        // transfer, 429, 503 or 504, a readable Retry-After, and a wait that ends before the
        // deadline. With 30 s left and Retry-After 10, the thread sleeps 10 s and tries again with
        // about 20 s; with Retry-After 40, the 503 answer itself is returned.
        if (!first || answer.code != CURLE_OK || !mayWaitAndRetry(answer.status) || !wait ||
            std::chrono::steady_clock::now() + *wait >= end)
            return answer;
        std::this_thread::sleep_for(*wait);
    }
}

// Surrounding spaces are ignored; an empty value asks for no wait.
std::optional<std::chrono::seconds> retryAfter(const QByteArray& value) {
    const QByteArray text = value.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // Only plain digits count as seconds: "120" gives 120 s, while a sign, a fraction or any other
    // character sends the value on to the date form.
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        bool number = false;
        // Digits too many for a qint64 make toLongLong fail.
        const qint64 seconds = text.toLongLong(&number);
        // Past any time left, whatever its digits say.
        return std::chrono::seconds(number ? seconds : std::numeric_limits<qint32>::max());
    }
    // An HTTP date (IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"); one in the past means now.
    if (!text.endsWith(" GMT"))
        return std::nullopt;
    // Qt reads the zone as a number only.
    const QDateTime when =
        QDateTime::fromString(QString::fromLatin1(text.chopped(3) + "+0000"), Qt::RFC2822Date);
    // The rewrite hands Qt "… 08:49:37 +0000" for "… 08:49:37 GMT"; text that still fails to parse
    // asks for no wait.
    if (!when.isValid())
        return std::nullopt;
    // Measured against the current UTC time: a moment 90 s ahead yields 90 s, and one already past
    // yields 0.
    return std::chrono::seconds(std::max<qint64>(0, QDateTime::currentDateTimeUtc().secsTo(when)));
}

// Turns a failed Answer into a MailError number and one line through reportSignOnFailure. Transfer
// errors (code not CURLE_OK) are sorted by the proxy's answer first and the libcurl code second;
// HTTP errors are sorted by status and Graph's error code.
qint32 GraphTransport::failure(const QString& operation, const Answer& answer) {
    if (answer.code != CURLE_OK) {
        qint32 number = MailError::NetworkFailure;
        SignOnFault fault = SignOnFault::Unreachable;
        QString detail = answer.error;
        // Some proxies answer a login they do not take with 401 rather than 407.
        if (answer.proxyStatus == 407 || answer.proxyStatus == 401) {
            fault = SignOnFault::ProxyRefused;
            detail = u"the proxy %1 refused its login (HTTP %2): the user and password of "
                     "[mail] proxy or https_proxy"_qs.arg(answer.proxy)
                         .arg(answer.proxyStatus);
        } else if (answer.proxyStatus >= 300 || answer.code == CURLE_COULDNT_RESOLVE_PROXY)
            detail = u"the proxy %1 refused the connection (%2)"_qs.arg(
                answer.proxy,
                answer.proxyStatus ? u"HTTP %1"_qs.arg(answer.proxyStatus) : answer.error);
        else if (answer.code == CURLE_COULDNT_CONNECT && !answer.proxy.isEmpty())
            detail = u"the proxy %1 cannot be reached (%2)"_qs.arg(answer.proxy, answer.error);
        else if (answer.code == CURLE_OPERATION_TIMEDOUT)
            fault = SignOnFault::TimedOut;
        else if (answer.code == CURLE_PEER_FAILED_VERIFICATION ||
                 answer.code == CURLE_SSL_CACERT_BADFILE)
            fault = SignOnFault::Certificate;
        else if (answer.code == CURLE_OUT_OF_MEMORY)
            number = MailError::InsufficientMemory;
        else if (answer.code == CURLE_WRITE_ERROR) {
            // keepBody's refusal of an oversized body ends as CURLE_WRITE_ERROR, and it is
            // reported as Failure rather than as a network fault.
            number = MailError::Failure;
            fault = SignOnFault::Other;
            detail = u"the answer is larger than %1 bytes: not Graph"_qs.arg(kMaxAnswerBytes);
        }
        // Every transfer failure line ends with the client-request-id, even for a request that got
        // no HTTP answer.
        reportSignOnFailure(
            operation,
            detail + u" (client-request-id %1)"_qs.arg(QString::fromLatin1(answer.clientRequestId)),
            fault);
        return number;
    }
    // A body that is not JSON, or has no error object, gives an empty code and message, so the
    // line shows "-" for the code and the number rests on the status alone.
    const QJsonObject error =
        QJsonDocument::fromJson(answer.body).object().value(u"error"_qs).toObject();
    const QString code = error.value(u"code"_qs).toString();
    const qint32 number = graphErrorNumber(answer.status, code);
    // The fault kind follows the status for 401 and 403 and the number for 429 and 5xx; a 404
    // keeps Refused even though its number is LoginFailure.
    SignOnFault fault = SignOnFault::Refused;
    if (answer.status == 401)
        fault = SignOnFault::LoginRefused;
    else if (answer.status == 403)
        fault = SignOnFault::NotPermitted;
    else if (number == MailError::NetworkFailure)
        fault = SignOnFault::Unreachable;
    QString detail =
        u"HTTP %1 %2: %3 (request-id %4, client-request-id %5)"_qs.arg(answer.status)
            .arg(code.isEmpty() ? u"-"_qs : code, error.value(u"message"_qs).toString(),
                 QString::fromLatin1(answer.headers.requestId),
                 QString::fromLatin1(answer.clientRequestId));
    if (answer.status == 404)
        detail += u"; the account has no Exchange Online mailbox that Graph can reach"_qs;
    reportSignOnFailure(operation, detail, fault);
    return number;
}

qint32 GraphTransport::signOn(Deadline end) {
    // Asks only for two small fields; any 2xx proves the token, and the body is never read.
    const Answer answer = exchange("GET", u"/me?$select=mail,userPrincipalName"_qs, {}, end);
    if (accepted(answer.status))
        return MailError::Success;
    return failure(u"sign-on "_qs + m_config.url, answer);
}

qint32 GraphTransport::send(const QString& from, const QStringList&, const QByteArray& message,
                            Deadline end) {
    // A mailbox the account sends for (a shared 受付@) is named; the account's own is "me".
    const QString mailbox =
        m_config.sendsAsSelf() ? u"/me"_qs
                               : u"/users/"_qs + QString::fromLatin1(QUrl::toPercentEncoding(from));
    // The whole prepared message, base64-encoded, is the POST body; the recipients argument goes
    // unused, as Graph reads them from the message's own headers.
    const Answer answer = exchange("POST", mailbox + u"/sendMail"_qs, message.toBase64(), end);
    if (accepted(answer.status))
        return MailError::Success;
    return failure(u"send "_qs + m_config.url + mailbox + u"/sendMail"_qs, answer);
}
