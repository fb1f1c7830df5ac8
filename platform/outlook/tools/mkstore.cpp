// plxmkstore PATH ROOTNAME: writes an empty store whose top folder is
// ROOTNAME (the build's data file template).
#include <cstdio>

#include "Outlook.h"
#include "WideText.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: plxmkstore PATH ROOTNAME\n");
        return 2;
    }
    try {
        plx::outlook::CreateStoreFile(argv[1], plx::Utf8ToWide(argv[2]));
    } catch (const plx::ComError& e) {
        std::fprintf(stderr, "plxmkstore: %s\n", e.what());
        return 1;
    }
    return 0;
}
