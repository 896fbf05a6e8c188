#pragma once

#include "settings/COptionsPage.h"

#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace pagrim {
struct ConvertSettings;
}

// "Encrypt" tab: the encryption switch, the permissions, the key length and the two passwords.
// The passwords are held only in memory, in the edits and the members; nothing here writes them
// anywhere else. They are hidden as typed unless "Show passwords" is ticked (never by default).
class CEncryptPage : public COptionsPage {
    Q_OBJECT

public:
    explicit CEncryptPage(QWidget* parent = nullptr);

    // Copies the passwords and switches in and shows them, with the enable rule applied.
    void load(const pagrim::ConvertSettings& settings);
    void store(pagrim::ConvertSettings& settings) const;

    // Exchanges only userPassword and ownerPassword; the switches follow the clicks at once.
    bool UpdateData(bool save) override;

    // With encryption on, a password the PDF writer cannot use is refused: a message names the
    // reason and the focus goes to that edit. True when both can be used or encryption is off.
    bool CheckPasswords();

    // PDF/A forbids encryption: while PDF/A is chosen the switch is off, disabled, and a note
    // says why.
    void SetPdfaChosen(bool chosen);

signals:
    // The encryption switch was clicked; `on` is its new state.
    void encryptToggled(bool on);

private:
    void UpdateControlStates();
    QRadioButton* LevelButton(int level) const;

    int m_allowPrint = 0;
    int m_allowCopy = 0;
    int m_allowModify = 0;
    int m_encrypt = 0;
    int m_encryptLevel = 1;
    std::string m_userPassword;
    std::string m_ownerPassword;

    QCheckBox* m_encryptBox;      // 1027
    QLabel* m_pdfaNote;
    QCheckBox* m_printBox;        // 1028
    QCheckBox* m_copyBox;         // 1029
    QCheckBox* m_modifyBox;       // 1030
    QRadioButton* m_level40;      // 1031
    QRadioButton* m_level128;     // 1032
    QRadioButton* m_levelAes128;  // 1060
    QRadioButton* m_levelAes256;  // 1061
    QLineEdit* m_ownerEdit;       // 1033
    QLineEdit* m_userEdit;        // 1034
    QCheckBox* m_showBox;         // 1062: the passwords in plain text, to catch a typing slip
};
