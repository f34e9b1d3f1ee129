#pragma once

#include <QObject>
#include <functional>

// A notice between Sekora processes of one user's session that a login changed in the secret
// store (on Linux a signal on the session bus). It carries nothing, and anyone in the session
// can send one: a receiver reads the store again rather than trusting it.

// Tells every other Sekora process; returns once the notice is on its way, even when this
// process ends right after.
void announceLoginChange();

// Calls `changed` on `receiver`'s thread whenever another process announces a change; its own
// announcements are not news. Ends with `receiver`.
void watchLoginChanges(QObject* receiver, std::function<void()> changed);
