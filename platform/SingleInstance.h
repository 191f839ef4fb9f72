#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

// One running copy per user and desktop. The first copy listens on a local
// socket in the abstract namespace (a name that cannot go stale or be stolen
// through a file); a later copy finds the name taken, asks the running copy to
// show itself and ends.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QString name, QObject *parent = nullptr);

    // The name for this user on this display.
    static QString DefaultName();

    // True when this copy is now the running one.
    bool Listen();
    // From a later copy: asks the running one to show itself. False when no
    // running copy answered.
    bool AskRunningCopyToShow(int timeoutMs = 3000) const;
    // From a later copy: hands files to send to the running one (member
    // empty: the running copy asks for one). False when none answered.
    bool AskRunningCopyToSend(const QStringList &paths, const QString &member, int timeoutMs = 3000) const;

Q_SIGNALS:
    void showRequested();
    void sendRequested(const QStringList &paths, const QString &member);

private:
    bool Ask(const QByteArray &request, int timeoutMs) const;
    void ReadRequests();

    QString m_name;
    QLocalServer m_server;
};
