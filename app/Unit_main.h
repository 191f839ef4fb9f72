#pragma once

#include "app/MainWindowServices.h"

#include <QWidget>

#include <string>

// The main window: the only window the user works in.
class TForm_main final : public QWidget {
    Q_OBJECT
public:
    explicit TForm_main(MainWindowServices services, QWidget *parent = nullptr);
    ~TForm_main() override;

    // This host's identity on the wire; read once at start.
    const std::string &computerName() const { return ComputerName; }

    // Another copy asked this one to come to the front.
    void ShowFromElsewhere();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCreate();
    void FormShow();
    bool FormClose();
    void FormDestroy();

    // Start-up and shutdown steps, in the order FormCreate and FormDestroy run them.
    void ReplaceButtons();
    void LoadGroups();
    void LoadBlackList();
    void AddTrayIcon();
    void ReadSettings();
    void ApplySettings();
    void SendToGroup(const std::string &text);
    void RemoveTrayIcon();
    void CollectSettings();
    void WriteSettings();
    // Stores text as today's block of the history; false when that failed.
    bool AppendDayRecord(const std::string &text);

    MainWindowServices m_services;
    std::string ComputerName;
    QRect LastGoodRect;
    int RepeatCount = 1;
    std::string LastSentText;
};
