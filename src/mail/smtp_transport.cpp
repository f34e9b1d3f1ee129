/*
 * Sends mail and checks sign-on over SMTP with libcurl, using one easy handle per call. Exchange
 * configures a handle from MailConfig, and its debug callback recordDialogue keeps the last
 * command verb and the server's last reply in a Dialogue. After curl_easy_perform, errorNumber
 * turns the libcurl code and that dialogue into a MailError number, and perform writes one failure
 * line. signOn stops once the connection is set up. send adds the envelope and streams the message
 * through readChunk.
 */
#include "mail/smtp_transport.h"

#include "mail/curl_handles.h"
#include "mail/mail_error.h"

#include <QSysInfo>
#include <QUrl>
#include <curl/curl.h>

namespace {

// The command we sent last and the server's last reply to it. Only command verbs are kept from
// what we send, so no credential is ever held here. The QUIT that ends every exchange is left
// out, so that a refusal is still what we report after it.
struct Dialogue {
    // The upper-cased verb of the last listed command sent; any other outgoing line leaves it as
    // it was.
    QByteArray command;
    QByteArray reply;
    // Set when QUIT goes out; from then on recordDialogue returns at once, so command and reply
    // still describe what came before QUIT.
    bool quitting = false;

    // The first three characters as a number: "550 5.1.1 ..." gives 550, while an empty or
    // non-numeric reply gives 0, which errorNumber treats as no refusal.
    int replyCode() const { return reply.left(3).toInt(); }
};

int recordDialogue(CURL*, curl_infotype type, char* data, size_t size, void* userdata) {
    auto* dialogue = static_cast<Dialogue*>(userdata);
    if (dialogue->quitting)
        return 0;
    const QByteArray line = QByteArray(data, qsizetype(size)).trimmed();
    if (type == CURLINFO_HEADER_OUT) {
        const qsizetype space = line.indexOf(' ');
        // A line without a space is all verb, so a base64 AUTH continuation line is taken whole,
        // matches no listed verb and is never stored.
        const QByteArray verb = (space < 0 ? line : line.left(space)).toUpper();
        static const QByteArrayList verbs{"EHLO", "HELO", "STARTTLS", "AUTH",
                                          "MAIL", "RCPT", "DATA"};
        dialogue->quitting = verb == "QUIT";
        if (verbs.contains(verb))
            dialogue->command = verb;
        // Each new command clears the last reply, so an older reply is not paired with the new
        // command.
        if (!dialogue->quitting)
            dialogue->reply.clear();
    } else if (type == CURLINFO_HEADER_IN) {
        dialogue->reply = line;
    }
    return 0;
}

struct Upload {
    const QByteArray& data;
    qsizetype offset = 0;
};

size_t readChunk(char* buffer, size_t size, size_t count, void* userdata) {
    auto* upload = static_cast<Upload*>(userdata);
    // Copies the smaller of what libcurl's buffer holds and what is left. For a 10000-byte message
    // and a 16384-byte buffer this gives 10000, then 0, and the 0 ends the upload.
    const qsizetype chunk = qMin(qsizetype(size * count), upload->data.size() - upload->offset);
    memcpy(buffer, upload->data.constData() + upload->offset, size_t(chunk));
    upload->offset += chunk;
    return size_t(chunk);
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

qint32 errorNumber(CURLcode code, const Dialogue& dialogue) {
    if (code == CURLE_OK)
        return MailError::Success;
    if (code == CURLE_OUT_OF_MEMORY)
        return MailError::InsufficientMemory;
    if (code == CURLE_LOGIN_DENIED)
        return MailError::LoginFailure;

    // When the libcurl code alone does not settle it, the server's last reply decides. 421, the
    // SMTP code for a server closing the channel, counts as a network failure whatever the command
    // was.
    const int reply = dialogue.replyCode();
    if (reply == 421)
        return MailError::NetworkFailure;
    if (reply >= 400) {
        const QByteArray& command = dialogue.command;
        if (command == "AUTH")
            return MailError::LoginFailure;
        if (command == "MAIL")
            return MailError::AccessDenied;
        // Order matters for RCPT: "550 5.7.1 relaying denied" contains " 5.7.1" and becomes
        // AccessDenied before the 550 test could call it UnknownRecipient. A 452 reply, or one
        // with 5.5.3, means too many recipients.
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
    // No refusal was recorded (a reply code below 400, or 0 when no reply came), so the libcurl
    // code alone chooses between NetworkFailure and Failure.
    return isNetworkFailure(code) ? MailError::NetworkFailure : MailError::Failure;
}

// The server's greeting name for us: libcurl takes the URL's path as the EHLO domain.
QByteArray urlWithEhloName(const QString& configured) {
    QUrl url(configured);
    // Replaces any configured path, so only the machine's host name is sent as the EHLO domain.
    url.setPath(QLatin1Char('/') + QSysInfo::machineHostName());
    return url.toEncoded();
}

class Exchange {
  public:
    explicit Exchange(const MailConfig& config, const QString& password)
        : m_url(urlWithEhloName(config.url)), m_user(config.user.toUtf8()),
          m_password(password.toUtf8()), m_caFile(config.caFile.toLocal8Bit()) {
        CURL* h = m_easy.handle();
        if (!h)
            return;
        const long seconds = config.timeoutSeconds;
        curl_easy_setopt(h, CURLOPT_URL, m_url.constData());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
        curl_easy_setopt(h, CURLOPT_USE_SSL, config.tlsRequired ? CURLUSESSL_ALL : CURLUSESSL_NONE);
        if (!m_caFile.isEmpty())
            curl_easy_setopt(h, CURLOPT_CAINFO, m_caFile.constData());
        if (!m_user.isEmpty()) {
            curl_easy_setopt(h, CURLOPT_USERNAME, m_user.constData());
            curl_easy_setopt(h, CURLOPT_PASSWORD, m_password.constData());
        }
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, seconds);
        // The one configured timeout bounds connecting, each wait for a server reply and the whole
        // transfer.
        curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, seconds);
        curl_easy_setopt(h, CURLOPT_TIMEOUT, seconds);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, m_error);
        // libcurl calls the debug callback only while VERBOSE is on. The callback data and the
        // error buffer point into this object, so the object must outlive every use of the handle.
        curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, recordDialogue);
        curl_easy_setopt(h, CURLOPT_DEBUGDATA, &m_dialogue);
        curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    }

    CURL* handle() const { return m_easy.handle(); }

    // Runs the exchange and reports a failure on stderr.
    qint32 perform(const char* operation) {
        if (!m_easy.handle()) {
            reportMailFailure(QLatin1String(operation), QStringLiteral("libcurl: out of memory"));
            return MailError::InsufficientMemory;
        }
        const CURLcode code = curl_easy_perform(m_easy.handle());
        const qint32 number = errorNumber(code, m_dialogue);
        if (number != MailError::Success) {
            // The error buffer's text is used when libcurl filled it, with the server's reply
            // added, for example "...; server replied to RCPT: 550 5.1.1 ...".
            QString detail = QString::fromUtf8(m_error[0] ? m_error : curl_easy_strerror(code));
            if (!m_dialogue.reply.isEmpty())
                detail +=
                    QStringLiteral("; server replied to %1: %2")
                        .arg(m_dialogue.command.isEmpty() ? QStringLiteral("the connection")
                                                          : QString::fromLatin1(m_dialogue.command),
                             QString::fromUtf8(m_dialogue.reply));
            reportMailFailure(
                QStringLiteral("%1 %2").arg(QLatin1String(operation), QString::fromUtf8(m_url)),
                detail);
        }
        return number;
    }

    const Dialogue& dialogue() const { return m_dialogue; }

  private:
    CurlEasy m_easy;
    QByteArray m_url;
    QByteArray m_user;
    QByteArray m_password;
    QByteArray m_caFile;
    Dialogue m_dialogue;
    char m_error[CURL_ERROR_SIZE] = {};
};

} // namespace

