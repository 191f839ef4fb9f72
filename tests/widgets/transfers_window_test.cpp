/*
 * Tests the window that lists file transfers and the text that reports a finished one. SetRow adds
 * or updates a row under a key such as "in:1"; the row's button flags decide which of the shared
 * buttons are enabled while it is selected, and a click is reported through the clicked signal
 * with that key. ReceivedLine is checked apart from the window, from an offer and a save plan
 * built by hand.
 */
#include "app/TransferParts.h"
#include "app/TransfersWindow.h"

#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

class TransfersWindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void buttonsFollowTheSelectedRow_data();
    void buttonsFollowTheSelectedRow();
    void theNewestRowIsSelectedAndAClickNamesIt();
    void receivedNamesStayPlainText();
    void theReceivedLineSaysWhereItWasSaved_data();
    void theReceivedLineSaysWhereItWasSaved();

private:
    static QPushButton *Button(TransfersWindow &window, const QString &text)
    {
        // Buttons are found by their label, so a changed label makes this return null.
        for (QPushButton *button : window.findChildren<QPushButton *>()) {
            if (button->text() == text)
                return button;
        }
        return nullptr;
    }
};

void TransfersWindowTest::buttonsFollowTheSelectedRow_data()
{
    QTest::addColumn<unsigned>("buttons");
    QTest::addColumn<QStringList>("enabled");
    // The flags are combined bit by bit, so one row can enable several buttons at once.
    QTest::newRow("an offer") << unsigned{TransferRow::Receive | TransferRow::SaveAs | TransferRow::Decline}
                              << QStringList{QStringLiteral("接收"), QStringLiteral("另存为..."), QStringLiteral("拒绝")};
    QTest::newRow("running") << unsigned{TransferRow::Cancel} << QStringList{QStringLiteral("取消")};
    QTest::newRow("done") << unsigned{TransferRow::OpenFolder} << QStringList{QStringLiteral("打开文件夹")};
    QTest::newRow("over") << 0u << QStringList{};
}

void TransfersWindowTest::buttonsFollowTheSelectedRow()
{
    QFETCH(unsigned, buttons);
    QFETCH(QStringList, enabled);
    TransfersWindow window;
    QCOMPARE(window.windowTitle(), QStringLiteral("文件传输"));
    // No row is selected by hand: a new row becomes the current one, and the buttons follow it.
    window.SetRow(QStringLiteral("in:1"), {QStringLiteral("a.txt"), QStringLiteral("1 KB"), QStringLiteral("PC1"),
                                           QStringLiteral("等待接收"), 0, {}, {}, buttons});
    for (const QString &text : {QStringLiteral("接收"), QStringLiteral("另存为..."), QStringLiteral("拒绝"),
                                QStringLiteral("取消"), QStringLiteral("打开文件夹")}) {
        QPushButton *button = Button(window, text);
        QVERIFY2(button, qPrintable(text));
        // The loop goes through the five labels, so buttons that must stay disabled are checked as
        // well.
        QCOMPARE(button->isEnabled(), enabled.contains(text));
    }
}

void TransfersWindowTest::theNewestRowIsSelectedAndAClickNamesIt()
{
    TransfersWindow window;
    QSignalSpy clicked(&window, &TransfersWindow::clicked);
    window.SetRow(QStringLiteral("out:1"), {QStringLiteral("a"), {}, {}, {}, 0, {}, {}, TransferRow::Cancel});
    window.SetRow(QStringLiteral("in:2"), {QStringLiteral("b"), {}, {}, {}, 500, {}, {}, TransferRow::Receive});
    // click() does nothing on a disabled button, so the signal also shows that "in:2", added last,
    // is the selected row.
    Button(window, QStringLiteral("接收"))->click();
    QCOMPARE(clicked.size(), 1);
    QCOMPARE(clicked[0][0].toString(), QStringLiteral("in:2"));
    auto *rows = window.findChild<QTreeWidget *>(QStringLiteral("List_Transfers"));
    rows->setCurrentItem(rows->topLevelItem(0));
    // The first row offers just Cancel, so changing the selection must switch the buttons at once.
    QVERIFY(!Button(window, QStringLiteral("接收"))->isEnabled());
    Button(window, QStringLiteral("取消"))->click();
    QCOMPARE(clicked[1][0].toString(), QStringLiteral("out:1"));
    // A row shown again keeps its place and selection.
    window.SetRow(QStringLiteral("in:2"), {QStringLiteral("b"), {}, {}, {}, 1000, {}, {}, 0});
    // The known key updates its row in place. The selection stays on "out:1", although adding a
    // row would have moved it.
    QCOMPARE(rows->topLevelItemCount(), 2);
    QCOMPARE(rows->currentItem(), rows->topLevelItem(0));
    auto *bar = qobject_cast<QProgressBar *>(rows->itemWidget(rows->topLevelItem(1), 3));
    QVERIFY(bar);
    // QProgressBar ignores values outside its range, which ends at 100 by default, so this also
    // shows that the range reaches 1000.
    QCOMPARE(bar->value(), 1000);
}

