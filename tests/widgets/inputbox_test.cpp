/*
 * Checks the input dialog from three sides: the arithmetic and layout functions on their own, the
 * real dialog as shown, and the scripted answerer that replaces it. Tests of the real dialog
 * register a handler with WhenModalShown and then call InputBoxQuery or InputBoxText, which
 * returns once the handler has closed the dialog. The handler therefore has to be registered first
 * and must close the dialog on every path. What it sees is copied into local variables and checked
 * after the call. The length limit is counted in GB18030 bytes, not in characters.
 */
#include "controls/InputBox.h"
#include "modal.h"

#include "util/Gb18030.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Finds a button by its exact caption and returns null if there is none, which one test uses to
// check that a button exists.
QPushButton *Button(QWidget *dialog, const QString &caption)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->text() == caption)
            return button;
    }
    return nullptr;
}

int Bytes(const QString &text)
{
    // Counts in the encoding of the limit: an ASCII letter is one byte, a common Chinese character
    // two, and an emoji four.
    return static_cast<int>(Gb18030Length(text.toUtf8().toStdString()));
}

// One key press that produces text, the way a keyboard or an input method
// delivers a character.
void Type(QWidget *target, const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A character outside the basic plane is two QChars. Both halves go out in one key press,
        // since half a pair is no character and its byte length would mean nothing; i then skips
        // the second half.
        const qsizetype length = text[i].isHighSurrogate() ? 2 : 1;
        QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, text.mid(i, length), Qt::NoModifier);
        i += length - 1;
    }
}

// A snapshot taken while the dialog is open, because its widgets can't be relied on after the call
// returns. Measure fills it by position, so the order of the fields and of its list must agree.
struct Geometry {
    QSize client;
    QSize charSize;
    QRect label;
    QRect edit;
    QRect ok;
    QRect cancel;
};

Geometry Measure(QWidget *dialog)
{
    const auto *label = dialog->findChild<QLabel *>();
    return {dialog->size(),
            AverageCharSize(QFontMetrics(dialog->font())),
            label->geometry(),
            dialog->findChild<QLineEdit *>()->geometry(),
            Button(dialog, QStringLiteral("确定"))->geometry(),
            Button(dialog, QStringLiteral("取消"))->geometry()};
}

// Opens the dialog for prompt and closes it with Cancel, returning its geometry.
Geometry GeometryFor(const QString &prompt)
{
    Geometry geometry;
    // Capturing geometry by reference works because InputBoxQuery doesn't return before the dialog
    // is closed, so the variable outlives the handler.
    WhenModalShown([&](QWidget *dialog) {
        geometry = Measure(dialog);
        Button(dialog, QStringLiteral("取消"))->click();
    });
    QString value;
    InputBoxQuery(QStringLiteral("添加好友"), prompt, value);
    return geometry;
}

} // namespace

class InputBoxTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The answerer is shared by the whole program. Left in place, it would answer for the next
    // test and no real dialog would open.
    void cleanup() { InputBox::SetScriptedAnswerer({}); }

    void mulDivRoundsHalvesAwayFromZero_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("m");
        QTest::addColumn<int>("d");
        QTest::addColumn<int>("expected");
        QTest::newRow("exact") << 180 << 8 << 4 << 360;
        // 38 * 7 / 4 is 66.5 and becomes 67; with the sign turned, -66.5 becomes -67 and not -66.
        // The row after this gives 22.75, whose nearest whole number is 23.
        QTest::newRow("half up") << 38 << 7 << 4 << 67;
        QTest::newRow("quarter down") << 14 << 13 << 8 << 23;
        QTest::newRow("below half") << 1 << 3 << 8 << 0;
        QTest::newRow("negative half") << -38 << 7 << 4 << -67;
        QTest::newRow("negative divisor") << 38 << 7 << -4 << -67;
        // The product is 6000000000, too large for 32 bits, although the quotient fits again. The
        // multiplication has to be done in a wider type.
        QTest::newRow("no 32-bit overflow") << 2000000000 << 3 << 4 << 1500000000;
        // A zero divisor is answered with -1 and no division takes place.
        QTest::newRow("zero divisor") << 5 << 5 << 0 << -1;
    }

    void mulDivRoundsHalvesAwayFromZero()
    {
        QFETCH(int, n);
        QFETCH(int, m);
        QFETCH(int, d);
        QFETCH(int, expected);
        QCOMPARE(MulDiv(n, m, d), expected);
    }

    void layoutFollowsTheCharacterSize_data()
    {
        QTest::addColumn<QSize>("charSize");
        QTest::addColumn<int>("labelHeight");
        QTest::addColumn<int>("editHeight");
        QTest::addColumn<QSize>("client");
        QTest::addColumn<QPoint>("labelPos");
        QTest::addColumn<int>("labelMaxWidth");
        QTest::addColumn<QRect>("edit");
        QTest::addColumn<QRect>("ok");
        QTest::addColumn<QRect>("cancel");
        // cx 7: 38*7/4 = 66.5 and 50*7/4 = 87.5 round up; cy 13: 14*13/8 = 22.75.
        QTest::newRow("7x13") << QSize(7, 13) << 13 << 21 << QSize(315, 13 + 13 + 5 + 21 + 15 + 23 + 13)
                              << QPoint(14, 13) << 287 << QRect(14, 31, 287, 21) << QRect(67, 67, 88, 23)
                              << QRect(161, 67, 88, 23);
        // Widths and button heights scale with the character size, while the gaps of 5, 15 and 13
        // stay the same as in the first row. The edit starts at 12 + 12 + 5 = 29, the buttons at
        // 29 + 20 + 15 = 64, and the client height is 64 + 21 + 13 = 98.
        QTest::newRow("6x12") << QSize(6, 12) << 12 << 20 << QSize(270, 12 + 12 + 5 + 20 + 15 + 21 + 13)
                              << QPoint(12, 12) << 246 << QRect(12, 29, 246, 20) << QRect(57, 64, 75, 21)
                              << QRect(138, 64, 75, 21);
        // Only the label is taller, 36 instead of 12, so the edit moves from 29 to 53 and the
        // buttons from 64 to 88, both by 24. Horizontal values don't change.
        QTest::newRow("three lines") << QSize(6, 12) << 36 << 20 << QSize(270, 12 + 36 + 5 + 20 + 15 + 21 + 13)
                                     << QPoint(12, 12) << 246 << QRect(12, 53, 246, 20) << QRect(57, 88, 75, 21)
                                     << QRect(138, 88, 75, 21);
    }

    void layoutFollowsTheCharacterSize()
    {
        QFETCH(QSize, charSize);
        QFETCH(int, labelHeight);
        QFETCH(int, editHeight);
        const InputBoxLayout layout = ComputeInputBoxLayout(charSize, labelHeight, editHeight);
        QTEST(QSize(layout.clientWidth, layout.clientHeight), "client");
        QTEST(layout.labelPos, "labelPos");
        QTEST(layout.labelMaxWidth, "labelMaxWidth");
        QTEST(layout.edit, "edit");
        QTEST(layout.okButton, "ok");
        QTEST(layout.cancelButton, "cancel");
    }

    void dialogIsLaidOutFromItsFont()
    {
        const Geometry shown = GeometryFor(QStringLiteral("请输入好友的IP地址或计算机名:"));
        // The label and edit heights depend on the installed font, so they are taken from the
        // dialog and fed back into the layout function. What is tested is that the dialog places
        // its widgets by that function.
        const InputBoxLayout expected
            = ComputeInputBoxLayout(shown.charSize, shown.label.height(), shown.edit.height());
        // With a character width of zero the scaled widths would vanish on both sides, and the
        // equal values below would prove little.
        QVERIFY(shown.charSize.width() > 0);
        QCOMPARE(shown.client, QSize(expected.clientWidth, expected.clientHeight));
        QCOMPARE(shown.label.topLeft(), expected.labelPos);
        // The layout gives the label only a maximum width; a short prompt may take less.
        QVERIFY(shown.label.width() <= expected.labelMaxWidth);
        QCOMPARE(shown.edit, expected.edit);
        QCOMPARE(shown.ok, expected.okButton);
        QCOMPARE(shown.cancel, expected.cancelButton);
    }

    void longPromptWrapsAndPushesTheRestDown()
    {
        const Geometry shortPrompt = GeometryFor(QStringLiteral("组名:"));
        const Geometry longPrompt = GeometryFor(QStringLiteral("请输入新的组名，组名不能为空，也不能与已有的组重名，"
                                                               "更不能叫做大家或者黑名单，这两个组由系统保留。"));
        const int extra = longPrompt.label.height() - shortPrompt.label.height();
        // At least one more full line, so the prompt has really wrapped. Otherwise extra could be
        // zero and the shifts below would hold without showing anything.
        QVERIFY(extra >= shortPrompt.label.height());
        // The same limit as in the layout rows: 164 * 7 / 4 = 287 for a character width of 7.
        QVERIFY(longPrompt.label.width() <= MulDiv(164, longPrompt.charSize.width(), 4));
        QVERIFY(longPrompt.label.width() > shortPrompt.label.width());
        QCOMPARE(longPrompt.edit.top(), shortPrompt.edit.top() + extra);
        QCOMPARE(longPrompt.ok.top(), shortPrompt.ok.top() + extra);
        QCOMPARE(longPrompt.client.height(), shortPrompt.client.height() + extra);
        QCOMPARE(longPrompt.client.width(), shortPrompt.client.width());
    }

    void dialogAnswers_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<QString>("value");
        // An empty text confirmed with OK is a valid answer: the result is true and the value
        // becomes empty. It is the return value, not the text, that tells it from Cancel.
        QTest::newRow("OK with empty edit") << ""
                                            << "ok" << true << "";
        QTest::newRow("OK with text") << "好友甲"
                                      << "ok" << true << "好友甲";
        QTest::newRow("Enter") << "abc"
                               << "enter" << true << "abc";
        QTest::newRow("Cancel") << "abc"
                                << "cancel" << false << "旧值";
        QTest::newRow("Esc") << "abc"
                             << "escape" << false << "旧值";
        QTest::newRow("closed") << "abc"
                                << "close" << false << "旧值";
    }

    void dialogAnswers()
    {
        QFETCH(QString, typed);
        QFETCH(QString, action);
        WhenModalShown([typed, action](QWidget *dialog) {
            auto *edit = dialog->findChild<QLineEdit *>();
            // Deleting the selection also covers the row that types nothing: without it, OK would
            // return the old value instead of an empty one.
            QTest::keyClick(edit, Qt::Key_Delete); // the old value starts selected
            Type(edit, typed);
            if (action == QLatin1String("ok"))
                Button(dialog, QStringLiteral("确定"))->click();
            else if (action == QLatin1String("cancel"))
                Button(dialog, QStringLiteral("取消"))->click();
            else if (action == QLatin1String("enter"))
                QTest::keyClick(edit, Qt::Key_Return);
            else if (action == QLatin1String("escape"))
                QTest::keyClick(edit, Qt::Key_Escape);
            else
                dialog->close();
        });

        // Serves as the default on the way in and the result on the way out. The three ways of
        // giving up must leave it as it was, even though "abc" had been typed.
        QString value = QStringLiteral("旧值");
        QTEST(InputBoxQuery(QStringLiteral("添加好友"), QStringLiteral("名称:"), value), "confirmed");
        QTEST(value, "value");
    }

    void dialogShowsCaptionButtonsAndDefault()
    {
        QString caption;
        QString editText;
        QString selected;
        bool editFocused = false;
        bool okIsDefault = false;
        bool plainPrompt = false;
        bool hasCancel = false;
        // No checks are made in here. A failing QVERIFY would leave only the lambda, before close
        // is reached, and the modal dialog would stay open.
        WhenModalShown([&](QWidget *dialog) {
            caption = dialog->windowTitle();
            auto *edit = dialog->findChild<QLineEdit *>();
            editText = edit->text();
            selected = edit->selectedText();
            editFocused = dialog->focusWidget() == edit;
            okIsDefault = Button(dialog, QStringLiteral("确定"))->isDefault();
            plainPrompt = dialog->findChild<QLabel *>()->textFormat() == Qt::PlainText;
            hasCancel = Button(dialog, QStringLiteral("取消")) != nullptr;
            dialog->close();
        });

        QString value = QStringLiteral("旧值");
        // Unlike InputBoxQuery, this takes the default separately. When the dialog is closed
        // without OK, value receives that default and its earlier content is lost. The tags in the
        // prompt go with the plain text check.
        QVERIFY(
            !InputBoxText(QStringLiteral("新建组"), QStringLiteral("<b>组名</b>"), QStringLiteral("默认组"), value));

        QCOMPARE(caption, QStringLiteral("新建组"));
        QCOMPARE(editText, QStringLiteral("默认组"));
        QCOMPARE(selected, QStringLiteral("默认组"));
        QVERIFY(editFocused);
        QVERIFY(okIsDefault);
        QVERIFY(plainPrompt);
        QVERIFY(hasCancel);
        QCOMPARE(value, QStringLiteral("默认组"));
    }

    void typingStopsAtTheByteLimit_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("bytes");
        QTest::newRow("ASCII") << QString(300, QLatin1Char('a')) << 255;
        // 127 characters make 254 bytes and the next would make 256, so one byte stays free.
        QTest::newRow("Chinese counts two") << QString(200, QChar(0x4E2D)) << 254;
        // The 128th Chinese character is refused at 254 bytes, but the a after it still fits and
        // gives 255; then b is refused. A refused character doesn't block later, shorter ones.
        QTest::newRow("ASCII fills the last byte") << QString(127, QChar(0x4E2D)) + QStringLiteral("中ab") << 255;
        // 252 bytes leave room for three. The emoji needs four and is refused whole, then b brings
        // the text to 253.
        QTest::newRow("a four-byte character does not fit into three")
            << QString(252, QLatin1Char('a')) + QString::fromUcs4(U"\U0001F600") + QStringLiteral("b") << 253;
    }

    void typingStopsAtTheByteLimit()
    {
        QFETCH(QString, typed);
        QFETCH(int, bytes);
        QString shown;
        WhenModalShown([&](QWidget *dialog) {
            auto *edit = dialog->findChild<QLineEdit *>();
            Type(edit, typed);
            shown = edit->text();
            Button(dialog, QStringLiteral("确定"))->click();
        });

        QString value;
        QVERIFY(InputBoxQuery(QStringLiteral("添加好友"), QStringLiteral("名称:"), value));
        QCOMPARE(Bytes(value), bytes);
        // What the edit showed is what is returned, so the limit works during typing and not by
        // cutting the text after OK.
        QCOMPARE(value, shown);
    }

    void pasteIsCutToTheByteLimitAtTheCursor()
    {
        QString value;
        WhenModalShown([](QWidget *dialog) {
            auto *edit = dialog->findChild<QLineEdit *>();
            edit->insert(QStringLiteral("尾"));
            edit->setCursorPosition(0);
            // The 2 bytes already there leave 253 for the insertion, enough for 126 characters or
            // 252 bytes. The inserted text is cut, and the character behind the cursor survives;
            // cutting the finished text at its end would have lost it.
            edit->insert(QString(300, QChar(0x4E2D)));
            Button(dialog, QStringLiteral("确定"))->click();
        });

        QVERIFY(InputBoxQuery(QStringLiteral("添加好友"), QStringLiteral("名称:"), value));
        QCOMPARE(value, QString(126, QChar(0x4E2D)) + QStringLiteral("尾"));
    }

    void scriptedAnswererStandsInForTheDialog_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<QString>("value");
        QTest::newRow("OK") << true << true << "好友乙";
        // The value becomes the default passed to InputBoxText, not the earlier content of the
        // variable, just as when the real dialog is closed.
        QTest::newRow("Cancel keeps the default") << false << false << "默认";
    }

    void scriptedAnswererStandsInForTheDialog()
    {
        QFETCH(bool, answered);
        QList<InputBox::Request> seen;
        // No value stands for Cancel, so that an empty string can still be a confirmed answer. The
        // return type is spelled out because the two returns have different types.
        InputBox::SetScriptedAnswerer([&](const InputBox::Request &request) -> std::optional<QString> {
            seen << request;
            if (!answered)
                return std::nullopt;
            return QStringLiteral("好友乙");
        });

        QString value = QStringLiteral("旧值");
        QTEST(InputBoxText(QStringLiteral("添加好友"), QStringLiteral("名称:"), QStringLiteral("默认"), value),
              "confirmed");
        QTEST(value, "value");
        // Asked exactly once, with the default in the request's value field and not the caller's
        // old text.
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen[0].caption, QStringLiteral("添加好友"));
        QCOMPARE(seen[0].prompt, QStringLiteral("名称:"));
        QCOMPARE(seen[0].value, QStringLiteral("默认"));
    }
};

QTEST_MAIN(InputBoxTest)
#include "inputbox_test.moc"
