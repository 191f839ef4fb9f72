#include "platform/SingleInstance.h"

#include <QLocalSocket>
#include <QPointer>

#include <unistd.h>

namespace {

const QByteArray ShowRequest = QByteArrayLiteral("show\n");

QString DisplayName()
{
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const QByteArray value = qgetenv(variable);
        if (!value.isEmpty())
            return QString::fromLocal8Bit(value);
    }
    return QStringLiteral("none");
}

} // namespace

SingleInstance::SingleInstance(QString name, QObject *parent)
    : QObject(parent)
    , m_name(std::move(name))
{
    m_server.setSocketOptions(QLocalServer::AbstractNamespaceOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::ReadRequests);
}

QString SingleInstance::DefaultName()
{
    return QStringLiteral("mirelo-chat-%1-%2").arg(getuid()).arg(DisplayName());
}

bool SingleInstance::Listen()
{
    return m_server.listen(m_name);
}

bool SingleInstance::AskRunningCopyToShow(int timeoutMs) const
{
    QLocalSocket socket;
    socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(ShowRequest);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    socket.disconnectFromServer();
    return true;
}

void SingleInstance::ReadRequests()
{
    while (QLocalSocket *client = m_server.nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        QPointer<QLocalSocket> guard(client);
        const auto readRequest = [this, guard] {
            if (!guard || !guard->canReadLine())
                return;
            const QByteArray line = guard->readLine();
            guard->disconnectFromServer();
            if (line == ShowRequest)
                Q_EMIT showRequested();
        };
        connect(client, &QLocalSocket::readyRead, this, readRequest);
        readRequest();
    }
}
