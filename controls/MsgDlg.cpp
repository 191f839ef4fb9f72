#include "controls/MsgDlg.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QPushButton>

#include <utility>
#include <vector>

namespace {

MsgDlg::Answerer &ScriptedAnswerer()
{
    static MsgDlg::Answerer answerer;
    return answerer;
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
    // One role for all buttons keeps them in the given order, left to right,
    // whatever button order the desktop prefers.
    std::vector<std::pair<QPushButton *, int>> results;
    for (const ButtonSpec &button : buttons)
        results.emplace_back(box.addButton(button.text, QMessageBox::ActionRole), button.result);
    box.setDefaultButton(results[defaultIndex].first);
    box.setEscapeButton(results[escapeIndex].first);
    box.exec();
    if (box.closedWithoutAnswer())
        return IDCANCEL;
    for (const auto &[button, result] : results) {
        if (box.clickedButton() == button)
            return result;
    }
    return IDCANCEL;
}

const QString OkText = QStringLiteral("确定");

} // namespace

int ShowInfo(const QString &text)
{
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
    return RunBox(MsgDlg::BoxKind::Error, QStringLiteral("错误"), QMessageBox::Critical, text, {{OkText, IDOK}}, 0, 0);
}

int ShowPlainBox(const QString &caption, const QString &text)
{
    return RunBox(MsgDlg::BoxKind::Plain, caption, QMessageBox::NoIcon, text, {{OkText, IDOK}}, 0, 0);
}

void MsgDlg::SetScriptedAnswerer(Answerer answerer)
{
    ScriptedAnswerer() = std::move(answerer);
}
