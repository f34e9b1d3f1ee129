/*
 * Builds the complete RFC 5322 text of an outgoing note: ASCII headers with the subject as UTF-8
 * encoded words, then a base64 body of CRLF-normalised UTF-8. buildMessage calls encodeSubject,
 * rfc5322Date and addressList for the headers, then withCrLf and base64Lines for the body.
 */
#include "mail/roads/message.h"

#include <QLocale>
#include <QRegularExpression>
#include <QUuid>

namespace {

const QByteArray CRLF = "\r\n";

// A word of 39 UTF-8 bytes encodes to 52 base64 characters; with "=?UTF-8?B?" and "?=" that is 64,
// which keeps the first line, after "Subject: ", within 76 characters as well.
constexpr qsizetype kWordBytes = 39;

// Lone CR (the note's own line ends), CR LF (typed in the remarks) and lone LF all become CR LF.
QString withCrLf(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A CR followed by LF is taken as one line end, so "a\r\nb" gives one CR LF and "a\r\rb"
        // gives two.
        if (c == u'\r') {
            if (i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
            out += u"\r\n";
        } else if (c == u'\n') {
            out += u"\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

// Base64 of the whole body cut into lines of 76 characters, each ending in CR LF. 100 bytes give
// 136 characters, so one line of 76 and one of 60; empty data gives no lines.
QByteArray base64Lines(const QByteArray& data) {
    const QByteArray encoded = data.toBase64();
    QByteArray out;
    // Room for a CR LF per 76 characters, which is 2 bytes per 76, or one per 38.
    out.reserve(encoded.size() + encoded.size() / 38 + 2);
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        out += encoded.mid(i, 76) + CRLF;
    return out;
}

QByteArray rfc5322Date(const QDateTime& date) {
    // The offset in minutes, with its sign split off: +5:30 gives 330, written +0530, and -3:30
    // gives -0330.
    const int offset = date.offsetFromUtc() / 60;
    const int magnitude = qAbs(offset);
    const QString zone = QStringLiteral("%1%2%3")
                             .arg(QLatin1Char(offset < 0 ? '-' : '+'))
                             .arg(magnitude / 60, 2, 10, QLatin1Char('0'))
                             .arg(magnitude % 60, 2, 10, QLatin1Char('0'));
    // The C locale keeps day and month names in English whatever the user's locale is.
    return QLocale::c().toString(date, QStringLiteral("ddd, d MMM yyyy hh:mm:ss ")).toLatin1() +
           zone.toLatin1();
}

QByteArray addressList(const QStringList& addresses) {
    return addresses.join(QStringLiteral(", ")).toLatin1();
}

} // namespace

// Splits the subject into UTF-8 encoded words of at most 39 bytes, folded with CR LF and a space;
// an empty subject yields an empty value. A 50-letter ASCII subject gives one word of 39 bytes and
// one of 11.
QByteArray encodeSubject(const QString& subject) {
    QByteArray out;
    QByteArray word;
    const auto flush = [&] {
        if (!out.isEmpty())
            out += CRLF + ' ';
        out += "=?UTF-8?B?" + word.toBase64() + "?=";
        word.clear();
    };
    // Step by code point so that a character, surrogate pairs included, never straddles two words.
    for (qsizetype i = 0; i < subject.size();) {
        // A high surrogate at the very end stands alone as one unit.
        const qsizetype length = subject.at(i).isHighSurrogate() && i + 1 < subject.size() ? 2 : 1;
        const QByteArray bytes = subject.mid(i, length).toUtf8();
        // A character that would push the word past 39 bytes starts a new one: with 37 bytes held,
        // a 3-byte character flushes first. An empty word is never flushed, since one code point
        // is at most 4 bytes.
        if (word.size() + bytes.size() > kWordBytes)
            flush();
        word += bytes;
        i += length;
    }
    if (!word.isEmpty())
        flush();
    return out;
}

QByteArray buildMessage(const OutgoingMessage& message, const QDateTime& date) {
    // The domain is the text between the first and second '@' of from, empty when there is no '@';
    // the Message-ID is a random UUID at that domain.
    const QString domain = message.from.section(u'@', 1);
    const QByteArray messageId =
        QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + '@' + domain.toLatin1();

    QByteArray out;
    out += "From: " + message.from.toLatin1() + CRLF;
    // To and Cc are left out when empty; no Bcc header is written.
    if (!message.to.isEmpty())
        out += "To: " + addressList(message.to) + CRLF;
    if (!message.cc.isEmpty())
        out += "Cc: " + addressList(message.cc) + CRLF;
    out += "Subject: " + encodeSubject(message.subject) + CRLF;
    out += "Date: " + rfc5322Date(date) + CRLF;
    out += "Message-ID: <" + messageId + '>' + CRLF;
    out += "MIME-Version: 1.0" + CRLF;
    out += "Content-Type: text/plain; charset=UTF-8" + CRLF;
    out += "Content-Transfer-Encoding: base64" + CRLF;
    // The empty line ends the header, and the base64 body lines follow it.
    out += CRLF;
    out += base64Lines(withCrLf(message.text).toUtf8());
    return out;
}
