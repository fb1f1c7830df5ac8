// smsctl count: what the send form's counter says of a text (plxsmscounter),
// with no phone and no driver.
#pragma once

#include <string>

namespace plx {

struct CountFailure {
    int code;  // smsctl's exit code: 1 the input could not be read, 2 bad input
    std::string message;
};

// The output for text (UTF-8 from the command line; "-" reads standard input
// to its end, taken as it stands, a final line break included): the lines
// "class", "encoding", "length" and "parts", or with json the one object
// {"class": 0|1|2, "encoding": "gsm"|"unicode", "length": L, "parts": P}.
// Throws CountFailure for text that is not UTF-8 or input that cannot be read.
std::string CountCommand(const std::string& text, bool json);

}  // namespace plx
