#pragma once

#include <QString>

class QWidget;

#include <functional>

// The three message boxes every notice and question of the program goes
// through. Texts are always shown as plain text. The results are the classic
// dialog codes that callers compare with.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2; // a box closed without an answer
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

int ShowInfo(const QString &text);
int AskYesNo(const QString &text);
int ShowError(const QString &text);
// The plain pop-up of messenger mode: the caption given, no icon, one "确定".
int ShowPlainBox(const QString &caption, const QString &text);
// A box of these waits for its answer, with or without modality.
bool BoxWaiting();

// While held, notices (ShowInfo, ShowError) wait, in the order they came,
// instead of showing: the start tells what it has to tell once the window
// shows, so that no box holds the window or the arrival up.
void HoldNotices();
// Shows the held notices one after the other, each when the one before is
// answered, and lets later notices show at once again.
void ShowHeldNotices();
// The program ends: notices still held are not shown.
void DropHeldNotices();

// The window that every box and dialog of the program stays above: the main
// window. Boxes become its children and share its stacking band, so that
// "stay on top" never hides them behind it.
void SetBoxOwner(QWidget *owner);
// Makes dialog (a window not yet shown) a child of the box owner, in its band.
void KeepAboveBoxOwner(QWidget &dialog);

namespace MsgDlg {

enum class BoxKind { Info, YesNo, Error, Plain };

struct BoxRequest {
    BoxKind kind;
    QString caption;
    QString text;
};

// Test seam: while an answerer is set no box is shown; the answerer sees each
// box and returns its result. An empty answerer brings the real boxes back.
using Answerer = std::function<int(const BoxRequest &)>;
void SetScriptedAnswerer(Answerer answerer);

} // namespace MsgDlg
