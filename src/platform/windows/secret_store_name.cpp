/*
 * The Windows store's name, as the user reads it in a sentence.
 */
#include "platform/secret_store.h"

QString SecretStore::name() {
    return QStringLiteral("Windows の資格情報マネージャー");
}
