// The phrase picker of the send form: a list of stock phrases read from the
// phrase file (PhraseFilePath, default "SMSLib.txt" beside the add-in), one
// phrase a line, of which the user picks one. User-interface thread.
#pragma once

#include <QString>

#include <string>
#include <string_view>

#include "eTntSysUtils.h"
#include "mLanguageForm.h"

class QPushButton;
class QTreeWidget;

namespace plx {

// A text file's bytes as text: UTF-16 in either byte order or UTF-8 when the
// file starts with the matching byte-order mark, otherwise the system code
// page. Never fails (what cannot be read becomes U+FFFD).
std::u16string DecodeTextFile(std::string_view bytes);
// The lines of a text file's bytes (DecodeTextFile), in order: CR LF, LF and
// CR each end a line, a line break at the end adds no empty line, blank lines
// stay.
WStringList DecodeTextList(std::string_view bytes);
// DecodeTextList of the file; a missing or unreadable file gives no lines.
WStringList LoadTextList(const std::string& path);

class TSelectSMSLibForm : public TOutlookForm {
    Q_OBJECT
public:
    // Loads the phrase file when it exists.
    explicit TSelectSMSLibForm(QWidget* parent = nullptr);

    QTreeWidget& List() const { return *m_list; }
    // The selected phrase; empty when no row is selected.
    bool HasSelection() const;
    QString SelectedPhrase() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void EditPhrases();

    QTreeWidget* m_list;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    QPushButton* m_edit;
};

// Shows the picker modally. IDOK with the selected phrase in phrase, or
// IDCANCEL (phrase unchanged) when the user cancels or selected nothing.
int PickPhrase(std::u16string& phrase, QWidget* parent = nullptr);

}  // namespace plx
