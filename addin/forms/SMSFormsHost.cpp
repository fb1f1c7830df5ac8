#include "SMSFormsHost.h"

namespace plx {
namespace {

class TNoHost final : public TSMSFormsHost {
public:
    bool Connected() override { return false; }
    void PostToAddin(std::uint32_t) override {}
    void HoldItem(outlook::OutlookItem*) override {}
};

TNoHost g_noHost;
TSMSFormsHost* g_host = nullptr;

}  // namespace

TSMSFormsHost& SMSFormsHost() {
    return g_host ? *g_host : g_noHost;
}

TSMSFormsHost* SetSMSFormsHost(TSMSFormsHost* host) {
    TSMSFormsHost* previous = g_host;
    g_host = host;
    return previous;
}

}  // namespace plx
