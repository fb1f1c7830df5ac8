/*
 * Translates a form's captions from the language file section named after its class, and writes
 * them back on Ctrl+Shift+S. Components lists the named objects below a form; TranslateForm looks
 * up each one's caption and SaveFormCaptions collects them, both with the object name as key, so
 * renaming a control cuts it off from its entry. TmLanguageForm ties this to a window: Loaded
 * translates once and sets the font, and an event filter on the application passes key presses to
 * FormKeyDown. TOutlookForm adds the add-in's icon.
 */
#include "mLanguageForm.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMetaProperty>
#include <QPainter>
#include <QPainterPath>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>

#include <string>
#include <unordered_map>
#include <vector>

#include "CodePage.h"
#include "IniFile.h"
#include "QtWideText.h"
#include "WideText.h"
#include "eTntClasses.h"
#include "mLanguage.h"

namespace plx {
namespace {

// Qt names its internal children this way, for example qt_scrollarea_viewport.
bool IsQtPart(const QObject& object) {
    return object.objectName().startsWith(QLatin1String("qt_"));
}

// The named objects of the form in creation order, leaving out Qt's own parts
// of composite widgets, forms of their own that the form owns (a picker it
// opens), and everything below them.
std::vector<QObject*> Components(QObject& form) {
    std::vector<QObject*> found;
    // A stack filled in reverse gives each parent before its children and siblings in order. With
    // children A (holding A1) and B it starts as [B, A]; taking A pushes A1, so the result is A,
    // A1, B. Unnamed objects are left out, but their children are still visited.
    std::vector<QObject*> pending(form.children().rbegin(), form.children().rend());
    while (!pending.empty()) {
        QObject* object = pending.back();
        pending.pop_back();
        if (IsQtPart(*object) || qobject_cast<TmLanguageForm*>(object)) continue;
        if (!object->objectName().isEmpty()) found.push_back(object);
        const QObjectList& children = object->children();
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return found;
}

// The section as folded name -> value; the first of equal names counts.
class Section {
public:
    explicit Section(const QString& className) {
        TTntIniFile* file = LanguageFile();
        if (!file) return;
        WStringList lines;
        file->ReadSectionValuesW(ToWide(className), lines);
        for (const auto& line : lines) {
            // Splits at the first equals sign, so "lbl=a=b" gives lbl the value "a=b". The folded
            // key makes the lookup in Apply ignore case.
            std::size_t eq = line.find(u'=');
            if (eq == std::u16string::npos) continue;
            m_values.emplace(FoldCase(std::u16string_view(line).substr(0, eq)),
                             line.substr(eq + 1));
        }
    }

    // Calls apply with the value of name when it is there and not empty.
    template <class F>
    void Apply(const QString& name, F apply) const {
        if (m_values.empty()) return;
        auto it = m_values.find(FoldCase(ToWide(name)));
        // A missing or empty entry leaves the caption the form was built with.
        if (it != m_values.end() && !it->second.empty()) apply(ToQString(it->second));
    }

private:
    std::unordered_map<std::u16string, std::u16string> m_values;
};

// A writable "text" or "plainText" property: what a control shows as its text.
bool SetControlText(QWidget& widget, const QString& value) {
    const QMetaObject* meta = widget.metaObject();
    // "text" is tried first; a property that exists but can't be written is passed over. The
    // result is false when neither fits.
    for (const char* name : {"text", "plainText"}) {
        int index = meta->indexOfProperty(name);
        if (index >= 0 && meta->property(index).isWritable()) {
            return meta->property(index).write(&widget, value);
        }
    }
    return false;
}

// The first matching type wins. The general QWidget branch must stay last, because labels,
// buttons, menus and trees are widgets too and would be caught by it.
void TranslateComponent(QObject& object, const Section& section) {
    const QString name = object.objectName();
    if (auto* action = qobject_cast<QAction*>(&object)) {
        section.Apply(name, [&](const QString& v) { action->setText(v); });
    } else if (auto* menu = qobject_cast<QMenu*>(&object)) {
        section.Apply(name, [&](const QString& v) { menu->setTitle(v); });
    } else if (auto* label = qobject_cast<QLabel*>(&object)) {
        section.Apply(name, [&](const QString& v) { label->setText(v); });
    } else if (auto* button = qobject_cast<QAbstractButton*>(&object)) {
        section.Apply(name, [&](const QString& v) { button->setText(v); });
    } else if (auto* group = qobject_cast<QGroupBox*>(&object)) {
        section.Apply(name, [&](const QString& v) { group->setTitle(v); });
    } else if (auto* tabs = qobject_cast<QTabWidget*>(&object)) {
        for (int i = 0; i < tabs->count(); ++i) {
            // A tab's key is the object name of its page, not that of the tab widget.
            section.Apply(tabs->widget(i)->objectName(),
                          [&](const QString& v) { tabs->setTabText(i, v); });
        }
    } else if (auto* tree = qobject_cast<QTreeWidget*>(&object)) {
        QTreeWidgetItem* header = tree->headerItem();
        for (int n = 0; header && n < tree->columnCount(); ++n) {
            // Columns count from 0: a tree named "lv" with two columns reads lvColumn0 and
            // lvColumn1.
            section.Apply(name + QStringLiteral("Column") + QString::number(n),
                          [&](const QString& v) { header->setText(n, v); });
        }
    } else if (auto* table = qobject_cast<QTableWidget*>(&object)) {
        for (int n = 0; n < table->columnCount(); ++n) {
            section.Apply(name + QStringLiteral("Column") + QString::number(n),
                          [&](const QString& v) {
                              // A table column has no header item until one is set; the table
                              // takes ownership of the new one.
                              if (!table->horizontalHeaderItem(n)) {
                                  table->setHorizontalHeaderItem(n, new QTableWidgetItem);
                              }
                              table->horizontalHeaderItem(n)->setText(v);
                          });
        }
    } else if (auto* widget = qobject_cast<QWidget*>(&object)) {
        section.Apply(name, [&](const QString& v) { SetControlText(*widget, v); });
    }
    // Anything else (timers, models, layouts) has no caption.
}

// name=caption lines of the components SaveFormCaptions writes, first to last.
void AddCaptions(QObject& object, std::vector<std::pair<QString, QString>>& lines) {
    // Line edits, trees and tables add nothing here, although TranslateComponent reads keys for
    // them.
    const QString name = object.objectName();
    if (auto* label = qobject_cast<QLabel*>(&object)) {
        lines.emplace_back(name, label->text());
    } else if (auto* button = qobject_cast<QAbstractButton*>(&object)) {
        lines.emplace_back(name, button->text());
    } else if (auto* group = qobject_cast<QGroupBox*>(&object)) {
        lines.emplace_back(name, group->title());
    } else if (auto* menu = qobject_cast<QMenu*>(&object)) {
        if (menu->title() != QLatin1String("-")) lines.emplace_back(name, menu->title());
    } else if (auto* action = qobject_cast<QAction*>(&object)) {
        if (!action->isSeparator() && action->text() != QLatin1String("-")) {
            lines.emplace_back(name, action->text());
        }
    } else if (auto* tabs = qobject_cast<QTabWidget*>(&object)) {
        for (int i = 0; i < tabs->count(); ++i) {
            if (!tabs->widget(i)->objectName().isEmpty()) {
                lines.emplace_back(tabs->widget(i)->objectName(), tabs->tabText(i));
            }
        }
    }
}

// The value as written so that the profile read gives it back unchanged: it
// trims blanks and strips one pair of enclosing quotes.
std::u16string QuotedIfNeeded(std::u16string value) {
    // A caption already in quotes gets a second pair, so the read strips only the outer one; " OK
    // " with its blanks is quoted to keep them. A lone quote character is too short to count as
    // enclosed and is written as it is.
    bool enclosed = value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
                    value.back() == value.front();
    if (enclosed || Trim(value) != value) return u'"' + value + u'"';
    return value;
}

bool FitsCodePage(std::u16string_view text) {
    bool lossy = false;
    WideToAnsi(text, &lossy);
    return !lossy;
}

QIcon PaintedAddinIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // Coordinates are fractions of the side, so each size is drawn afresh, not scaled: at 16
        // pixels the phone is 8.96 wide and starts at 3.52.
        const qreal s = size;
        // A phone with a speech bubble on its screen.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x2b, 0x4d, 0x7a));
        p.drawRoundedRect(QRectF(s * 0.22, s * 0.04, s * 0.56, s * 0.92), s * 0.1, s * 0.1);
        p.setBrush(QColor(0xe8, 0xf1, 0xfb));
        p.drawRect(QRectF(s * 0.28, s * 0.14, s * 0.44, s * 0.62));
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(s * 0.32, s * 0.24, s * 0.36, s * 0.26), s * 0.06, s * 0.06);
        QPolygonF tail;
        tail << QPointF(s * 0.38, s * 0.48) << QPointF(s * 0.36, s * 0.6)
             << QPointF(s * 0.48, s * 0.48);
        bubble.addPolygon(tail);
        p.setBrush(QColor(0x3a, 0x9a, 0x3a));
        p.drawPath(bubble.simplified());
        p.setBrush(QColor(0xe8, 0xf1, 0xfb));
        p.drawEllipse(QPointF(s * 0.5, s * 0.86), s * 0.05, s * 0.05);
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

// The window title is stored in the section under the class name itself. Components run from last
// to first, so children are translated before their parent.
void TranslateForm(QWidget& form, const QString& className) {
    Section section(className);
    section.Apply(className, [&](const QString& v) { form.setWindowTitle(v); });
    std::vector<QObject*> components = Components(form);
    for (auto it = components.rbegin(); it != components.rend(); ++it) {
        TranslateComponent(**it, section);
    }
}

void ApplyLanguageFont(QWidget& form) {
    QFont font = form.font();
    font.setFamily(ToQString(LanguageFontName()));
    int size = LanguageFontSize();
    font.setPointSize(size > 0 ? size : 8);
    form.setFont(font);
}

void SaveFormCaptions(QWidget& form, const QString& className) {
    TTntIniFile* language = LanguageFile();
    if (!language) throw EIniFileException("Unable to write to the language file: none is open");
    std::vector<std::pair<QString, QString>> captions;
    captions.emplace_back(className, form.windowTitle());
    for (QObject* component : Components(form)) AddCaptions(*component, captions);

    const std::u16string section = ToWide(className);
    IniFile file(language->FileName());
    bool written = file.Update([&](IniText& text) {
        // Erasing the section first drops entries of controls that no longer exist.
        text.EraseSection(section);
        bool fits = true;
        for (const auto& [name, caption] : captions) {
            std::u16string value = QuotedIfNeeded(ToWide(caption));
            // One misfit settles fits for good, but the remaining captions are still written.
            fits = fits && FitsCodePage(ToWide(name)) && FitsCodePage(value);
            if (!text.WriteString(section, ToWide(name), value)) return false;
        }
        // Only an ANSI file is converted, and only when a name or caption would lose characters in
        // its code page, such as Chinese text on a Western one. Other encodings are kept.
        if (!fits && text.Encoding() == IniEncoding::Ansi) text.SetEncoding(IniEncoding::Utf16);
        return true;
    });
    if (!written) throw EIniFileException("Unable to write to " + language->FileName());
}

// The desktop theme's icon is preferred and the painted one is the fallback. Painting needs the
// application object, so the first call must come after its creation.
QIcon AddinIcon() {
    // Never destroyed: a picture must not outlive the application object.
    static const QIcon* icon =
        new QIcon(QIcon::fromTheme(QStringLiteral("vesk-palmlink"), PaintedAddinIcon()));
    return *icon;
}

// The filter sits on the application because keys go to the focused control, not to the form.
// Loaded can't be called here: the derived controls don't exist yet, and metaObject would still
// name this base class.
TmLanguageForm::TmLanguageForm(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("多语言支持"));
    qApp->installEventFilter(this);
}

// "plx::TViewSMSForm2" has its last "::" at 3, so the name from 5 on, "TViewSMSForm2", is
// returned. A derived form needs Q_OBJECT, or it gets its base class's section.
QString TmLanguageForm::FormClassName() const {
    QString name = QString::fromLatin1(metaObject()->className());
    int colons = name.lastIndexOf(QLatin1String("::"));
    return colons < 0 ? name : name.mid(colons + 2);
}

void TmLanguageForm::Loaded() {
    // A second run would put language file entries over text that has been filled in since, so the
    // flag allows one run only.
    if (m_loaded) return;
    m_loaded = true;
    TranslateForm(*this, FormClassName());
    ApplyLanguageFont(*this);
}

bool TmLanguageForm::FormKeyDown(QKeyEvent& event) {
    // The mask ignores other modifiers such as the keypad flag; Alt stays in it, so
    // Ctrl+Alt+Shift+S doesn't match.
    const Qt::KeyboardModifiers mods =
        event.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    if (event.key() != Qt::Key_S || mods != (Qt::ControlModifier | Qt::ShiftModifier)) {
        return false;
    }
    try {
        SaveFormCaptions(*this, FormClassName());
        ShowMsg(kSavedCaptionsText);
    } catch (const EIniFileException& e) {
        WarnText(Utf8ToWide(e.what()));
    }
    // The key counts as handled even when saving failed, since the user has been told.
    return true;
}

bool TmLanguageForm::eventFilter(QObject* watched, QEvent* event) {
    // The application filter sees a key once for each widget it climbs
    // through; only its first receiver, a control of this window, counts.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        QWidget* focus = QApplication::focusWidget();
        bool first = widget == focus || (!focus && widget == this);
        // isAncestorOf looks only within the same window, so keys typed in a dialog owned by this
        // form are left to that dialog's own filter. Returning true keeps the key from the
        // control.
        if (first && (widget == this || isAncestorOf(widget)) &&
            FormKeyDown(*static_cast<QKeyEvent*>(event))) {
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TmLanguageForm::showEvent(QShowEvent* event) {
    // Covers forms whose constructor didn't call Loaded, and runs before the window appears so
    // that the old captions aren't seen.
    Loaded();
    QDialog::showEvent(event);
}

TOutlookForm::TOutlookForm(QWidget* parent) : TmLanguageForm(parent) {
    setWindowIcon(AddinIcon());
}

}  // namespace plx
