/*
 * Edits the encryption switch, permissions, key level and passwords of the settings. load copies
 * the settings into members and from there into the widgets; clicks change the members at once,
 * but typed passwords reach them only through UpdateData(true). That call must therefore come
 * before CheckPasswords and store, which read the members and not the edits. Encryption and PDF/A
 * exclude each other: encryptToggled reports a click on this side, and SetPdfaChosen takes in the
 * choice made on the other.
 */
#include "settings/CEncryptPage.h"

#include "model/ConvertSettings.h"
#include "pdf/EncryptPdfFile.h"

#include <QCheckBox>
#include <QLabel>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>

namespace {

// Any value other than 0 becomes 0, in line with the "!= 0" tests that set the check marks, so
// member and mark flip together.
void Toggle(int& member) { member = member == 0 ? 1 : 0; }

} // namespace

CEncryptPage::CEncryptPage(QWidget* parent) : COptionsPage(parent)
{
    setObjectName(QStringLiteral("CEncryptPage"));
    const auto& u = Units();

    // Template order, which is also the stacking order: the boxes inside a group box are its
    // siblings drawn over it.
    m_encryptBox = AddCheckBox(1027, tr("Encrypt PDF files "), 26, 14, 72, 10);
    auto* permission = new QGroupBox(tr("Permission"), this);
    pagrim::PlaceAt(permission, u, 39, 32, 111, 68);
    m_printBox = AddCheckBox(1028, tr("Print permission"), 63, 45, 65, 10);
    m_copyBox = AddCheckBox(1029, tr("Copy permission"), 63, 63, 67, 10);
    m_modifyBox = AddCheckBox(1030, tr("Modify permission"), 63, 81, 71, 10);
    auto* level = new QGroupBox(tr("Level"), this);
    pagrim::PlaceAt(level, u, 179, 32, 125, 68);
    // Four key choices share the box that was laid out for the two RC4 ones, evenly spaced.
    m_level40 = new QRadioButton(tr("Encrypt level 40 bits"), this);
    pagrim::SetControlId(m_level40, 1031);
    PlaceFitting(m_level40, 202, 43, 79, 10);
    m_level128 = new QRadioButton(tr("Encrypt level 128 bits"), this);
    pagrim::SetControlId(m_level128, 1032);
    PlaceFitting(m_level128, 202, 57, 83, 10);
    m_levelAes128 = new QRadioButton(tr("Encrypt level 128 bits AES"), this);
    pagrim::SetControlId(m_levelAes128, 1060);
    PlaceFitting(m_levelAes128, 202, 71, 98, 10);
    m_levelAes256 = new QRadioButton(tr("Encrypt level 256 bits AES"), this);
    pagrim::SetControlId(m_levelAes256, 1061);
    PlaceFitting(m_levelAes256, 202, 85, 98, 10);
    AddLabel(tr("Owner password:"), 39, 116, 56, 8);
    AddLabel(tr("User password:"), 39, 134, 50, 8);
    m_ownerEdit = AddEdit(1033, 101, 115, 203, 12);
    m_userEdit = AddEdit(1034, 101, 134, 203, 12);
    for (QLineEdit* edit : {m_ownerEdit, m_userEdit}) {
        edit->setEchoMode(QLineEdit::Password);
        edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    }
    // Beyond the template: a password mistyped unseen locks the user out of the PDF.
    m_showBox = AddCheckBox(1062, tr("Show passwords"), 101, 152, 70, 10);
    // Bound to toggled, so the echo mode follows the mark however it changes. It affects the
    // display alone; no member or setting records it.
    connect(m_showBox, &QCheckBox::toggled, this, [this](bool show) {
        for (QLineEdit* edit : {m_ownerEdit, m_userEdit})
            edit->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
    });

    // The widgets switch their own check marks; the members follow each click.
    connect(m_encryptBox, &QCheckBox::clicked, this, [this] {
        // The clicked signal does not come from setChecked, so load and SetPdfaChosen can set the
        // mark without flipping the member again.
        Toggle(m_encrypt);
        UpdateControlStates();
        // Sent last, when the member and the enabled controls already agree.
        emit encryptToggled(m_encrypt != 0);
    });
    m_pdfaNote = AddLabel(tr("PDF/A cannot be encrypted: turn PDF/A off on the PDF Info tab."),
                          39, 153, 265, 8);
    m_pdfaNote->setVisible(false);
    connect(m_printBox, &QCheckBox::clicked, this, [this] { Toggle(m_allowPrint); });
    connect(m_copyBox, &QCheckBox::clicked, this, [this] { Toggle(m_allowCopy); });
    connect(m_modifyBox, &QCheckBox::clicked, this, [this] { Toggle(m_allowModify); });
    // Each button's handler captures its own copy of the level, so it stays valid after the loop.
    for (const int level : {pagrim::kEncryptRc4_40, pagrim::kEncryptRc4_128,
                            pagrim::kEncryptAes128, pagrim::kEncryptAes256})
        connect(LevelButton(level), &QRadioButton::clicked, this,
                [this, level] { m_encryptLevel = level; });

}

