#pragma once

// The main window built on a fake channel, in a folder of its own with a
// standard address book, its boxes answered by script: what the main
// window's tests share.

#include "app/Unit_main.h"
#include "app/TranscriptColours.h"
#include "modal.h"
#include "controls/ColorButton.h"
#include "controls/InputBox.h"
#include "controls/MsgDlg.h"
#include "messaging/DatagramChannel.h"
#include "messaging/Protocol.h"
#include "util/Gb18030.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitterHandle>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>
#include <QXmlStreamReader>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class FakeChannel final : public DatagramChannel {
public:
    int LocalPort() const override { return ChatPort; }

    void SendDatagram(std::string_view payload) override
    {
        sent << QStringLiteral("%1:%2 %3")
                    .arg(QString::fromStdString(RemoteHost))
                    .arg(RemotePort)
                    .arg(QString::fromLatin1(payload.data(), qsizetype(payload.size())));
    }

    std::string ReadDatagram() override { return m_incoming; }

    // Reports a datagram carrying text as the socket does.
    void Deliver(const std::string &text, const std::string &fromIp, int port)
    {
        m_incoming = EncodePayload(text);
        if (OnDataReceived)
            OnDataReceived(static_cast<int>(m_incoming.size()), fromIp, port);
    }

    // "host:port payload" of each datagram, in sending order.
    QStringList sent;

private:
    std::string m_incoming;
};

// How a datagram carrying text to host's chat port shows in FakeChannel::sent.
inline QString SentTo(const QString &host, const QString &text)
{
    return host + QStringLiteral(":80 ") + QString::fromStdString(EncodePayload(text.toStdString()));
}

inline QStringList SentToEach(const QStringList &hosts, const QString &text)
{
    QStringList sent;
    for (const QString &host : hosts)
        sent << SentTo(host, text);
    return sent;
}

// "a,b,c" as a list; "" as an empty one.
inline QStringList Names(const QString &commaSeparated)
{
    return commaSeparated.split(QLatin1Char(','), Qt::SkipEmptyParts);
}

inline const QString FriendFile = QStringLiteral("Friend.dat");

// The address book every test starts with, written as a Windows copy
// writes it: GB2312 bytes under a gb2312 declaration.
inline const std::string StandardBook = R"(<?xml version="1.0" encoding="gb2312" standalone="yes"?>
<Friend>
<大家><Person name="大家"/><Person name="10.0.0.1"/><Person name="PC2"/><Person name="10.0.0.3"/></大家>
<朋友><Person name="大家"/><Person name="PC2"/><Person name="10.0.0.5"/></朋友>
<黑名单><Person name="10.0.0.12"/></黑名单>
</Friend>
)";

inline void WriteFriendFile(const std::string &xml)
{
    QFile file(FriendFile);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const std::string bytes = Utf8ToGb18030(xml);
    QCOMPARE(file.write(bytes.data(), qint64(bytes.size())), qint64(bytes.size()));
}

// The friend file's groups and members as "group:member,member|group:...".
inline QString FriendFileOnDisk()
{
    QFile file(FriendFile);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("(unreadable)");
    const QByteArray bytes = file.readAll();
    QXmlStreamReader xml(QString::fromStdString(Gb18030ToUtf8(std::string_view(bytes.constData(), bytes.size()))));
    QStringList groups;
    xml.readNextStartElement();
    while (xml.readNextStartElement()) {
        QStringList members;
        while (xml.readNextStartElement()) {
            members << xml.attributes().value(QStringLiteral("name")).toString();
            xml.skipCurrentElement();
        }
        groups << xml.name().toString() + QLatin1Char(':') + members.join(QLatin1Char(','));
    }
    if (xml.hasError())
        return QStringLiteral("(ill-formed) ") + xml.errorString();
    return groups.join(QLatin1Char('|'));
}

inline void RemoveFriendFile()
{
    QFile::remove(FriendFile);
    QDir().rmdir(FriendFile);
}

// The history journal a window gone without its exit store leaves: the next
// window would store its lines and say so.
inline void RemoveHistoryJournal()
{
    QFile::remove(QStringLiteral("History.dat.journal"));
    QFile::remove(QStringLiteral("History.dat.journal.storing"));
}

inline const QTime FixedTime(9, 5, 7);
inline const QString Stamp = QStringLiteral("09:05:07");

inline QColor Rgb(int red, int green, int blue)
{
    return QColor(red, green, blue);
}

