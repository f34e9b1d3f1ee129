#include "window/logon_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

std::optional<QString> askPassword(QWidget* parent, const QString& server, const QString& user) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("LogonDialog"));
    dialog.setWindowTitle(QStringLiteral("ｾｺﾗ - ログオン"));
    auto* form = new QFormLayout(&dialog);
    form->addRow(QStringLiteral("サーバー"), new QLabel(server));
    form->addRow(QStringLiteral("ユーザー"), new QLabel(user));
    auto* password = new QLineEdit;
    password->setObjectName(QStringLiteral("Password"));
    password->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("パスワード"), password);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return password->text();
}
