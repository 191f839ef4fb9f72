#include "controls/QtChinese.h"

#include <QApplication>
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
        const std::unique_ptr<QMenu> menu(plain ? box.createStandardContextMenu() : line.createStandardContextMenu());
        QStringList texts;
        for (const QAction *action : menu->actions()) {
            if (!action->isSeparator())
                texts << action->text();
        }
        QVERIFY2(texts.join(QLatin1Char(' ')).contains(QStringLiteral("复制")), qPrintable(texts.join(QLatin1Char('|'))));
        QVERIFY2(!texts.join(QLatin1Char(' ')).contains(QStringLiteral("Copy")), qPrintable(texts.join(QLatin1Char('|'))));
    }
};

QTEST_MAIN(QtChineseTest)
#include "qt_chinese_test.moc"
