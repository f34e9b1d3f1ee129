#pragma once

#include <QString>
#include <optional>

class QWidget;

// Asks for the mail server's password in a modal dialog over `parent`; nothing when cancelled.
// The password is handed to the caller only and never stored here.
std::optional<QString> askPassword(QWidget* parent, const QString& server, const QString& user);