// A received name is an item's text, never markup.
void TransfersWindowTest::receivedNamesStayPlainText()
{
    TransfersWindow window;
    // The name holds tags that would show up as bold text and an image if it were read as markup.
    const QString hostile = QStringLiteral("<b>粗</b><img src=x>.txt");
    window.SetRow(QStringLiteral("in:1"), {hostile, {}, QStringLiteral("<i>PC</i>"), {}, 0, {}, {}, 0});
    auto *rows = window.findChild<QTreeWidget *>(QStringLiteral("List_Transfers"));
    QCOMPARE(rows->topLevelItem(0)->text(0), hostile);
    QCOMPARE(rows->topLevelItem(0)->data(0, Qt::DisplayRole).toString(), hostile);
    // Qt tool tips detect rich text by themselves, so a name placed there could be rendered as
    // markup.
    QVERIFY(rows->topLevelItem(0)->toolTip(0).isEmpty());
}

void TransfersWindowTest::theReceivedLineSaysWhereItWasSaved_data()
{
    QTest::addColumn<std::vector<OfferEntry>>("entries");
    QTest::addColumn<std::vector<std::string>>("targets");
    QTest::addColumn<QString>("line");
    // The quoted name is the one offered; the path uses the name it was saved under.
    QTest::newRow("a file, renamed") << std::vector<OfferEntry>{{EntryKind::File, "a.txt", 5}}
                                     << std::vector<std::string>{"a (1).txt"}
                                     << QStringLiteral("***已收到 PC1 发送的文件“a.txt”，保存为 /save/a (1).txt");
    // There are two entries here too, but the second lies inside the folder, so the line names the
    // folder alone and gives the target of the first entry.
    QTest::newRow("a folder") << std::vector<OfferEntry>{{EntryKind::Folder, "照片", 0}, {EntryKind::File, "照片/1.png", 9}}
                              << std::vector<std::string>{"照片 (2)", "照片 (2)/1.png"}
                              << QStringLiteral("***已收到 PC1 发送的文件夹“照片”，保存为 /save/照片 (2)");
    // Entries side by side have no common target, so the line names the first, gives the count and
    // ends with the save folder.
    QTest::newRow("several entries") << std::vector<OfferEntry>{{EntryKind::File, "a", 1}, {EntryKind::File, "b", 1}}
                                     << std::vector<std::string>{"a", "b"}
                                     << QStringLiteral("***已收到 PC1 发送的“a”等 2 项，保存在 /save");
}

void TransfersWindowTest::theReceivedLineSaysWhereItWasSaved()
{
    QFETCH(std::vector<OfferEntry>, entries);
    QFETCH(std::vector<std::string>, targets);
    QFETCH(QString, line);
    FileOffer offer;
    offer.entries = entries;
    // Targets are relative to the save folder and stand in the same order as the offer's entries:
    // "/save" and "a (1).txt" give "/save/a (1).txt".
    const SavePlan plan{"/save", targets, {}};
    QCOMPARE(QString::fromStdString(ReceivedLine("PC1", offer, plan)), line);
}

QTEST_MAIN(TransfersWindowTest)
#include "transfers_window_test.moc"
