#include "mail/roads/transport.h"

#include "mail/mail_error.h"
#include "mail/report/report.h"
#include "platform/diagnostics.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <thread>

qint32 runOffThread(const std::function<qint32()>& work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return work();
    QEventLoop loop;
    qint32 result = MailError::Failure;
    std::thread worker([&] {
        result = work();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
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
