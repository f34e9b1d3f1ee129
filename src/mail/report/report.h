#pragma once

#include <QString>

// One line on standard error for a failure the user's warning box cannot explain. Control
// characters in either part are written as \xNN escapes, format characters (bidirectional
// overrides) as \uNNNN.
void reportMailFailure(const QString& operation, const QString& detail);

// `text` with control characters as \xNN and format characters (bidirectional overrides) as
// \uNNNN, as every line this program writes shows text that came from outside.
QString escapedControls(const QString& text);

// Whether silenceMailFailures() was called.
bool failuresSilenced();

// Has the failure lines of reportMailFailure left out, where the caller reports every failure
// in its own words (sekora-settings --print).
void silenceMailFailures();

// Has Qt's own log lines (which may quote a redirect, a reply or a file name) written with the
// same escapes as reportMailFailure's.
void escapeQtMessages();
