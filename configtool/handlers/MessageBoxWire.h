#pragma once

#include <cstdint>

#include "foundation/commands/CommandWire.h"
#include "ipc/link/LinkWire.h"

// The message-box requests the device service sends the tool (Control
// commands, class 1) and the tool's answer to a quick-access request.
namespace qxgui
{
namespace MessageBoxWire
{

// Show or close a box; never answered.
constexpr std::uint8_t TypeShowOrClose = 4;
// Boxes of other front ends: taken without effect.
constexpr std::uint8_t TypeOtherBox9 = 9;   // no meaning to this program
constexpr std::uint8_t TypeOtherBox67 = 67; // no meaning to this program
constexpr std::uint8_t TypeOtherBox69 = 69; // no meaning to this program
constexpr std::uint8_t SessionClass = qxinterprocessbase::LinkWire::SessionClass;
constexpr std::uint8_t TypeOtherSessionBox20 = 20; // no meaning to this program

// Parameters of the show-or-close request.
constexpr std::uint8_t ParamModal = 1;
constexpr std::uint8_t ParamCaption = 2;
constexpr std::uint8_t ParamText = 3;
constexpr std::uint8_t ParamBoxId = 4;
constexpr std::uint8_t ParamReservedNumber1 = 5;
constexpr std::uint8_t ParamButton1Label = 6;
constexpr std::uint8_t ParamButton2Label = 7;
constexpr std::uint8_t ParamButton3Label = 8;
constexpr std::uint8_t ParamButton4Label = 9;
constexpr std::uint8_t ParamTimerSeconds = 10;
constexpr std::uint8_t ParamTimerButton = 11;
constexpr std::uint8_t ParamClose = 12;
constexpr std::uint8_t ParamReservedNumber3 = 14;
constexpr std::uint8_t ParamCheckBoxText = 15;
constexpr std::uint8_t ParamBlockRemoteInput = 16;
constexpr std::uint8_t ParamCaptionTextId = 18;
constexpr std::uint8_t ParamTextTextId = 19;
constexpr std::uint8_t ParamTextParameters = 20;
constexpr std::uint8_t ParamDontShowAgainKey = 21;
constexpr std::uint8_t ParamCheckBoxState = 22;
constexpr std::uint8_t ParamCloseButton = 23;
constexpr std::uint8_t ParamButton1TextId = 24;
constexpr std::uint8_t ParamButton2TextId = 25;
constexpr std::uint8_t ParamButton3TextId = 26;
constexpr std::uint8_t ParamButton4TextId = 27;
constexpr std::uint8_t ParamReservedNumber2 = 29;
constexpr std::uint8_t ParamReservedBytes = 30;

// The quick-access confirmation: asked only when parameter 1 is 0, about the
// serialized request in parameter 2; answered with the result in parameter 3,
// to the process type that asks.
constexpr std::uint8_t TypeQuickAccess = 26;
constexpr std::uint8_t ParamQuickAccessSkip = 1;
constexpr std::uint8_t ParamQuickAccessRequest = 2;
constexpr std::uint8_t ParamQuickAccessResult = 3;
constexpr std::uint32_t QuickAccessAnswerDestination = qxhelper::CommandWire::ProcessType4;

} // namespace MessageBoxWire
} // namespace qxgui