struct Fragment {
    QString text;
    QTextCharFormat format;
};

// The formatted runs of one transcript line.
inline std::vector<Fragment> Fragments(const QTextBlock &block)
{
    std::vector<Fragment> fragments;
    for (auto it = block.begin(); !it.atEnd(); ++it)
        fragments.push_back({it.fragment().text(), it.fragment().charFormat()});
    return fragments;
}

inline QStringList NodeTexts(const QTreeWidget *tree)
{
    QStringList texts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        texts << tree->topLevelItem(i)->text(0);
    return texts;
}

inline QStringList EntryTexts(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

inline QStringList BoxTexts(const QList<MsgDlg::BoxRequest> &boxes)
{
    QStringList texts;
    for (const MsgDlg::BoxRequest &box : boxes)
        texts << box.text;
    return texts;
}

// A transcript line as the view shows it.
inline QString Line(const QString &text)
{
    return text + QStringLiteral("　") + Stamp + QLatin1Char('\n');
}

class MainWindowFixture {
protected:
    // Once per test program: the folder the window's files go to.
    void EnterFolder();
    // Before each test: a standard address book and a new window.
    void SetUp();
    void TearDown();

    void MakeWindow(const std::string &computerName = "PC2");
    template <typename T>
    T *Child(const QString &name) const;
    TColorButton *ColourButton(const QString &caption) const;
    void ShowWindow();
    void ClickGroup(int index);
    QString Transcript() const;

    QTemporaryDir m_folder;
    FakeChannel m_channel;
    std::unique_ptr<TForm_main> m_window;
    QList<MsgDlg::BoxRequest> m_boxes;
    int m_answer = IDOK;
    // Runs as each box is asked, before it is answered.
    std::function<void()> m_whileBoxOpen;
    QList<InputBox::Request> m_inputs;
    std::optional<QString> m_inputAnswer;
};

inline void MainWindowFixture::EnterFolder()
{
    QVERIFY(m_folder.isValid());
    QVERIFY(QDir::setCurrent(m_folder.path()));
}

inline void MainWindowFixture::SetUp()
{
    m_boxes.clear();
    m_answer = IDOK;
    m_whileBoxOpen = nullptr;
    MsgDlg::SetScriptedAnswerer([this](const MsgDlg::BoxRequest &request) {
        m_boxes.append(request);
        if (m_whileBoxOpen)
            m_whileBoxOpen();
        return m_answer;
    });
    m_inputs.clear();
    m_inputAnswer.reset();
    InputBox::SetScriptedAnswerer([this](const InputBox::Request &request) {
        m_inputs.append(request);
        return m_inputAnswer;
    });
    WriteFriendFile(StandardBook);
    m_channel.sent.clear();
    MakeWindow();
}

inline void MainWindowFixture::TearDown()
{
    m_window.reset();
    RemoveHistoryJournal();
    MsgDlg::SetScriptedAnswerer({});
    InputBox::SetScriptedAnswerer({});
    m_whileBoxOpen = nullptr;
    RemoveFriendFile();
}

inline void MainWindowFixture::MakeWindow(const std::string &computerName)
{
    m_window.reset();
    RemoveHistoryJournal();
    m_window = std::make_unique<TForm_main>(
        MainWindowServices{&m_channel, [computerName] { return computerName; }, [] { return FixedTime; }});
}

template <typename T>
inline T *MainWindowFixture::Child(const QString &name) const
{
    T *child = m_window->findChild<T *>(name);
    if (!child)
        qWarning("no child %s", qPrintable(name));
    return child;
}

inline TColorButton *MainWindowFixture::ColourButton(const QString &caption) const
{
    for (TColorButton *button : m_window->findChildren<TColorButton *>()) {
        if (button->text() == caption)
            return button;
    }
    return nullptr;
}

inline void MainWindowFixture::ShowWindow()
{
    m_window->setGeometry(20, 20, 550, 450);
    m_window->show();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

// Clicks the group's node as the user does.
inline void MainWindowFixture::ClickGroup(int index)
{
    auto *tree = Child<QTreeWidget>(QStringLiteral("TreeV_Team"));
    const QRect node = tree->visualItemRect(tree->topLevelItem(index));
    QVERIFY(!node.isEmpty());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, node.center());
}

inline QString MainWindowFixture::Transcript() const
{
    return m_window->findChild<QTextEdit *>(QStringLiteral("Chat_Content"))->toPlainText();
}
