// The shared device link test vectors (wire_vectors.txt beside this file)
// and the records they encode. Header-only, for the protocol, agent and
// desktop link tests:
//
//   const auto& v = plx::devlink::test::WireVectors();
//   v.at("frame.get_folders_request")
//
// The file is found through PLX_SOURCE_DIR (set for every plx_gtest target).
#pragma once

#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "LinkRecords.h"

namespace plx::devlink::test {

// Reads lines of the form "name = hex digits" into a map from name to bytes, throwing on a
// malformed line instead of skipping it. WireVectors keeps one parsed copy for the whole process.
// The Fixture functions build their records from fixed values in code and never read the file, so
// a value changed here must be changed in the vector named above its function too.
inline std::map<std::string, std::vector<std::uint8_t>> LoadWireVectors(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::map<std::string, std::vector<std::uint8_t>> vectors;
    std::string line;
    while (std::getline(in, line)) {
        // Only a '#' in the first column marks a comment. A line of blanks alone is not empty, so
        // it fails below for want of '='.
        if (line.empty() || line[0] == '#') continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) throw std::runtime_error("bad vector line: " + line);
        std::string name = line.substr(0, eq);
        while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())))
            name.pop_back();
        std::vector<std::uint8_t> bytes;
        std::string digits;
        for (char c : line.substr(eq + 1)) {
            // Blanks may fall anywhere, even inside a byte: "0 12 3" gives 01 23. This also drops
            // the carriage return of a CRLF file.
            if (std::isspace(static_cast<unsigned char>(c))) continue;
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                throw std::runtime_error("bad hex in vector " + name);
            digits += c;
            if (digits.size() == 2) {
                bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits, nullptr, 16)));
                digits.clear();
            }
        }
        if (!digits.empty()) throw std::runtime_error("odd hex digit count in vector " + name);
        // A repeated name replaces the earlier bytes, and nothing after '=' gives an empty vector.
        vectors[name] = std::move(bytes);
    }
    return vectors;
}

inline const std::map<std::string, std::vector<std::uint8_t>>& WireVectors() {
    // Loaded on the first call. If loading throws, the static stays uninitialised and the next
    // call tries again.
    static const auto vectors =
        LoadWireVectors(std::string(PLX_SOURCE_DIR) + "/agent/wire/tests/wire_vectors.txt");
    return vectors;
}

// payload.sms_record
inline SmsRecord FixtureSmsRecord() {
    SmsRecord r;
    r.folder = kFolderSentItems;
    r.sender = u"\"Ann Lee\" <+15550100>";
    r.recipients = u"+15550101;\"Bo\" <+15550102>";
    r.messageClass = u"IPM.SMSText";
    // U+00FF fits in one byte and U+20AC needs two, so text narrowed to eight bits would not
    // match.
    r.subject = u"Hi \u00ff\u20ac";
    r.body = u"";
    // The weekday comes before the day, as in the Windows SYSTEMTIME: Tuesday (2), 5 March 2024,
    // 14:07:09.250.
    r.deliveryTime = plx::SystemTime{2024, 3, 2, 5, 14, 7, 9, 250};
    r.modificationTime = plx::SystemTime{2024, 3, 2, 5, 14, 8, 0, 0};
    r.entryId = {0x01, 0x23, 0x45, 0x67, 0x89};
    r.flags = kMessageFlagRead | kMessageFlagFromMe;
    return r;
}

// payload.folder_list; the first is payload.folder_record
inline std::vector<FolderRecord> FixtureFolderRecords() {
    // The second folder's last value, 5, is the first folder's number, which makes Sub a child of
    // Work.
    return {
        FolderRecord{{0xAA, 0xBB, 0xCC, 0xDD}, 5, u"Work", kFolderRoot},
        FolderRecord{{0x10}, 6, u"Sub", 5},
    };
}

// payload.device_info_record
inline DeviceInfoRecord FixtureDeviceInfoRecord() {
    DeviceInfoRecord d;
    d.platform = u"PocketPC";
    d.owner = u"Ann";
    d.systemLanguage = 1033;
    d.userLanguage = 1031;
    d.version.majorVersion = 4;
    d.version.minorVersion = 21;
    d.version.buildNumber = 1088;
    d.version.platformId = 3;
    d.version.SetServicePack(u"SP1");
    d.system = SystemInfoRecord{5, 0, 4096, 0x10000, 0x7FFFFFFF, 1, 1, 2577, 0x10000, 4, 0};
    d.power = PowerStatusRecord{1, 8, 87,  0, 0xFFFFFFFF, 0xFFFFFFFF,
                                0, 1, 100, 0, 0xFFFFFFFF, 0xFFFFFFFF};
    // A shift by 20 turns mebibytes into bytes: 64u << 20 is 67,108,864.
    d.memory = MemoryStatusRecord{32, 45, 64u << 20, 30u << 20, 0, 0, 32u << 20, 28u << 20};
    d.storage1 = StorageRecord{32u << 20, 16u << 20};
    d.storage2 = StorageRecord{512u << 20, 256u << 20};
    return d;
}

}  // namespace plx::devlink::test
