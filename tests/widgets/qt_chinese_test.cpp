/*
 * Has Qt's own texts loaded in Chinese once in initTestCase, then reads them back from the
 * standard menus of two text boxes and from a file dialog. Qt Test runs initTestCase first, and
 * both tests rely on what it loaded. The dialog test also needs PrepareFileDialog, and finds its
 * file's row through FileRow.
 */
#include "controls/QtChinese.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTreeView>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>

#include <memory>

// Qt's own texts, as the program loads them at start.
class QtChineseTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // With a US English default, Chinese texts cannot come from the machine's own locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY(LoadQtChineseTranslations(*QCoreApplication::instance()));
    }

    void textBoxMenus_data()
    {
        QTest::addColumn<bool>("plain");
        QTest::newRow("line edit") << false;
        QTest::newRow("text box") << true;
    }

    void textBoxMenus()
    {
        QFETCH(bool, plain);
        QPlainTextEdit box(QStringLiteral("text"));
        QLineEdit line(QStringLiteral("text"));
        // The caller owns a standard context menu, hence the unique_ptr.
        const std::unique_ptr<QMenu> menu(plain ? box.createStandardContextMenu() : line.createStandardContextMenu());
        QStringList texts;
        for (const QAction *action : menu->actions()) {
            if (!action->isSeparator())
                texts << action->text();
        }
        // A substring is sought because entries may carry a mnemonic or shortcut beside the word.
        QVERIFY2(texts.join(QLatin1Char(' ')).contains(QStringLiteral("复制")), qPrintable(texts.join(QLatin1Char('|'))));
        QVERIFY2(!texts.join(QLatin1Char(' ')).contains(QStringLiteral("Copy")), qPrintable(texts.join(QLatin1Char('|'))));
    }

    // The system's locale here is not Chinese: the file dialog's dates and
    // sizes still are, and its columns have room.
    void fileDialogDatesSizesAndRoom()
    {
        QTemporaryDir folder;
        QFile file(folder.filePath(QStringLiteral("Alter.wav")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(3000, 'x'));
        file.close();
        const QDateTime modified = QFileInfo(file).lastModified();

        QFileDialog dialog(nullptr, QString(), folder.path());
        // Only Qt's own dialog is built of widgets, so findChild needs this to reach the tree.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        PrepareFileDialog(dialog);
        dialog.show();
        auto *view = dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
        QVERIFY(view);
        QModelIndex row;
        // The file system model lists folders in the background, so the lookup repeats until the
        // row is there.
        QTRY_VERIFY((row = FileRow(*view, QStringLiteral("Alter.wav"))).isValid());
        const QLocale chinese(QLocale::Chinese, QLocale::China);
        QCOMPARE(row.siblingAtColumn(3).data().toString(), chinese.toString(modified, QLocale::ShortFormat));
        // 3000 bytes is about 2.93 times 1024, so unit and decimals both show.
        QCOMPARE(row.siblingAtColumn(1).data().toString(), chinese.formattedDataSize(3000));
        QVERIFY(dialog.width() >= 760);
    }

private:
    // Looks only at the direct children of the view's root; an invalid index means not listed yet.
    static QModelIndex FileRow(const QTreeView &view, const QString &name)
    {
        const QAbstractItemModel *model = view.model();
        const QModelIndex root = view.rootIndex();
        for (int row = 0; row < model->rowCount(root); ++row) {
            const QModelIndex index = model->index(row, 0, root);
            if (index.data().toString() == name)
                return index;
        }
        return {};
    }
};

QTEST_MAIN(QtChineseTest)
#include "qt_chinese_test.moc"
