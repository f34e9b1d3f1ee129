#include "mail/config/address.h"

#include <QRegularExpression>

bool isPlainAddress(const QString& address) {
    static const QRegularExpression plain(QStringLiteral(
        R"(\A[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?\z)"));
    // RFC 5321's limits: a path of 256 octets with its brackets, a local part of 64.
    return address.size() <= 254 && address.indexOf(u'@') <= 64 && plain.match(address).hasMatch();
}
