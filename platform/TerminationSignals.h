#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP (logout, kill, Ctrl+C, a closed terminal) as a
// Qt signal on the event loop, instead of the program dying on the spot with
// its transcript and settings unwritten. The handler only writes the signal's
// number into a pipe; everything else runs in the event loop. One object at a
// time; the default actions come back when it is destroyed.
class TerminationSignals final : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals &) = delete;
    TerminationSignals &operator=(const TerminationSignals &) = delete;

Q_SIGNALS:
    void received(int signalNumber);

private:
    void ReadPipe();

    QSocketNotifier *m_notifier = nullptr;
};
