/*
 * Turns a text, given directly or read from standard input, into the counter's report: UTF-8 bytes
 * become UTF-16, are counted, then formatted as four lines or one JSON object. The caller prints
 * the returned string; failures leave as CountFailure.
 */
#include "CountCommand.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "SMSCounter.h"
#include "SafeFormat.h"
#include "WideText.h"

namespace plx {

namespace {

std::string ReadStandardInput() {
    std::string bytes;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) bytes.append(buffer, n);
    // fread returns 0 both at the end and on an error; without this check a broken read would be
    // counted as a shorter text.
    if (std::ferror(stdin))
        throw CountFailure{1, std::string("cannot read standard input: ") + std::strerror(errno)};
    return bytes;
}

}  // namespace

std::string CountCommand(const std::string& text, bool json) {
    const bool fromInput = text == "-";
    const std::string bytes = fromInput ? ReadStandardInput() : text;
    bool invalid = false;
    const std::u16string wide = Utf8ToWide(bytes, &invalid);
    // Tested before counting, so badly encoded input yields no figures.
    if (invalid)
        throw CountFailure{2, std::string("the text ") +
                                  (fromInput ? "on standard input" : "given") +
                                  " is not valid UTF-8"};
    const SMSCount count = CountSMS(wide);
    const char* encoding = count.Unicode() ? "unicode" : "gsm";
    if (json) {
        // The tools' one JSON writer: Qt's.
        const QJsonObject object{{"class", count.textClass},
                                 {"encoding", encoding},
                                 {"length", count.length},
                                 {"parts", count.parts}};
        // Compact JSON carries no final line break, so one is added.
        return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() + "\n";
    }
    return Format("class: %d\nencoding: %s\nlength: %d\nparts: %d\n", count.textClass, encoding,
                  count.length, count.parts);
}

}  // namespace plx
