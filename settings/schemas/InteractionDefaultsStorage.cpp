/*
 * Hands the inherited interaction defaults to a callback as pairs of settings key and value,
 * leaving it to the caller what becomes of them.
 */
#include "settings/schemas/InteractionDefaultsStorage.h"

namespace qxshared
{

void InteractionDefaultsStorage::EmitType(const IntCallback& callback) const
{
    callback(L"InteractionDefaults\\Meeting_ID_InteractionDefaultsType", GetType());
}

void InteractionDefaultsStorage::EmitCustomRights(const ValueCallback& callback) const
{
    // The rights go out whatever GetType returns, so a caller that wants them for the custom type
    // alone must test the type first.
    callback(L"InteractionDefaults\\Meeting_ID_Custom_ChatAccess", GetChat());
    callback(L"InteractionDefaults\\Meeting_ID_Custom_VideoAccess", GetVideo());
    callback(L"InteractionDefaults\\Meeting_ID_Custom_AudioAccess", GetAudio());
    callback(L"InteractionDefaults\\Meeting_ID_Custom_WhiteboardAccess", GetWhiteboard());
    callback(L"InteractionDefaults\\Meeting_ID_Custom_MarkerAccess", GetMarker());
    callback(L"InteractionDefaults\\Meeting_ID_Custom_SeeAllParticipantsAccess", GetSeeAllParticipants());
    callback(L"InteractionDefaults\\Meeting_ID_Custom_ShareFilesAccess", GetShareFiles());
}

} // namespace qxshared
