#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// One outgoing note as the wire sees it.
struct OutgoingMessage {
    QString from;
    QStringList to;
    QStringList cc;
    QStringList bcc; // envelope only, never a header
    QString subject;
    QString text;
};

// The whole message in RFC 5322 form: headers, a UTF-8 subject in RFC 2047 encoded-words, and the
// text as base64 UTF-8 with CR LF line breaks. Every line ends in CR LF; no bare CR or LF remains.
// The addresses must have passed isPlainAddress.
QByteArray buildMessage(const OutgoingMessage& message, const QDateTime& date);

// The subject as folded RFC 2047 B encoded-words (each at most 75 characters, split between
// characters only), ready to follow "Subject: ".
QByteArray encodeSubject(const QString& subject);
