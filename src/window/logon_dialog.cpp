#include "window/logon_dialog.h"

#include "mail/signon/password_store.h"
#include "mail/signon/prompts.h"
#include "setup/sentences.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>

std::optional<PasswordAnswer> askPassword(QWidget* parent, const PasswordRequest& request) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("LogonDialog"));
    dialog.setWindowTitle(QStringLiteral("ｾｺﾗ - ログイン"));
    // Wide enough that the reason and the server's reply take a line or two each.
    dialog.setMinimumWidth(420);
    auto* form = new QFormLayout(&dialog);
    // The server by its name, as a clerk knows it; the dialog says why it asks even the first
    // time.
    const QString host = QUrl(request.server).host();
    const QString why =
        request.reason.isEmpty()
            ? QStringLiteral("メールを送るには、メール サーバー %1 へのログインが必要です。"
                             "パスワードを入力してください。")
                  .arg(host)
            : request.reason;
    // The reason and the server's own words in one label, the Japanese first: a screen reader
    // reads a dialog's separate labels in an order of its own.
    const QString reply = request.detail.isEmpty()
                              ? QString()
                              : QStringLiteral("サーバーの返答: ") + serverReply(request.detail);
    auto* reason = new QLabel;
    reason->setTextFormat(Qt::PlainText);
    showSentences(reason, reply.isEmpty() ? why : why + u'\n' + reply);
    reason->setObjectName(QStringLiteral("Reason"));
    reason->setWordWrap(true);
    form->addRow(reason);
    form->addRow(QStringLiteral("サーバー"), new QLabel(host));
    form->addRow(QStringLiteral("ログイン名"), new QLabel(request.user));
    auto* password = new QLineEdit;
    password->setObjectName(QStringLiteral("Password"));
    password->setEchoMode(QLineEdit::Password);
    password->setAccessibleName(QStringLiteral("パスワード"));
    // The focus starts here, so a screen reader reads the Japanese reason with the field, before
    // the server's own words.
    password->setAccessibleDescription(QStringList{why, reply}.join(u' ').trimmed());
    form->addRow(QStringLiteral("パスワード"), password);
    auto* remember = new QCheckBox(QStringLiteral("パスワードを保存する"));
    remember->setObjectName(QStringLiteral("RememberPassword"));
    remember->setEnabled(request.canRemember);
    remember->setChecked(request.canRemember && request.remember);
    form->addRow(remember);
    if (!request.canRemember) {
        auto* why = new QLabel;
        // Why the keyring failed is English: the failure line has it.
        showSentences(why, QStringLiteral("%1 が使えないため、パスワードは保存できません。")
                               .arg(PasswordStore::storeName()));
        why->setObjectName(QStringLiteral("WhyNotRemember"));
        why->setWordWrap(true);
        why->setTextFormat(Qt::PlainText);
        remember->setAccessibleDescription(why->accessibleName());
        form->addRow(why);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // As tall as its wrapped lines need at its width: no band left under the buttons.
    const int width = dialog.minimumWidth();
    if (dialog.hasHeightForWidth())
        dialog.resize(width, dialog.heightForWidth(width));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return PasswordAnswer{password->text(), remember->isChecked()};
}
