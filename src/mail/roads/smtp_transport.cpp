#include "mail/roads/smtp_transport.h"

#include "mail/mail_error.h"
#include "mail/roads/curl_handles.h"
#include "mail/roads/socket_deadline.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QUrl>
#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <curl/curl.h>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace {

// The command we sent last and the server's last reply to it. Only command verbs are kept from
// what we send, so no credential is ever held here. The QUIT that ends every exchange is left
// out, so that a refusal is still what we report after it.
struct Dialogue {
    explicit Dialogue(SocketDeadline& d) : deadline(d) {}

    SocketDeadline& deadline;
    QByteArray command;
    QByteArray reply;
    QByteArray challenge; // the last 334 during AUTH: XOAUTH2 says there why it refuses a token
    bool quitting = false;

    int replyCode() const { return reply.left(3).toInt(); }
};

int recordDialogue(CURL*, curl_infotype type, char* data, size_t size, void* userdata) {
    auto* dialogue = static_cast<Dialogue*>(userdata);
    if (type == CURLINFO_HEADER_IN || type == CURLINFO_DATA_IN || type == CURLINFO_SSL_DATA_IN)
        dialogue->deadline.heard();
    if (dialogue->quitting)
        return 0;
    const QByteArray line = QByteArray(data, qsizetype(size)).trimmed();
    if (type == CURLINFO_HEADER_OUT) {
        const qsizetype space = line.indexOf(' ');
        const QByteArray verb = (space < 0 ? line : line.left(space)).toUpper();
        // No destructor: a probe may still be in here while the program's statics go.
        static constexpr std::array<std::string_view, 7> kVerbs{"EHLO", "HELO", "STARTTLS", "AUTH",
                                                                "MAIL", "RCPT", "DATA"};
        dialogue->quitting = verb == "QUIT";
        if (std::ranges::find(kVerbs, std::string_view(verb.constData(), size_t(verb.size()))) !=
            kVerbs.end())
            dialogue->command = verb;
        if (!dialogue->quitting)
            dialogue->reply.clear();
    } else if (type == CURLINFO_HEADER_IN) {
        dialogue->reply = line;
        if (dialogue->command == "AUTH" && line.startsWith("334 "))
            dialogue->challenge = line.mid(4);
    }
    return 0;
}

struct Upload {
    const QByteArray& data;
    qsizetype offset = 0;
};

size_t readChunk(char* buffer, size_t size, size_t count, void* userdata) {
    auto* upload = static_cast<Upload*>(userdata);
    const qsizetype chunk = qMin(qsizetype(size * count), upload->data.size() - upload->offset);
    memcpy(buffer, upload->data.constData() + upload->offset, size_t(chunk));
    upload->offset += chunk;
    return size_t(chunk);
}

curl_socket_t openWatched(void* deadline, curlsocktype, curl_sockaddr* address) {
    return curl_socket_t(static_cast<SocketDeadline*>(deadline)->open(
        address->family, address->socktype, address->protocol));
}

int closeWatched(void* deadline, curl_socket_t socket) {
    return static_cast<SocketDeadline*>(deadline)->close(socket);
}

bool isNetworkFailure(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_PARTIAL_FILE:
        return true;
    default:
        return false;
    }
}

// What a refusal at MAIL FROM means: the declared size, a login the server wants first, or the
// sender itself.
qint32 mailFromNumber(const Dialogue& dialogue) {
    const int reply = dialogue.replyCode();
    if (reply == 552 || dialogue.reply.contains(" 5.3.4"))
        return MailError::TextTooLarge;
    if (reply == 550 || reply == 553 || dialogue.reply.contains(" 5.7."))
        return MailError::AccessDenied;
    return MailError::Failure;
}

