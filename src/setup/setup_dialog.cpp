#include "setup/setup_dialog.h"

#include "mail/ini_file.h"
#include "mail/password_store.h"
#include "note/mail_error_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The configuration the dialog would write: the file it started from, with the account's keys.
void compose(const QString& source, const Account& account, IniFile& ini) {
    if (!source.isEmpty())
        ini.load(source);
    writeAccount(account, ini);
}

QString startingFile() {
    const QString own = userConfigFilePath();
    if (QFileInfo::exists(own))
        return own;
    // No file of the user's own yet: start from the machine's, so that its other keys are kept.
    return configFilePath();
}

} // namespace

SetupDialog::SetupDialog(QWidget* parent) : QDialog(parent), m_source(startingFile()) {
    setObjectName(u"SetupDialog"_qs);
    setWindowTitle(u"ｾｺﾗ メール設定"_qs);
    IniFile ini;
    if (!m_source.isEmpty())
        ini.load(m_source);
    const Account a = readAccount(ini);

    auto* form = new QFormLayout;
    m_form = form;
    const auto field = [&](QWidget* widget, const QString& name, const QString& label,
                           const QString& problemKey = QString()) {
        widget->setObjectName(name);
        form->addRow(label, widget);
        if (!problemKey.isEmpty()) {
            auto* problem = new QLabel;
            problem->setObjectName(name + u"Problem"_qs);
            problem->setStyleSheet(u"color: #b00020"_qs);
            problem->setWordWrap(true);
            problem->hide();
            form->addRow(QString(), problem);
            m_problems.insert(problemKey, problem);
        }
        return widget;
    };

    m_method = new QComboBox;
    m_method->addItem(u"SMTP サーバー"_qs, int(Account::Method::Smtp));
    m_method->addItem(u"このコンピューターの sendmail"_qs, int(Account::Method::Sendmail));
    // Maildir is for trying the program out; it is shown only when the file already uses it.
    if (a.method == Account::Method::Maildir)
        m_method->addItem(u"Maildir (試用)"_qs, int(Account::Method::Maildir));
    m_method->setCurrentIndex(m_method->findData(int(a.method)));
    field(m_method, u"Method"_qs, u"送信方法"_qs);

    m_host = new QLineEdit(a.host);
    m_port = new QSpinBox;
    m_port->setRange(1, 65535);
    m_port->setValue(a.port);
    m_security = new QComboBox;
    m_security->addItem(u"STARTTLS"_qs);
    m_security->addItem(u"SSL/TLS"_qs);
    m_security->addItem(u"なし"_qs);
    m_security->setCurrentIndex(int(a.security));
    m_lastSecurity = int(a.security);
    m_auth = new QComboBox;
    m_auth->addItem(u"なし"_qs);
    m_auth->addItem(u"パスワード"_qs);
    m_auth->addItem(u"OAuth 2.0"_qs);
    m_auth->setCurrentIndex(int(a.auth));
    m_user = new QLineEdit(a.user);
    m_password = new QLineEdit;
    m_password->setEchoMode(QLineEdit::Password);
    m_remember = new QCheckBox(u"パスワードを保存する"_qs);
    m_command = new QLineEdit(a.command);
    m_command->setToolTip(u"パスワード、または OAuth 2.0 のアクセス トークンを 1 行目に出力する"
                          "コマンド。シェルを通さずに実行します。"_qs);
    m_smtpOnly = {field(m_host, u"Host"_qs, u"サーバー"_qs, u"host"_qs),
                  field(m_port, u"Port"_qs, u"ポート"_qs, u"port"_qs),
                  field(m_security, u"Security"_qs, u"暗号化"_qs, u"security"_qs),
                  field(m_auth, u"Auth"_qs, u"認証"_qs),
                  field(m_user, u"User"_qs, u"ログイン名"_qs, u"user"_qs),
                  field(m_password, u"Password"_qs, u"パスワード"_qs),
                  field(m_remember, u"RememberPassword"_qs, QString()),
                  field(m_command, u"Command"_qs, u"取得コマンド"_qs, u"command"_qs)};

    m_from = qobject_cast<QLineEdit*>(
        field(new QLineEdit(a.from), u"From"_qs, u"差出人アドレス"_qs, u"from"_qs));
    m_first = qobject_cast<QLineEdit*>(
        field(new QLineEdit(a.first), u"First"_qs, u"宛先 1 (部長)"_qs, u"first"_qs));
    m_second = qobject_cast<QLineEdit*>(
        field(new QLineEdit(a.second), u"Second"_qs, u"宛先 2 (課長)"_qs, u"second"_qs));

    m_test = new QPushButton(u"接続テスト"_qs);
    m_test->setObjectName(u"TestButton"_qs);
    m_testResult = new QLabel;
    m_testResult->setObjectName(u"TestResult"_qs);
    m_testResult->setWordWrap(true);
    m_testResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(m_test, m_testResult);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(u"OK"_qs);
    buttons->button(QDialogButtonBox::Cancel)->setText(u"キャンセル"_qs);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);

    // The keyring may be missing (a bare X session); everything else works without it.
    QString saved, problem;
    switch (PasswordStore::read(accountUrl(a), a.user, saved, problem)) {
    case PasswordStore::Status::Found:
        m_remember->setChecked(true);
        break;
    case PasswordStore::Status::NotFound:
        break;
    case PasswordStore::Status::Unavailable:
        m_keyring = false;
        m_remember->setToolTip(u"デスクトップのキーリング (Secret Service または KWallet) が"
                               "使えないため保存できません: "_qs +
                               problem);
        break;
    }
    connect(buttons, &QDialogButtonBox::accepted, this, &SetupDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SetupDialog::reject);
    connect(m_test, &QPushButton::clicked, this, &SetupDialog::runTest);
    connect(m_security, &QComboBox::currentIndexChanged, this, &SetupDialog::securityChanged);
    connect(m_method, &QComboBox::currentIndexChanged, this, &SetupDialog::updateVisibility);
    connect(m_auth, &QComboBox::currentIndexChanged, this, &SetupDialog::updateVisibility);
    connect(m_host, &QLineEdit::textChanged, this, &SetupDialog::updateVisibility);
    updateVisibility();
}

