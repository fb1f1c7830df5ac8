/*
 * Lets the user pick one stock phrase from a text file. The file's bytes are decoded by their
 * byte-order mark, cut into lines and put in the list once, in the constructor, so later edits to
 * the file show only in a newly built form. PickPhrase runs the dialog and copies out the text of
 * the selected row.
 */
#include "SelectSMSLibFrm.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QStringDecoder>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <fstream>
#include <iterator>

#include "AppPublic.h"
#include "CodePage.h"
#include "Presenter.h"
#include "QtWideText.h"
#include "WideText.h"
#include "eShellAPI.h"

namespace plx {
namespace {

bool StartsWith(std::string_view bytes, std::string_view mark) {
    // substr clamps its length, so input shorter than the mark compares unequal instead of reading
    // past the end.
    return bytes.substr(0, mark.size()) == mark;
}

std::u16string DecodeUtf16(std::string_view bytes, QStringConverter::Encoding order) {
    // The caller has already cut off the mark, so the byte order must be passed in. Stateless
    // makes an odd byte at the end an error at once instead of holding it for a next call.
    QStringDecoder decoder(order, QStringConverter::Flag::Stateless);
    return ToWide(decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size()))));
}

}  // namespace

std::u16string DecodeTextFile(std::string_view bytes) {
    // The mark is dropped before decoding: FF FE 41 00 leaves 41 00, which is "A" in little-endian
    // order.
    if (StartsWith(bytes, "\xFF\xFE"))
        return DecodeUtf16(bytes.substr(2), QStringConverter::Utf16LE);
    if (StartsWith(bytes, "\xFE\xFF"))
        return DecodeUtf16(bytes.substr(2), QStringConverter::Utf16BE);
    if (StartsWith(bytes, "\xEF\xBB\xBF")) return Utf8ToWide(bytes.substr(3));
    return AnsiToWide(bytes);
}

WStringList DecodeTextList(std::string_view bytes) {
    const std::u16string text = DecodeTextFile(bytes);
    WStringList lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of(u"\r\n", start);
        if (end == std::u16string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
        // CR LF counts as one break. For "a\r\nb" the first line ends at 1, start becomes 2, and
        // the LF there moves it to 3; without this step an empty line would appear between "a" and
        // "b".
        if (end + 1 < text.size() && text[end] == u'\r' && text[end + 1] == u'\n') ++start;
    }
    return lines;
}

WStringList LoadTextList(const std::string& path) {
    // Binary mode keeps line-end translation away from the bytes, which would damage UTF-16 text.
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return DecodeTextList(bytes);
}

TSelectSMSLibForm::TSelectSMSLibForm(QWidget* parent)
    : TOutlookForm(parent),
      m_list(new QTreeWidget(this)),
      m_ok(new QPushButton(QStringLiteral("确认"), this)),
      m_cancel(new QPushButton(QStringLiteral("取消"), this)),
      m_edit(new QPushButton(QStringLiteral("编辑短语库"), this)) {
    setWindowTitle(QStringLiteral("选择短信"));
    resize(380, 300);
    m_list->setObjectName(QStringLiteral("lv_SMSLib"));
    m_list->setColumnCount(1);
    m_list->setHeaderHidden(true);
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    // resizeEvent sets the column width by hand, so the header must not stretch it.
    m_list->header()->setStretchLastSection(false);
    m_ok->setObjectName(QStringLiteral("B_OK"));
    m_ok->setDefault(true);
    m_cancel->setObjectName(QStringLiteral("B_Cancel"));
    m_edit->setObjectName(QStringLiteral("B_EditSMSLib"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_edit);
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addLayout(buttons);

    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { accept(); });
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_edit, &QPushButton::clicked, this, [this] { EditPhrases(); });

    for (const auto& phrase : LoadTextList(PhraseFilePath())) {
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(0, ToQString(phrase));
    }
    Loaded();
}

// A blank line in the file makes a row with empty text, so an empty SelectedPhrase does not prove
// that no row is selected; PickPhrase asks here instead.
bool TSelectSMSLibForm::HasSelection() const {
    return !m_list->selectedItems().isEmpty();
}

QString TSelectSMSLibForm::SelectedPhrase() const {
    const auto selected = m_list->selectedItems();
    return selected.isEmpty() ? QString() : selected.front()->text(0);
}

void TSelectSMSLibForm::resizeEvent(QResizeEvent* event) {
    TOutlookForm::resizeEvent(event);
    m_list->setColumnWidth(0, std::max(0, m_list->width() - 6));
}

void TSelectSMSLibForm::EditPhrases() {
    // The user edits the file in the desktop's editor; the list stays as read.
    OpenDocument(PhraseFilePath());
}

int PickPhrase(std::u16string& phrase, QWidget* parent) {
    TSelectSMSLibForm form(parent);
    // The OK button works without a selected row too, so an accepted dialog still needs the
    // selection test.
    if (form.exec() != QDialog::Accepted || !form.HasSelection()) return IDCANCEL;
    phrase = ToWide(form.SelectedPhrase());
    return IDOK;
}

}  // namespace plx
