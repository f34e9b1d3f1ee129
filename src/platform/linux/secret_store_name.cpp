/*
 * The Linux store's name, as the user reads it in a sentence.
 */
#include "platform/secret_store.h"

QString SecretStore::name() {
    return QStringLiteral("デスクトップのキーリング (Secret Service または KWallet)");
}