qint32 errorNumber(CURLcode code, const Dialogue& dialogue) {
    if (code == CURLE_OK)
        return MailError::Success;
    if (code == CURLE_OUT_OF_MEMORY)
        return MailError::InsufficientMemory;
    const int reply = dialogue.replyCode();
    if (reply == 421)
        return MailError::NetworkFailure;
    // libcurl reports every refused AUTH as a denied login; only a lasting refusal (535, 534,
    // 5.7.8) says the credentials are wrong. A temporary one (454 4.7.0) says nothing of them.
    if (dialogue.command == "AUTH" && reply >= 400 && reply < 500)
        return MailError::Failure;
    if (code == CURLE_LOGIN_DENIED)
        return MailError::LoginFailure;

    // 530: authentication required, whatever the command.
    if (reply == 530)
        return MailError::LoginFailure;
    if (reply >= 400) {
        const QByteArray& command = dialogue.command;
        if (command == "AUTH")
            return MailError::LoginFailure;
        if (command == "MAIL")
            return mailFromNumber(dialogue);
        if (command == "RCPT") {
            if (reply == 452 || dialogue.reply.contains(" 5.5.3"))
                return MailError::TooManyRecipients;
            if (dialogue.reply.contains(" 5.7.1"))
                return MailError::AccessDenied;
            if (reply == 550 || reply == 551 || reply == 553)
                return MailError::UnknownRecipient;
        }
        if (command == "DATA" && (reply == 552 || reply == 554))
            return MailError::TextTooLarge;
        if (command == "STARTTLS")
            return MailError::NetworkFailure;
        return MailError::Failure;
    }
    return isNetworkFailure(code) ? MailError::NetworkFailure : MailError::Failure;
}

// Why an XOAUTH2 server refused a token, as the JSON of its challenge says ("status 401,
// schemes bearer"); empty for any other challenge.
QString tokenRefusal(const QByteArray& challenge) {
    const QJsonObject why = QJsonDocument::fromJson(QByteArray::fromBase64(challenge)).object();
    if (why.isEmpty())
        return QString();
    QStringList parts;
    for (auto it = why.constBegin(); it != why.constEnd(); ++it)
        parts += it.key() + u' ' + it.value().toVariant().toString();
    return QStringLiteral("token refused: ") + parts.join(QStringLiteral(", "));
}

// The kind of fault a failed exchange met, given its number.
SignOnFault faultOf(CURLcode code, const Dialogue& dialogue, qint32 number, const char* error) {
    // A name that does not resolve, or a resolver that does not answer in time, says nothing of
    // the port or the security.
    if (code == CURLE_COULDNT_RESOLVE_HOST || dialogue.deadline.unresolved() ||
        std::strstr(error, "Resolving timed out"))
        return SignOnFault::Unreachable;
    if (dialogue.deadline.unheard())
        return SignOnFault::PortMismatch;
    if (dialogue.deadline.expired() || code == CURLE_OPERATION_TIMEDOUT)
        return SignOnFault::TimedOut;
    if (number == MailError::LoginFailure && dialogue.command == "AUTH")
        return SignOnFault::LoginRefused;
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return SignOnFault::Unreachable;
    case CURLE_PEER_FAILED_VERIFICATION:
        return SignOnFault::Certificate;
    case CURLE_SSL_CONNECT_ERROR:
        // TLS spoken to a port that greets in plain text.
        if (std::strstr(error, "wrong version number"))
            return SignOnFault::PortMismatch;
        break;
    default:
        break;
    }
    return dialogue.replyCode() >= 400 ? SignOnFault::Refused : SignOnFault::Other;
}

// What a finished exchange came to, read once from libcurl's code, the deadline and the
// server's last reply: the number the window shows and the fault the set-up explains.
struct Outcome {
    qint32 number = MailError::Success;
    SignOnFault fault = SignOnFault::None;
};

Outcome outcomeOf(CURLcode code, const Dialogue& dialogue, const char* error) {
    if (code == CURLE_OK)
        return {};
    const qint32 number = dialogue.deadline.expired() ? qint32(MailError::NetworkFailure)
                                                      : errorNumber(code, dialogue);
    return {number, faultOf(code, dialogue, number, error)};
}

// Runs `work` on a thread of its own and waits for its result until `end`. A resolver that never
// answers then keeps only that thread, which holds everything it uses, and the caller goes on
// without the result.
template <typename Result>
std::optional<Result> waitAtMost(Deadline end, std::function<Result()> work) {
    struct Shared {
        std::mutex lock;
        std::condition_variable done;
        std::optional<Result> result;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, work = std::move(work)] {
        Result result = work();
        const std::lock_guard guard(shared->lock);
        shared->result = std::move(result);
        shared->done.notify_all();
    }).detach();
    std::unique_lock guard(shared->lock);
    shared->done.wait_until(guard, end, [&] { return shared->result.has_value(); });
    return shared->result;
}

// The URL with the EHLO name as its path, which is where libcurl takes that name from.
QByteArray urlWithEhloName(const QString& configured, const QString& ehloName) {
    QUrl url(configured);
    url.setPath(QString());
    return url.toEncoded() + '/' + QUrl::toPercentEncoding(ehloName);
}

