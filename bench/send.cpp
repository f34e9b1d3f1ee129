// Sends the same note through Sekora's mail layer and through libcurl alone, alternating, and
// prints the median milliseconds of each. Arguments: port, CA file, user, password, count.
#include "mail/mail_messages_service.h"
#include "mail/mail_session.h"
#include "mail/roads/message.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <curl/curl.h>
#include <vector>

namespace {

const QString kFrom = QStringLiteral("uketsuke@example.co.jp");
const QString kTo = QStringLiteral("bucho@example.co.jp");
const QString kSubject = QStringLiteral("受付表 (電話あり) [2026/12/13 9:05:01]");
const QString kBody =
    QStringLiteral("　部下です。\r\r　山田氏 (ABC商事) 電話あり。\r　○電話します\r"
                   "　×電話下さい\r　×来室したい\rとのことです。\r\r(備考) 至急\r");

// Sorts its own copy and takes the element at size / 2, so for an even count it gives the upper of
// the two middle values: with 4 timings it returns the third smallest.
double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// libcurl's read state for one upload: `data` is the whole message, `offset` how much of it has
// been handed over so far.
struct Upload {
    const QByteArray& data;
    qsizetype offset;
};

// libcurl's read callback: copies at most size * count bytes from the offset on. With a 1000-byte
// message and a 65536-byte buffer, the first call copies 1000 bytes and the next returns 0, which
// libcurl takes as the end of the message.
size_t readChunk(char* buffer, size_t size, size_t count, void* userdata) {
    auto* upload = static_cast<Upload*>(userdata);
    const qsizetype chunk = qMin(qsizetype(size * count), upload->data.size() - upload->offset);
    memcpy(buffer, upload->data.constData() + upload->offset, size_t(chunk));
    upload->offset += chunk;
    return size_t(chunk);
}

// libcurl alone, configured as its own SMTP examples do.
bool curlSend(const QByteArray& url, const QByteArray& ca, const QByteArray& user,
              const QByteArray& password, const QByteArray& message) {
    CURL* curl = curl_easy_init();
    // The recipient list must outlive curl_easy_perform, so it is freed only after the transfer.
    curl_slist* recipients = curl_slist_append(nullptr, "<bucho@example.co.jp>");
    Upload upload{message, 0};
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    // Requires TLS on the connection: the transfer fails rather than going on unencrypted.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, CURLUSESSL_ALL);
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
    curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, "<uketsuke@example.co.jp>");
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readChunk);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    // Upload mode makes libcurl send what readChunk supplies as the mail data.
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    const CURLcode result = curl_easy_perform(curl);
    curl_slist_free_all(recipients);
    curl_easy_cleanup(curl);
    return result == CURLE_OK;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 6) {
        std::fprintf(stderr, "usage: bench_send PORT CA_FILE USER PASSWORD COUNT\n");
        return 2;
    }
    const QString port = QString::fromLocal8Bit(argv[1]);
    const QString ca = QString::fromLocal8Bit(argv[2]);
    const QString user = QString::fromLocal8Bit(argv[3]);
    const QString password = QString::fromLocal8Bit(argv[4]);
    const int count = atoi(argv[5]);

    // The config file is written before the session is made, so the session meets these settings
    // and not the user's own.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    QDir(home.path()).mkpath(QStringLiteral("sekora"));
    QFile config(home.filePath(QStringLiteral("sekora/sekora.conf")));
    config.open(QIODevice::WriteOnly);
    config.write(
        QStringLiteral("[mail]\ntransport=smtp\nurl=smtp://127.0.0.1:%1\nfrom=%2\nuser=%3\n"
                       "password_command=printf %4\nca_file=%5\n")
            .arg(port, kFrom, user, password, ca)
            .toUtf8());
    config.close();

    MailSession session;
    // Signing on happens once, before any timing; the loop times only the sends.
    if (session.setAction(MailSession::SignOn) != 0)
        return 1;
    MailMessagesService messages(session);
    messages.setSessionID(session.SessionID());

    // Built once, outside the clock, for the libcurl path only.
    const QByteArray message =
        buildMessage({kFrom, {kTo}, {}, {}, kSubject, kBody}, QDateTime::currentDateTime());
    const QByteArray url = QStringLiteral("smtp://127.0.0.1:%1").arg(port).toUtf8();

    std::vector<double> ours, curlAlone;
    QElapsedTimer clock;
    // The two paths alternate in each round, so any drift in the server or network falls on both
    // alike.
    for (int i = 0; i < count; ++i) {
        clock.start();
        // Each call reports success as 0. The && chain stops at the first failure, but the time is
        // still recorded before that failure is checked.
        const bool sent = messages.setMsgIndex(-1) == 0 && messages.setRecipIndex(0) == 0 &&
                          messages.setRecipType(1) == 0 && messages.setRecipDisplayName(kTo) == 0 &&
                          messages.setMsgSubject(kSubject) == 0 &&
                          messages.setMsgNoteText(kBody) == 0 && messages.setAction(3) == 0;
        ours.push_back(clock.nsecsElapsed() / 1e6);
        clock.start();
        const bool curlSent =
            curlSend(url, ca.toLocal8Bit(), user.toUtf8(), password.toUtf8(), message);
        curlAlone.push_back(clock.nsecsElapsed() / 1e6);
        // Any failed send ends the run with 1, before any medians are printed.
        if (!sent || !curlSent)
            return 1;
    }
    std::printf("ours_ms %.3f\ncurl_ms %.3f\n", medianOf(ours), medianOf(curlAlone));
    return 0;
}
