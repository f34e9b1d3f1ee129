#include "mail/roads/transport.h"

#include "mail/mail_error.h"
#include "mail/report/report.h"
#include "platform/diagnostics.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <memory>

qint32 runOffThread(const std::function<qint32()>& work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return work();
    QEventLoop loop;
    qint32 result = MailError::Failure;
    // A thread of Qt's own: the mail work uses Qt, and a plain thread's Qt data is cleaned up at
    // its end in a way MinGW's threads do not survive under Wine.
    const std::unique_ptr<QThread> worker(QThread::create([&] { result = work(); }));
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    loop.exec();
    worker->wait();
    return result;
}

Deadline deadlineFor(const MailConfig& config) {
    return std::chrono::steady_clock::now() + std::chrono::seconds(config.timeoutSeconds);
}

void Transport::reportSignOnFailure(const QString& operation, const QString& detail,
                                    SignOnFault fault) {
    m_signOnOperation = operation;
    m_signOnProblem = detail;
    m_signOnFault = fault;
    if (fault != SignOnFault::LoginRefused)
        reportMailFailure(operation, detail);
}

void Transport::reportRefusal() const {
    if (m_signOnFault == SignOnFault::LoginRefused)
        reportMailFailure(m_signOnOperation, m_signOnProblem);
}

QString serverReply(const QString& detail) {
    const qsizetype at = detail.indexOf(QLatin1String(kServerReplied));
    if (at < 0)
        return detail;
    const qsizetype colon = detail.indexOf(QLatin1String(": "), at);
    return colon < 0 ? detail : detail.mid(colon + 2);
}
