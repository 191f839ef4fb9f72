// The receiving side's 另存为...: an offer waiting for the user is planned
// into the place chosen, under the name chosen, and what is kept for the
// next start leads there; a place the offer cannot go to is refused. And
// 取消 between two attempts leaves no partial file.
#include "app/ReceivedOffers.h"

#include "link/LinkService.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

class ReceivedOffersTest final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void saveAsPlansIntoTheChosenPlace_data();
    void saveAsPlansIntoTheChosenPlace();
    void cancelBetweenAttemptsRemovesThePartials();
};

namespace {

// Gives the first button with exactly this text, or null when there is none. The text is enough to
// tell buttons apart because each test puts a single offer in the window. The button stays the
// view's.
QPushButton *ButtonOf(const TransfersWindow &view, const QString &text)
{
    for (QPushButton *button : view.findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

} // namespace

// Each row holds the offered entries, the name the user picks, files already in the chosen folder,
// and the planned targets relative to that folder. Empty targets stand for a refusal.
void ReceivedOffersTest::saveAsPlansIntoTheChosenPlace_data()
{
    QTest::addColumn<std::vector<OfferEntry>>("entries");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("there");
    QTest::addColumn<std::vector<std::string>>("targets");
    const std::vector<OfferEntry> file{{EntryKind::File, "a.txt", 5}};
    // A folder has its own entry with size 0, ahead of its files, whose paths repeat the folder's
    // name.
    const std::vector<OfferEntry> folder{{EntryKind::Folder, "照片", 0}, {EntryKind::File, "照片/1.png", 9}};
    QTest::newRow("a file under the chosen name") << file << QStringLiteral("我的.txt") << QStringList{}
                                                  << std::vector<std::string>{"我的.txt"};
    // The existing file is not overwritten: 我的.txt is taken, so the plan moves on to 我的 (1).txt.
    QTest::newRow("a chosen name that is taken") << file << QStringLiteral("我的.txt") << QStringList{QStringLiteral("我的.txt")}
                                                 << std::vector<std::string>{"我的 (1).txt"};
    // With no name chosen, the offered names are kept below the chosen folder.
    QTest::newRow("a folder into the chosen folder") << folder << QString() << QStringList{}
                                                     << std::vector<std::string>{"照片", "照片/1.png"};
    // ".." would name the parent folder, so no target can come of it.
    QTest::newRow("a chosen name no file may have") << file << QStringLiteral("..") << QStringList{} << std::vector<std::string>{};
}

// Sends one offer through arrival, the click and the place chosen, then follows one of two ends:
// refused with nothing kept, or accepted with the plan written to disk.
void ReceivedOffersTest::saveAsPlansIntoTheChosenPlace()
{
    QFETCH(std::vector<OfferEntry>, entries);
    QFETCH(QString, name);
    QFETCH(QStringList, there);
    QFETCH(std::vector<std::string>, targets);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString chosen = folder.filePath(QStringLiteral("chosen"));
    QVERIFY(QDir().mkpath(chosen));
    // Opening for writing is enough to create the file, empty, so that its name is taken.
    for (const QString &taken : there) {
        QFile file(QDir(chosen).filePath(taken));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const std::string accepted = folder.filePath(QStringLiteral("AcceptedOffers.dat")).toStdString();

    LinkService service("PC2", folder.filePath(QStringLiteral("KnownPeers.txt")).toStdString());
    TransfersWindow view;
    const TransferKeys keys;
    // The callbacks below hold lines, asked, chosen and name by reference, so these are declared
    // before offers and outlive it.
    std::vector<std::string> lines;
    int asked = 0;
    ReceivedOffers offers(
        service, view, keys, [&lines](const std::string &line) { lines.push_back(line); },
        ReceivedOffers::Setup{[&folder] { return folder.filePath(QStringLiteral("default")).toStdString(); },
                              [](const FilePeer &) { return false; }, accepted,
                              [&](const FileOffer &) {
                                  // Takes the place of asking the user: counts the question and
                                  // answers at once. The chosen folder differs from the default
                                  // one, so the plan's folder later shows which of the two was
                                  // used.
                                  ++asked;
                                  return std::optional<SavePlace>(SavePlace{chosen.toStdString(), name.toStdString()});
                              }});
    // As the desk passes them on.
    connect(&view, &TransfersWindow::clicked, &offers, [&offers](const QString &key, TransferRow::Button button) {
        // The row's key is the offer's id behind "in:". The result is dereferenced without a
        // check, which holds as long as the clicked row is an incoming one.
        offers.Clicked(*IdOfRow(key, "in:"), button);
    });
    FileOffer offer;
    offer.id = NewOfferId();
    offer.entries = entries;
    // The total is the sum of the entries: 5 for the single file, 0 + 9 for the folder with its
    // picture.
    for (const OfferEntry &entry : entries)
        offer.declaredTotal += entry.size;
    offers.Arrived({"127.0.0.1", "PC1", {}, 0, 1}, offer.id, EncodeOffer(offer));
    // The first line logged is the sign that the offer was taken in; the button is looked up only
    // after it.
    QTRY_VERIFY(!lines.empty());

    QPushButton *saveAs = ButtonOf(view, QStringLiteral("另存为..."));
    QVERIFY(saveAs && saveAs->isEnabled());
    saveAs->click();
    QCOMPARE(asked, 1);
    if (targets.empty()) {
        // One line came from the arrival, the second is the refusal. Waiting for exactly two also
        // makes lines[1] valid to read.
        QTRY_COMPARE(lines.size(), std::size_t{2});
        QVERIFY2(lines[1].starts_with("***PC1 发来的文件不能保存到所选的位置："), lines[1].c_str());
        // A refusal leaves the offer waiting: the button still works for another choice, and
        // nothing was written for the next start.
        QVERIFY(saveAs->isEnabled());
        QVERIFY(!QFile::exists(QString::fromStdString(accepted)));
        return;
    }
    // The plan is not on disk the moment click returns, so the file is awaited before it is read.
    QTRY_VERIFY(QFile::exists(QString::fromStdString(accepted)));
    std::string problem;
    const std::vector<AcceptedOffer> kept = ReadAcceptedOffers(accepted, problem);
    QCOMPARE(problem, std::string());
    QCOMPARE(kept.size(), std::size_t{1});
    QCOMPARE(kept[0].plan.folder, chosen.toStdString());
    QCOMPARE(kept[0].plan.targets, targets);
    // An accepted offer already has its place, so it cannot be given another.
    QVERIFY(!saveAs->isEnabled());
}

// The attempt fails at once (no identity to pull with), so no transfer runs
// when 取消 comes: the partial it would have resumed from goes all the same.
void ReceivedOffersTest::cancelBetweenAttemptsRemovesThePartials()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const std::string accepted = folder.filePath(QStringLiteral("AcceptedOffers.dat")).toStdString();
    const QString saved = folder.filePath(QStringLiteral("saved"));
    LinkService service("PC2", folder.filePath(QStringLiteral("KnownPeers.txt")).toStdString());
    TransfersWindow view;
    const TransferKeys keys;
    std::vector<std::string> lines;
    ReceivedOffers offers(
        service, view, keys, [&lines](const std::string &line) { lines.push_back(line); },
        ReceivedOffers::Setup{[&saved] { return saved.toStdString(); }, [](const FilePeer &) { return false; },
                              accepted, {}});
    connect(&view, &TransfersWindow::clicked, &offers, [&offers](const QString &key, TransferRow::Button button) {
        offers.Clicked(*IdOfRow(key, "in:"), button);
    });
    FileOffer offer;
    offer.id = NewOfferId();
    offer.entries = {{EntryKind::Folder, "照片", 0}, {EntryKind::File, "照片/1.png", 9}};
    offer.declaredTotal = 9;
    offers.Arrived({"127.0.0.1", "PC1", {}, 0, 1}, offer.id, EncodeOffer(offer));
    QPushButton *receive = ButtonOf(view, QStringLiteral("接收"));
    QPushButton *cancel = ButtonOf(view, QStringLiteral("取消"));
    QTRY_VERIFY(receive->isEnabled());
    receive->click();
    // This wait has to come first: 接收 was enabled before the click too, so its state alone would
    // not show that the offer had been accepted.
    QTRY_VERIFY(QFile::exists(QString::fromStdString(accepted)));
    // Failed: 接收 offers another attempt, 取消 gives up.
    QTRY_VERIFY(receive->isEnabled() && cancel->isEnabled());

    std::string problem;
    const std::vector<AcceptedOffer> kept = ReadAcceptedOffers(accepted, problem);
    QCOMPARE(kept.size(), std::size_t{1});
    const QDir into(QString::fromStdString(kept[0].plan.folder));
    // The partials follow the order of the entries: index 0 is the folder 照片, index 1 the picture.
    // The path comes from the kept plan, so the test does not depend on how partials are named.
    const QString partial = into.filePath(QString::fromStdString(kept[0].plan.partials[1]));
    // A file of the user's in the same folder, to show that cancelling removes the partial and not
    // the folder with all it holds.
    const QString beside = into.filePath(QStringLiteral("照片/别的.txt"));
    QVERIFY(into.mkpath(QStringLiteral("照片")));
    // Both files are made by hand; the partial gets 4 of the 9 bytes offered, as if a transfer had
    // stopped midway.
    for (const QString &path : {partial, beside}) {
        QFile file(path);
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
        file.write("held", 4);
    }

    cancel->click();
    QTRY_VERIFY(!QFile::exists(partial));
    QVERIFY(QFile::exists(beside));
    // With its only offer given up, the list for the next start goes as well, so nothing is
    // resumed then.
    QTRY_VERIFY(!QFile::exists(QString::fromStdString(accepted)));
}

QTEST_MAIN(ReceivedOffersTest)
#include "received_offers_test.moc"
