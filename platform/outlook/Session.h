// Private to the object model: what one Application shares with its
// objects (stores, the item identity map, windows), and the makers of the
// command bars (CommandBars.cpp).
#pragma once

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "CommandBars.h"
#include "MailStore.h"
#include "Outlook.h"
#include "Profile.h"

namespace plx::outlook::detail {

class ItemImpl;

struct Session {
    std::filesystem::path folder;
    std::shared_ptr<ProfileDb> profile;
    std::vector<std::shared_ptr<MailStore>> stores;                       // the mailbox first
    std::map<std::pair<const MailStore*, std::int64_t>, ItemImpl*> live;  // alive item objects
    HostWindows* windows = nullptr;
    std::vector<ComPtr<Explorer>> explorers;
    std::vector<ComPtr<Inspector>> inspectors;
    ComPtr<Explorer> activeExplorer;
    ComPtr<Inspector> activeInspector;
    ComPtr<plx::outlook::CommandBars> commandBars;
    ComPtr<ConnectionPoint> explorersEvents = MakeComObject<ConnectionPoint>(ExplorersEvents::kIid);
    ComPtr<ConnectionPoint> inspectorsEvents =
        MakeComObject<ConnectionPoint>(InspectorsEvents::kIid);
    bool quit = false;

    std::shared_ptr<MailStore> StoreOf(std::u16string_view entryId, int& kind, std::int64_t& id);
    std::shared_ptr<MailStore> StoreByPath(const std::filesystem::path& path);
};

// The command bars of a profile.
ComPtr<plx::outlook::CommandBars> OpenCommandBars(std::shared_ptr<ProfileDb> profile);

// Calls each sink, ignoring what a sink throws: an event never fails its source.
template <class T, class F>
void FireEvent(const ComPtr<ConnectionPoint>& point, F&& call) {
    point->Fire<T>([&](T* sink) {
        try {
            call(sink);
        } catch (...) {
        }
    });
}

}  // namespace plx::outlook::detail
