/*
 * Exercises the message boxes and the text input box in two ways: through a scripted answerer that
 * receives the request in place of a box, and through real boxes that a timer callback finds and
 * closes. The data tables name a box as a string, and BoxByName turns it into a function pointer
 * so that one test body serves several boxes. A callback has to be queued before the box function
 * is called, because that call returns after the box has been answered. The owner and the answerer
 * are global state that outlives a test body, so cleanup resets both.
 */
#include "controls/InputBox.h"
#include "controls/MsgDlg.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace {

using BoxFunction = int (*)(const QString &);

// Fits the input box to the BoxFunction signature: text becomes the prompt, the typed value is
// dropped, and the bool result becomes IDOK or IDCANCEL.
int AskForText(const QString &text)
{
    QString value;
    return InputBoxText(QStringLiteral("增加组"), text, QString(), value) ? IDOK : IDCANCEL;
}

// Binds a caption, since ShowPlainBox takes two strings and BoxFunction allows one.
int ShowPopUp(const QString &text)
{
    return ShowPlainBox(QStringLiteral("Mirelo Chat"), text);
}

// A name without a branch of its own ends at ShowError, so a new box needs a line here before a
// table can use its name.
BoxFunction BoxByName(const QString &name)
{
    if (name == QLatin1String("InputBoxText"))
        return AskForText;
    if (name == QLatin1String("ShowPlainBox"))
        return ShowPopUp;
    if (name == QLatin1String("ShowInfo"))
        return ShowInfo;
    if (name == QLatin1String("AskYesNo"))
        return AskYesNo;
    return ShowError;
}

// Keys go where the user's keys would go: the box's focus widget.
QWidget *KeyTarget(QWidget *box)
{
    // focusWidget is null while no child has been given the focus; the key then goes to the box
    // itself.
    QWidget *focus = box->focusWidget();
    return focus ? focus : box;
}

QStringList ButtonTextsLeftToRight(QWidget *box)
{
    // findChildren follows the object tree, which says nothing about places on screen. Sorting by
    // the global x of the top left corner gives the visible order, so the box must already be laid
    // out.
    QList<QPushButton *> buttons = box->findChildren<QPushButton *>();
    std::sort(buttons.begin(), buttons.end(), [](QPushButton *a, QPushButton *b) {
        return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
    });
    QStringList texts;
    for (const QPushButton *button : buttons)
        texts << button->text();
    return texts;
}

// As WhenModalShown, for a box that may show without modality.
void WhenBoxShown(const std::function<void(QWidget *)> &action)
{
    // A zero timer fires once an event loop runs, which here is the loop inside the box call. The
    // action is copied into the timer, but what it captures by reference must live until it has
    // run.
    QTimer::singleShot(0, [action] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            // Modality is not asked for, and QDialog covers the input box as well as the message
            // boxes. The owner windows in these tests are plain QWidgets, so they are passed over.
            if (widget->isVisible() && qobject_cast<QDialog *>(widget)) {
                action(widget);
                return;
            }
        }
        // Queues a new attempt instead of looping here, so the event loop gets the chance to show
        // the box in between.
        WhenBoxShown(action);
    });
}

} // namespace

class MsgDlgTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        // QtTest calls this after each data row, also after a failed one. An answerer left set
        // would swallow the real boxes of the next test.
        MsgDlg::SetScriptedAnswerer({});
        // The owners are locals of the test bodies, so the stored pointer must not be used after
        // them.
        SetBoxOwner(nullptr);
    }

    void boxesStayAboveTheOwner_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<bool>("onTop");
        // Five boxes with two rows each give ten rows, such as "AskYesNo on top" with onTop true.
        for (const char *box : {"ShowInfo", "AskYesNo", "ShowError", "ShowPlainBox", "InputBoxText"}) {
            QTest::addRow("%s normal", box) << QString::fromLatin1(box) << false;
            QTest::addRow("%s on top", box) << QString::fromLatin1(box) << true;
        }
    }

    // A box that is not the owner's child in its band opens behind a window
    // that stays on top.
    void boxesStayAboveTheOwner()
    {
        QFETCH(QString, box);
        QFETCH(bool, onTop);
        QWidget owner;
        // Set before show, because changing window flags hides a window that is already visible.
        owner.setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
        owner.show();
        SetBoxOwner(&owner);
        QWidget *parent = nullptr;
        // Starts as the opposite of the expected value, so the test fails if the callback does not
        // run.
        bool seenOnTop = !onTop;
        WhenBoxShown([&](QWidget *modal) {
            // Parent and flags are read while the box is open; after the call returns the box may
            // be gone.
            parent = modal->parentWidget();
            seenOnTop = modal->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            modal->close();
        });
        BoxByName(box)(QStringLiteral("x"));
        QCOMPARE(parent, &owner);
        QCOMPARE(seenOnTop, onTop);
    }

    // A box answers what the user just did and takes the keyboard; only a
    // messenger pop-up that comes while the user works in another program
    // leaves the keyboard there.
    void boxesTakeTheFocusButPopUpsLeaveAnotherProgramAlone_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("takesFocus");
        for (const char *box : {"ShowPlainBox", "ShowError", "ShowInfo", "AskYesNo"}) {
            // The pop-up differs in its inactive row alone: "ShowPlainBox inactive" expects
            // takesFocus false, "ShowError inactive" expects true.
            const bool popUp = qstrcmp(box, "ShowPlainBox") == 0;
            QTest::addRow("%s active", box) << QString::fromLatin1(box) << true << true;
            QTest::addRow("%s inactive", box) << QString::fromLatin1(box) << false << !popUp;
        }
    }

    void boxesTakeTheFocusButPopUpsLeaveAnotherProgramAlone()
    {
        QFETCH(QString, box);
        QFETCH(bool, active);
        QFETCH(bool, takesFocus);
        QWidget owner;
        SetBoxOwner(&owner);
        owner.show();
        // Without this wait an "active" row could begin with no active window and so test the
        // inactive case.
        QVERIFY(QTest::qWaitForWindowActive(&owner));
        if (!active) {
            // the window hidden in the tray, the user in another program
            owner.hide();
            // The active window is cleared by events that arrive after hide, hence the retry.
            QTRY_VERIFY(!QApplication::activeWindow());
        }
        // Both start opposite to what is expected, so a box that is not seen fails the
        // comparisons.
        bool withoutActivating = takesFocus;
        bool modal = !takesFocus;
        WhenBoxShown([&](QWidget *shown) {
            withoutActivating = shown->testAttribute(Qt::WA_ShowWithoutActivating);
            modal = shown->isModal();
            shown->close();
        });
        BoxByName(box)(QStringLiteral("x"));
        // Focus and modality go together: a box that leaves the keyboard alone must also be
        // non-modal, or it would block the program behind the user's back.
        QCOMPARE(withoutActivating, !takesFocus);
        QCOMPARE(modal, takesFocus);
    }

    void scriptedAnswererSeesTheBoxAndAnswers_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("answer");
        QTest::newRow("info") << "ShowInfo" << int(MsgDlg::BoxKind::Info) << "提示" << IDOK;
        // The three AskYesNo rows differ in the answer alone and show that IDYES, IDNO and
        // IDCANCEL come back unchanged.
        QTest::newRow("yes") << "AskYesNo" << int(MsgDlg::BoxKind::YesNo) << "确认" << IDYES;
        QTest::newRow("no") << "AskYesNo" << int(MsgDlg::BoxKind::YesNo) << "确认" << IDNO;
        QTest::newRow("closed") << "AskYesNo" << int(MsgDlg::BoxKind::YesNo) << "确认" << IDCANCEL;
        QTest::newRow("error") << "ShowError" << int(MsgDlg::BoxKind::Error) << "错误" << IDOK;
    }

    void scriptedAnswererSeesTheBoxAndAnswers()
    {
        QFETCH(QString, box);
        QFETCH(int, kind);
        QFETCH(QString, caption);
        QFETCH(int, answer);
        QList<MsgDlg::BoxRequest> seen;
        // The lambda refers to locals of this body, so no box may be asked for between its end and
        // cleanup.
        MsgDlg::SetScriptedAnswerer([&](const MsgDlg::BoxRequest &request) {
            seen << request;
            return answer;
        });

        QCOMPARE(BoxByName(box)(QStringLiteral("好友已存在")), answer);
        QCOMPARE(seen.size(), 1);
        QCOMPARE(int(seen[0].kind), kind);
        QCOMPARE(seen[0].caption, caption);
        QCOMPARE(seen[0].text, QStringLiteral("好友已存在"));
        // This body makes no widget, so an empty list proves that the scripted path built no box.
        QVERIFY(QApplication::topLevelWidgets().isEmpty());
    }

    // What the start tells waits until the window shows; a question cannot
    // wait for its answer and is asked at once.
    void heldNoticesShowInTheirOrderWhenReleased()
    {
        QStringList seen;
        MsgDlg::SetScriptedAnswerer([&](const MsgDlg::BoxRequest &request) {
            seen << request.caption + QLatin1Char(':') + request.text;
            return request.kind == MsgDlg::BoxKind::YesNo ? IDYES : IDOK;
        });
        HoldNotices();
        // A held notice returns IDOK at once, before anything has been shown, so callers cannot
        // take that result as a sign that the user read it.
        QCOMPARE(ShowInfo(QStringLiteral("journal")), IDOK);
        QCOMPARE(ShowError(QStringLiteral("port")), IDOK);
        QCOMPARE(AskYesNo(QStringLiteral("quit?")), IDYES);
        QCOMPARE(seen, QStringList{QStringLiteral("确认:quit?")});
        ShowHeldNotices();
        // The question came third but was seen first; the two notices follow in the order of their
        // calls.
        QCOMPARE(seen, (QStringList{QStringLiteral("确认:quit?"), QStringLiteral("提示:journal"),
                                    QStringLiteral("错误:port")}));
        // Releasing also ends the holding, so this notice is seen without another release.
        ShowInfo(QStringLiteral("later"));
        QCOMPARE(seen.last(), QStringLiteral("提示:later"));
    }

    void heldNoticesAreDroppedWhenTheProgramEnds()
    {
        int shown = 0;
        MsgDlg::SetScriptedAnswerer([&](const MsgDlg::BoxRequest &) { return ++shown, IDOK; });
        HoldNotices();
        ShowInfo(QStringLiteral("journal"));
        // Without the drop, the release on the next line would show "journal" and the count would
        // be 1.
        DropHeldNotices();
        ShowHeldNotices();
        QCOMPARE(shown, 0);
    }

    void realBoxAnswers_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("result");
        // Esc and closing differ: on the question Esc means IDNO and closing IDCANCEL, while on a
        // notice Esc means IDOK and closing still IDCANCEL.
        QTest::newRow("yes/no Enter") << "AskYesNo"
                                      << "enter" << IDYES;
        QTest::newRow("yes/no Esc") << "AskYesNo"
                                    << "escape" << IDNO;
        QTest::newRow("yes/no closed") << "AskYesNo"
                                       << "close" << IDCANCEL;
        QTest::newRow("yes/no Y") << "AskYesNo"
                                  << "Y" << IDYES;
        QTest::newRow("yes/no N") << "AskYesNo"
                                  << "N" << IDNO;
        QTest::newRow("info Enter") << "ShowInfo"
                                    << "enter" << IDOK;
        QTest::newRow("info Esc") << "ShowInfo"
                                  << "escape" << IDOK;
        QTest::newRow("info closed") << "ShowInfo"
                                     << "close" << IDCANCEL;
        QTest::newRow("error Enter") << "ShowError"
                                     << "enter" << IDOK;
        QTest::newRow("error closed") << "ShowError"
                                      << "close" << IDCANCEL;
    }

    void realBoxAnswers()
    {
        QFETCH(QString, box);
        QFETCH(QString, action);
        QFETCH(int, result);
        // Anything but the three named actions is typed as a letter: "Y" becomes a plain 'y'
        // without Alt, so the box must accept the bare letter.
        WhenBoxShown([action](QWidget *modal) {
            if (action == QLatin1String("enter"))
                QTest::keyClick(KeyTarget(modal), Qt::Key_Return);
            else if (action == QLatin1String("escape"))
                QTest::keyClick(KeyTarget(modal), Qt::Key_Escape);
            else if (action == QLatin1String("close"))
                modal->close();
            else
                QTest::keyClick(KeyTarget(modal), action.at(0).toLower().toLatin1());
        });

        QCOMPARE(BoxByName(box)(QStringLiteral("确定要退出吗？")), result);
    }

    void realBoxLooksAsExpected_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QStringList>("buttons");
        QTest::newRow("info") << "ShowInfo"
                              << "提示" << int(QMessageBox::Information) << QStringList {QStringLiteral("确定")};
        // The ampersand is part of the button text and marks the letter for the keyboard; the list
        // runs from left to right.
        QTest::newRow("yes/no") << "AskYesNo"
                                << "确认" << int(QMessageBox::Question)
                                << QStringList {QStringLiteral("是(&Y)"), QStringLiteral("不(&N)")};
        QTest::newRow("error") << "ShowError"
                               << "错误" << int(QMessageBox::Critical) << QStringList {QStringLiteral("确定")};
    }

    void realBoxLooksAsExpected()
    {
        QFETCH(QString, box);
        QFETCH(QString, caption);
        QFETCH(int, icon);
        QFETCH(QStringList, buttons);
        // Markup as text shows whether the box takes it literally; a label that detects rich text
        // would draw a bold x.
        const QString text = QStringLiteral("<b>x</b>");
        QString seenCaption;
        int seenIcon = -1;
        QStringList seenButtons;
        QList<QLabel *> textLabels;
        WhenBoxShown([&](QWidget *modal) {
            seenCaption = modal->windowTitle();
            // The cast is used unchecked, so rows here must name boxes that are QMessageBox
            // objects; the input box does not belong in this table.
            seenIcon = int(qobject_cast<QMessageBox *>(modal)->icon());
            seenButtons = ButtonTextsLeftToRight(modal);
            for (QLabel *label : modal->findChildren<QLabel *>()) {
                if (label->text() == text && label->textFormat() == Qt::PlainText)
                    textLabels << label;
            }
            modal->close();
        });

        BoxByName(box)(text);

        QCOMPARE(seenCaption, caption);
        QCOMPARE(seenIcon, icon);
        QCOMPARE(seenButtons, buttons);
        // The box has closed, so the pointers are counted and not followed. Exactly one label must
        // hold the text as plain text.
        QCOMPARE(textLabels.size(), 1);
    }
};

// The boxes are widgets and need the QApplication this macro makes; the moc file is included below
// because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(MsgDlgTest)
#include "msgdlg_test.moc"