QString SetupDialog::password() const {
    return m_password->isEnabled() ? m_password->text() : QString();
}

Account SetupDialog::account() const {
    Account a;
    a.method = Account::Method(m_method->currentData().toInt());
    a.host = m_host->text().trimmed();
    a.port = m_port->value();
    a.security = Account::Security(m_security->currentIndex());
    a.auth = MailConfig::Auth(m_auth->currentIndex());
    a.user = m_user->text().trimmed();
    a.command = m_command->text().trimmed();
    a.from = m_from->text().trimmed();
    a.first = m_first->text().trimmed();
    a.second = m_second->text().trimmed();
    return a;
}

bool SetupDialog::markProblems() {
    const QMap<QString, QString> problems = accountProblems(account());
    for (auto it = m_problems.cbegin(); it != m_problems.cend(); ++it) {
        it.value()->setText(problems.value(it.key()));
        it.value()->setVisible(problems.contains(it.key()));
    }
    return problems.isEmpty();
}

void SetupDialog::securityChanged() {
    // The port follows the security choice unless the user chose a port of their own.
    const int security = m_security->currentIndex();
    if (m_port->value() == defaultPort(Account::Security(m_lastSecurity)))
        m_port->setValue(defaultPort(Account::Security(security)));
    m_lastSecurity = security;
}

void SetupDialog::updateVisibility() {
    const Account a = account();
    const bool smtp = a.method == Account::Method::Smtp;
    for (QWidget* widget : std::as_const(m_smtpOnly))
        m_form->setRowVisible(widget, smtp);
    for (const char* key : {"host", "port", "security", "user", "command"})
        m_form->setRowVisible(m_problems.value(QLatin1String(key)),
                              smtp && !m_problems.value(QLatin1String(key))->text().isEmpty());
    // A password crosses the network in clear without TLS: only to this machine.
    auto* securities = qobject_cast<QStandardItemModel*>(m_security->model());
    securities->item(int(Account::Security::None))->setEnabled(isLoopbackHost(a.host));
    const bool password = a.auth == MailConfig::Auth::Password;
    m_password->setEnabled(password);
    m_remember->setEnabled(password && m_keyring);
    m_user->setEnabled(a.auth != MailConfig::Auth::None);
    m_command->setEnabled(a.auth != MailConfig::Auth::None);
}

void SetupDialog::runTest() {
    if (!markProblems()) {
        m_testResult->setText(u"赤く示した項目を直してください。"_qs);
        return;
    }
    IniFile ini;
    compose(m_source, account(), ini);
    m_test->setEnabled(false);
    m_testResult->setText(u"接続しています…"_qs);
    const ConnectionResult result = testConnection(ini, userConfigFilePath(), m_password->text());
    m_test->setEnabled(true);
    m_testResult->setText(result.number == 0 ? u"接続とログインに成功しました。"_qs
                                             : warningText(result.number) + u'\n' + result.detail);
}

void SetupDialog::accept() {
    if (!markProblems())
        return;
    const Account a = account();
    IniFile ini;
    compose(m_source, a, ini);
    if (!ini.save(userConfigFilePath())) {
        QMessageBox::warning(this, windowTitle(),
                             u"設定を保存できませんでした。\n"_qs + ini.lastError());
        return;
    }
    if (a.method == Account::Method::Smtp && a.auth == MailConfig::Auth::Password) {
        QString problem;
        if (!m_remember->isChecked())
            PasswordStore::forget(accountUrl(a), a.user);
        else if (!m_password->text().isEmpty() &&
                 !PasswordStore::write(accountUrl(a), a.user, m_password->text(), problem))
            QMessageBox::warning(this, windowTitle(),
                                 u"パスワードを保存できませんでした。\n"_qs + problem);
    }
    QDialog::accept();
}
