// Command bars as data: toolbars, the main menu bar, pop-ups and buttons of
// the mail client's windows, kept in the profile ("profile.db") so that a
// toolbar an add-in made is there again on the next run. The host renders
// them (mailhost: Qt tool bars and menus) and reports clicks with Execute.
//
// Every change is written at once (one small transaction). Positions count
// from 1. The main menu bar "Menu Bar" holds the host's built-in pop-ups
// File, Edit, View, Go, Tools, Actions and Help (positions 1 to 7), so a
// pop-up added before 7 lands between Actions and Help.
//
// Clicks. A control's OnAction names who handles it: "!<ProgID>" for an
// add-in. Execute on an enabled, visible button calls the application's
// control handler (the add-in manager installs one, AddIn.h), which calls
// that add-in's command hook with the control's Tag and Parameter.
//
// Pictures. A control's Picture is the resource name the add-in gave;
// PictureFile is the image file it was found as (AddIn.h finds it among the
// add-in's pictures, name without regard to case). The colour of an image's
// bottom-left pixel is transparent.
//
// Threads: the owner thread of the Application only. A control object whose
// control was deleted raises MAPI_E_OBJECT_DELETED.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Outlook.h"

namespace plx::outlook {

enum MsoControlType : std::int32_t {
    msoControlButton = 1,
    msoControlPopup = 10,
};

enum MsoButtonStyle : std::int32_t {
    msoButtonAutomatic = 0,
    msoButtonIcon = 1,            // picture only
    msoButtonCaption = 2,         // caption only
    msoButtonIconAndCaption = 3,  // picture and caption
};

enum MsoBarPosition : std::int32_t {
    msoBarLeft = 0,
    msoBarTop = 1,
    msoBarRight = 2,
    msoBarBottom = 3,
    msoBarMenuBar = 6,
};

struct CommandBarControls;
struct CommandBar;

struct CommandBarControl : IUnknown {
    static constexpr IID kIid = MakeGuid("a6b5b1b0-1f39-4c64-9f51-6e1c6a7d0b50");
    virtual MsoControlType Type() = 0;
    virtual std::u16string Caption() = 0;
    virtual void SetCaption(std::u16string_view value) = 0;
    virtual std::u16string Tag() = 0;
    virtual void SetTag(std::u16string_view value) = 0;
    virtual std::u16string Parameter() = 0;
    virtual void SetParameter(std::u16string_view value) = 0;
    virtual std::u16string OnAction() = 0;
    virtual void SetOnAction(std::u16string_view value) = 0;
    virtual std::u16string TooltipText() = 0;
    virtual void SetTooltipText(std::u16string_view value) = 0;
    virtual bool BeginGroup() = 0;
    virtual void SetBeginGroup(bool value) = 0;
    virtual bool Enabled() = 0;
    virtual void SetEnabled(bool value) = 0;
    virtual bool Visible() = 0;
    virtual void SetVisible(bool value) = 0;
    // Built-in controls of the host (the menu bar's pop-ups) are not deleted.
    virtual bool BuiltIn() = 0;
    // Buttons: picture and style.
    virtual std::u16string Picture() = 0;
    virtual std::u16string PictureFile() = 0;
    virtual void SetPicture(std::u16string_view resourceName, std::u16string_view file) = 0;
    virtual MsoButtonStyle Style() = 0;
    virtual void SetStyle(MsoButtonStyle value) = 0;
    // Position among its siblings.
    virtual std::int32_t Index() = 0;
    // The pop-up's entries; E_NOINTERFACE on a button.
    virtual ComPtr<CommandBarControls> Controls() = 0;
    // A stable number of the control (its row), for the host's bookkeeping.
    virtual std::int64_t Id() = 0;
    // Removes the control (a pop-up with its entries).
    virtual void Delete() = 0;
    // A click: through the control handler, when enabled and visible.
    virtual void Execute() = 0;
};

struct CommandBarControls : IUnknown {
    static constexpr IID kIid = MakeGuid("a6b5b1b0-1f39-4c64-9f51-6e1c6a7d0b51");
    virtual std::int32_t Count() = 0;
    virtual ComPtr<CommandBarControl> Item(std::int32_t index) = 0;
    // A new control before position `before` (0 or past the end: at the end).
    virtual ComPtr<CommandBarControl> Add(MsoControlType type, std::int32_t before = 0) = 0;
};

struct CommandBar : IUnknown {
    static constexpr IID kIid = MakeGuid("a6b5b1b0-1f39-4c64-9f51-6e1c6a7d0b52");
    virtual std::u16string Name() = 0;
    virtual MsoBarPosition Position() = 0;
    virtual bool Visible() = 0;
    virtual void SetVisible(bool value) = 0;
    virtual bool BuiltIn() = 0;
    virtual ComPtr<CommandBarControls> Controls() = 0;
    // The first control of this bar (any depth) with tag; null when none.
    virtual ComPtr<CommandBarControl> FindControl(std::u16string_view tag) = 0;
    // Removes a toolbar with its controls; the menu bar cannot be.
    virtual void Delete() = 0;
};

// Told of every change, so the host can render again.
class CommandBarsObserver {
public:
    virtual ~CommandBarsObserver() = default;
    virtual void CommandBarsChanged() = 0;
};

struct CommandBars : IUnknown {
    static constexpr IID kIid = MakeGuid("a6b5b1b0-1f39-4c64-9f51-6e1c6a7d0b53");
    // Bars in order: the menu bar first, then toolbars as added.
    virtual std::int32_t Count() = 0;
    virtual ComPtr<CommandBar> Item(std::int32_t index) = 0;
    // By name (case ignored); MAPI_E_NOT_FOUND when none.
    virtual ComPtr<CommandBar> Item(std::u16string_view name) = 0;
    // A new toolbar; MAPI_E_COLLISION when one of that name exists.
    virtual ComPtr<CommandBar> Add(std::u16string_view name,
                                   MsoBarPosition position = msoBarTop) = 0;
    virtual ComPtr<CommandBar> ActiveMenuBar() = 0;
    // The first control of any bar with tag; null when none.
    virtual ComPtr<CommandBarControl> FindControl(std::u16string_view tag) = 0;

    // Host members. The handler gets every click (Execute).
    virtual void SetControlHandler(std::function<void(CommandBarControl*)> handler) = 0;
    virtual void SetObserver(CommandBarsObserver* observer) = 0;
};

}  // namespace plx::outlook
