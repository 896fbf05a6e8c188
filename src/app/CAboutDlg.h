#pragma once

#include <QDialog>

class CLinkLabel;

// The about box: the program's icon, name and version, a notice line, the maker's e-mail and web
// links, and "OK". Each opening builds a new one; it changes no settings. Usage:
//     CAboutDlg about(this);
//     about.exec();
class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    static QString MailAddress();
    static QString WebAddress();

    CLinkLabel* MailLabel() const { return m_mailLabel; }
    CLinkLabel* WebLabel() const { return m_webLabel; }

private:
    CLinkLabel* m_webLabel;  // 1039
    CLinkLabel* m_mailLabel; // 1038
};
