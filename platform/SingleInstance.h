#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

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

Q_SIGNALS:
    void showRequested();

private:
    void ReadRequests();

    QString m_name;
    QLocalServer m_server;
};