SmtpTransport::SmtpTransport(const MailConfig& config, const QString& password)
    : m_config(config), m_password(password) {}

qint32 SmtpTransport::signOn() {
    Exchange exchange(m_config, m_password);
    if (exchange.handle())
        curl_easy_setopt(exchange.handle(), CURLOPT_CONNECT_ONLY, 1L);
    const qint32 number = exchange.perform("sign-on");
    if (number != MailError::Success || m_config.user.isEmpty())
        return number;
    // With a user configured, success needs AUTH as the last recorded command and 235 as its
    // reply. A server that offers no AUTH leaves EHLO there, and that is a LoginFailure.
    if (exchange.dialogue().command != "AUTH" || exchange.dialogue().replyCode() != 235) {
        reportMailFailure(QStringLiteral("sign-on %1").arg(m_config.url),
                          QStringLiteral("the server offers no login for user %1 (%2 [mail] user)")
                              .arg(m_config.user, m_config.file));
        return MailError::LoginFailure;
    }
    return MailError::Success;
}

qint32 SmtpTransport::send(const QString& from, const QStringList& recipients,
                           const QByteArray& message) {
    Exchange exchange(m_config, m_password);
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
        // sender, envelope and upload are locals the handle points to, so perform has to run
        // within this scope.
        curl_easy_setopt(h, CURLOPT_READDATA, &upload);
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(message.size()));
    }
    return exchange.perform("send");
}
