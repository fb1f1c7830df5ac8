// A mail client that receives many SMS into the SMS Inbox and is killed by
// its test while it files them (OutlookKillTest.cpp).
//   outlook_receive_child APP_FOLDER PROFILE_FOLDER COUNT
// The registry is $PLX_REGISTRY. Prints "filing" before the receive's rows are
// filed and "done" after the watermark is written.
#include <cstdio>
#include <string>

#include "AppPublic.h"
#include "KillTestRows.h"
#include "OutlookContents.h"
#include "mLanguage.h"

using namespace plx;

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    InitializeAppPublic(std::string(argv[1]) + "/");
    LoadLanguage(std::string(argv[1]) + "/English.ini");
    auto mail = outlook::OpenApplication(argv[2]);
    SetOutlookApplication(mail);
    LoadFolderCaptions();
    ReloadFolderNames();
    TOutlookSMSCollection collection(0);
    collection.FolderPath = u"Inbox";
    collection.OutlookFolder = ForceSMSFolderPath(u"Inbox");
    collection.LoadStartTime();
    const Variant rows = outlooktest::KillTestRows(std::stoi(argv[3]));
    std::printf("filing\n");
    std::fflush(stdout);
    collection.SetResult(rows);
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}
