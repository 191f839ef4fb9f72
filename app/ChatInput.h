#pragma once

#include <QObject>

#include <string>

class QPlainTextEdit;

// The input box Chat_edit: its byte limit, and its text as the chat sends it.
class ChatInput final : public QObject {
    Q_OBJECT
public:
    // Keeps the box within 500 GB18030 bytes from now on.
    explicit ChatInput(QPlainTextEdit &edit);

    // Line breaks as CR LF, as they travel.
    std::string Text() const;
    void SetText(const std::string &text);
    // Lines as the box shows them: wrapped lines count as several; an empty
    // last line does not count.
    int LineCount() const;
    void Focus();
    // Cuts the characters 0 to 32 from both ends, the caret at the end.
    void TrimControlEnds();

private:
    // What an edit adds beyond the limit is cut from the end of the added text.
    void Limit();

    QPlainTextEdit &m_edit;
    // The latest edit: the document cannot be edited while it reports one.
    int m_changePosition = 0;
    int m_changeAdded = 0;
};