// True once `reply` holds a whole final reply line ("221 ...", not "221-...").
bool hasFinalLine(const QByteArray& reply) {
    if (!reply.endsWith("\r\n"))
        return false;
    const QByteArray last = reply.left(reply.size() - 2).split('\n').last();
    return last.size() < 4 || last.at(3) == ' ';
}

// A server that has not said a word by then is not going to: the port and the security choice
// do not match.
constexpr std::chrono::seconds kGreetingBound(10);

class Exchange {
  public:
    Exchange(const MailConfig& config, const QString& password, const QString& ehloName,
             AddressFamily family, Deadline end)
        : m_deadline(end, std::min<std::chrono::milliseconds>(
                              kGreetingBound, std::chrono::seconds(config.timeoutSeconds))),
          m_url(urlWithEhloName(config.url, ehloName)), m_user(config.user.toUtf8()),
          m_password(password.toUtf8()), m_caFile(config.caFile.toLocal8Bit()),
          m_timeoutSeconds(config.timeoutSeconds), m_fromPlace(config.keyPlace("from")),
          m_ehloPlace(config.keyPlace("ehlo_name")) {
        CURL* h = m_easy.handle();
        if (!h)
            return;
        const long seconds = config.timeoutSeconds;
        curl_easy_setopt(h, CURLOPT_URL, m_url.constData());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
        // The office's web proxy is for HTTPS; mail goes straight to its server, whatever
        // all_proxy says.
        curl_easy_setopt(h, CURLOPT_PROXY, "");
        curl_easy_setopt(h, CURLOPT_USE_SSL, config.tlsRequired ? CURLUSESSL_ALL : CURLUSESSL_NONE);
        if (family != AddressFamily::Any)
            curl_easy_setopt(h, CURLOPT_IPRESOLVE,
                             family == AddressFamily::IPv4 ? CURL_IPRESOLVE_V4 : CURL_IPRESOLVE_V6);
        if (!m_caFile.isEmpty())
            curl_easy_setopt(h, CURLOPT_CAINFO, m_caFile.constData());
        switch (config.auth) {
        case MailConfig::Auth::None:
            break;
        case MailConfig::Auth::Password:
            curl_easy_setopt(h, CURLOPT_USERNAME, m_user.constData());
            curl_easy_setopt(h, CURLOPT_PASSWORD, m_password.constData());
            break;
        case MailConfig::Auth::OAuth2:
            // XOAUTH2 by name: the mechanism Microsoft 365 and Google Workspace take.
            curl_easy_setopt(h, CURLOPT_USERNAME, m_user.constData());
            curl_easy_setopt(h, CURLOPT_XOAUTH2_BEARER, m_password.constData());
            curl_easy_setopt(h, CURLOPT_LOGIN_OPTIONS, "AUTH=XOAUTH2");
            break;
        }
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        // The clean-up does not wait for a resolver thread that is still stuck: the timeout
        // bounds the whole exchange.
        curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, seconds);
        curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, seconds);
        curl_easy_setopt(h, CURLOPT_TIMEOUT, seconds);
        curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, openWatched);
        curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &m_deadline);
        curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, closeWatched);
        curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &m_deadline);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, m_error);
        curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, recordDialogue);
        curl_easy_setopt(h, CURLOPT_DEBUGDATA, &m_dialogue);
        curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    }

    CURL* handle() const { return m_easy.handle(); }

    // Runs the exchange; on failure, problem() says what went wrong.
    qint32 perform() {
        if (!m_easy.handle()) {
            m_problem = QStringLiteral("libcurl: out of memory");
            return MailError::InsufficientMemory;
        }
        const CURLcode code = curl_easy_perform(m_easy.handle());
        const Outcome outcome = outcomeOf(code, m_dialogue, m_error);
        if (outcome.number != MailError::Success) {
            m_problem = describe(code);
            m_fault = outcome.fault;
        }
        return outcome.number;
    }

    QString problem() const { return m_problem; }
    SignOnFault fault() const { return m_fault; }

    // Ends a connect-only exchange the way a client should, with QUIT and its reply. libcurl
    // drops such a connection without a word, which servers log as a lost connection.
    // Sends one command over the connection a connect-only exchange left open, and returns the
    // server's reply (empty when the connection is gone), by the exchange's deadline.
    QByteArray command(const QByteArray& line) {
        curl_socket_t socket = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(m_easy.handle(), CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK ||
            socket == CURL_SOCKET_BAD)
            return QByteArray();
        const QByteArray sending = line + "\r\n";
        for (size_t sent = 0; sent < size_t(sending.size());) {
            size_t n = 0;
            const CURLcode code = curl_easy_send(m_easy.handle(), sending.constData() + sent,
                                                 size_t(sending.size()) - sent, &n);
            if (code == CURLE_AGAIN && waitForSocket(socket, true, m_deadline.remaining()))
                continue;
            if (code != CURLE_OK)
                return QByteArray();
            sent += n;
        }
        QByteArray reply;
        while (!hasFinalLine(reply) && reply.size() < 4096) {
            char buffer[512];
            size_t n = 0;
            const CURLcode code = curl_easy_recv(m_easy.handle(), buffer, sizeof buffer, &n);
            if (code == CURLE_AGAIN && waitForSocket(socket, false, m_deadline.remaining()))
                continue;
            if (code != CURLE_OK || n == 0)
                return QByteArray();
            reply.append(buffer, qsizetype(n));
        }
        // The final line, where a reply has several.
        const QByteArrayList lines = reply.trimmed().split('\n');
        return lines.isEmpty() ? QByteArray() : lines.last().trimmed();
    }

    void quit() { command("QUIT"); }

    const Dialogue& dialogue() const { return m_dialogue; }

  private:
    QString describe(CURLcode code) const {
        QString detail =
            m_deadline.unresolved()
                ? QStringLiteral("the name %1 could not be resolved within %2 s (DNS; [mail] url)")
                      .arg(QUrl(QString::fromUtf8(m_url)).host())
                      .arg(m_timeoutSeconds)
            : m_deadline.unheard()
                ? QStringLiteral("the server said nothing within %1 s: the port and tls or "
                                 "smtps:// may not match ([mail] url)")
                      .arg(std::min<qint64>(kGreetingBound.count(), m_timeoutSeconds))
            : m_deadline.expired()
                ? QStringLiteral("no end within %1 s ([mail] timeout)").arg(m_timeoutSeconds)
                : QString::fromUtf8(m_error[0] ? m_error : curl_easy_strerror(code));
        if (m_dialogue.reply.isEmpty())
            return detail;
        // Where a refusal points at our own settings, the line names the key to look at. The
        // server's own words come last, where serverReply() finds them.
        if (m_dialogue.command == "MAIL" && mailFromNumber(m_dialogue) == MailError::AccessDenied)
            detail += QStringLiteral(" (%1)").arg(m_fromPlace);
        if (m_dialogue.replyCode() >= 500 &&
            (m_dialogue.command == "EHLO" || m_dialogue.command == "HELO"))
            detail += QStringLiteral(" (%1)").arg(m_ehloPlace);
        detail += QStringLiteral("; %1%2: %3")
                      .arg(QLatin1String(kServerReplied))
                      .arg(m_dialogue.command.isEmpty() ? QStringLiteral("the connection")
                                                        : QString::fromLatin1(m_dialogue.command),
                           QString::fromUtf8(m_dialogue.reply));
        if (const QString refusal = tokenRefusal(m_dialogue.challenge); !refusal.isEmpty())
            detail += QStringLiteral(" (%1)").arg(refusal);
        return detail;
    }

    // Declared first, so it outlives the handle: cleaning the handle up closes its sockets
    // through the deadline, after a QUIT the deadline still bounds.
    SocketDeadline m_deadline;
    CurlEasy m_easy;
    QByteArray m_url;
    QByteArray m_user;
    QByteArray m_password;
    QByteArray m_caFile;
    int m_timeoutSeconds;
    QString m_fromPlace;
    QString m_ehloPlace;
    Dialogue m_dialogue{m_deadline};
    QString m_problem;
    SignOnFault m_fault = SignOnFault::None;
    char m_error[CURL_ERROR_SIZE] = {};
};

