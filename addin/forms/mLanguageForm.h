// The base of every add-in window: a form whose captions come from the
// language file (mLanguage.h) and go back into it with Ctrl+Shift+S.
//
// A component is any object of the form whose objectName is set: its name is
// the key of its caption in the form's section. The section is named by the
// form's class name (FormClassName, the C++ class without its namespace).
// Objects without a name, and Qt's own parts of composite widgets (names
// starting with "qt_" and everything below them), are not components.
//
// Translation reads the section anew at each load, so a translator sees a
// changed file the next time the form opens. Every function here belongs to
// the user-interface thread.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>

class QKeyEvent;

namespace plx {

// The form's caption and every component's caption or text from the form's
// section of the open language file. A missing or empty value keeps the
// design text. By kind (the first that matches decides):
// - action: its text; menu: its title; label, any button, group box: caption;
// - tab widget: each page's tab caption, keyed by the page's name;
// - tree or table widget (a list view): the caption of column n, keyed by
//   name + "Column" + n, n from 0;
// - any other widget with a text (edit fields too): that text.
// Components are walked from the last to the first.
void TranslateForm(QWidget& form, const QString& className);
// Font family "FontName" and point size "FontSize" of section "system".
void ApplyLanguageFont(QWidget& form);
// Writes the form's caption and the captions of its labels, buttons, group
// boxes, menus, actions and tab pages (not list-view columns, not edit texts)
// as its section, replacing the section in one write of the file. A caption
// that the file's code page cannot hold makes the file UTF-16, so nothing
// comes back as "?"; a caption with blanks at its ends or enclosing quotes is
// quoted, so it reads back as it is. Raises EIniFileException "Unable to write
// to <file>" when the file cannot be written or no language file is open.
void SaveFormCaptions(QWidget& form, const QString& className);

// The add-in's window icon: the theme's "vesk-palmlink" icon, or the add-in's
// own picture where the theme has none.
QIcon AddinIcon();

// The translating form. A concrete form builds its components in its
// constructor and then calls Loaded(); a form shown without that call is
// loaded when it is first shown.
class TmLanguageForm : public QDialog {
    Q_OBJECT
public:
    static constexpr char16_t kSavedCaptionsText[] = u"Save Form Caption to Language INI file";

    explicit TmLanguageForm(QWidget* parent = nullptr);

    // The section name: the class name without its namespace.
    virtual QString FormClassName() const;
    // TranslateForm, then ApplyLanguageFont. Once; later calls do nothing.
    void Loaded();
    bool IsLoaded() const { return m_loaded; }

protected:
    // Sees every key pressed in the form before the focused control does
    // (keyboard preview). Returns true to swallow the key. Here Ctrl+Shift+S
    // runs SaveFormCaptions and shows kSavedCaptionsText in a plain box (a
    // failed write shows its message instead); forms with keys of their own
    // override it and pass every key on, forms that must not save override it
    // without passing on.
    virtual bool FormKeyDown(QKeyEvent& event);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool m_loaded = false;
};

// A language form with the add-in's window icon.
class TOutlookForm : public TmLanguageForm {
    Q_OBJECT
public:
    explicit TOutlookForm(QWidget* parent = nullptr);
};

}  // namespace plx