void CEncryptPage::load(const pagrim::ConvertSettings& settings)
{
    m_ownerPassword = settings.ownerPassword;
    m_userPassword = settings.userPassword;
    m_allowPrint = settings.allowPrint;
    m_allowCopy = settings.allowCopy;
    m_allowModify = settings.allowModify;
    m_encrypt = settings.encrypt;
    m_encryptLevel = settings.encryptLevel;

    // The members must be filled by now: this call and the marks below take their values from
    // them.
    UpdateData(false);
    LevelButton(m_encryptLevel)->setChecked(true);
    m_printBox->setChecked(m_allowPrint != 0);
    m_copyBox->setChecked(m_allowCopy != 0);
    m_modifyBox->setChecked(m_allowModify != 0);
    m_encryptBox->setChecked(m_encrypt != 0);
    UpdateControlStates();
}

void CEncryptPage::store(pagrim::ConvertSettings& settings) const
{
    // Passwords, permissions and level are written even when encryption is off, so switching it
    // off does not lose them.
    settings.ownerPassword = m_ownerPassword;
    settings.userPassword = m_userPassword;
    settings.allowPrint = m_allowPrint;
    settings.allowCopy = m_allowCopy;
    settings.allowModify = m_allowModify;
    settings.encrypt = m_encrypt;
    settings.encryptLevel = m_encryptLevel;
}

bool CEncryptPage::UpdateData(bool save)
{
    if (save) {
        m_userPassword = m_userEdit->text().toStdString();
        m_ownerPassword = m_ownerEdit->text().toStdString();
    } else {
        m_userEdit->setText(QString::fromStdString(m_userPassword));
        m_ownerEdit->setText(QString::fromStdString(m_ownerPassword));
    }
    // Nothing is checked here; the password rules are applied by CheckPasswords.
    return true;
}

bool CEncryptPage::CheckPasswords()
{
    // Passwords that will not be used cannot hold up the user.
    if (m_encrypt == 0)
        return true;
    const std::pair<QLineEdit*, const std::string*> passwords[] = {{m_ownerEdit, &m_ownerPassword},
                                                                   {m_userEdit, &m_userPassword}};
    // The owner password is checked first and the loop stops at the first problem, so one message
    // appears at a time. Each pair ties a member to its edit, which then gets the focus.
    for (const auto& [edit, password] : passwords) {
        const std::string problem = pagrim::CheckPassword(*password, m_encryptLevel);
        if (problem.empty())
            continue;
        // Sent before the message opens, so a listener can bring this page to the front before the
        // focus moves to the edit.
        emit showRequested();
        QMessageBox message(QMessageBox::Warning, QStringLiteral("Karvo Pagrim"),
                            QString::fromStdString(problem), QMessageBox::Ok, window());
        message.exec();
        edit->setFocus(Qt::OtherFocusReason);
        edit->selectAll();
        return false;
    }
    return true;
}

void CEncryptPage::SetPdfaChosen(bool chosen)
{
    // The member is cleared by hand because setChecked sends no clicked signal. For the same
    // reason encryptToggled is not sent back to the side that made the choice.
    if (chosen && m_encrypt != 0) {
        m_encrypt = 0;
        m_encryptBox->setChecked(false);
        UpdateControlStates();
    }
    // When PDF/A is given up, the box can be used again, but encryption stays off until the user
    // clicks it.
    m_encryptBox->setEnabled(!chosen);
    m_pdfaNote->setVisible(chosen);
}

void CEncryptPage::UpdateControlStates()
{
    // The encryption box is not in the list, since it must stay usable to turn the others on;
    // SetPdfaChosen alone enables or disables it.
    const bool on = m_encrypt != 0;
    for (QWidget* control : std::initializer_list<QWidget*>{
             m_printBox, m_copyBox, m_modifyBox, m_level40, m_level128, m_levelAes128,
             m_levelAes256, m_ownerEdit, m_userEdit, m_showBox})
        control->setEnabled(on);
}

QRadioButton* CEncryptPage::LevelButton(int level) const
{
    switch (level) {
    case pagrim::kEncryptRc4_40: return m_level40;
    case pagrim::kEncryptAes128: return m_levelAes128;
    case pagrim::kEncryptAes256: return m_levelAes256;
    // Having a fallback means the result is never null, which load and the constructor rely on
    // when they use it directly.
    default: return m_level128; // any other value is RC4 128
    }
}
