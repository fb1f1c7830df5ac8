// The SMS that the killed mail client of OutlookKillTest.cpp and the test
// itself receive: SMS i from one of fifty numbers, a minute after
// 2012-01-01 00:00 per i.
#pragma once

#include "OutlookU.h"
#include "WideText.h"
#include "eMobileContent.h"

namespace plx::outlooktest {

inline Variant KillTestRows(int count) {
    TSMSCollection c;
    for (int i = 0; i < count; ++i) {
        TSMSItem* item = c.AppendSMS();
        item->Mobile = u"+4915100" + IntToWide(i % 50);
        item->Content = u"SMS " + IntToWide(i);
        item->DateTime = ParseSMSDateTime(u"2012-01-01 00:00:00") + i / 1440.0;
    }
    return CollectionToTransport(c);
}

}  // namespace plx::outlooktest