// What trying an envelope after the login came to.
struct EnvelopeCheck {
    qint32 number = MailError::Success;
    QString detail;
    SignOnFault fault = SignOnFault::None;
};

// MAIL FROM with the sender and RCPT TO with `recipient` over a connect-only exchange, then
// RSET: a sender the login may not use is refused only at MAIL FROM, so it is found here rather
// than at the first note.
// Can yield AccessDenied (fault SenderRefused), UnknownRecipient.
EnvelopeCheck checkEnvelope(Exchange& exchange, const MailConfig& config,
                            const QString& recipient) {
    EnvelopeCheck check;
    const QByteArray mail = exchange.command("MAIL FROM:<" + config.from.toLatin1() + '>');
    if (mail.left(3).toInt() >= 400) {
        check = {
            MailError::AccessDenied,
            QStringLiteral("the server refuses sender %1 for login %2 (%3): %4")
                .arg(config.from, config.user, config.keyPlace("user"), QString::fromUtf8(mail)),
            SignOnFault::SenderRefused};
    } else {
        const QByteArray rcpt = exchange.command("RCPT TO:<" + recipient.toLatin1() + '>');
        if (rcpt.left(3).toInt() >= 400)
            check = {MailError::UnknownRecipient,
                     QStringLiteral("the server refuses recipient %1: %2")
                         .arg(recipient, QString::fromUtf8(rcpt)),
                     SignOnFault::Refused};
    }
    exchange.command("RSET");
    return check;
}

} // namespace

