/*
 * Lets a later start of the program hand its request to the copy already running. The running copy
 * listens on a local socket and turns one line from each client into showRequested or
 * sendRequested; the later start connects under the same name, writes its line and leaves.
 * DefaultName includes the user id and the display, so copies on different displays do not answer
 * for each other.
 */
#include "platform/SingleInstance.h"

#include <QFile>
#include <QLocalSocket>
#include <QPointer>

#include <unistd.h>

namespace {

const QByteArray ShowRequest = QByteArrayLiteral("show\n");
// "send", the member, then each path, every field in base64 after a space.
const QByteArray SendRequest = QByteArrayLiteral("send");
// Bounds what a request may ask the running copy to read.
constexpr qint64 MaxRequestBytes = 4 * 1024 * 1024;

// The paths and member of a send request's line; false when it is none.
bool ParseSend(const QByteArray &line, QStringList &paths, QString &member)
{
    // Base64 holds neither spaces nor newlines, so any path survives the split. An empty member
    // still leaves its empty field, so three fields mean the word, the member and one path.
    const QList<QByteArray> fields = line.trimmed().split(' ');
    if (fields.size() < 3 || fields.front() != SendRequest)
        return false;
    member = QString::fromUtf8(QByteArray::fromBase64(fields[1]));
    for (qsizetype i = 2; i < fields.size(); ++i)
        paths << QFile::decodeName(QByteArray::fromBase64(fields[i]));
    return true;
}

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
    // Must be set before Listen, and the same way in Ask, or the two sides would not meet. An
    // abstract name leaves no socket file behind after a crash.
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
    return Ask(ShowRequest, timeoutMs);
}

bool SingleInstance::AskRunningCopyToSend(const QStringList &paths, const QString &member, int timeoutMs) const
{
    QByteArray request = SendRequest + ' ' + member.toUtf8().toBase64();
    for (const QString &path : paths)
        request += ' ' + QFile::encodeName(path).toBase64();
    return Ask(request + '\n', timeoutMs);
}

bool SingleInstance::Ask(const QByteArray &request, int timeoutMs) const
{
    QLocalSocket socket;
    socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    socket.connectToServer(m_name);
    // The timeout applies to connecting and to writing separately, so a call may take up to twice
    // timeoutMs. True means the request was written, not that it was carried out.
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(request);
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
            if (!guard)
                return;
            if (!guard->canReadLine()) {
                // An incomplete line waits for the next readyRead, unless more than 4 MiB has come
                // without a line end.
                if (guard->bytesAvailable() > MaxRequestBytes)
                    guard->disconnectFromServer();
                return;
            }
            const QByteArray line = guard->readLine(MaxRequestBytes);
            guard->disconnectFromServer();
            QStringList paths;
            QString member;
            if (line == ShowRequest)
                Q_EMIT showRequested();
            else if (ParseSend(line, paths, member))
                Q_EMIT sendRequested(paths, member);
        };
        connect(client, &QLocalSocket::readyRead, this, readRequest);
        // Data may have arrived before readyRead was connected, and no signal would come for it,
        // so it is read once directly.
        readRequest();
    }
}
