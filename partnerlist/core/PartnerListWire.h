#pragma once

#include <cstdint>

#include "foundation/commands/CommandWire.h"

// The partner list's commands to and from the master (account class 3): the
// list, its groups and elements, and the pushes that change them. Here, at
// the bottom of the partner list, so that the list's reader and every layer
// above it use the same names; the buddy and group change commands are in
// commands/BuddyChangeWire.h.
namespace qxpartnerlist
{
namespace PartnerListWire
{

// Parameter 249 of a buddy's addition and of its changed password.
constexpr std::uint32_t BuddyParam249 = 1; // the servers read it; no meaning to this program

// Command types.
constexpr std::uint8_t TypeAddBuddy = 6;
constexpr std::uint8_t TypeGroupExpandedFlags = 69;
constexpr std::uint8_t TypeSetGroupKey = 93;
constexpr std::uint8_t TypeAddGroup = 10;
// The answer to an added group, and the group another session added.
constexpr std::uint8_t TypeAddGroupAnswer = 22;
constexpr std::uint8_t TypeGroupAddedPush = 112;
constexpr std::uint8_t TypeRenameGroup = 12;
constexpr std::uint8_t TypeListBuddies = 18;
constexpr std::uint8_t TypeSessionStart = 20;
// The changes the master pushes to the list; 6, 10, 12, 87, 93 and 112 are
// pushed too. A buddy was added (like 6), deleted or moved, the list sent
// whole, a buddy's online state, a buddy renamed or its properties changed,
// a group deleted or its properties changed, the states of a contact's
// computers, a group shared with this account. Types 19, 140 and 141 are
// taken so that no other handler acts on them, and left alone: 19 reaches
// the list, which does nothing with it, 140 and 141 go no further.
constexpr std::uint8_t TypeBuddyAdded = 111;
constexpr std::uint8_t TypeDeleteBuddy = 7;
constexpr std::uint8_t TypeMoveBuddy = 11;
constexpr std::uint8_t TypeBuddyList = 8;
constexpr std::uint8_t TypeOnlineState = 9;
constexpr std::uint8_t TypeRenameBuddy = 13;
constexpr std::uint8_t TypeChangeBuddyProperties = 25;
constexpr std::uint8_t TypeDeleteGroup = 14;
constexpr std::uint8_t TypeChangeGroupProperties = 70;
constexpr std::uint8_t TypeContactComputersState = 33;
constexpr std::uint8_t TypeGroupShared = 86;
constexpr std::uint8_t TypeIgnored19 = 19;   // no meaning to this program
constexpr std::uint8_t TypeIgnored140 = 140; // no meaning to this program
constexpr std::uint8_t TypeIgnored141 = 141; // no meaning to this program

// The buddy list of type 18, in two parts.
constexpr std::uint8_t ParamList = 15;
constexpr std::uint8_t ParamListMore = 94;

// Of every pushed command: the session it belongs to; of an online-state
// push, the state.
constexpr std::uint8_t ParamSessionId = 22;
constexpr std::uint8_t ParamPushedOnlineState = 25;

// The groups shown expanded and collapsed (type 69), as vectors of ids.
constexpr std::uint8_t ParamExpanded = 66;
constexpr std::uint8_t ParamCollapsed = 67;
// The connection values of a computer or contact, kept, compared and sent
// back as they come; 68 and 69 change together.
constexpr std::uint8_t ParamValue57 = 57; // no meaning to this program
constexpr std::uint8_t ParamValue58 = 58; // no meaning to this program
constexpr std::uint8_t ParamValue59 = 59; // no meaning to this program
constexpr std::uint8_t ParamValue60 = 60; // no meaning to this program
constexpr std::uint8_t ParamValue61 = 61; // no meaning to this program
constexpr std::uint8_t ParamValue62 = 62; // no meaning to this program
constexpr std::uint8_t ParamValue63 = 63; // no meaning to this program
constexpr std::uint8_t ParamValue64 = 64; // no meaning to this program
constexpr std::uint8_t ParamValue68 = 68; // no meaning to this program
constexpr std::uint8_t ParamValue69 = 69; // no meaning to this program
constexpr std::uint8_t ParamValue70 = 70; // no meaning to this program

// The sharing commands: the account and the groups of a share or unshare,
// the account, groups and permissions of a permission change, and the group
// keys wrapped for the account; the key request (type 94) names the account
// and its answer carries the account's public key.
constexpr std::uint8_t ParamShareAccount = 200;
constexpr std::uint8_t ParamShareGroups = 201;
constexpr std::uint8_t ParamSharePermissions = 202;
constexpr std::uint8_t ParamShareWrappedKeys = 203;
constexpr std::uint8_t ParamChangeAccount = 201;
constexpr std::uint8_t ParamChangeGroups = 202;
constexpr std::uint8_t ParamChangePermissions = 203;
// A user's permissions answer (type 120): the groups, their permissions,
// flags and names.
constexpr std::uint8_t ParamUserGroups = 201;
constexpr std::uint8_t ParamUserPermissions = 202;
constexpr std::uint8_t ParamUserFlags = 203;
constexpr std::uint8_t ParamUserNames = 204;
// The sharing commands: a share, its removal and a change of permissions.
constexpr std::uint8_t TypeShare = 83;
constexpr std::uint8_t TypeUnshare = 84;
constexpr std::uint8_t TypeChangePermissions = 87;
// The requests whose loss may have left the list behind the server, in the
// order they are looked for in a time-out report.
constexpr std::uint8_t ListRequestTypes[] = {TypeListBuddies,
                                             TypeAddBuddy,
                                             TypeDeleteBuddy,
                                             TypeAddGroup,
                                             TypeMoveBuddy,
                                             TypeRenameGroup,
                                             TypeRenameBuddy,
                                             TypeDeleteGroup,
                                             16,
                                             TypeChangeBuddyProperties,
                                             32,
                                             TypeContactComputersState,
                                             TypeChangeGroupProperties,
                                             78,
                                             TypeShare,
                                             TypeUnshare,
                                             TypeSetGroupKey,
                                             103,
                                             104,
                                             TypeBuddyAdded,
                                             TypeGroupAddedPush};
// The permissions of a group's sharing (type 85) or of a user's (type 120),
// and the group form of the sharing commands: the group, the accounts, their
// permissions, flags and names, and the group key wrapped for each account.
constexpr std::uint8_t TypeGroupPermissions = 85;
constexpr std::uint8_t TypeUserPermissions = 120;
constexpr std::uint8_t ParamSharedAccounts = 75;
constexpr std::uint8_t ParamSharedFlags = 77;
constexpr std::uint8_t ParamSharedNames = 78;
constexpr std::uint8_t ParamSharedWrappedKeys = 92;
// Of a group's permissions request: whether the group is another account's.
constexpr std::uint8_t ParamNotOwnGroup = 200;
constexpr std::uint8_t TypeKeyRequest = 94;
constexpr std::uint8_t ParamKeyAccount = 200;
constexpr std::uint8_t ParamPublicKey = 201;

// The buddy provider's notification (class 26).
constexpr std::uint8_t BuddyProviderClass = qxhelper::CommandWire::ProviderClass;
constexpr std::uint8_t TypeBuddyProviderNotification = 123;

// The buddy added by type 6: the computer or the contact, the account of a
// contact, and whether the client runs flavour 28; its value 28 goes as
// ParamValue28.
constexpr std::uint8_t ParamAddComputerId = 7;
constexpr std::uint8_t ParamAddContactIdentifier = 8;
constexpr std::uint8_t ParamAddAccountId = 24;
constexpr std::uint8_t ParamAddFlavour28 = 201;

// Groups.
constexpr std::uint8_t ParamGroupName = 10;
constexpr std::uint8_t ParamGroupId = 17;
constexpr std::uint8_t ParamSharedPermissions = 76;
constexpr std::uint8_t ParamGroupShared = 79;
constexpr std::uint8_t ParamOwnGroup = 80;
constexpr std::uint8_t ParamGroupKeyBlob = 89;

// Computers, contacts and their online states. The values named by their
// numbers are kept, compared and sent back as they come.
constexpr std::uint8_t ParamMarrockId = 7;
constexpr std::uint8_t ParamValue27 = 27; // no meaning to this program
constexpr std::uint8_t ParamValue28 = 28; // no meaning to this program
constexpr std::uint8_t ParamValue33 = 33; // no meaning to this program
constexpr std::uint8_t ParamOnlineState = 39;
constexpr std::uint8_t ParamValue40 = 40;   // no meaning to this program
constexpr std::uint8_t ParamValue45 = 45;   // no meaning to this program
constexpr std::uint8_t ParamValue113 = 113; // no meaning to this program
constexpr std::uint8_t ParamValue114 = 114; // no meaning to this program

// The envelope a buddy's data is kept in: the message key sealed with the
// buddy key, and the data sealed with the message key.
constexpr std::uint8_t BuddyDataEnvelopeType = 1;
constexpr std::uint8_t ParamSealedKey = 1;
constexpr std::uint8_t ParamSealedData = 2;

} // namespace PartnerListWire
} // namespace qxpartnerlist