SmtpTransport::SmtpTransport(const MailConfig& config, const QString& password)
    : m_config(config), m_password(password) {}

qint32 SmtpTransport::signOn(Deadline end) {
    // RFC 5321 asks for a fully-qualified name, or else an address literal; strict servers refuse
    // a bare host name. The resolver's answer for this host does not change while the program
    // runs, and a slow resolver should cost its time once.
    // Each look-up waits at most a quarter of the time: a resolver that does not answer must
    // leave the exchange its time.
    const Deadline lookUpEnd =
        std::chrono::steady_clock::now() + (end - std::chrono::steady_clock::now()) / 4;
    // Never destroyed: a probe may still be in here while the program's statics go.
    static auto& hostNameLock = *new std::mutex;
    static auto& hostName = *new std::optional<QString>;
    m_ehloName = m_config.ehloName;
    if (m_ehloName.isEmpty()) {
        const std::lock_guard guard(hostNameLock);
        if (!hostName)
            hostName = waitAtMost<QString>(lookUpEnd, canonicalHostName);
        const QString name = hostName.value_or(QString());
        if (isEhloName(name) && !name.startsWith(u'['))
            m_ehloName = name;
    }
    if (m_ehloName.isEmpty()) {
        const QUrl url(m_config.url);
        const auto local = waitAtMost<LocalAddress>(
            lookUpEnd, [url] { return localAddress(url.host(), smtpPort(url)); });
        if (local) {
            m_ehloName = local->literal;
            m_family = local->family;
        }
    }
    if (m_ehloName.isEmpty())
        m_ehloName = QSysInfo::machineHostName();

    Exchange exchange(m_config, m_password, m_ehloName, m_family, end);
    if (exchange.handle())
        curl_easy_setopt(exchange.handle(), CURLOPT_CONNECT_ONLY, 1L);
    const QString operation = QStringLiteral("sign-on %1").arg(m_config.url);
    const qint32 number = exchange.perform();
    if (number != MailError::Success) {
        reportSignOnFailure(operation, exchange.problem(), exchange.fault());
        return number;
    }
    if (m_config.auth != MailConfig::Auth::None &&
        (exchange.dialogue().command != "AUTH" || exchange.dialogue().replyCode() != 235)) {
        exchange.quit();
        reportSignOnFailure(operation,
                            QStringLiteral("the server offers no login for user %1 (%2)")
                                .arg(m_config.user, m_config.keyPlace("user")),
                            SignOnFault::Refused);
        return MailError::LoginFailure;
    }
    EnvelopeCheck envelope;
    if (!m_trialRecipient.isEmpty())
        envelope = checkEnvelope(exchange, m_config, m_trialRecipient);
    exchange.quit();
    if (envelope.number != MailError::Success)
        reportSignOnFailure(operation, envelope.detail, envelope.fault);
    return envelope.number;
}

qint32 SmtpTransport::send(const QString& from, const QStringList& recipients,
                           const QByteArray& message, Deadline end) {
    Exchange exchange(m_config, m_password, m_ehloName, m_family, end);
    CURL* h = exchange.handle();
    CurlList envelope;
    const QByteArray sender = '<' + from.toLatin1() + '>';
    Upload upload{message};
    if (h) {
        for (const QString& recipient : recipients) {
            if (!envelope.append('<' + recipient.toLatin1() + '>'))
                return MailError::InsufficientMemory;
        }
        curl_easy_setopt(h, CURLOPT_MAIL_FROM, sender.constData());
        curl_easy_setopt(h, CURLOPT_MAIL_RCPT, envelope.get());
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, readChunk);
        curl_easy_setopt(h, CURLOPT_READDATA, &upload);
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(message.size()));
    }
    const qint32 number = exchange.perform();
    if (number != MailError::Success)
        reportSignOnFailure(QStringLiteral("send %1").arg(m_config.url), exchange.problem(),
                            exchange.fault());
    return number;
}
