#include "controls/MsgDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>

#include <deque>
#include <utility>
#include <vector>

namespace {

MsgDlg::Answerer &ScriptedAnswerer()
{
    static MsgDlg::Answerer answerer;
    return answerer;
}

int &WaitingBoxes()
{
    static int waiting = 0;
    return waiting;
}

struct HeldNotices {
    bool holding = false;
    std::deque<MsgDlg::BoxRequest> waiting;
};

HeldNotices &Held()
{
    static HeldNotices held;
    return held;
}

QPointer<QWidget> &BoxOwner()
{
    static QPointer<QWidget> owner;
    return owner;
}

// Input to the program's other windows is held back while a box without
// modality waits, as a modal box would hold it back.
class InputOnlyToBox final : public QObject {
public:
    explicit InputOnlyToBox(QWidget &box)
        : m_box(box)
    {
        qApp->installEventFilter(this);
    }
    ~InputOnlyToBox() override { qApp->removeEventFilter(this); }
    InputOnlyToBox(const InputOnlyToBox &) = delete;
    InputOnlyToBox &operator=(const InputOnlyToBox &) = delete;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::Shortcut:
            return watched->isWidgetType() && static_cast<QWidget *>(watched)->window() != &m_box;
        default:
            return false;
        }
    }

private:
    QWidget &m_box;
};

// Runs the box until it is answered. Qt activates every modal window it
// shows, and a box is the answer to what the user just did: it takes the
// keyboard. A messenger pop-up that arrives while the user works in another
// program is shown without modality, so that it leaves the keyboard where it is.
void RunBoxLoop(QDialog &box, MsgDlg::BoxKind kind)
{
    ++WaitingBoxes();
    const auto answered = qScopeGuard([] { --WaitingBoxes(); });
    if (kind != MsgDlg::BoxKind::Plain || QApplication::activeWindow()) {
        box.exec();
        return;
    }
    box.setAttribute(Qt::WA_ShowWithoutActivating);
    box.setWindowModality(Qt::NonModal);
    const InputOnlyToBox onlyToBox(box);
    QEventLoop loop;
    QObject::connect(&box, &QDialog::finished, &loop, &QEventLoop::quit);
    box.show();
    loop.exec();
}

// The messenger pop-up shows in the middle of the screen, not over the owner.
void CentreOnScreen(QWidget &box)
{
    const QScreen *screen = BoxOwner() ? BoxOwner()->screen() : QApplication::primaryScreen();
    if (!screen)
        return;
    box.adjustSize();
    QRect placed(QPoint(), box.frameSize());
    placed.moveCenter(screen->geometry().center());
    box.move(placed.topLeft());
}

// A message box that tells a close through its title bar (no answer) apart
// from Esc, which presses the escape button.
class Box final : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

    bool closedWithoutAnswer() const { return m_closedWithoutAnswer; }

protected:
    void closeEvent(QCloseEvent *event) override
    {
        m_closedWithoutAnswer = true;
        event->accept();
        done(IDCANCEL);
    }

private:
    bool m_closedWithoutAnswer = false;
};

struct ButtonSpec {
    QString text;
    int result;
};

int RunBox(MsgDlg::BoxKind kind, const QString &caption, QMessageBox::Icon icon, const QString &text,
           const std::vector<ButtonSpec> &buttons, int defaultIndex, int escapeIndex)
{
    // A copy: the answerer may replace itself while it runs.
    if (const MsgDlg::Answerer answerer = ScriptedAnswerer())
        return answerer({kind, caption, text});

    Box box(icon, caption, text);
    box.setTextFormat(Qt::PlainText);
    KeepAboveBoxOwner(box);
    // One role for all buttons keeps them in the given order, left to right,
    // whatever button order the desktop prefers.
    std::vector<std::pair<QPushButton *, int>> results;
    for (const ButtonSpec &button : buttons)
        results.emplace_back(box.addButton(button.text, QMessageBox::ActionRole), button.result);
    box.setDefaultButton(results[defaultIndex].first);
    box.setEscapeButton(results[escapeIndex].first);
    if (kind == MsgDlg::BoxKind::Plain)
        CentreOnScreen(box);
    RunBoxLoop(box, kind);
    if (box.closedWithoutAnswer())
        return IDCANCEL;
    for (const auto &[button, result] : results) {
        if (box.clickedButton() == button)
            return result;
    }
    return IDCANCEL;
}

const QString OkText = QStringLiteral("确定");

// A notice while notices are held waits for its turn.
bool HoldNotice(MsgDlg::BoxKind kind, const QString &text)
{
    HeldNotices &held = Held();
    if (!held.holding)
        return false;
    held.waiting.push_back({kind, {}, text});
    return true;
}

} // namespace

int ShowInfo(const QString &text)
{
    if (HoldNotice(MsgDlg::BoxKind::Info, text))
        return IDOK;
    return RunBox(MsgDlg::BoxKind::Info, QStringLiteral("提示"), QMessageBox::Information, text, {{OkText, IDOK}}, 0,
                  0);
}

int AskYesNo(const QString &text)
{
    return RunBox(MsgDlg::BoxKind::YesNo, QStringLiteral("确认"), QMessageBox::Question, text,
                  {{QStringLiteral("是(&Y)"), IDYES}, {QStringLiteral("不(&N)"), IDNO}}, 0, 1);
}

int ShowError(const QString &text)
{
    if (HoldNotice(MsgDlg::BoxKind::Error, text))
        return IDOK;
    return RunBox(MsgDlg::BoxKind::Error, QStringLiteral("错误"), QMessageBox::Critical, text, {{OkText, IDOK}}, 0, 0);
}

int ShowPlainBox(const QString &caption, const QString &text)
{
    return RunBox(MsgDlg::BoxKind::Plain, caption, QMessageBox::NoIcon, text, {{OkText, IDOK}}, 0, 0);
}

bool BoxWaiting()
{
    return WaitingBoxes() > 0;
}

void HoldNotices()
{
    Held().holding = true;
}

void ShowHeldNotices()
{
    HeldNotices &held = Held();
    held.holding = false;
    while (!held.waiting.empty()) {
        const MsgDlg::BoxRequest next = std::move(held.waiting.front());
        held.waiting.pop_front();
        if (next.kind == MsgDlg::BoxKind::Error)
            ShowError(next.text);
        else
            ShowInfo(next.text);
    }
}

void DropHeldNotices()
{
    Held().waiting.clear();
}

void SetBoxOwner(QWidget *owner)
{
    BoxOwner() = owner;
}

void KeepAboveBoxOwner(QWidget &dialog)
{
    QWidget *owner = BoxOwner();
    if (!owner || owner == &dialog)
        return;
    if (dialog.parentWidget() != owner)
        dialog.setParent(owner, dialog.windowFlags());
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint, owner->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

void MsgDlg::SetScriptedAnswerer(Answerer answerer)
{
    ScriptedAnswerer() = std::move(answerer);
}
